// The localised texts for the screens: QML asks strings.text("Key").
#pragma once

#include <QObject>
#include <QString>

class CStringTable : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    Q_INVOKABLE QString text(const QString& rstrKey) const;
};
