/*
 * Passes an opened URL through the manager, then its delegate's scheme test, then the decoding of
 * its number. One that gets through all three goes on the dial pad and returns true. A URL the
 * manager turns down returns false with no message from here; one that fails later gets the
 * notification.
 */
#include "app/Screens/CUrlHandler.h"

#include "app/Screens/CallUrl.h"
#include "app/Shell/Engine/CKavelovumoManager.h"
#include "app/Shell/CNotificationDialog.h"
#include "app/Shell/LocalizedText.h"
#include "platform/ui/CLocalizedStrings.h"

bool CUrlHandler::handleOpenUrlHelper(const std::string& rstrUrl, bool bProvidedAtLaunch)
{
    CKavelovumoManager& rManager = CKavelovumoManager::instance();
    const QString strUrl = QString::fromUtf8(rstrUrl.data(), static_cast<qsizetype>(rstrUrl.size()));
    if (!rManager.handleURL(strUrl, bProvidedAtLaunch))
    {
        return false;
    }
    IKavelovumoManagerDelegate* pDelegate = rManager.delegate();
    if (pDelegate != nullptr && pDelegate->isSupportedSipScheme(strUrl))
    {
        const std::optional<QString> number = callurl::DecodeSpecifier(rstrUrl);
        // A number that does not decode or an absent dial pad falls through to the message, before
        // any tab is switched.
        if (number && rManager.Screens().pDialPad != nullptr)
        {
            if (m_fnSelectDialTab)
            {
                m_fnSelectDialTab();
            }
            rManager.Screens().pDialPad->setPhoneLabel(*number);
            return true;
        }
    }
    const std::string strText =
        FormatLocalized(KV_TEXT_KEY("UrlUnhandledText"), {callurl::DisplayText(rstrUrl).toStdString()});
    CNotificationDialog::instance().showOneButtonNotification(
        QString::fromStdString(platform::ui::LocalizedString("UrlUnhandledTitle")), QString::fromStdString(strText));
    return false;
}
