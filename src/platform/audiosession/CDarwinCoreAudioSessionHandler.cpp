/*
 * Setters store the new value in an atomic flag, then hand an operation number without arguments
 * to ProcessOnMainRunloop. Off the main thread it is queued under a ticket, and DrainOperations
 * runs it on the main loop with whatever the flags hold by then, while the caller waits for its
 * ticket. Before Initialize and after Finalize nothing is queued and operations run in the calling
 * thread. The Report methods skip the queue: they change flags and call observers directly. Queue
 * and observer list have a mutex each, and neither is held while an operation or observer runs.
 */
#include "platform/audiosession/CDarwinCoreAudioSessionHandler.h"

#include <strings.h>
#include <sys/utsname.h>

#include "Framework/Kernel/CMutex.h"
#include "platform/audiosession/AudioSessionTrace.h"

#define TRACE_NODE (&g_stDarwinHelpersCDarwinCoreAudioSessionHandler)

namespace
{
// Indexed by EMainRunloopOps, so the order must match the enum; a new operation needs its name at
// the same place.
const char* const g_aszOPERATIONS[] = {"eOP_NONE",
                                       "eOP_INITIALIZE",
                                       "eOP_FINALIZE",
                                       "eOP_ACTIVATE_AUDIO_SESSION",
                                       "eOP_SET_AUDIO_SESSION_CATEGORY",
                                       "eOP_SET_AUDIO_ROUTE",
                                       "eOP_ENABLE_DEFAULT_TO_SPEAKER",
                                       "eOP_ENABLE_MIX_WITH_OTHERS",
                                       "eOP_ENABLE_OTHERS_SHOULD_DUCK",
                                       "eOP_ENABLE_BLUE_TOOTH_INPUT",
                                       "eOP_ALL_MEDIA_STREAMS_TERMINATED",
                                       "eOP_CAPTURE_DEVICE_PROBLEM"};

// Packs four characters, first one highest: "!act" gives 0x21616374. The array reference of five
// (four plus the terminator) rejects other lengths at compile time, and the unsigned char casts
// keep a character above 0x7f from spreading its sign into the upper bytes.
constexpr long FourCc(const char (&sz)[5])
{
    return (static_cast<long>(static_cast<unsigned char>(sz[0])) << 24) |
           (static_cast<long>(static_cast<unsigned char>(sz[1])) << 16) |
           (static_cast<long>(static_cast<unsigned char>(sz[2])) << 8) |
           static_cast<long>(static_cast<unsigned char>(sz[3]));
}

struct SStatusName
{
    long m_lStatus;
    const char* m_pszName;
};
const SStatusName g_astSTATUS_NAMES[] = {{0, "kAudioSessionNoError"},
                                         {FourCc("!act"), "kAudioSessionNotActiveError"},
                                         {FourCc("!cat"), "kAudioSessionIncompatibleCategory"},
                                         {FourCc("!ini"), "kAudioSessionNotInitialized"},
                                         {FourCc("!siz"), "kAudioSessionBadPropertySizeError"},
                                         {FourCc("?cat"), "kAudioSessionNoCategorySet"},
                                         {FourCc("ini?"), "kAudioSessionInitializationError"},
                                         {FourCc("init"), "kAudioSessionAlreadyInitialized"},
                                         {FourCc("nohw"), "kAudioServicesNoHardwareError"},
                                         {FourCc("pty?"), "kAudioSessionUnsupportedPropertyError"},
                                         {FourCc("what"), "kAudioSessionUnspecifiedError"}};

const char* CategoryName(CDarwinCoreAudioSessionHandler::EDCASCategories eCategory)
{
    switch (eCategory)
    {
    case CDarwinCoreAudioSessionHandler::eDCAS_CATEGORY_AMBIENT_SOUND: return "eDCAS_CATEGORY_AMBIENT_SOUND";
    case CDarwinCoreAudioSessionHandler::eDCAS_CATEGORY_MEDIA_PLAYBACK: return "eDCAS_CATEGORY_MEDIA_PLAYBACK";
    case CDarwinCoreAudioSessionHandler::eDCAS_CATEGORY_PLAY_AND_RECORD: return "eDCAS_CATEGORY_PLAY_AND_RECORD";
    }
    // Reached only by a value cast into the enum from outside its three names.
    return "Unknown";
}

// The route this machine has: no accessory, no speaker override.
const char* const pszCURRENT_ROUTE = "Receiver";
}  // namespace

