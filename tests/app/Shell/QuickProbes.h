// What the shell's Qt Quick tests read back from C++ and drive it with, as the QML module
// Kavelo.ShellTests, so that qmllint checks the tests' QML against them too.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <map>

#include "FakeManagerDelegate.h"
#include "Framework/Kernel/CTestClock.h"
#include "ZevEngine/Config/CZezuzSettings.h"
#include "app/Models/QmlModels.h"
#include "app/Shell/Calls/CCallController.h"
#include "app/Shell/Calls/CDialPadModel.h"
#include "app/Shell/CNotificationDialog.h"
#include "platform/ui/CApplicationState.h"
#include "platform/ui/CRunLoop.h"

// What the QML tests read back from C++.
class CProbe : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int storeCount MEMBER m_nStoreCount NOTIFY changed)
    Q_PROPERTY(int listenerPort MEMBER m_nListenerPort CONSTANT)
    Q_PROPERTY(QString outputFolder MEMBER m_strOutput CONSTANT)

public:
    // The settings and the listening socket are borrowed: nothing here deletes the one or closes
    // the other, so both must stay valid while QML can call the probe.
    CProbe(CZezuzSettings* pSettings, int nListener, int nPort, const QString& rstrOutput)
        : m_pSettings(pSettings), m_nListener(nListener), m_nListenerPort(nPort), m_strOutput(rstrOutput)
    {
    }
    // Where the stored order puts the tab, re-read from the settings.
    Q_INVOKABLE int storedIndexOf(int nTabId)
    {
        CVector<int> vecIds;
        m_pSettings->GetTabBarItems(vecIds);
        for (unsigned i = 0; i < vecIds.GetSize(); ++i)
        {
            // The first match wins, counted from 0: with tabs 4, 2, 7 stored, tab 7 gives 2 and
            // the absent tab 9 gives -1.
            if (vecIds[i] == nTabId)
            {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
    // The numbers the manager's delegate was asked to dial.
    Q_INVOKABLE QStringList dials() const
    {
        QStringList lst;
        for (const std::string& rstr : m_fake.vecCalls)
        {
            // Matches only at the start of an entry; substr(5) then drops the word and its space,
            // so "Dial 123" yields "123".
            if (rstr.rfind("Dial ", 0) == 0)
            {
                lst.append(QString::fromStdString(rstr.substr(5)));
            }
        }
        return lst;
    }
    // Accepts and closes waiting connections until accept fails, so a second call counts only
    // those made since the first. The socket must be non-blocking: on a blocking one the last
    // accept would wait instead of returning -1, and the test would hang.
    Q_INVOKABLE int listenerConnections()
    {
        int nCount = 0;
        for (int nFd = accept(m_nListener, nullptr, nullptr); nFd >= 0; nFd = accept(m_nListener, nullptr, nullptr))
        {
            close(nFd);
            ++nCount;
        }
        return nCount;
    }
    // The call screen with one established call, or with a second call added.
    Q_INVOKABLE void putCall(int nCall)
    {
        // Only the addresses matter: each serves as a call id, and being static they stay the same
        // from one putCall to the next. Pass 0 or 1; the mask keeps the index inside the array.
        static int s_anCalls[2];
        CCallController* p = m_pCallController;
        void* pCall = &s_anCalls[nCall & 1];
        p->callWithCallId(pCall, nCall == 0 ? QStringLiteral("Alice") : QStringLiteral("Bob"), QString(), false);
        p->changeCallStatus(2, pCall);
    }
    // Null until the set-up assigns it, and putCall uses it unchecked.
    CCallController* m_pCallController = nullptr;
    // Counts before it signals, so a binding woken by changed reads the new storeCount.
    void Stored()
    {
        ++m_nStoreCount;
        emit changed();
    }

signals:
    void changed();

private:
    CZezuzSettings* m_pSettings;
    int m_nListener;
    int m_nStoreCount = 0;

public:
    shell_test::CFakeManagerDelegate m_fake;

private:
    int m_nListenerPort;
    QString m_strOutput;
};

// Shows alerts as the program's callers do, sets the application state and records what the
// alert's delegate is told.
class CAlertProbe : public QObject, public INotificationDialogDelegate
{
    Q_OBJECT
    Q_PROPERTY(QVariantList clicks READ Clicks NOTIFY changed)

public:
    Q_INVOKABLE void setState(int nState)
    {
        platform::ui::CApplicationState::Set(static_cast<platform::ui::CApplicationState::EState>(nState));
    }
    // Names this object as the delegate, which brings the pressed button back through
    // clickedButtonAtIndex; showOne names none.
    Q_INVOKABLE void showTwo(const QString& rstrTitle, const QString& rstrMessage, bool bInAnyState)
    {
        CNotificationDialog::instance().showTwoButtonNotification(rstrTitle, rstrMessage, QStringLiteral("First"),
                                                                  QStringLiteral("Second"), this, bInAnyState);
    }
    Q_INVOKABLE void showOne(const QString& rstrTitle, const QString& rstrMessage)
    {
        CNotificationDialog::instance().showOneButtonNotification(rstrTitle, rstrMessage);
    }
    // The dialog and the application state are shared by the whole process, so an alert or a state
    // left by one test would reach the next.
    Q_INVOKABLE void reset()
    {
        m_lstClicks.clear();
        CNotificationDialog::instance().dismissCurrentNotification();
        setState(platform::ui::CApplicationState::eACTIVE);
        emit changed();
    }
    void clickedButtonAtIndex(int nIndex) override
    {
        m_lstClicks.append(nIndex);
        emit changed();
    }
    QVariantList Clicks() const { return m_lstClicks; }

signals:
    void changed();

private:
    QVariantList m_lstClicks;
};

// The test clock and what the manager's delegate was asked, for the QML test.
class CDialProbe : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString outputFolder MEMBER m_strOutput CONSTANT)
    // The dial pad under test.
    Q_PROPERTY(CDialPadModel* model MEMBER m_pModel CONSTANT)

public:
    CDialProbe(shell_test::CFakeManagerDelegate& rDelegate, std::map<unsigned, QString>& rmapSpeedDial,
               const QString& rstrOutput)
        : m_rDelegate(rDelegate), m_rmapSpeedDial(rmapSpeedDial), m_strOutput(rstrOutput)
    {
    }
    Q_INVOKABLE void advance(int nMs)
    {
        // Single steps let a callback that re-arms itself run at its proper times: with a 100 ms
        // period, advance(250) runs it at 100 and at 200, where one jump would run it first at
        // 250.
        for (int i = 0; i < nMs; ++i)
        {
            m_clock.AdvanceMs(1);
            platform::ui::CRunLoop::Main().RunDue();
        }
    }
    Q_INVOKABLE QStringList calls()
    {
        QStringList lst;
        for (const std::string& rstr : m_rDelegate.vecCalls)
        {
            if (rstr.rfind("playSound", 0) != 0)
            {
                lst.append(QString::fromStdString(rstr));
            }
        }
        return lst;
    }
    Q_INVOKABLE void reset() { m_rDelegate.vecCalls.clear(); }
    Q_INVOKABLE void setSpeedDial(int nEntry, const QString& rstr) { m_rmapSpeedDial[unsigned(nEntry)] = rstr; }
    // The property is CONSTANT and has no change signal, so assign this before QML first reads it,
    // or a binding would keep the null.
    CDialPadModel* m_pModel = nullptr;

private:
    CTestClock m_clock{50000};
    shell_test::CFakeManagerDelegate& m_rDelegate;
    std::map<unsigned, QString>& m_rmapSpeedDial;
    QString m_strOutput;
};

// Registers CProbe in QML under the name ShellProbe while the class itself stays free of QML
// macros. CProbe has no default constructor, so the engine cannot make one on its own: the
// instance has to come through the base.
struct SQmlShellProbe : CProvidedSingleton<CProbe>
{
    Q_GADGET
    QML_FOREIGN(CProbe)
    QML_NAMED_ELEMENT(ShellProbe)
    QML_SINGLETON
};

struct SQmlAlertProbe : CProvidedSingleton<CAlertProbe>
{
    Q_GADGET
    QML_FOREIGN(CAlertProbe)
    QML_NAMED_ELEMENT(AlertProbe)
    QML_SINGLETON
};

struct SQmlDialProbe : CProvidedSingleton<CDialProbe>
{
    Q_GADGET
    QML_FOREIGN(CDialProbe)
    QML_NAMED_ELEMENT(DialProbe)
    QML_SINGLETON
};
