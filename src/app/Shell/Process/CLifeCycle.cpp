/*
 * Turns changes of the window's state into life-cycle steps, and those into calls through the
 * callbacks and pointers of m_stEnvironment. ApplicationStateChanged picks the steps and their
 * order; the steps then weigh the number of calls on the call controller, a possible cellular call
 * and the background facts. The one piece of state kept besides the environment is the keep-alive
 * timer: entering the background may schedule it, while returning to the foreground, terminating
 * and destruction cancel it. Callbacks are tested before use, so an environment may leave some of
 * them empty.
 */
#include "app/Shell/Process/CLifeCycle.h"

#include "app/Shell/Engine/CKavelovumoManager.h"
#include "app/Shell/Sounds/CKeyClicks.h"
#include "app/Shell/CNotificationDialog.h"
#include "app/Shell/Sounds/CRingtoneHandler.h"
#include "app/Shell/QVLog.h"
#include "app/Shell/ShellText.h"
#include "platform/ui/CRunLoop.h"

using platform::ui::CRunLoop;
using platform::ui::CUiTimer;

namespace
{
using shell_text::Text;

// Entry and exit lines of a life-cycle operation.
class CLogScope
{
public:
    explicit CLogScope(const char* pszName) : m_pszName(pszName) { QVLog("[iKaveloVumoAppDelegate::%s]", m_pszName); }
    // Written by the destructor, so a step that returns early still logs its exit.
    ~CLogScope() { QVLog("[iKaveloVumoAppDelegate::%sExit]", m_pszName); }

private:
    // Only the pointer is kept: the name must outlive the scope, as the string literals passed
    // here do.
    const char* m_pszName;
};
}  // namespace

// With settings, background operation allowed, system 4, an active account on TCP with battery
// optimization and an expiry of 650 s, the first three tests pass and the keep-alive setting of
// the current network decides. An expiry of 649 s is refused.
bool CLifeCycle::CanRunBackgroundSockets(const SBackgroundFacts& rst)
{
    if (!rst.bSettings || !rst.bBackgroundAllowed || rst.nSystemMajor <= 3)
    {
        return false;
    }
    if (!rst.bActiveAccount || rst.uRegisterExpiry < uMIN_EXPIRY_S)
    {
        return false;
    }
    if (rst.nSipTransport == 0 || rst.nSipTransport == 1 || !rst.bTcpBatteryOptimization)
    {
        return false;
    }
    // The engine's own keep-alive on this network would keep the process busy anyway.
    if (rst.bCallManager && rst.nConnectedApType == 1)
    {
        return !rst.bWiFiKeepAlive;
    }
    // Reached for any network type other than 1, and also without a call manager, whatever the
    // type says.
    return !rst.b3GKeepAlive;
}

CLifeCycle::CLifeCycle(SLifeCycleEnvironment stEnvironment) : m_stEnvironment(std::move(stEnvironment))
{
}

CLifeCycle::~CLifeCycle()
{
    // The timer holds a raw pointer to this object as its context, so it must not outlive it.
    clearKeepAliveTimeout();
}

bool CLifeCycle::canRunBackgroundSockets() const
{
    return m_stEnvironment.fnFacts && CanRunBackgroundSockets(m_stEnvironment.fnFacts());
}

unsigned CLifeCycle::CallsCount() const
{
    ICallScreen* p = CKavelovumoManager::instance().callController();
    // No call controller counts as no calls, so callers need no null check of their own.
    return p != nullptr ? p->getCallsCount() : 0;
}

bool CLifeCycle::HasActiveCalls() const
{
    ICallScreen* p = CKavelovumoManager::instance().callController();
    return p != nullptr && p->hasActiveCalls();
}

bool CLifeCycle::GsmCalls() const
{
    return m_stEnvironment.fnGsmCalls && m_stEnvironment.fnGsmCalls();
}

void CLifeCycle::SetCategory(uint32_t uCategory)
{
    if (m_stEnvironment.fnSetCategory)
    {
        m_stEnvironment.fnSetCategory(uCategory);
    }
}

// ---------------------------------------------------------------------------------------------
// Background sockets