// Built on first use, which the language makes safe against concurrent first calls; the caller
// does not own the result.
CDarwinCoreAudioSessionHandler* CDarwinCoreAudioSessionHandler::GetInstance()
{
    static CDarwinCoreAudioSessionHandler s_handler;
    return &s_handler;
}

// The source is given this object as its context, which RunloopSourcePerform casts back. The
// atomic flags are absent from the list because Reset stores their first values.
CDarwinCoreAudioSessionHandler::CDarwinCoreAudioSessionHandler()
    : m_source(&CDarwinCoreAudioSessionHandler::RunloopSourcePerform, this),
      m_astPending{},
      m_uPendingCount(0),
      m_uLastTicket(0),
      m_uDoneTicket(0),
      m_uWaitingCallers(0),
      m_bSourceAdded(false),
      m_astObservers{},
      m_uObserverCount(0)
{
    Reset();
}

// Touches only observers, flags and run counts. The queue, the tickets and the membership in the
// main loop stay, so callers already waiting are still served.
void CDarwinCoreAudioSessionHandler::Reset()
{
    CScopedLock lock(m_mutexObservers);
    m_uObserverCount = 0;
    m_eDeviceType = eDEVICE_PHONE;
    m_bApplicationActive = true;
    m_bApplicationSuspended = false;
    m_bAudioSessionActive = false;
    m_bInterrupted = false;
    m_eCategory = eDCAS_CATEGORY_AMBIENT_SOUND;
    m_eAudioRoute = eDCAS_ROUTE_RECEIVER;
    m_bDefaultToSpeaker = false;
    m_bMixWithOthers = true;
    m_bOtherAudioShouldDuck = false;
    m_bBluetoothInput = true;
    m_bAudioInputAvailable = true;
    m_bOtherAudioPlaying = false;
    for (std::atomic<unsigned>& rCount : m_auRunCount)
    {
        rCount = 0;
    }
}

// The queue mutex is released before the operation is submitted, since ProcessOnMainRunloop takes
// the same non-recursive mutex.
void CDarwinCoreAudioSessionHandler::Initialize()
{
    {
        std::lock_guard<std::mutex> lock(m_mutexOperations);
        if (m_bSourceAdded)
        {
            return;
        }
        // When the loop refuses the source this stays false: the operation below runs in the
        // calling thread, and a later Initialize tries again.
        m_bSourceAdded = platform::CMainLoop::Main().AddSource(m_source);
    }
    QvTraceRegisterNode(&g_stTraceRoot, &g_stDarwinHelpers, "DarwinHelpers");
    QvTraceRegisterNode(&g_stDarwinHelpers, &g_stDarwinHelpersCDarwinCoreAudioSessionHandler, "DCASHandler");
    ProcessOnMainRunloop(eOP_INITIALIZE);
}

void CDarwinCoreAudioSessionHandler::Finalize()
{
    {
        std::lock_guard<std::mutex> lock(m_mutexOperations);
        if (!m_bSourceAdded)
        {
            return;
        }
    }
    // Submitted while the source is still in the loop, so that a caller on another thread gets it
    // run there.
    ProcessOnMainRunloop(eOP_FINALIZE);
    {
        std::lock_guard<std::mutex> lock(m_mutexOperations);
        // Cleared before the source is removed: from here on new operations run in their caller's
        // thread, so nothing can join the queue after the drain below.
        m_bSourceAdded = false;
    }
    platform::CMainLoop::Main().RemoveSource(m_source);
    // Whatever was queued meanwhile runs here, so that no caller waits for a loop that is gone.
    DrainOperations();
    QvTraceUnregisterNode(&g_stTraceRoot, &g_stDarwinHelpers);
}

// An observer has one entry, whose event bits add up: registering for 1 and later for 2 leaves 3.
// A null pointer is not added, nor is a new observer once all 20 entries are taken.
void CDarwinCoreAudioSessionHandler::AddObserver(int32_t eEvents, IDarwinCoreAudioSessionObserver* pObserver)
{
    CScopedLock lock(m_mutexObservers);
    for (unsigned i = 0; i < m_uObserverCount; ++i)
    {
        if (m_astObservers[i].m_pObserver == pObserver)
        {
            m_astObservers[i].m_eEvents |= eEvents;
            return;
        }
    }
    if (pObserver != nullptr && m_uObserverCount < sizeof(m_astObservers) / sizeof(m_astObservers[0]))
    {
        m_astObservers[m_uObserverCount++] = {pObserver, eEvents};
    }
}

