/*
 * Keeps one alert on screen and a short queue behind it. The show forms and askQuestion check the
 * application state and hand a filled SAlert to Ask, which shows it at once when none is up and
 * queues it otherwise. An alert leaves by a tap, which is reported, or by dismissal, withdrawal or
 * cancelling, which are not; Next then brings up a waiting one. The wait dialog has a slot and a
 * signal of its own and takes no place in the queue.
 */
#include "app/Shell/CNotificationDialog.h"

#include <algorithm>

#include "app/Shell/QVLog.h"
#include "platform/ui/CApplicationState.h"
#include "platform/ui/CLocalizedStrings.h"

using platform::ui::CApplicationState;

namespace
{
QString DismissText()
{
    return QString::fromStdString(platform::ui::LocalizedString("Dismiss"));
}
}  // namespace

CNotificationDialog& CNotificationDialog::instance()
{
    // Made on first use under the language's own guard; lives for the whole process.
    static CNotificationDialog* const s_pInstance = new CNotificationDialog();
    return *s_pInstance;
}

// The delegate is kept as a bare pointer until the alert goes, so one that is destroyed earlier
// has to call withdrawNotifications first. The state is checked here and, for an alert that had to
// wait, again in Next.
void CNotificationDialog::showTwoButtonNotification(const QString& rstrTitle, const QString& rstrMessage,
                                                    const QString& rstrFirst, const QString& rstrSecond,
                                                    INotificationDialogDelegate* pDelegate, bool bInAnyState)
{
    if (!IsAllowed(bInAnyState))
    {
        QVLog("[NotificationDialog(%p)::showTwoButtonNotification] not shown in state %d", static_cast<void*>(this),
              static_cast<int>(CApplicationState::Get()));
        return;
    }
    Ask(SAlert{rstrTitle, rstrMessage, rstrFirst, rstrSecond, pDelegate, nullptr, bInAnyState});
}

void CNotificationDialog::askQuestion(const QString& rstrTitle, const QString& rstrMessage, const QString& rstrFirst,
                                      const QString& rstrSecond, std::function<void(int)> fnAnswer)
{
    if (!IsAllowed(false))
    {
        QVLog("[NotificationDialog(%p)::askQuestion] not shown in state %d", static_cast<void*>(this),
              static_cast<int>(CApplicationState::Get()));
        return;
    }
    // Shared, so that copying an SAlert between queue and screen does not copy whatever the answer
    // captured. An empty function is accepted here, since clickButton tests it before the call.
    auto spAnswer = std::make_shared<const std::function<void(int)>>(std::move(fnAnswer));
    Ask(SAlert{rstrTitle, rstrMessage, rstrFirst, rstrSecond, nullptr, std::move(spAnswer), false});
}

void CNotificationDialog::Ask(SAlert stAlert)
{
    if (!m_bVisible)
    {
        Show(stAlert);
        return;
    }
    // The one on screen stays until answered. A repeated alert (a registration failing again) is
    // not asked twice, and a flood of them never grows the queue past a few.
    const auto fnSame = [&stAlert](const SAlert& rst) { return rst.IsSameKind(stAlert); };
    // Just the texts are compared: a repeat is dropped even when it carries another delegate or
    // answer, which then hears nothing.
    if (fnSame(m_stCurrent) || std::any_of(m_deqWaiting.begin(), m_deqWaiting.end(), fnSame))
    {
        return;
    }
    // With a limit of 4, one alert is on screen and four wait; a sixth with different texts is
    // logged and dropped.
    if (m_deqWaiting.size() >= uMAX_WAITING)
    {
        QVLog("[NotificationDialog(%p)::Ask] %zu alerts wait already: \"%s\" is dropped", static_cast<void*>(this),
              m_deqWaiting.size(), stAlert.strTitle.toUtf8().constData());
        return;
    }
    m_deqWaiting.push_back(std::move(stAlert));
}

bool CNotificationDialog::IsAllowed(bool bInAnyState)
{
    const CApplicationState::EState eState = CApplicationState::Get();
    // An ordinary alert needs the active state; one asked for in any state passes in whatever
    // state is not the background.
    return bInAnyState ? eState != CApplicationState::eBACKGROUND : eState == CApplicationState::eACTIVE;
}

// The members are set before the signals, so a slot that reads the properties already finds the
// new alert. The changed signal refreshes the properties, while shown marks that a new alert came
// up.
void CNotificationDialog::Show(const SAlert& rst)
{
    m_stCurrent = rst;
    m_bVisible = true;
    ++m_uShown;
    emit changed();
    emit shown();
}

// Emits changed itself only when nothing comes up, because Show does so for an alert that does.
// Waiting alerts the state no longer allows are discarded on the way, untold.
void CNotificationDialog::Next()
{
    m_bVisible = false;
    m_stCurrent = SAlert();
    while (!m_deqWaiting.empty())
    {
        // Copied out, since a reference to the front would dangle after pop_front.
        const SAlert stNext = m_deqWaiting.front();
        m_deqWaiting.pop_front();
        if (IsAllowed(stNext.bInAnyState))
        {
            Show(stNext);
            return;
        }
    }
    emit changed();
}