void CLifeCycle::setupBackgroundSockets()
{
    QVLog("[iKaveloVumoAppDelegate::setupBackgroundSockets");
    // A true result also proves that fnFacts is set, which is why it is called below without a
    // test.
    if (canRunBackgroundSockets())
    {
        QVLog("[iKaveloVumoAppDelegate::setupBackgroundSockets (canRunBackgroundSockets)");
        if (m_stEnvironment.fnSetApplicationSuspended)
        {
            m_stEnvironment.fnSetApplicationSuspended(true);
        }
        if (m_stEnvironment.fnRefreshRegistration)
        {
            m_stEnvironment.fnRefreshRegistration();
        }
        // Drops the timer of an earlier call first; otherwise its pointer would be overwritten and
        // it could no longer be cancelled.
        clearKeepAliveTimeout();
        const uint32_t uExpiry = m_stEnvironment.fnFacts().uRegisterExpiry;
        // The check above demands at least uMIN_EXPIRY_S, which keeps the unsigned subtraction
        // from wrapping: 650 s gives a refresh every 600 s, 3600 s one every 3550 s. The timer
        // repeats until it is invalidated.
        m_pKeepAlive = CRunLoop::Main().ScheduleTimer(static_cast<double>(uExpiry - uREFRESH_AHEAD_S), true,
                                                      &KeepAliveFired, this);
    }
    QVLog("[iKaveloVumoAppDelegate::setupBackgroundSocketsExit");
}

void CLifeCycle::KeepAliveFired(CUiTimer*, void* pContext)
{
    CLifeCycle* pThis = static_cast<CLifeCycle*>(pContext);
    if (pThis->m_stEnvironment.fnRefreshRegistration)
    {
        pThis->m_stEnvironment.fnRefreshRegistration();
    }
}

void CLifeCycle::clearKeepAliveTimeout()
{
    if (m_pKeepAlive != nullptr)
    {
        CRunLoop::Main().Invalidate(m_pKeepAlive);
        // Cleared so that a second call does nothing and HasKeepAlive reports false.
        m_pKeepAlive = nullptr;
    }
}

uint64_t CLifeCycle::KeepAliveIntervalMs() const
{
    return m_pKeepAlive != nullptr ? m_pKeepAlive->IntervalMs() : 0;
}

// ---------------------------------------------------------------------------------------------
// Life cycle

void CLifeCycle::applicationWillResignActive()
{
    CLogScope log("applicationWillResignActive");
    if (m_stEnvironment.fnSetApplicationActive)
    {
        m_stEnvironment.fnSetApplicationActive(false);
    }
    // A cellular call wins over calls of our own. With one call that is not active and no cellular
    // call, the category stays as it was and only the ringtone is paused.
    if (GsmCalls() || CallsCount() == 0)
    {
        SetCategory(uCATEGORY_MEDIA);
    }
    else if (!HasActiveCalls() && m_stEnvironment.pRingtones != nullptr)
    {
        m_stEnvironment.pRingtones->pauseRingtone();
    }
    // The silence is the alternative to the keep-alive timer: it starts only where the facts rule
    // out background sockets.
    if (!canRunBackgroundSockets() && m_stEnvironment.pRingtones != nullptr)
    {
        m_stEnvironment.pRingtones->startBackgroundSilence();
    }
    if (m_stEnvironment.pKeyClicks != nullptr && CallsCount() == 0)
    {
        m_stEnvironment.pKeyClicks->StopPlayout();
    }
}

void CLifeCycle::applicationDidEnterBackground()
{
    CLogScope log("applicationDidEnterBackground");
    const bool bFacade = m_stEnvironment.fnHasFacade && m_stEnvironment.fnHasFacade();
    // Without fnFacts the defaults apply, and they allow background operation, so the branch that
    // unregisters or stops is not taken.
    const SBackgroundFacts st = m_stEnvironment.fnFacts ? m_stEnvironment.fnFacts() : SBackgroundFacts();
    // Without a facade this still goes through setupBackgroundSockets, which schedules nothing
    // unless the facts pass its check.
    if (!bFacade || st.bBackgroundAllowed)
    {
        setupBackgroundSockets();
        return;
    }
    // A call in progress keeps both the registration and the process, even where background
    // operation is not allowed.
    if (CallsCount() != 0)
    {
        return;
    }
    // A registered client is only unregistered here; the stop is requested in the other case, when
    // there is no registration to take back.
    if (m_stEnvironment.fnRegistered && m_stEnvironment.fnRegistered())
    {
        if (m_stEnvironment.fnUnregister)
        {
            m_stEnvironment.fnUnregister();
        }
    }
    else if (m_stEnvironment.fnStopUnattended)
    {
        // Through the orderly stop, never a bare exit: the engine ends its work first.
        m_stEnvironment.fnStopUnattended();
    }
}

void CLifeCycle::applicationWillEnterForeground()
{
    CLogScope log("applicationWillEnterForeground");
    clearKeepAliveTimeout();
    if (CallsCount() != 0)
    {
        CKavelovumoManager::instance().showCallController();
    }
}