void CDarwinCoreAudioSessionHandler::RemoveObserver(int32_t eEvents, IDarwinCoreAudioSessionObserver* pObserver)
{
    CScopedLock lock(m_mutexObservers);
    for (unsigned i = 0; i < m_uObserverCount; ++i)
    {
        if (m_astObservers[i].m_pObserver == pObserver)
        {
            // Only the given bits go, and the entry lives on while others remain; -1 clears them
            // all at once.
            m_astObservers[i].m_eEvents &= ~eEvents;
            if (m_astObservers[i].m_eEvents == 0)
            {
                // The last entry fills the gap, so the order in which observers are called can
                // change after a removal.
                m_astObservers[i] = m_astObservers[--m_uObserverCount];
            }
            return;
        }
    }
}

// Calls fnCall for the observers registered for eEvent, in the calling thread. The lock covers
// only the copying, so an observer may add or remove entries from inside its call; one added then
// first hears of the next event.
template <class F>
void CDarwinCoreAudioSessionHandler::Notify(int32_t eEvent, F&& fnCall)
{
    // Copied first: an observer may remove itself while it is called.
    SObserver astCopy[sizeof(m_astObservers) / sizeof(m_astObservers[0])];
    unsigned uCount = 0;
    {
        CScopedLock lock(m_mutexObservers);
        for (unsigned i = 0; i < m_uObserverCount; ++i)
        {
            if ((m_astObservers[i].m_eEvents & eEvent) != 0)
            {
                astCopy[uCount++] = m_astObservers[i];
            }
        }
    }
    for (unsigned i = 0; i < uCount; ++i)
    {
        fnCall(astCopy[i].m_pObserver);
    }
}

void CDarwinCoreAudioSessionHandler::AllMediaStreamsTerminated()
{
    ProcessOnMainRunloop(eOP_ALL_MEDIA_STREAMS_TERMINATED);
}

void CDarwinCoreAudioSessionHandler::ActivateAudioSession(bool bActive)
{
    // An unchanged request does nothing, except that activating while interrupted still runs,
    // because the operation is what clears the interruption.
    if (bActive != m_bAudioSessionActive || (bActive && m_bInterrupted))
    {
        // Stored before submitting, as the operation carries no argument and reads this flag.
        m_bAudioSessionActive = bActive;
        ProcessOnMainRunloop(eOP_ACTIVATE_AUDIO_SESSION);
    }
}

void CDarwinCoreAudioSessionHandler::SetAudioSessionCategory(EDCASCategories eCategory)
{
    QvTrace4(0, TRACE_NODE, "CDarwinCoreAudioSessionHandler(%p)::SetAudioSessionCategory(%i)- \"%s\"",
             static_cast<void*>(this), static_cast<int>(eCategory), CategoryName(eCategory));
    if (eCategory != m_eCategory)
    {
        m_eCategory = eCategory;
        ProcessOnMainRunloop(eOP_SET_AUDIO_SESSION_CATEGORY);
    }
}

void CDarwinCoreAudioSessionHandler::SetAudioRoute(EDCASAudioRoutes eRoute)
{
    // The exchange stores the route in any case. Receiver to other ends here, while speaker to
    // receiver also submits the operation, since it lifts the override.
    const EDCASAudioRoutes eOld = m_eAudioRoute.exchange(eRoute);
    // Only the speaker is an override; other routes are the platform's own choice.
    if (eOld != eRoute && (eRoute == eDCAS_ROUTE_SPEAKER || eOld == eDCAS_ROUTE_SPEAKER))
    {
        ProcessOnMainRunloop(eOP_SET_AUDIO_ROUTE);
    }
}

void CDarwinCoreAudioSessionHandler::EnableMixWithOthers(bool bEnable)
{
    // Exchange makes test and store one step, so of two threads setting the same new value only
    // one submits the operation.
    if (m_bMixWithOthers.exchange(bEnable) != bEnable)
    {
        ProcessOnMainRunloop(eOP_ENABLE_MIX_WITH_OTHERS);
    }
}

void CDarwinCoreAudioSessionHandler::EnableOtherAudioShouldDuck(bool bEnable)
{
    if (m_bOtherAudioShouldDuck.exchange(bEnable) != bEnable)
    {
        ProcessOnMainRunloop(eOP_ENABLE_OTHERS_SHOULD_DUCK);
    }
}

unsigned CDarwinCoreAudioSessionHandler::GetPendingOperationCount() const
{
    std::lock_guard<std::mutex> lock(m_mutexOperations);
    // An operation being run is no longer counted, as it leaves the queue before it starts.
    return m_uPendingCount;
}

