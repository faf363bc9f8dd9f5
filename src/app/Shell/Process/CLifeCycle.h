// The application's life cycle as the window tells it (focused: active, unfocused: inactive,
// hidden or minimised: background; Quit or SIGTERM: terminate): the audio-session categories,
// pausing the ringtone, keeping the registration alive in the background with a main-loop timer
// that re-registers (expiry - 50) s apart, unregistering and then ending through the orderly stop
// when background operation is not allowed, the memory-warning flag, and holding the SIP calls
// when a cellular call starts. Main thread only.
#pragma once

#include <stdint.h>

#include <functional>

class CRingtoneHandler;
class CKeyClicks;

namespace platform
{
namespace ui
{
class CUiTimer;
}
}  // namespace platform

// What decides whether the signalling sockets can keep the registration alive in the background.
struct SBackgroundFacts
{
    bool bSettings = false;  // the facade and its settings exist
    bool bBackgroundAllowed = true;
    int nSystemMajor = 4;
    bool bActiveAccount = false;
    uint32_t uRegisterExpiry = 0;  // seconds granted by the last REGISTER response
    int nSipTransport = 0;         // 0 none, 1 UDP, 2 TCP, 3 TLS
    bool bTcpBatteryOptimization = false;
    bool bCallManager = false;
    int nConnectedApType = 0;  // 1 Wi-Fi
    bool bWiFiKeepAlive = false;
    bool b3GKeepAlive = false;
};

struct SLifeCycleEnvironment
{
    std::function<SBackgroundFacts()> fnFacts;
    std::function<bool()> fnHasFacade;
    std::function<bool()> fnRegistered;
    std::function<bool()> fnGsmCalls;
    std::function<void()> fnRefreshRegistration;
    std::function<void()> fnUnregister;
    // Ends the process with 0 through the orderly stop.
    std::function<void()> fnStopUnattended;
    std::function<void()> fnUpdateNetworkStatus;
    std::function<void()> fnStopEngine;
    // 'ambi', 'medi' or 'plar'.
    std::function<void(uint32_t)> fnSetCategory;
    std::function<void(bool)> fnSetApplicationActive;
    std::function<void(bool)> fnSetApplicationSuspended;
    std::function<void(bool)> fnActivateAudioSession;
    // The "applicationDidReceiveMemoryWarningInBackground" flag of the user defaults.
    std::function<bool()> fnMemoryFlag;
    std::function<void(bool)> fnSetMemoryFlag;
    CRingtoneHandler* pRingtones = nullptr;
    CKeyClicks* pKeyClicks = nullptr;
};

class CLifeCycle
{
public:
    static constexpr uint32_t uMIN_EXPIRY_S = 650;
    static constexpr uint32_t uREFRESH_AHEAD_S = 50;
    static constexpr uint32_t uCATEGORY_AMBIENT = 0x616d6269;   // 'ambi'
    static constexpr uint32_t uCATEGORY_MEDIA = 0x6d656469;     // 'medi'
    static constexpr uint32_t uCATEGORY_PLAY_REC = 0x706c6172;  // 'plar'
    enum ECellularState
    {
        eCELL_DIALING,
        eCELL_INCOMING,
        eCELL_CONNECTED,
        eCELL_DISCONNECTED
    };

    static bool CanRunBackgroundSockets(const SBackgroundFacts& rst);

    explicit CLifeCycle(SLifeCycleEnvironment stEnvironment);
    ~CLifeCycle();
    CLifeCycle(const CLifeCycle&) = delete;
    CLifeCycle& operator=(const CLifeCycle&) = delete;

    bool canRunBackgroundSockets() const;
    void setupBackgroundSockets();
    void clearKeepAliveTimeout();
    bool HasKeepAlive() const { return m_pKeepAlive != nullptr; }
    uint64_t KeepAliveIntervalMs() const;

    void applicationWillResignActive();
    void applicationDidEnterBackground();
    void applicationWillEnterForeground();
    void applicationDidBecomeActive(bool bAppInitialized);
    void applicationDidReceiveMemoryWarning(bool bInactive);
    void applicationWillTerminate();
    // The window's state went from nOld to nNew (0 active, 1 inactive, 2 background): the
    // operations above in the order a phone would call them.
    void ApplicationStateChanged(int nOld, int nNew, bool bAppInitialized);
    // The telephony stand-in's report of a cellular call.
    void cellularCallEvent(ECellularState eState);

private:
    static void KeepAliveFired(platform::ui::CUiTimer* pTimer, void* pContext);
    void SetCategory(uint32_t uCategory);
    unsigned CallsCount() const;
    bool HasActiveCalls() const;
    bool GsmCalls() const;

    SLifeCycleEnvironment m_stEnvironment;
    platform::ui::CUiTimer* m_pKeepAlive = nullptr;
};
