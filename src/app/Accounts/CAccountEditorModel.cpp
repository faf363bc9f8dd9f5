#include "app/Accounts/CAccountEditorModel.h"

#include "app/Accounts/CAdvancedEditorModel.h"
#include "app/Accounts/CCodecEditorModel.h"
#include "app/Accounts/CExtrasEditorModel.h"
#include "app/Accounts/CKeepAliveEditorModel.h"
#include "app/Accounts/CServerEditorModel.h"
#include "app/Accounts/EditorText.h"

#include "Framework/Cap/CVector.h"
#include "ZevEngine/Config/CZezuzAccountSettings.h"
#include "ZevEngine/Config/CZezuzSettings.h"
#include "ZevEngine/ZevEngine/CZevClientManager.h"
#include "app/Shell/Process/CAppDelegate.h"
#include "app/Shell/Engine/CHelpers.h"
#include "app/Shell/Engine/CKavelovumoManager.h"
#include "app/Shell/CNotificationDialog.h"
#include "platform/ui/CLocalizedStrings.h"

namespace
{
constexpr uint32_t uMASK_ALL = 0xFFFFFFFFu;

using editor_text::Text;
}  // namespace

SAccountEditorActions SAccountEditorActions::Application()
{
    SAccountEditorActions actions;
    actions.fnNotify = [](const QString& rstrTitleKey, const QString& rstrMessageKey) {
        CNotificationDialog::instance().showOneButtonNotification(
            QString::fromStdString(platform::ui::LocalizedString(rstrTitleKey.toUtf8().constData())),
            QString::fromStdString(platform::ui::LocalizedString(rstrMessageKey.toUtf8().constData())));
    };
    actions.fnIsNotificationVisible = [] { return CNotificationDialog::instance().IsNotificationVisible(); };
    actions.fnIsAppInitialized = [] {
        const CAppDelegate* pDelegate = CAppDelegate::Instance();
        return pDelegate != nullptr && pDelegate->IsAppInitialized();
    };
    actions.fnStartEngine = [] {
        if (IKavelovumoManagerDelegate* pDelegate = CKavelovumoManager::instance().delegate())
        {
            pDelegate->startEngineAndSetupReachability();
        }
    };
    actions.fnApplyActiveAccountModification = [](uint32_t uMask) {
        CHelpers::applyActiveAccountModification(static_cast<int32_t>(uMask));
    };
    actions.fnStopKeepAlive = [] {
        if (CZevClientManager* pManager = CZevClientManager::Instance())
        {
            pManager->StopKeepAlive();
        }
    };
    actions.fnResetKeepAlive = [] {
        if (CZevClientManager* pManager = CZevClientManager::Instance())
        {
            pManager->ResetKeepAlive();
        }
    };
    actions.fnDismissWizard = [] { CKavelovumoManager::instance().dismissModalView(); };
    return actions;
}

CAccountEditorModel::CAccountEditorModel(CZezuzSettings& rSettings, CZezuzAccountSettings*& rpCopy,
                                         CZezuzAccountSettings** ppReal, bool bEdit, SAccountEditorActions actions,
                                         QObject* pParent)
    : QObject(pParent),
      m_rSettings(rSettings),
      m_rpCopy(rpCopy),
      m_ppReal(ppReal),
      m_bEdit(bEdit),
      m_actions(std::move(actions))
{
}

QString CAccountEditorModel::AccountName() const
{
    return m_rpCopy != nullptr ? Text(m_rpCopy->GetAccountName()) : QString();
}

QString CAccountEditorModel::Title() const
{
    return m_rpCopy != nullptr ? CHelpers::AccountTitle(*m_rpCopy) : QString();
}

QString CAccountEditorModel::Username() const
{
    return m_rpCopy != nullptr ? Text(m_rpCopy->GetUsername()) : QString();
}

QString CAccountEditorModel::Password() const
{
    return m_rpCopy != nullptr ? Text(m_rpCopy->GetPassword()) : QString();
}

bool CAccountEditorModel::IsDeleteOffered() const
{
    return m_bEdit && m_rpCopy != nullptr && !m_rpCopy->IsEnabled();
}

bool CAccountEditorModel::IsExtrasVisible() const
{
    return m_rSettings.GetExtraAccountOptionsVisible();
}