unsigned CDarwinCoreAudioSessionHandler::GetWaitingCallerCount() const
{
    std::lock_guard<std::mutex> lock(m_mutexOperations);
    return m_uWaitingCallers;
}

void CDarwinCoreAudioSessionHandler::CaptureDeviceProblem()
{
    // On the main thread, or without a served loop, the observers are still called before this
    // returns; only a queued report comes later.
    ProcessOnMainRunloop(eOP_CAPTURE_DEVICE_PROBLEM, false);
}

// Runs the operation at once or queues it, and with bWait returns only after it has run. A
// main-thread call never queues, as it would wait for itself; it therefore overtakes operations
// already pending.
void CDarwinCoreAudioSessionHandler::ProcessOnMainRunloop(EMainRunloopOps eOp, bool bWait)
{
    QvTrace4(0, TRACE_NODE, "CDarwinCoreAudioSessionHandler(%p)::ProcessOnMainRunloop(%i)- \"%s\"",
             static_cast<void*>(this), static_cast<int>(eOp), GetOperationName(eOp));
    platform::CMainLoop& rLoop = platform::CMainLoop::Main();
    std::unique_lock<std::mutex> lock(m_mutexOperations);
    // Without a main loop to serve the queue the caller is as good as the main thread.
    if (!m_bSourceAdded || !rLoop.HasMainThread() || rLoop.IsMainThread())
    {
        // Released first, because the operation may call observers that submit further operations.
        lock.unlock();
        QvTrace4(0, TRACE_NODE, "CDarwinCoreAudioSessionHandler(%p)::ProcessOnMainRunloop-Already on MainLoop",
                 static_cast<void*>(this));
        RunOperation(eOp);
        return;
    }
    QvTrace4(0, TRACE_NODE, "CDarwinCoreAudioSessionHandler(%p)::ProcessOnMainRunloop-Queuing",
             static_cast<void*>(this));
    // Zero means no pending entry was found; real tickets start at 1.
    uint64_t uTicket = 0;
    for (unsigned i = 0; i < m_uPendingCount; ++i)
    {
        if (m_astPending[i].m_eOp == eOp)
        {
            // Already pending: it runs with the state stored now, and this caller waits for it.
            uTicket = m_astPending[i].m_uTicket;
            break;
        }
    }
    if (uTicket == 0)
    {
        // Each operation is pending at most once, so the queue never overflows.
        uTicket = ++m_uLastTicket;
        m_astPending[m_uPendingCount++] = {eOp, uTicket};
        // One signal when the queue stops being empty is enough, since DrainOperations goes on
        // until it is empty again.
        if (m_uPendingCount == 1)
        {
            rLoop.SignalSource(m_source);
        }
    }
    if (!bWait)
    {
        return;
    }
    ++m_uWaitingCallers;
    // The wait releases the mutex, so the loop can drain meanwhile. Each finished operation wakes
    // all waiters: with tickets 3 and 4 pending, a done number of 3 lets the first go and 4 sleeps
    // on.
    m_cvOperationDone.wait(lock, [&] { return m_uDoneTicket >= uTicket; });
    --m_uWaitingCallers;
}

void CDarwinCoreAudioSessionHandler::RunloopSourcePerform(void* pContext)
{
    static_cast<CDarwinCoreAudioSessionHandler*>(pContext)->DrainOperations();
}

// Runs pending operations first in, first out, including those queued while it works.
void CDarwinCoreAudioSessionHandler::DrainOperations()
{
    std::unique_lock<std::mutex> lock(m_mutexOperations);
    while (m_uPendingCount != 0)
    {
        // Copied and taken off before it runs, so a request for the same operation arriving
        // meanwhile gets a new entry and a second run that sees its newer state.
        const SPending stFirst = m_astPending[0];
        for (unsigned i = 1; i < m_uPendingCount; ++i)
        {
            m_astPending[i - 1] = m_astPending[i];
        }
        --m_uPendingCount;
        lock.unlock();
        RunOperation(stFirst.m_eOp);
        // The ticket is marked done only after the operation has returned, so a released caller
        // can rely on its effects.
        lock.lock();
        // Tickets complete in queue order, so one number tells every caller whether its turn came.
        m_uDoneTicket = stFirst.m_uTicket;
        m_cvOperationDone.notify_all();
    }
}

