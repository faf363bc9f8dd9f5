/*
 * Reads and writes the application-wide settings for the root of the Settings tab. A switch or a
 * closed list writes its value, saves the store, runs the engine action that belongs to it, if
 * there is one, and then signals the views. The actions are passed in as functions, so the model
 * itself does not depend on a running engine. For lists, openList() has to come before
 * choiceClosed(), which relies on the list and the kind remembered there.
 */
#include "app/Accounts/CMainSettingsModel.h"

#include "ZevEngine/Config/CZezuzSettings.h"
#include "app/Accounts/CChoiceListModel.h"
#include "app/Accounts/EditorText.h"
#include "app/Shell/Engine/CKavelovumoManager.h"
#include "platform/ui/CLocalizedStrings.h"

using namespace editor_text;

namespace
{
// By stored value.
const char* const g_apszSTARTING_SCREEN_VALUES[] = {KV_TEXT_KEY("SettingsDialer"), KV_TEXT_KEY("SettingsContact")};
// The row index is stored as the value, so the order is part of the saved data: row 2 is stored as
// 2 and shown as SettingsNSMedium. Reordering the texts would change the meaning of settings
// already saved.
const char* const g_apszNOISE_SUPPRESSION_MODE_VALUES[] = {
    KV_TEXT_KEY("SettingsNSDisabled"), KV_TEXT_KEY("SettingsNSLow"), KV_TEXT_KEY("SettingsNSMedium"),
    KV_TEXT_KEY("SettingsNSHigh"), KV_TEXT_KEY("SettingsNSVeryHigh")};

// N is deduced from the array, so the bound follows when a text is added. A stored value outside
// it gives an empty text.
template <size_t N>
QString ValueText(const char* const (&rapszValues)[N], int nValue)
{
    return nValue >= 0 && static_cast<size_t>(nValue) < N ? Localized(rapszValues[nValue]) : QString();
}

template <size_t N>
QStringList ValueTexts(const char* const (&rapszValues)[N])
{
    QStringList list;
    for (const char* pszKey : rapszValues)
    {
        list << Localized(pszKey);
    }
    return list;
}

// The delegate is looked up at each call, not when the action is made, so one set later is still
// reached; without one the call does nothing.
void WithDelegate(void (IKavelovumoManagerDelegate::*pfn)())
{
    if (IKavelovumoManagerDelegate* pDelegate = CKavelovumoManager::instance().delegate())
    {
        (pDelegate->*pfn)();
    }
}
}  // namespace

SMainSettingsActions SMainSettingsActions::Application()
{
    SMainSettingsActions actions;
    actions.fnUpdateNetworkStatus = [] { WithDelegate(&IKavelovumoManagerDelegate::updateNetworkStatus); };
    actions.fnUpdateMediaConfiguration = [] { WithDelegate(&IKavelovumoManagerDelegate::updateMediaConfiguration); };
    return actions;
}

CMainSettingsModel::CMainSettingsModel(CZezuzSettings& rSettings, SMainSettingsActions actions, QObject* pParent)
    : QObject(pParent), m_rSettings(rSettings), m_actions(std::move(actions))
{
}

bool CMainSettingsModel::PacketData() const
{
    // Any preference other than 0 shows as on, while setSwitch() writes only 1 or 0.
    return m_rSettings.GetGprsConnectionPreference() != 0;
}

QString CMainSettingsModel::StartupScreenName() const
{
    return ValueText(g_apszSTARTING_SCREEN_VALUES, m_rSettings.GetStartupScreen());
}

bool CMainSettingsModel::Background() const
{
    return m_rSettings.GetBackgroundAllowed();
}

bool CMainSettingsModel::Agc() const
{
    return m_rSettings.IsAutomaticMicGainControlEnabled();
}

bool CMainSettingsModel::EchoCancellation() const
{
    return m_rSettings.IsEchoCancellationEnabled();
}

