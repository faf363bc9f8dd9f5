// The screen of one tab, as the tab bar and the navigation stack see it: its id, its title and
// the appearance messages its navigation stack forwards to it. The page the tab shows is chosen by
// its id in QML.
#pragma once

#include <QObject>
#include <QString>

class CTabScreen : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int tabId READ TabId CONSTANT)
    Q_PROPERTY(QString title READ Title CONSTANT)
    Q_PROPERTY(int appearances READ Appearances NOTIFY appearancesChanged)

public:
    CTabScreen(int nTabId, const QString& rstrTitle, QObject* pParent = nullptr);
    int TabId() const { return m_nTabId; }
    QString Title() const { return m_strTitle; }
    int Appearances() const { return m_nAppearances; }

    Q_INVOKABLE virtual void viewWillAppear(bool) {}
    Q_INVOKABLE virtual void viewDidAppear(bool)
    {
        ++m_nAppearances;
        emit appearancesChanged();
    }
    Q_INVOKABLE virtual void viewWillDisappear(bool) {}
    Q_INVOKABLE virtual void viewDidDisappear(bool) {}

signals:
    void appearancesChanged();

private:
    int m_nTabId;
    QString m_strTitle;
    int m_nAppearances = 0;
};
