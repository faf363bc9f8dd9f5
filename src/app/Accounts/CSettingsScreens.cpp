/*
 * Hands out the page models, building them over whichever settings store is found at the time of
 * the call. The main and ringtone models are kept after the first successful request, while the
 * account list is replaced on each one.
 */
#include "app/Accounts/CSettingsScreens.h"

#include "ZevEngine/Config/CZezuzSettings.h"
#include "ZevEngine/ZevEngine/CZevClientManager.h"
#include "app/Accounts/CAccountListModel.h"
#include "app/Accounts/CMainSettingsModel.h"
#include "app/Accounts/CRingtoneChooserModel.h"

CSettingsScreens::CSettingsScreens(CZezuzSettings* pSettings, QObject* pParent)
    : QObject(pParent), m_pSettings(pSettings)
{
}

CSettingsScreens::~CSettingsScreens() = default;

CZezuzSettings* CSettingsScreens::Settings() const
{
    if (m_pSettings != nullptr)
    {
        return m_pSettings;
    }
    CZevClientManager* pManager = CZevClientManager::Instance();
    return pManager != nullptr ? pManager->GetSettings() : nullptr;
}

CMainSettingsModel* CSettingsScreens::mainSettings()
{
    // A null result is not remembered: each call looks for the store again until one exists. Once
    // built, the model stays on the store it was given.
    if (m_pMain == nullptr && Settings() != nullptr)
    {
        m_pMain = std::make_unique<CMainSettingsModel>(*Settings(), SMainSettingsActions::Application(), this);
    }
    return m_pMain.get();
}

CAccountListModel* CSettingsScreens::accountList()
{
    // The old list is destroyed first, so a pointer from an earlier call must not be used after
    // this one, even when null comes back.
    m_pList.reset();
    if (Settings() != nullptr)
    {
        m_pList = std::make_unique<CAccountListModel>(*Settings(), SAccountListActions::Application(),
                                                      SAccountEditorActions::Application(), this);
    }
    return m_pList.get();
}

CRingtoneChooserModel* CSettingsScreens::ringtones()
{
    if (m_pRingtones == nullptr)
    {
        m_pRingtones = std::make_unique<CRingtoneChooserModel>(SRingtoneChooserActions::Application(), this);
    }
    return m_pRingtones.get();
}
