// The one alert of the interface: at most one on screen, with one or two buttons, the tapped
// button reported once to a delegate or to an answer the alert owns. An alert on screen stays
// until it is answered: one asked for meanwhile waits its turn, at most a few wait, and an alert
// of a kind (the same texts) already on screen or waiting is not asked again. An alert is taken only while
// the application is active, or, asked for in any state, while it is not in the background; one
// whose turn comes when that no longer holds is dropped. The screens (QML) show what the
// properties hold and report the tap with clickButton. Also carries the wait dialog on screen.
// Main thread only.
#pragma once

#include <QObject>
#include <QString>
#include <deque>
#include <functional>
#include <memory>

class CWaitDialog;

class INotificationDialogDelegate
{
public:
    // 0 for the first button.
    virtual void clickedButtonAtIndex(int nIndex) = 0;

protected:
    ~INotificationDialogDelegate() = default;
};

class CNotificationDialog : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool visible READ IsNotificationVisible NOTIFY changed)
    Q_PROPERTY(QString title READ Title NOTIFY changed)
    Q_PROPERTY(QString message READ Message NOTIFY changed)
    Q_PROPERTY(QString firstButton READ FirstButton NOTIFY changed)
    Q_PROPERTY(QString secondButton READ SecondButton NOTIFY changed)
    Q_PROPERTY(bool waitVisible READ IsWaitVisible NOTIFY waitChanged)
    Q_PROPERTY(QString waitTitle READ WaitTitle NOTIFY waitChanged)
    Q_PROPERTY(QString waitMessage READ WaitMessage NOTIFY waitChanged)

public:
    static CNotificationDialog& instance();

    // The full form; the others fill in the text of "Dismiss" as first button, no second button,
    // no delegate and not in any state where they take none.
    void showTwoButtonNotification(const QString& rstrTitle, const QString& rstrMessage, const QString& rstrFirst,
                                   const QString& rstrSecond, INotificationDialogDelegate* pDelegate,
                                   bool bInAnyState = false);
    void showTwoButtonNotificationWithSecondButton(const QString& rstrTitle, const QString& rstrMessage,
                                                   const QString& rstrSecond, INotificationDialogDelegate* pDelegate,
                                                   bool bInAnyState = false);
    void showOneButtonNotification(const QString& rstrTitle, const QString& rstrMessage,
                                   INotificationDialogDelegate* pDelegate = nullptr, bool bInAnyState = false);
    void showOneButtonNotificationWithButtonName(const QString& rstrTitle, const QString& rstrMessage,
                                                 const QString& rstrButton);
    // A question whose answer the alert holds: fnAnswer hears the tapped button (0 for the first)
    // once, and goes with the alert, answered or not, so no asker has to outlive its question.
    void askQuestion(const QString& rstrTitle, const QString& rstrMessage, const QString& rstrFirst,
                     const QString& rstrSecond, std::function<void(int)> fnAnswer);

    // Alerts that wait behind the one on screen; one more is dropped.
    static constexpr size_t uMAX_WAITING = 4;

    // The program clears the screen (a call comes in): the alert on screen and those waiting go
    // without telling their delegates.
    Q_INVOKABLE void dismissCurrentNotification();
    // What a delegate asked for no longer holds: its alerts go, on screen or waiting, untold; the
    // next waiting one comes up.
    void withdrawNotifications(const INotificationDialogDelegate* pDelegate);
    bool IsNotificationVisible() const { return m_bVisible; }
    // Alerts waiting behind the one on screen.
    size_t WaitingCount() const { return m_deqWaiting.size(); }
    // The user tapped a button of the alert on screen.
    Q_INVOKABLE void clickButton(int nIndex);
    // The alert went by other means than a button (the window closed it).
    Q_INVOKABLE void alertViewCancel();
    // Esc: the first button where it cancels (the only button, or one named Dismiss or Cancel);
    // otherwise the alert goes unanswered, since both its buttons act.
    Q_INVOKABLE void escape();
    // Enter: the first button, the alert's default.
    Q_INVOKABLE void enter() { clickButton(0); }

    QString Title() const { return m_stCurrent.strTitle; }
    QString Message() const { return m_stCurrent.strMessage; }
    QString FirstButton() const { return m_stCurrent.strFirst; }
    QString SecondButton() const { return m_stCurrent.strSecond; }
    // Alerts shown since the start (a test counts them).
    unsigned ShownCount() const { return m_uShown; }

    // The wait dialog on screen, or null; set by CWaitDialog.
    void SetWaitDialog(CWaitDialog* pDialog);
    bool IsWaitVisible() const { return m_pWaitDialog != nullptr; }
    QString WaitTitle() const;
    QString WaitMessage() const;
    // The screen has drawn the wait dialog: the work behind it may run.
    Q_INVOKABLE void waitPresented();

signals:
    void changed();
    void waitChanged();
    void waitDialogPresented();
    void shown();

protected:
    // The program's is instance(); a test may make one of its own.
    CNotificationDialog() = default;

private:
    struct SAlert
    {
        QString strTitle;
        QString strMessage;
        QString strFirst;
        QString strSecond;
        INotificationDialogDelegate* pDelegate = nullptr;
        std::shared_ptr<const std::function<void(int)>> spAnswer;
        bool bInAnyState = false;
        // The same texts: the user could not tell the two apart.
        bool IsSameKind(const SAlert& rst) const
        {
            return strTitle == rst.strTitle && strMessage == rst.strMessage && strFirst == rst.strFirst &&
                   strSecond == rst.strSecond;
        }
    };
    static bool IsAllowed(bool bInAnyState);
    void Ask(SAlert stAlert);
    void Show(const SAlert& rst);
    // The alert on screen goes; the first waiting one the application state still allows comes up.
    void Next();

    // Empty while none is on screen.
    SAlert m_stCurrent;
    bool m_bVisible = false;
    std::deque<SAlert> m_deqWaiting;
    unsigned m_uShown = 0;
    CWaitDialog* m_pWaitDialog = nullptr;
};

// An alert without buttons that shows a busy indicator while a lengthy operation runs; shown only
// while the application is active. Its owner ends it with dismissAndRelease, which deletes it.
class CWaitDialog
{
public:
    // Shown on rDialog.
    CWaitDialog(const QString& rstrTitle, const QString& rstrMessage,
                CNotificationDialog& rDialog = CNotificationDialog::instance());
    ~CWaitDialog();
    CWaitDialog(const CWaitDialog&) = delete;
    CWaitDialog& operator=(const CWaitDialog&) = delete;

    void show();
    void dismissAndRelease();
    bool IsShown() const { return m_bShown; }
    const QString& Title() const { return m_strTitle; }
    const QString& Message() const { return m_strMessage; }

private:
    CNotificationDialog& m_rDialog;
    QString m_strTitle;
    QString m_strMessage;
    bool m_bShown = false;
};
