/*
 * Connects CLifeCycle to the running program. The constructor fills an SLifeCycleEnvironment with
 * lambdas over the delegate, the manager's delegate, the audio session and the user defaults, then
 * subscribes to state changes; StateChanged passes each one on. The facade, the bridge and the
 * manager's delegate are looked up anew at every call, since they may be null at one time and
 * present at another. The application delegate is held by reference and must outlive this object.
 */
#include "app/Shell/Process/CProgramLifeCycle.h"

#include <stdint.h>

#include "ZevEngine/Config/CZezuzAccountSettings.h"
#include "ZevEngine/Config/CZezuzSettings.h"
#include "ZevEngine/ZevEngine/CZevClientManager.h"
#include "app/Shell/Process/CAppDelegate.h"
#include "app/Shell/Engine/CEngineBridge.h"
#include "app/Shell/Engine/CKavelovumoManager.h"
#include "app/Shell/Process/CLifeCycle.h"
#include "platform/audiosession/CDarwinCoreAudioSessionHandler.h"
#include "platform/ui/CApplicationState.h"
#include "platform/ui/CNotificationCenter.h"
#include "platform/ui/CUserDefaults.h"

namespace
{
const char* const g_pszMEMORY_FLAG = "applicationDidReceiveMemoryWarningInBackground";

SBackgroundFacts Facts(CAppDelegate& rDelegate)
{
    SBackgroundFacts st;
    CZevClientManager* pFacade = rDelegate.Facade();
    CZezuzSettings* pSettings = pFacade != nullptr ? pFacade->GetSettings() : nullptr;
    st.bSettings = pSettings != nullptr;
    // The early return leaves bBackgroundAllowed at its default of true: background sockets are
    // refused for want of settings, yet entering the background does not count as forbidden and so
    // neither unregisters nor stops.
    if (pSettings == nullptr)
    {
        return st;
    }
    st.bBackgroundAllowed = pSettings->GetBackgroundAllowed();
    CEngineBridge* pBridge = rDelegate.Bridge();
    // No bridge gives 0, which is below the minimum expiry, so no keep-alive is scheduled.
    st.uRegisterExpiry = pBridge != nullptr ? pBridge->RegisterExpirationTimeResponse() : 0;
    CZezuzAccountSettings* pAccount = pSettings->GetActiveAccount();
    st.bActiveAccount = pAccount != nullptr;
    if (pAccount != nullptr)
    {
        st.nSipTransport = static_cast<int>(pAccount->GetSipTransport());
        st.bTcpBatteryOptimization = pAccount->IsTcpBatteryOptimizationEnabled();
        st.bWiFiKeepAlive = pAccount->IsWiFiKeepAliveEnabled();
        st.b3GKeepAlive = pAccount->Is3GKeepAliveEnabled();
    }
    st.bCallManager = pFacade->GetCallManager() != nullptr;
    // The network type is asked for only when a call manager exists; 0 otherwise selects the 3G
    // keep-alive setting.
    st.nConnectedApType = st.bCallManager ? static_cast<int>(pFacade->GetConnectedApType()) : 0;
    return st;
}

IKavelovumoManagerDelegate* ManagerDelegate()
{
    return CKavelovumoManager::instance().delegate();
}
}  // namespace

CProgramLifeCycle::CProgramLifeCycle(CAppDelegate& rDelegate) : m_rDelegate(rDelegate)
{
    CDarwinCoreAudioSessionHandler* pAudio = CDarwinCoreAudioSessionHandler::Instance();
    platform::ui::CUserDefaults& rDefaults = platform::ui::CUserDefaults::Standard();
    SLifeCycleEnvironment st;
    st.fnFacts = [&rDelegate] { return Facts(rDelegate); };
    st.fnHasFacade = [&rDelegate] { return rDelegate.Facade() != nullptr; };
    // Without a bridge the program counts as not registered, so entering the background where that
    // is not allowed leads to the stop instead of to Unregister.
    st.fnRegistered = [&rDelegate] {
        return rDelegate.Bridge() != nullptr &&
               rDelegate.Bridge()->RegistrationState() == CEngineBridge::eREG_REGISTERED;
    };
    st.fnGsmCalls = [] { return ManagerDelegate() != nullptr && ManagerDelegate()->systemHasGsmCalls(); };
    st.fnRefreshRegistration = [] {
        if (ManagerDelegate() != nullptr)
        {
            ManagerDelegate()->refreshRegistration();
        }
    };
    st.fnUnregister = [&rDelegate] {
        if (rDelegate.Facade() != nullptr)
        {
            rDelegate.Facade()->Unregister();
        }
    };
    st.fnStopUnattended = [] { CAppDelegate::AskStop(); };
    st.fnUpdateNetworkStatus = [] {
        if (ManagerDelegate() != nullptr)
        {
            ManagerDelegate()->updateNetworkStatus();
        }
    };
    st.fnSetCategory = [pAudio](uint32_t u) {
        pAudio->SetAudioSessionCategory(static_cast<CDarwinCoreAudioSessionHandler::EDCASCategories>(u));
    };
    st.fnSetApplicationActive = [pAudio](bool b) { pAudio->SetApplicationActive(b); };
    st.fnSetApplicationSuspended = [pAudio](bool b) { pAudio->SetApplicationSuspended(b); };
    st.fnActivateAudioSession = [pAudio](bool b) { pAudio->ActivateAudioSession(b); };
    st.fnMemoryFlag = [&rDefaults] { return rDefaults.GetBool(g_pszMEMORY_FLAG); };
    st.fnSetMemoryFlag = [&rDefaults](bool b) {
        rDefaults.SetBool(g_pszMEMORY_FLAG, b);
        // Synchronized at once, as the process may end in the background before a later write.
        rDefaults.Synchronize();
    };
    // Read once, unlike the facade and the bridge: the life cycle keeps this pointer for its whole
    // lifetime.
    st.pKeyClicks = rDelegate.KeyClicks();
    m_pLifeCycle = std::make_unique<CLifeCycle>(std::move(st));
    // Subscribed last, because StateChanged uses m_pLifeCycle without a null check.
    platform::ui::CNotificationCenter::Default().AddObserver(this, platform::ui::CApplicationState::ms_pszDID_CHANGE,
                                                             &StateChanged);
}

CProgramLifeCycle::~CProgramLifeCycle()
{
    // Runs before the members are destroyed, so no notification can reach a life cycle that is
    // already gone.
    platform::ui::CNotificationCenter::Default().RemoveObserver(this);
}

void CProgramLifeCycle::StateChanged(void* pObserver, const char*, void* pObject)
{
    CProgramLifeCycle* pThis = static_cast<CProgramLifeCycle*>(pObserver);
    // The object pointer carries the old state as a number, not an address: a null pointer means
    // 0, active, and must not be rejected. The new state is read from CApplicationState.
    const int nOld = static_cast<int>(reinterpret_cast<intptr_t>(pObject));
    pThis->m_pLifeCycle->ApplicationStateChanged(nOld, platform::ui::CApplicationState::Get(),
                                                 pThis->m_rDelegate.IsAppInitialized());
}