void CDarwinCoreAudioSessionHandler::RunOperation(EMainRunloopOps eOp)
{
    // Also protects the index into the run counts, which has eOP_COUNT elements.
    if (eOp == eOP_NONE || eOp >= eOP_COUNT)
    {
        return;
    }
    ++m_auRunCount[eOp];
    switch (eOp)
    {
    case eOP_INITIALIZE: InternalInitialize(); break;
    case eOP_FINALIZE: InternalFinalize(); break;
    case eOP_ACTIVATE_AUDIO_SESSION: InternalActivateAudioSession(); break;
    case eOP_SET_AUDIO_SESSION_CATEGORY: InternalSetAudioSessionCategory(); break;
    case eOP_ALL_MEDIA_STREAMS_TERMINATED:
        Notify(eDCAS_ALL_MEDIA_STREAMS_TERMINATED,
               [](IDarwinCoreAudioSessionObserver* p) { p->EvDCASAllMediaStreamsTerminated(); });
        break;
    case eOP_CAPTURE_DEVICE_PROBLEM:
        Notify(eDCAS_CAPTURE_DEVICE_PROBLEM,
               [](IDarwinCoreAudioSessionObserver* p) { p->EvDCASCaptureDeviceProblem(); });
        break;
    default:
        // Route override, speaker default, mixing, ducking and Bluetooth input are properties
        // of a device this machine does not have: the stored flag is all there is.
        break;
    }
}

// Sets the session active on the calling thread, also when LogAudioSessionError asks for it again.
// The first activation has an effect only if the session was already active; the second follows
// the flag being set and clears any interruption.
void CDarwinCoreAudioSessionHandler::InternalInitialize()
{
    struct utsname stName;
    m_eDeviceType = uname(&stName) == 0 ? DeviceTypeFromMachineName(stName.machine) : eDEVICE_PHONE;
    InternalActivateAudioSession();
    // No input-availability listener here: the input is always present.
    m_bAudioInputAvailable = true;
    InternalSetAudioSessionCategory();
    m_bAudioSessionActive = true;
    InternalActivateAudioSession();
    m_eAudioRoute = GetAudioRouteFromCASValue(pszCURRENT_ROUTE);
}

void CDarwinCoreAudioSessionHandler::InternalFinalize()
{
    // Cleared before the category step, which would otherwise activate the session again.
    m_bAudioSessionActive = false;
    InternalSetAudioSessionCategory();
}

void CDarwinCoreAudioSessionHandler::InternalActivateAudioSession()
{
    // Activation cannot fail without a device; a successful one ends an interruption.
    if (m_bAudioSessionActive)
    {
        m_bInterrupted = false;
    }
}

void CDarwinCoreAudioSessionHandler::InternalSetAudioSessionCategory()
{
    const EDCASCategories eCategory = m_eCategory;
    QvTrace4(0, TRACE_NODE, "CDarwinCoreAudioSessionHandler(%p)::InternalSetAudioSessionCategory-%i \"%s\"",
             static_cast<void*>(this), static_cast<int>(eCategory), CategoryName(eCategory));
    // An active session is activated anew after a category change. During an interruption the flag
    // is false, so a category change alone does not end it.
    if (m_bAudioSessionActive)
    {
        InternalActivateAudioSession();
    }
}

void CDarwinCoreAudioSessionHandler::ResumeFromInterruption(bool bToMediaPlayback)
{
    // Playback is chosen only on request, and not when other audio plays under a category other
    // than ambient: play-and-record then keeps its category, while ambient still changes.
    if (!(m_bOtherAudioPlaying && m_eCategory != eDCAS_CATEGORY_AMBIENT_SOUND) && bToMediaPlayback)
    {
        m_eCategory = eDCAS_CATEGORY_MEDIA_PLAYBACK;
    }
    m_bAudioSessionActive = true;
    InternalActivateAudioSession();
}

CDarwinCoreAudioSessionHandler::EDCASAudioRoutes CDarwinCoreAudioSessionHandler::GetAudioRouteFromCASValue(
    const char* pszRoute)
{
    QvTrace4(0, TRACE_NODE, "CDarwinCoreAudioSessionHandler(static)::GetAudioRouteFromCASValue-strRoute = %s",
             pszRoute != nullptr ? pszRoute : "");
    if (pszRoute == nullptr || *pszRoute == '\0')
    {
        return eDCAS_ROUTE_RECEIVER;
    }
    // Tested before the receiver, so a name holding both, such as "ReceiverAndSpeaker", counts as
    // speaker; "Headphone" matches neither and becomes other.
    if (strcasestr(pszRoute, "Speaker") != nullptr)
    {
        return eDCAS_ROUTE_SPEAKER;
    }
    return strcasestr(pszRoute, "Receiver") != nullptr ? eDCAS_ROUTE_RECEIVER : eDCAS_ROUTE_OTHER;
}