namespace
{
enum ESubEditor
{
    eSERVER,
    eADVANCED,
    eEXTRAS,
    eCODECS,
    eKEEP_ALIVE,
};
}  // namespace

QObject* CAccountEditorModel::openServer()
{
    if (m_rpCopy == nullptr)
    {
        return nullptr;
    }
    delete m_apSubEditors[eSERVER];
    m_apSubEditors[eSERVER] = new CServerEditorModel(*m_rpCopy, m_actions.fnNotify, this);
    return m_apSubEditors[eSERVER];
}

QObject* CAccountEditorModel::openAdvanced()
{
    if (m_rpCopy == nullptr)
    {
        return nullptr;
    }
    delete m_apSubEditors[eADVANCED];
    m_apSubEditors[eADVANCED] = new CAdvancedEditorModel(*m_rpCopy, m_actions.fnNotify, this);
    return m_apSubEditors[eADVANCED];
}

QObject* CAccountEditorModel::openExtras()
{
    if (m_rpCopy == nullptr || !IsExtrasVisible())
    {
        return nullptr;
    }
    delete m_apSubEditors[eEXTRAS];
    m_apSubEditors[eEXTRAS] = new CExtrasEditorModel(*m_rpCopy, this);
    return m_apSubEditors[eEXTRAS];
}

QObject* CAccountEditorModel::openCodecs(int nGroup)
{
    if (m_rpCopy == nullptr || (nGroup != 0 && nGroup != 1))
    {
        return nullptr;
    }
    delete m_apSubEditors[eCODECS];
    m_apSubEditors[eCODECS] =
        new CCodecEditorModel(*m_rpCopy, static_cast<CZezuzAccountSettings::ECodecGroup>(nGroup), this);
    return m_apSubEditors[eCODECS];
}

QObject* CAccountEditorModel::openKeepAlive()
{
    if (m_rpCopy == nullptr)
    {
        return nullptr;
    }
    delete m_apSubEditors[eKEEP_ALIVE];
    m_apSubEditors[eKEEP_ALIVE] = new CKeepAliveEditorModel(*m_rpCopy, m_actions.fnNotify, this);
    return m_apSubEditors[eKEEP_ALIVE];
}

void CAccountEditorModel::DropSubEditors()
{
    for (QPointer<QObject>& rpEditor : m_apSubEditors)
    {
        delete rpEditor.data();
        rpEditor = nullptr;
    }
}

void CAccountEditorModel::fieldEdited(int nRow, const QString& rstrText)
{
    if (m_rpCopy == nullptr)
    {
        return;
    }
    QByteArray text = rstrText.toUtf8();
    switch (nRow)
    {
    case 0: m_rpCopy->SetAccountName(text.constData(), true); break;
    case 1: m_rpCopy->SetUsername(text.constData()); break;
    case 2: m_rpCopy->SetPassword(text.constData()); break;
    default: return;
    }
    emit changed();
}

