// The application's audio session: the one owner of the session's category, route override,
// mixing, ducking and activation, and of the flags the media engine and the call audio control
// consult. Every session operation runs on the main run loop: an engine thread's operation is
// queued there and the thread waits until it has run. Observers hear of interruptions, route
// changes, input availability and the end of all media streams. This Linux form has no device
// behind it (input present, route "Receiver"): the owner, or a test, reports the platform's
// events through the Report operations, on the main thread.
#pragma once

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "Framework/Kernel/CMutex.h"
#include "base/mainloop/CMainLoop.h"

class IDarwinCoreAudioSessionObserver
{
public:
    virtual void EvDCASInterrupted() {}
    virtual void EvDCASResumed() {}
    virtual void EvDCASAudioRouteChanged(int /*nReason*/, int /*nOldRoute*/, int /*nNewRoute*/) {}
    virtual void EvDCASAudioInputAvailable(bool /*bAvailable*/) {}
    virtual void EvDCASAllMediaStreamsTerminated() {}
    // The sound device gave a call no microphone; the call goes on, sending silence.
    virtual void EvDCASCaptureDeviceProblem() {}
    virtual ~IDarwinCoreAudioSessionObserver() {}
};

class CDarwinCoreAudioSessionHandler
{
public:
    // Bit set; -1 is every event.
    enum EDCASObserverEvents : int32_t
    {
        eDCAS_INTERRUPTION = 1,
        eDCAS_ROUTE_CHANGE = 2,
        eDCAS_AUDIO_INPUT_AVAILABILITY = 4,
        eDCAS_ALL_MEDIA_STREAMS_TERMINATED = 8,
        eDCAS_CAPTURE_DEVICE_PROBLEM = 16,
        eDCAS_ALL = -1
    };
    enum EDCASCategories : uint32_t
    {
        eDCAS_CATEGORY_AMBIENT_SOUND = 0x616d6269,   // 'ambi'
        eDCAS_CATEGORY_MEDIA_PLAYBACK = 0x6d656469,  // 'medi'
        eDCAS_CATEGORY_PLAY_AND_RECORD = 0x706c6172  // 'plar'
    };
    enum EDCASAudioRoutes : int32_t
    {
        eDCAS_ROUTE_RECEIVER = 0,
        eDCAS_ROUTE_SPEAKER = 1,
        eDCAS_ROUTE_OTHER = 2
    };
    // Route-change reasons as the platform numbers them.
    enum EDCASAudioRouteChangesReasons : int32_t
    {
        eDCAS_REASON_NEW_DEVICE_AVAILABLE = 1,
        eDCAS_REASON_OLD_DEVICE_UNAVAILABLE = 2,
        eDCAS_REASON_CATEGORY_CHANGE = 3,
        eDCAS_REASON_NO_SUITABLE_ROUTE = 7  // here: the capture device went away
    };
    enum EMainRunloopOps : uint32_t
    {
        eOP_NONE,
        eOP_INITIALIZE,
        eOP_FINALIZE,
        eOP_ACTIVATE_AUDIO_SESSION,
        eOP_SET_AUDIO_SESSION_CATEGORY,
        eOP_SET_AUDIO_ROUTE,
        eOP_ENABLE_DEFAULT_TO_SPEAKER,
        eOP_ENABLE_MIX_WITH_OTHERS,
        eOP_ENABLE_OTHERS_SHOULD_DUCK,
        eOP_ENABLE_BLUE_TOOTH_INPUT,
        eOP_ALL_MEDIA_STREAMS_TERMINATED,
        eOP_CAPTURE_DEVICE_PROBLEM,
        eOP_COUNT
    };
    // 0 iPhone, 1 iPod of generation 2 or 3, 2 other iPod, 3 iPad.
    enum EDeviceType : uint32_t
    {
        eDEVICE_PHONE,
        eDEVICE_POD_2_3,
        eDEVICE_POD_OTHER,
        eDEVICE_PAD
    };

    static CDarwinCoreAudioSessionHandler* GetInstance();
    static CDarwinCoreAudioSessionHandler* Instance() { return GetInstance(); }

    // Joins the main run loop and sets the session up; nothing when already done.
    void Initialize();
    void Finalize();

    void AddObserver(int32_t eEvents, IDarwinCoreAudioSessionObserver* pObserver);
    void RemoveObserver(int32_t eEvents, IDarwinCoreAudioSessionObserver* pObserver);
    // Called by the endpoint when its last audio session goes.
    void AllMediaStreamsTerminated();
    // Called by the endpoint when the sound device cannot capture; returns at once (the voice
    // engine's callback thread must not wait for the main loop).
    void CaptureDeviceProblem();
    void ActivateAudioSession(bool bActive);
    void SetAudioSessionCategory(EDCASCategories eCategory);
    void SetAudioRoute(EDCASAudioRoutes eRoute);
    void EnableMixWithOthers(bool bEnable);
    void EnableOtherAudioShouldDuck(bool bEnable);
    void SetApplicationActive(bool bActive) { m_bApplicationActive = bActive; }
    void SetApplicationSuspended(bool bSuspended) { m_bApplicationSuspended = bSuspended; }
    void SetOtherAudioPlaying(bool bPlaying) { m_bOtherAudioPlaying = bPlaying; }

