#include "app/Shell/CNotificationDialog.h"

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

void CNotificationDialog::showTwoButtonNotification(const QString& rstrTitle, const QString& rstrMessage,
                                                    const QString& rstrFirst, const QString& rstrSecond,
                                                    INotificationDialogDelegate* pDelegate, bool bInAnyState)
{
    // The alert on screen goes first, whether or not the new one may show.
    dismissCurrentNotification();
    const CApplicationState::EState eState = CApplicationState::Get();
    const bool bAllowed = bInAnyState ? eState != CApplicationState::eBACKGROUND : eState == CApplicationState::eACTIVE;
    if (!bAllowed)
    {
        QVLog("[NotificationDialog(%p)::showTwoButtonNotification] not shown in state %d", static_cast<void*>(this),
              static_cast<int>(eState));
        return;
    }
    m_pDelegate = pDelegate;
    m_strTitle = rstrTitle;
    m_strMessage = rstrMessage;
    m_strFirst = rstrFirst;
    m_strSecond = rstrSecond;
    m_bVisible = true;
    ++m_uShown;
    emit changed();
    emit shown();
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
    showTwoButtonNotification(rstrTitle, rstrMessage, DismissText(), QString(), pDelegate, bInAnyState);
}

void CNotificationDialog::showOneButtonNotificationWithButtonName(const QString& rstrTitle, const QString& rstrMessage,
                                                                  const QString& rstrButton)
{
    showTwoButtonNotification(rstrTitle, rstrMessage, rstrButton, QString(), nullptr, false);
}

void CNotificationDialog::dismissCurrentNotification()
{
    if (!m_bVisible)
    {
        return;
    }
    m_bVisible = false;
    m_strTitle.clear();
    m_strMessage.clear();
    m_strFirst.clear();
    m_strSecond.clear();
    emit changed();
}

void CNotificationDialog::clickButton(int nIndex)
{
    if (!m_bVisible)
    {
        return;
    }
    // The delegate hears of this alert once; one shown later without a delegate reports nothing.
    if (m_pDelegate != nullptr)
    {
        m_pDelegate->clickedButtonAtIndex(nIndex);
        m_pDelegate = nullptr;
    }
    dismissCurrentNotification();
}

void CNotificationDialog::alertViewCancel()
{
    dismissCurrentNotification();
}

void CNotificationDialog::escape()
{
    if (!m_bVisible)
    {
        return;
    }
    if (m_strSecond.isEmpty() || m_strFirst == DismissText() ||
        m_strFirst == QString::fromStdString(platform::ui::LocalizedString("Cancel")))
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

CWaitDialog::~CWaitDialog()
{
    if (m_bShown)
    {
        m_rDialog.SetWaitDialog(nullptr);
    }
}

void CWaitDialog::show()
{
    if (CApplicationState::Get() != CApplicationState::eACTIVE)
    {
        return;
    }
    m_bShown = true;
    m_rDialog.SetWaitDialog(this);
}

void CWaitDialog::dismissAndRelease()
{
    delete this;
}