bool CAccountEditorModel::done()
{
    if (m_rpCopy == nullptr)
    {
        return false;
    }
    uint16_t uSipStart = 0;
    uint16_t uSipEnd = 0;
    uint16_t uRtpFirst = 0;
    uint16_t uRtpLast = 0;
    m_rpCopy->GetLocalSipPortRange(&uSipStart, &uSipEnd);
    m_rpCopy->GetRtpPorts(&uRtpFirst, &uRtpLast);
    if (m_actions.fnIsNotificationVisible && m_actions.fnIsNotificationVisible())
    {
        return false;
    }
    const char* pszTitle = nullptr;
    const char* pszMessage = nullptr;
    if (uSipEnd < uSipStart)
    {
        pszTitle = KV_TEXT_KEY("SettingsLocalSipPortError");
        pszMessage = KV_TEXT_KEY("SettingsLocalSipPortEndLessThanStart");
    }
    else if (uRtpLast < uRtpFirst)
    {
        pszTitle = KV_TEXT_KEY("SettingsRtpPortError");
        pszMessage = KV_TEXT_KEY("SettingsRtpPortEndLessThanStart");
    }
    else if (m_rpCopy->GetUsername().GetSize() == 0 || m_rpCopy->GetRegistrarAddress().GetSize() == 0 ||
             (m_rpCopy->IsProxyEnabled() && m_rpCopy->GetProxyAddress().GetSize() == 0))
    {
        pszTitle = KV_TEXT_KEY("SettingsMissingInfo");
        pszMessage = KV_TEXT_KEY("SettingsMissingInfoText");
    }
    if (pszTitle != nullptr)
    {
        if (m_actions.fnNotify)
        {
            m_actions.fnNotify(QString::fromLatin1(pszTitle), QString::fromLatin1(pszMessage));
        }
        return false;
    }

    bool bHasReal = m_ppReal != nullptr && *m_ppReal != nullptr;
    // An account only looked at keeps its file as it is: nothing is written, nothing is reset.
    if (bHasReal && !m_rSettings.KeepOnlyEdits(m_rpCopy, *m_ppReal))
    {
        DropCopy();
        emit changed();
        emit finished();
        return true;
    }
    bool bEnabled = m_rpCopy->IsEnabled();
    uint32_t uMask = m_rpCopy->GetChangeMask();
    bool bKeepAliveStopped = m_bEdit && bEnabled && bHasReal;
    if (bKeepAliveStopped && m_actions.fnStopKeepAlive)
    {
        m_actions.fnStopKeepAlive();
    }
    if (bHasReal)
    {
        m_rSettings.RemoveAccount(*m_ppReal);
        *m_ppReal = nullptr;
    }
    DropSubEditors();
    m_rSettings.CommitTempAccount(m_rpCopy);
    m_rSettings.SaveZurezadeSettings();
    m_rpCopy = nullptr;
    if (bEnabled)
    {
        m_rSettings.UpdateActiveAccount();
    }

    CVector<CZezuzAccountSettings*> vecActive;
    CVector<CZezuzAccountSettings*> vecOthers;
    m_rSettings.GetAccountsList(vecActive, vecOthers);
    if (vecActive.GetSize() == 1 && vecOthers.GetSize() == 0 && !m_bEdit)
    {
        if (m_actions.fnStartEngine)
        {
            m_actions.fnStartEngine();
        }
    }
    else if (m_bEdit && bEnabled && m_actions.fnIsAppInitialized && m_actions.fnIsAppInitialized())
    {
        if (m_actions.fnApplyActiveAccountModification)
        {
            m_actions.fnApplyActiveAccountModification(uMask);
        }
        if (CZezuzAccountSettings* pActive = m_rSettings.GetActiveAccount())
        {
            pActive->ClearChangeMask();
        }
    }
    if (bKeepAliveStopped && m_actions.fnResetKeepAlive)
    {
        m_actions.fnResetKeepAlive();
    }
    CZezuzSettings::ReleaseAccounts(vecActive);
    CZezuzSettings::ReleaseAccounts(vecOthers);
    if (!m_bEdit && m_actions.fnDismissWizard)
    {
        m_actions.fnDismissWizard();
    }
    emit changed();
    emit committed();
    emit finished();
    return true;
}

void CAccountEditorModel::DropCopy()
{
    DropSubEditors();
    if (m_rpCopy != nullptr)
    {
        m_rSettings.RemoveTempAccount(m_rpCopy);
        m_rpCopy = nullptr;
    }
}

bool CAccountEditorModel::cancel()
{
    if (m_rpCopy == nullptr)
    {
        return true;
    }
    if (m_rpCopy->GetChangeMask() == 0)
    {
        DropCopy();
        emit finished();
        return true;
    }
    emit confirmationRequested(eDISCARD);
    return false;
}

void CAccountEditorModel::deleteAccount()
{
    if (IsDeleteOffered())
    {
        emit confirmationRequested(eDELETE);
    }
}

void CAccountEditorModel::confirm(int nConfirmation)
{
    if (nConfirmation == eDELETE && IsDeleteOffered())
    {
        if (m_ppReal != nullptr && *m_ppReal != nullptr)
        {
            m_rSettings.RemoveAccount(*m_ppReal);
            *m_ppReal = nullptr;
        }
        DropCopy();
        m_rSettings.SaveZurezadeSettings();
    }
    else if (nConfirmation == eDISCARD)
    {
        DropCopy();
    }
    else
    {
        return;
    }
    emit changed();
    emit finished();
}