    EDCASCategories GetAudioSessionCategory() const { return m_eCategory; }
    EDCASAudioRoutes GetAudioRoute() const { return m_eAudioRoute; }
    bool IsAudioSessionActive() const { return m_bAudioSessionActive; }
    bool IsInterrupted() const { return m_bInterrupted; }
    bool IsAudioInputAvailable() const { return m_bAudioInputAvailable; }
    bool IsOtherAudioPlaying() const { return m_bOtherAudioPlaying; }
    bool IsApplicationActive() const { return m_bApplicationActive; }
    bool IsApplicationSuspended() const { return m_bApplicationSuspended; }
    bool IsMixWithOthers() const { return m_bMixWithOthers; }
    bool IsOtherAudioShouldDuck() const { return m_bOtherAudioShouldDuck; }
    EDeviceType GetDeviceType() const { return m_eDeviceType; }

    // "Speaker" anywhere (any case) is the speaker; "Receiver" anywhere, or no name, the receiver.
    static EDCASAudioRoutes GetAudioRouteFromCASValue(const char* pszRoute);
    static EDeviceType DeviceTypeFromMachineName(const char* pszMachine);
    static const char* GetOperationName(uint32_t eOp);
    // The platform's name of a status; "Unknown" for others. A not-initialised status
    // initialises the session again.
    const char* LogAudioSessionError(long lStatus);

    // Platform events, on the main thread.
    void ReportInterruption(bool bBegins);
    void ReportRouteChange(int nReason, int nOldRoute, int nNewRoute);
    void ReportAudioInputAvailable(bool bAvailable);
    void ReportOtherAudioPlaying(bool bPlaying) { m_bOtherAudioPlaying = bPlaying; }
    void ReportApplicationActive(bool bActive) { m_bApplicationActive = bActive; }

    // How often an operation has run, and what waits: for tests.
    unsigned GetOperationRunCount(EMainRunloopOps eOp) const { return m_auRunCount[eOp]; }
    unsigned GetPendingOperationCount() const;
    unsigned GetWaitingCallerCount() const;

    // Back to the initial flags with no observers.
    void Reset();

private:
    CDarwinCoreAudioSessionHandler();

    template <class F>
    void Notify(int32_t eEvent, F&& fnCall);

    void ProcessOnMainRunloop(EMainRunloopOps eOp, bool bWait = true);
    static void RunloopSourcePerform(void* pContext);
    void DrainOperations();
    void RunOperation(EMainRunloopOps eOp);
    void InternalInitialize();
    void InternalFinalize();
    void InternalActivateAudioSession();
    void InternalSetAudioSessionCategory();
    void ResumeFromInterruption(bool bToMediaPlayback);

    static constexpr unsigned uMAX_OBSERVERS = 5;
    static constexpr unsigned uMAX_PENDING = 15;
    struct SObserver
    {
        IDarwinCoreAudioSessionObserver* m_pObserver;
        int32_t m_eEvents;
    };
    // A queued operation and the number its callers wait to see done.
    struct SPending
    {
        EMainRunloopOps m_eOp;
        uint64_t m_uTicket;
    };

    platform::CMainLoopSource m_source;
    // Guards the queue; a plain mutex because the waiting callers need a condition variable.
    mutable std::mutex m_mutexOperations;
    std::condition_variable m_cvOperationDone;
    SPending m_astPending[uMAX_PENDING];
    unsigned m_uPendingCount;
    uint64_t m_uLastTicket;
    uint64_t m_uDoneTicket;
    unsigned m_uWaitingCallers;
    bool m_bSourceAdded;

    CMutex m_mutexObservers;
    SObserver m_astObservers[4 * uMAX_OBSERVERS];
    unsigned m_uObserverCount;

    // Read from any thread without a lock.
    std::atomic<EDeviceType> m_eDeviceType;
    std::atomic<bool> m_bApplicationActive;
    std::atomic<bool> m_bApplicationSuspended;
    std::atomic<bool> m_bAudioSessionActive;
    std::atomic<bool> m_bInterrupted;
    std::atomic<EDCASCategories> m_eCategory;
    std::atomic<EDCASAudioRoutes> m_eAudioRoute;
    std::atomic<bool> m_bDefaultToSpeaker;
    std::atomic<bool> m_bMixWithOthers;
    std::atomic<bool> m_bOtherAudioShouldDuck;
    std::atomic<bool> m_bBluetoothInput;
    std::atomic<bool> m_bAudioInputAvailable;
    std::atomic<bool> m_bOtherAudioPlaying;
    std::atomic<unsigned> m_auRunCount[eOP_COUNT];
};