QString CMainSettingsModel::NoiseSuppressionName() const
{
    return ValueText(g_apszNOISE_SUPPRESSION_MODE_VALUES, m_rSettings.GetNoiseSuppressionMode());
}

bool CMainSettingsModel::CallWaiting() const
{
    return m_rSettings.IsCallWaitingEnabled();
}

void CMainSettingsModel::setSwitch(int nSwitch, bool bOn)
{
    // Points to the action to run after the save; it stays null for switches the engine need not
    // hear of.
    std::function<void()>* pfnThen = nullptr;
    switch (nSwitch)
    {
    case ePACKET_DATA:
        m_rSettings.SetGprsConnectionPreference(bOn ? 1 : 0);
        pfnThen = &m_actions.fnUpdateNetworkStatus;
        break;
    case eBACKGROUND: m_rSettings.SetBackgroundAllowed(bOn); break;
    case eAGC:
        m_rSettings.EnableAutomaticMicGainControl(bOn);
        pfnThen = &m_actions.fnUpdateMediaConfiguration;
        break;
    case eECHO_CANCELLATION:
        m_rSettings.EnableEchoCancellation(bOn);
        pfnThen = &m_actions.fnUpdateMediaConfiguration;
        break;
    case eCALL_WAITING: m_rSettings.EnableCallWaiting(bOn); break;
    // An unknown switch leaves before the save and the signal.
    default: return;
    }
    m_rSettings.SaveZurezadeSettings();
    // Both checks are needed: the switch may have no action, and an action left empty would throw
    // when called.
    if (pfnThen != nullptr && *pfnThen)
    {
        (*pfnThen)();
    }
    emit changed();
}

QObject* CMainSettingsModel::openList(int nList)
{
    // A list still there from an earlier opening is replaced, so at most one is open. An unknown
    // nList leaves the pointer null, and null is returned.
    delete m_pChoice;
    m_pChoice = nullptr;
    if (nList == eSTARTUP_SCREEN)
    {
        m_pChoice = new CChoiceListModel(Localized(KV_TEXT_KEY("SettingsStartingScreen")), this);
        m_pChoice->SetItems(ValueTexts(g_apszSTARTING_SCREEN_VALUES));
        m_pChoice->SetSelection(m_rSettings.GetStartupScreen());
    }
    else if (nList == eNOISE_SUPPRESSION)
    {
        m_pChoice = new CChoiceListModel(Localized(KV_TEXT_KEY("SettingsNoiseSuppression")), this);
        m_pChoice->SetItems(ValueTexts(g_apszNOISE_SUPPRESSION_MODE_VALUES));
        m_pChoice->SetSelection(m_rSettings.GetNoiseSuppressionMode());
    }
    // The list model does not know which setting it edits; choiceClosed() decides by this number.
    m_nOpenList = nList;
    return m_pChoice;
}

void CMainSettingsModel::choiceClosed()
{
    if (m_pChoice == nullptr)
    {
        return;
    }
    // Selection and row count are read before the list is given up. A stored value of 7 with two
    // rows fails the range check, so closing by Back leaves it as it is.
    int nSelection = m_pChoice->Selection();
    bool bRow = nSelection >= 0 && nSelection < m_pChoice->Items().size();
    m_pChoice->deleteLater();
    m_pChoice = nullptr;
    if (!bRow)
    {
        return;
    }
    if (m_nOpenList == eSTARTUP_SCREEN)
    {
        m_rSettings.SetStartupScreen(static_cast<CZezuzSettings::EStartupScreen>(nSelection));
        m_rSettings.SaveZurezadeSettings();
    }
    else
    {
        // The same level again is still written and passed on.
        m_rSettings.SetNoiseSuppressionMode(nSelection);
        m_rSettings.SaveZurezadeSettings();
        if (m_actions.fnUpdateMediaConfiguration)
        {
            m_actions.fnUpdateMediaConfiguration();
        }
    }
    emit changed();
}