CDarwinCoreAudioSessionHandler::EDeviceType CDarwinCoreAudioSessionHandler::DeviceTypeFromMachineName(
    const char* pszMachine)
{
    if (strncasecmp(pszMachine, "iPhone", 6) == 0)
    {
        return eDEVICE_PHONE;
    }
    if (strncasecmp(pszMachine, "iPod", 4) == 0)
    {
        // The character after "iPod" is the generation: "iPod2,1" gives eDEVICE_POD_2_3, "iPod4,1"
        // eDEVICE_POD_OTHER. For a bare "iPod" it is the terminator, which also gives
        // eDEVICE_POD_OTHER.
        return pszMachine[4] == '2' || pszMachine[4] == '3' ? eDEVICE_POD_2_3 : eDEVICE_POD_OTHER;
    }
    if (strncasecmp(pszMachine, "iPad", 4) == 0)
    {
        return eDEVICE_PAD;
    }
    // Any other name, such as "x86_64" from uname on a PC, is treated as a phone.
    return eDEVICE_PHONE;
}

const char* CDarwinCoreAudioSessionHandler::GetOperationName(uint32_t eOp)
{
    return eOp < eOP_COUNT ? g_aszOPERATIONS[eOp] : "Unknown";
}

// The returned name is a string literal, so the caller must not free it.
const char* CDarwinCoreAudioSessionHandler::LogAudioSessionError(long lStatus)
{
    const char* pszName = "Unknown";
    for (const SStatusName& rEntry : g_astSTATUS_NAMES)
    {
        if (rEntry.m_lStatus == lStatus)
        {
            pszName = rEntry.m_pszName;
        }
    }
    QvTrace4(0, TRACE_NODE, "CDarwinCoreAudioSessionHandler(%p)::LogAudioSessionError- Error: %s",
             static_cast<void*>(this), pszName);
    if (lStatus == FourCc("!ini"))
    {
        // Runs directly in the calling thread, not through the queue.
        InternalInitialize();
    }
    return pszName;
}

// Begin and end are each acted on once: a second begin, or an end without an interruption, returns
// without telling anyone. Flags change before the observers are called, so they read the new
// state.
void CDarwinCoreAudioSessionHandler::ReportInterruption(bool bBegins)
{
    if (bBegins)
    {
        if (m_bInterrupted)
        {
            return;
        }
        m_bAudioSessionActive = false;
        m_bInterrupted = true;
        Notify(eDCAS_INTERRUPTION, [](IDarwinCoreAudioSessionObserver* p) { p->EvDCASInterrupted(); });
        return;
    }
    if (!m_bInterrupted)
    {
        return;
    }
    if (!m_bAudioSessionActive)
    {
        // False keeps the category as it was; the call sets the session active and clears the
        // interruption.
        ResumeFromInterruption(false);
    }
    Notify(eDCAS_INTERRUPTION, [](IDarwinCoreAudioSessionObserver* p) { p->EvDCASResumed(); });
}

void CDarwinCoreAudioSessionHandler::ReportRouteChange(int nReason, int nOldRoute, int nNewRoute)
{
    // During an interruption the stored route stays as it was, yet the observers still hear of the
    // change.
    if (!m_bInterrupted)
    {
        m_eAudioRoute = static_cast<EDCASAudioRoutes>(nNewRoute);
    }
    // A route lost for the category (reason 7) is no interruption, which would stop every channel
    // while other audio plays: the observers mark the input lost and mute it.
    Notify(eDCAS_ROUTE_CHANGE,
           [=](IDarwinCoreAudioSessionObserver* p) { p->EvDCASAudioRouteChanged(nReason, nOldRoute, nNewRoute); });
}

void CDarwinCoreAudioSessionHandler::ReportAudioInputAvailable(bool bAvailable)
{
    // Stored first, so an observer that asks IsAudioInputAvailable gets the value it is being
    // told.
    m_bAudioInputAvailable = bAvailable;
    Notify(eDCAS_AUDIO_INPUT_AVAILABILITY,
           [=](IDarwinCoreAudioSessionObserver* p) { p->EvDCASAudioInputAvailable(bAvailable); });
}