void CLifeCycle::applicationDidBecomeActive(bool bAppInitialized)
{
    CLogScope log("applicationDidBecomeActive");
    if (m_stEnvironment.fnSetApplicationActive)
    {
        m_stEnvironment.fnSetApplicationActive(true);
    }
    if (m_stEnvironment.fnSetApplicationSuspended)
    {
        m_stEnvironment.fnSetApplicationSuspended(false);
    }
    // Before initialisation only the two flags and the ambient category are set; network,
    // ringtone, session activation and memory flag are left alone.
    if (!bAppInitialized)
    {
        SetCategory(uCATEGORY_AMBIENT);
        return;
    }
    if (m_stEnvironment.fnUpdateNetworkStatus)
    {
        m_stEnvironment.fnUpdateNetworkStatus();
    }
    CRingtoneHandler* pRingtones = m_stEnvironment.pRingtones;
    if (pRingtones != nullptr)
    {
        pRingtones->stopBackgroundSilence();
    }
    // The same precedence as on resigning: a cellular call first, then our own calls, then idle.
    // The category is chosen before the session is activated below, so that activation finds the
    // right one.
    if (GsmCalls())
    {
        SetCategory(uCATEGORY_MEDIA);
    }
    else if (CallsCount() != 0)
    {
        SetCategory(uCATEGORY_PLAY_REC);
        if (!HasActiveCalls() && pRingtones != nullptr)
        {
            pRingtones->resumeRingtone();
        }
    }
    else
    {
        SetCategory(uCATEGORY_AMBIENT);
    }
    if (m_stEnvironment.fnActivateAudioSession)
    {
        m_stEnvironment.fnActivateAudioSession(true);
    }
    if (m_stEnvironment.fnMemoryFlag && m_stEnvironment.fnMemoryFlag() && m_stEnvironment.fnSetMemoryFlag)
    {
        m_stEnvironment.fnSetMemoryFlag(false);
    }
}

void CLifeCycle::applicationDidReceiveMemoryWarning(bool bInactive)
{
    CLogScope log("applicationDidReceiveMemoryWarning");
    // Written only when not already set, so repeated warnings cause one write. Becoming active
    // after initialisation, or terminating, clears it again.
    if (bInactive && m_stEnvironment.fnMemoryFlag && !m_stEnvironment.fnMemoryFlag() && m_stEnvironment.fnSetMemoryFlag)
    {
        m_stEnvironment.fnSetMemoryFlag(true);
    }
    CNotificationDialog::instance().showOneButtonNotification(Text("ApplicationMemoryWarningTitle"),
                                                              Text("ApplicationMemoryWarningText"));
}

void CLifeCycle::applicationWillTerminate()
{
    CLogScope log("applicationWillTerminate");
    if (m_stEnvironment.fnMemoryFlag && m_stEnvironment.fnMemoryFlag() && m_stEnvironment.fnSetMemoryFlag)
    {
        m_stEnvironment.fnSetMemoryFlag(false);
    }
    clearKeepAliveTimeout();
    // Calls are ended while the engine has not yet been told to stop.
    CKavelovumoManager::instance().terminateAllCalls();
    if (m_stEnvironment.fnStopEngine)
    {
        m_stEnvironment.fnStopEngine();
    }
}

// From 0 to 2 runs resign-active, then enter-background; from 2 to 0 runs enter-foreground, then
// become-active. From 2 to 1 only enter-foreground runs, and from 1 to 2 only enter-background.
// Equal states do nothing, so a repeated report does not run a step twice.
void CLifeCycle::ApplicationStateChanged(int nOld, int nNew, bool bAppInitialized)
{
    const int nACTIVE = 0;
    const int nBACKGROUND = 2;
    if (nOld == nNew)
    {
        return;
    }
    if (nOld == nACTIVE)
    {
        applicationWillResignActive();
    }
    if (nNew == nBACKGROUND)
    {
        applicationDidEnterBackground();
        return;
    }
    if (nOld == nBACKGROUND)
    {
        applicationWillEnterForeground();
    }
    if (nNew == nACTIVE)
    {
        applicationDidBecomeActive(bAppInitialized);
    }
}

void CLifeCycle::cellularCallEvent(ECellularState eState)
{
    QVLog("CTCallCenter_CallEvent:%d", static_cast<int>(eState));
    // A connected cellular call needs nothing more, since dialing or ringing has already held the
    // calls. Disconnection resumes the ringtone but does not take the calls off hold.
    if (eState == eCELL_DIALING || eState == eCELL_INCOMING)
    {
        if (m_stEnvironment.pKeyClicks != nullptr)
        {
            m_stEnvironment.pKeyClicks->StopForCellularCall();
        }
        CKavelovumoManager::instance().holdAllCalls();
    }
    else if (eState == eCELL_DISCONNECTED && m_stEnvironment.pRingtones != nullptr)
    {
        m_stEnvironment.pRingtones->resumeRingtone();
    }
}