void CNotificationDialog::showTwoButtonNotificationWithSecondButton(const QString& rstrTitle,
                                                                    const QString& rstrMessage,
                                                                    const QString& rstrSecond,
                                                                    INotificationDialogDelegate* pDelegate,
                                                                    bool bInAnyState)
{
    showTwoButtonNotification(rstrTitle, rstrMessage, DismissText(), rstrSecond, pDelegate, bInAnyState);
}

void CNotificationDialog::showOneButtonNotification(const QString& rstrTitle, const QString& rstrMessage,
                                                    INotificationDialogDelegate* pDelegate, bool bInAnyState)
{
    // The empty second text is what makes this a one-button alert, and escape relies on it.
    showTwoButtonNotification(rstrTitle, rstrMessage, DismissText(), QString(), pDelegate, bInAnyState);
}

void CNotificationDialog::showOneButtonNotificationWithButtonName(const QString& rstrTitle, const QString& rstrMessage,
                                                                  const QString& rstrButton)
{
    showTwoButtonNotification(rstrTitle, rstrMessage, rstrButton, QString(), nullptr, false);
}

void CNotificationDialog::dismissCurrentNotification()
{
    // Emptied first, so that Next finds nothing to bring up and just takes the alert down.
    m_deqWaiting.clear();
    if (m_bVisible)
    {
        Next();
    }
}

void CNotificationDialog::withdrawNotifications(const INotificationDialogDelegate* pDelegate)
{
    // The waiting ones go first, or Next could bring up another alert of the same delegate. Null
    // matches the alerts that have no delegate, questions from askQuestion included.
    std::erase_if(m_deqWaiting, [pDelegate](const SAlert& rst) { return rst.pDelegate == pDelegate; });
    if (m_bVisible && m_stCurrent.pDelegate == pDelegate)
    {
        Next();
    }
}

void CNotificationDialog::clickButton(int nIndex)
{
    if (!m_bVisible)
    {
        return;
    }
    // The delegate hears of this alert once, after it has gone: an alert it asks for in answer
    // comes up before those waiting.
    INotificationDialogDelegate* const pDelegate = m_stCurrent.pDelegate;
    // Moved into a local, so the function stays alive while it runs even if it asks for a new
    // alert, which overwrites m_stCurrent.
    const std::shared_ptr<const std::function<void(int)>> spAnswer = std::move(m_stCurrent.spAnswer);
    m_bVisible = false;
    m_stCurrent = SAlert();
    if (pDelegate != nullptr)
    {
        pDelegate->clickedButtonAtIndex(nIndex);
    }
    if (spAnswer != nullptr && *spAnswer)
    {
        (*spAnswer)(nIndex);
    }
    // When the answer has already put up an alert of its own, the queue stays behind it. Otherwise
    // Next also emits changed for the alert just cleared.
    if (!m_bVisible)
    {
        Next();
    }
}

void CNotificationDialog::alertViewCancel()
{
    if (m_bVisible)
    {
        Next();
    }
}

void CNotificationDialog::escape()
{
    if (!m_bVisible)
    {
        return;
    }
    // Compared as localised text: "Dismiss" with "Call" counts as a tap on button 0, while "Yes"
    // with "No" goes unanswered.
    if (m_stCurrent.strSecond.isEmpty() || m_stCurrent.strFirst == DismissText() ||
        m_stCurrent.strFirst == QString::fromStdString(platform::ui::LocalizedString("Cancel")))
    {
        clickButton(0);
    }
    else
    {
        alertViewCancel();
    }
}

void CNotificationDialog::SetWaitDialog(CWaitDialog* pDialog)
{
    if (pDialog != m_pWaitDialog)
    {
        m_pWaitDialog = pDialog;
        emit waitChanged();
    }
}

// A report that arrives after the wait dialog has gone emits nothing.
void CNotificationDialog::waitPresented()
{
    if (m_pWaitDialog != nullptr)
    {
        emit waitDialogPresented();
    }
}

QString CNotificationDialog::WaitTitle() const
{
    return m_pWaitDialog != nullptr ? m_pWaitDialog->Title() : QString();
}

QString CNotificationDialog::WaitMessage() const
{
    return m_pWaitDialog != nullptr ? m_pWaitDialog->Message() : QString();
}

CWaitDialog::CWaitDialog(const QString& rstrTitle, const QString& rstrMessage, CNotificationDialog& rDialog)
    : m_rDialog(rDialog), m_strTitle(rstrTitle), m_strMessage(rstrMessage)
{
}

// Clears the slot before the pointer in it would dangle; a dialog that was not shown has nothing
// to clear.
CWaitDialog::~CWaitDialog()
{
    if (m_bShown)
    {
        m_rDialog.SetWaitDialog(nullptr);
    }
}

// Outside the active state nothing is shown and m_bShown stays false, which IsShown tells the
// owner.
void CWaitDialog::show()
{
    if (CApplicationState::Get() != CApplicationState::eACTIVE)
    {
        return;
    }
    m_bShown = true;
    m_rDialog.SetWaitDialog(this);
}

// Needs an object made with new, which must not be touched afterwards. The destructor takes it off
// the screen.
void CWaitDialog::dismissAndRelease()
{
    delete this;
}
