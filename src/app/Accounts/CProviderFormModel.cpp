/*
 * Collects account name, username and password for an account of a given provider and creates the
 * account when the form is done. done() checks the fields, closes the wizard, adds the account,
 * fills it from the provider entry, saves the settings and, if the account is enabled, starts the
 * engine. A press on the logo offers the provider's home page after a question. Dialogs, the
 * wizard, the engine and the browser are reached through the action functions, so each of them may
 * be left empty.
 */
#include "app/Accounts/CProviderFormModel.h"

#include <QDesktopServices>

#include "Framework/Basic/CSharedPtr.h"
#include "ZevEngine/Config/CZezuzAccountSettings.h"
#include "ZevEngine/Config/CZezuzSettings.h"
#include "app/Accounts/EditorText.h"
#include "app/Shell/Engine/CHelpers.h"
#include "app/Shell/Engine/CKavelovumoManager.h"
#include "app/Shell/LocalizedText.h"
#include "platform/ui/CLocalizedStrings.h"

namespace
{
using editor_text::Localized;

// Only a valid http or https address with a host is offered; text without a scheme, or with
// another one, gives an empty URL. The host is needed because the question in logoPressed() names
// it.
QUrl OfferedHomePage(const char* pszText)
{
    if (pszText == nullptr)
    {
        return QUrl();
    }
    QUrl url(QString::fromUtf8(pszText), QUrl::StrictMode);
    bool bWeb = url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
    return url.isValid() && bWeb && !url.host().isEmpty() ? url : QUrl();
}

}  // namespace

SAccountFormActions SAccountFormActions::Application()
{
    SAccountFormActions actions;
    actions.fnNotify = [](const QString& rstrTitle, const QString& rstrMessage) {
        CNotificationDialog::instance().showOneButtonNotification(rstrTitle, rstrMessage);
    };
    actions.fnAsk = [](const QString& rstrTitle, const QString& rstrMessage, std::function<void()> fnYes) {
        // The alert holds the answer: a question still waiting its turn keeps its own.
        CNotificationDialog::instance().askQuestion(rstrTitle, rstrMessage, Localized("NewPreConfAccountQuitCancelBtn"),
                                                    Localized("NewPreConfAccountQuitYesBtn"),
                                                    [fnYes = std::move(fnYes)](int nIndex) {
                                                        // Index 1 is the second button, Yes; Cancel or any
                                                        // other index runs nothing.
                                                        if (nIndex == 1 && fnYes)
                                                        {
                                                            fnYes();
                                                        }
                                                    });
    };
    actions.fnDismissWizard = [] { CKavelovumoManager::instance().dismissModalView(); };
    actions.fnStartEngine = [] {
        if (IKavelovumoManagerDelegate* pDelegate = CKavelovumoManager::instance().delegate())
        {
            pDelegate->startEngineAndSetupReachability();
        }
    };
    actions.fnOpenUrl = [](const QUrl& rUrl) { QDesktopServices::openUrl(rUrl); };
    return actions;
}

CProviderFormModel::CProviderFormModel(SProviderEntry entry, const QString& rstrLogoPath, CZezuzSettings* pSettings,
                                       SAccountFormActions actions, QObject* pParent)
    : QObject(pParent), m_entry(std::move(entry)), m_pSettings(pSettings), m_actions(std::move(actions))
{
    // An entry without a name shows empty texts.
    m_strTitle = QString::fromStdString(m_entry.Text("Name"));
    // The provider's name is only the initial account name; SetAccountName() can replace it while
    // the title stays.
    m_strAccountName = m_strTitle;
    if (!rstrLogoPath.isEmpty())
    {
        m_logo = QUrl::fromLocalFile(rstrLogoPath);
    }
    m_homePage = OfferedHomePage(m_entry.Get("HomePage"));
}

void CProviderFormModel::SetAccountName(const QString& rstr)
{
    m_strAccountName = rstr;
    emit changed();
}

void CProviderFormModel::SetUsername(const QString& rstr)
{
    m_strUsername = rstr;
    emit changed();
}

void CProviderFormModel::SetPassword(const QString& rstr)
{
    m_strPassword = rstr;
    emit changed();
}

void CProviderFormModel::logoPressed()
{
    if (!IsHomePageOffered() || !m_actions.fnAsk)
    {
        return;
    }
    QString strTitle = QString::fromStdString(FormatLocalized(KV_TEXT_KEY("NewPreConfAccountQuitTitle"),
                                                              {CHelpers::getApplicationDisplayName().toStdString()}));
    // The question names where the user would go.
    QString strMessage = QString::fromStdString(
        FormatLocalized(KV_TEXT_KEY("NewPreConfAccountQuitMsg"), {m_homePage.host().toStdString()}));
    // Copied for the lambda instead of capturing this: the answer may come after the form is gone.
    QUrl homePage = m_homePage;
    std::function<void(const QUrl&)> fnOpen = m_actions.fnOpenUrl;
    m_actions.fnAsk(strTitle, strMessage, [homePage, fnOpen] {
        if (fnOpen)
        {
            fnOpen(homePage);
        }
    });
}

bool CProviderFormModel::done()
{
    // One missing field is enough to stop here, before anything is created; the wizard stays open
    // so the user can complete the form.
    if (m_strAccountName.isEmpty() || m_strUsername.isEmpty() || m_strPassword.isEmpty())
    {
        if (m_actions.fnNotify)
        {
            m_actions.fnNotify(Localized("NewPreConfAccountIncompleteTitle"),
                               Localized("NewPreConfAccountIncompleteMsg"));
        }
        return false;
    }
    if (m_pSettings == nullptr)
    {
        return false;
    }
    if (m_actions.fnDismissWizard)
    {
        m_actions.fnDismissWizard();
    }
    // The new view comes with a reference of ours.
    CSharedPtr<CZezuzAccountSettings> spAccount = AdoptShared(m_pSettings->AddAndCommitAccount());
    CZezuzAccountSettings* pAccount = spAccount.Get();
    if (pAccount == nullptr)
    {
        return false;
    }
    // The new account is enabled only when no other is active, so adding a second one does not
    // take over from the first. This is asked before the provider's values are written.
    if (m_pSettings->GetActiveAccount() == nullptr)
    {
        pAccount->Enable(true, true);
    }
    WriteProviderAccount(*pAccount, m_entry, m_strAccountName.toStdString(), m_strUsername.toStdString(),
                         m_strPassword.toStdString());
    // Saved after the values are written, so that the stored account has the provider's settings
    // and the login.
    m_pSettings->SaveZurezadeSettings();
    // Read now, because the account is not to be touched through pAccount once the reference is
    // dropped on the next line.
    bool bEnabled = pAccount->IsEnabled();
    spAccount.Reset(nullptr);
    // The form is done with the password.
    m_strPassword.clear();
    // Signalled after the save and before the engine starts, so listeners find the account already
    // stored.
    emit accountCreated();
    // An account added beside an active one is normally left disabled, and the engine is then not
    // started for it.
    if (bEnabled && m_actions.fnStartEngine)
    {
        m_actions.fnStartEngine();
    }
    return true;
}
