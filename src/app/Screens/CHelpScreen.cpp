/*
 * Shows help in two steps: viewWillAppear puts the bundled document up first, then starts a
 * download whose callback replaces it. m_eState never goes back to the local states, so the
 * bundled document is loaded on the first appearance and later ones only fetch again. Both kinds
 * of page pass through Show, after which the caller emits changed. The screen is also the delegate
 * of the support disclaimer and passes its answer on as the kind of e-mail to build.
 */
#include "app/Screens/CHelpScreen.h"

#include <algorithm>

#include <QFile>
#include <QLocale>
#include <QUrl>

#include "app/Screens/HelpText.h"
#include "app/Shell/LocalizedText.h"
#include "platform/ui/CLocalizedStrings.h"

namespace
{
QString FormattedLocalized(const char* pszKey, std::initializer_list<std::string> lstValues = {})
{
    return QString::fromStdString(FormatLocalized(pszKey, lstValues));
}
}  // namespace

CHelpScreen::CHelpScreen(SHelpEnvironment stEnvironment, QObject* pParent)
    : QObject(pParent), m_stEnvironment(std::move(stEnvironment))
{
}

SProvisioningEndpoint CHelpScreen::Endpoint() const
{
    // Worked out at each request, on a copy, so clearing the credential below leaves the
    // environment's own endpoint as it was.
    SProvisioningEndpoint stEndpoint =
        m_stEnvironment.fnEndpoint ? m_stEnvironment.fnEndpoint() : m_stEnvironment.stEndpoint;
    // The help host never gets the provisioning credential.
    stEndpoint.strUser.clear();
    stEndpoint.strPassword.clear();
    return stEndpoint;
}

CHelpScreen::~CHelpScreen()
{
    // An alert of ours still waiting would answer a screen that is gone.
    CNotificationDialog::instance().withdrawNotifications(this);
}

QString CHelpScreen::PagePath(const QString& rstrFirstLanguage)
{
    return rstrFirstLanguage == QLatin1String("fr") ? QStringLiteral("/fr/kavelo-vumo-help")
                                                    : QStringLiteral("/en/kavelo-vumo-help");
}

QString CHelpScreen::LocalDocument(const QString& rstrFirstLanguage)
{
    return BundleDocument(rstrFirstLanguage, QStringLiteral("Help.html"));
}

QString CHelpScreen::BundleDocument(const QString& rstrFirstLanguage, const QString& rstrFile)
{
    // Resource folders are named by plain language codes only.
    const bool bSafe = !rstrFirstLanguage.isEmpty() && rstrFirstLanguage.size() <= 16 &&
                       std::all_of(rstrFirstLanguage.begin(), rstrFirstLanguage.end(),
                                   [](QChar c) { return c.isLetter() || c == QLatin1Char('-'); });
    // A language that fails the check, such as "../x" with its dots and slash, reads the English
    // folder. One that passes but has no folder gets there through the second open; "fr-FR" is not
    // tried again as "fr".
    QFile file(QStringLiteral(":/help/%1/%2").arg(bSafe ? rstrFirstLanguage : QStringLiteral("en"), rstrFile));
    if (!file.open(QIODevice::ReadOnly))
    {
        file.setFileName(QStringLiteral(":/help/en/") + rstrFile);
        if (!file.open(QIODevice::ReadOnly))
        {
            return QString();
        }
    }
    return QString::fromUtf8(file.readAll());
}

QString CHelpScreen::FirstLanguage() const
{
    return m_stEnvironment.fnFirstLanguage ? m_stEnvironment.fnFirstLanguage()
                                           : QLocale::system().uiLanguages().value(0);
}

void CHelpScreen::viewWillAppear()
{
    if (m_eState == eLOCAL)
    {
        Show(LocalDocument(FirstLanguage()));
        m_eState = eLOCAL_LOADED;
        // Announced before the download starts, so the local text can be shown without waiting for
        // the network.
        emit changed();
        DownloadWebPage();
    }
    else if (m_eState == eWEB_LOADING || m_eState == eWEB_LOADED)
    {
        // A failed fetch leaves the state at eWEB_LOADING, which is why that state asks again here
        // as well as eWEB_LOADED.
        DownloadWebPage();
    }
}

void CHelpScreen::DownloadWebPage()
{
    // One request at a time: coming back to the tab during a fetch must not replace the CHttpsGet
    // that is still running.
    if (m_pGet != nullptr && m_pGet->IsRunning())
    {
        return;
    }
    m_eState = eWEB_LOADING;
    m_pGet = std::make_unique<CHttpsGet>(Endpoint());
    const std::string strPath = PagePath(FirstLanguage()).toStdString();
    m_pGet->Start(strPath, uMAX_PAGE_BYTES, [this](bool bOk, const std::string& rstrBody) {
        if (!bOk)
        {
            // The local document stays.
            return;
        }
        Show(QString::fromUtf8(rstrBody.data(), static_cast<qsizetype>(rstrBody.size())));
        m_eState = eWEB_LOADED;
        emit changed();
    });
}

void CHelpScreen::Show(const QString& rstrPage)
{
    SHelpText st = HelpText::Bounded(rstrPage);
    // Callers emit changed only after this returns, so the text and its rich or plain flag reach
    // the view together.
    m_strText = std::move(st.strText);
    m_bRichText = st.bRich;
}

bool CHelpScreen::openLink(const QString& rstrUrl)
{
    const QUrl url(rstrUrl, QUrl::StrictMode);
    const QString strScheme = url.scheme().toLower();
    if (!url.isValid() || (strScheme != QLatin1String("http") && strScheme != QLatin1String("https")))
    {
        return false;
    }
    if (m_stEnvironment.fnOpenUrl)
    {
        m_stEnvironment.fnOpenUrl(url.toString());
    }
    // True tells that the link was of an accepted kind, also when no fnOpenUrl is set to open it.
    return true;
}

void CHelpScreen::showEmailModalView()
{
    CNotificationDialog::instance().showTwoButtonNotification(
        FormattedLocalized(KV_TEXT_KEY("HelpDisclaimerTitle")),
        FormattedLocalized(KV_TEXT_KEY("HelpDisclaimerText"), {m_stEnvironment.strCompany.toStdString()}),
        FormattedLocalized(KV_TEXT_KEY("HelpDisclaimerFirstButton")),
        FormattedLocalized(KV_TEXT_KEY("HelpDisclaimerSecondButton")), this);
}

void CHelpScreen::clickedButtonAtIndex(int nIndex)
{
    // The first button sends the settings with the SIP traces, the second the SIP traces alone.
    if (m_stEnvironment.fnSendSupportEmail && (nIndex == 0 || nIndex == 1))
    {
        m_stEnvironment.fnSendSupportEmail(nIndex);
    }
}
