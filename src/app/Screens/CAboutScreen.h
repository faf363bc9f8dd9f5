// The About tab's model: the program's version, the network and registration status as it was
// when the screen last appeared, and the about document kept with the program in the user's first
// language, else English. Main thread only.
#pragma once

#include <QObject>
#include <QString>
#include <functional>

#include "app/Shell/Engine/ScreenInterfaces.h"

class CAboutScreen : public QObject, public IAboutScreen
{
    Q_OBJECT
    Q_PROPERTY(QString statusText READ StatusText NOTIFY changed)
    Q_PROPERTY(QString versionText READ VersionText NOTIFY changed)
    Q_PROPERTY(QString text READ Text NOTIFY changed)

public:
    // rstrVersion: the program's version, empty for none; fnFirstLanguage: the user's first
    // preferred language.
    CAboutScreen(const QString& rstrVersion, std::function<QString()> fnFirstLanguage, QObject* pParent = nullptr);

    // The document for the language, English when there is none for it.
    static QString LocalDocument(const QString& rstrFirstLanguage);

    // Kept for the next appearance; a value outside 1 to 4 has no status text.
    void SetNetworkStatus(int nStatus) override;
    Q_INVOKABLE void viewWillAppear();

    QString StatusText() const { return m_strShownStatus; }
    QString VersionText() const { return m_strShownVersion; }
    QString Text() const { return m_strText; }

signals:
    void changed();

private:
    QString m_strVersion;
    std::function<QString()> m_fnFirstLanguage;
    QString m_strLastKnownNetworkStatus;
    QString m_strShownStatus;
    QString m_strShownVersion;
    QString m_strText;
};
