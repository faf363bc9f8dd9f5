/*
 * Holds the status in two steps: SetNetworkStatus composes the text at any time, and
 * viewWillAppear copies it to the shown fields, reloads the document and emits changed. A status
 * that arrives while the screen is up therefore waits for the next appearance.
 */
#include "app/Screens/CAboutScreen.h"

#include <QLocale>

#include "app/Screens/CHelpScreen.h"
#include "app/Shell/LocalizedText.h"
#include "platform/ui/CLocalizedStrings.h"

namespace
{
const char* StatusKey(int nStatus)
{
    switch (nStatus)
    {
    case 1: return KV_TEXT_KEY("Disconnected");
    case 2: return KV_TEXT_KEY("Not Registered");
    case 3: return KV_TEXT_KEY("Connected");
    case 4: return KV_TEXT_KEY("Registered");
    default: return nullptr;
    }
}

}  // namespace

CAboutScreen::CAboutScreen(const QString& rstrVersion, std::function<QString()> fnFirstLanguage, QObject* pParent)
    : QObject(pParent), m_strVersion(rstrVersion), m_fnFirstLanguage(std::move(fnFirstLanguage))
{
}

QString CAboutScreen::LocalDocument(const QString& rstrFirstLanguage)
{
    return CHelpScreen::BundleDocument(rstrFirstLanguage, QStringLiteral("Q7KAbout.xhtml"));
}

void CAboutScreen::SetNetworkStatus(int nStatus)
{
    const char* pszKey = StatusKey(nStatus);
    // An unknown status leaves the part after the colon empty.
    m_strLastKnownNetworkStatus = QString::fromStdString(
        FormatText("%@: %@", {platform::ui::LocalizedString(KV_TEXT_KEY("Status")),
                              pszKey != nullptr ? platform::ui::LocalizedString(pszKey) : std::string()}));
}

void CAboutScreen::viewWillAppear()
{
    m_strShownStatus = m_strLastKnownNetworkStatus;
    if (!m_strVersion.isEmpty())
    {
        m_strShownVersion = QStringLiteral("v") + m_strVersion;
    }
    // Without a language function the system's first interface language is used; value(0) gives an
    // empty string when that list is empty.
    m_strText = LocalDocument(m_fnFirstLanguage ? m_fnFirstLanguage() : QLocale::system().uiLanguages().value(0));
    emit changed();
}
