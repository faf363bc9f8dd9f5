// The event loop of the system: one component that runs posted messages, timers and socket
// readiness callbacks one at a time on one thread, either a thread of its own or its owner's
// (pumped). Work crosses between threads only as posted messages; a post that waits for its
// handler runs the handler directly when waiting would dead-lock.
//
// Two channels wake the loop, and Signal picks the one it sleeps on. While the poll set holds
// only the loop's own wake-up socket (no user socket registered), the loop sleeps on m_semWait
// and a post or a release signals that semaphore. Once user sockets are registered, it sleeps in
// poll(): a post then sends one byte to the wake-up socket, a UDP socket connected to itself on
// loopback, and m_bSignalNeeded (set when the loop finds its queue empty) keeps that to one byte
// per wait. Timers wake neither: the wait simply ends when the first timer is due.
#pragma once

#include <stdint.h>

#include <atomic>
#include <memory>

#include "Framework/Basic/COwned.h"
#include "Framework/Cap/CAATree.h"
#include "Framework/Cap/CList.h"
#include "Framework/Cap/CUncmp.h"
#include "Framework/Cap/CVector.h"
#include "Framework/ECom/CEComDelegatingUnknown.h"
#include "Framework/Kernel/CAliveObj.h"
#include "Framework/Kernel/CBinarySemaphore.h"
#include "Framework/Kernel/CMutex.h"
#include "Framework/Kernel/CSemaphore.h"
#include "Framework/Network/IPolledSocketMgr.h"
#include "Framework/ServicingThread/IActivationService.h"
#include "Framework/ServicingThread/IMessageService.h"
#include "Framework/ServicingThread/ISocketService.h"
#include "Framework/ServicingThread/ITimerService.h"
#include "base/clock/PlatformClock.h"

class CPollSocket;
class CUdpSocket;

inline constexpr SEComGuid CLSID_CServicingThread = MakeEComGuid("CServicingThread");

class CServicingThread : public CEComDelegatingUnknown,
                         public CAliveObj,
                         public IActivationService,
                         public IMessageService,
                         public IMessageServiceMgr,
                         public ITimerService,
                         public ISocketService,
                         public IPolledSocketMgr
{
public:
    enum EActivationMode
    {
        eMODE_NOT_ACTIVATED = 0,
        eMODE_OWN_THREAD = 1,
        eMODE_PUMPED = 2
    };

    // The servicing thread's own internal messages (timer and socket operations from other threads).
    enum EInternalMessage
    {
        eMSG_DISABLE_EVENTS_DETECTION = 0,
        eMSG_ENABLE_EVENTS_DETECTION = 1,
        eMSG_REGISTER_SOCKET = 2,
        eMSG_START_TIMER_EXPONENTIAL = 3,
        eMSG_START_TIMER_LINEAR = 4,
        eMSG_STOP_ALL_TIMERS = 5,
        eMSG_STOP_TIMER = 6,
        eMSG_UNREGISTER_SOCKET = 7
    };

    // Execution contexts a chain of waiting posters is blocked on: index 1 to uCount.
    struct SVisitedContexts
    {
        static constexpr unsigned uMAX_CONTEXTS = 5;
        unsigned uCount;
        unsigned auContexts[uMAX_CONTEXTS + 1];
    };

    struct SMessage
    {
        unsigned uMessage;
        IMessageServiceMgr* pManager;
        CBinarySemaphore* pCompletion;
        CMarshaler* pParameters;
        SVisitedContexts* pVisited;
        // The waiting poster's result: set when the message is refused after it was queued.
        QvResult* pResult;
        // The poster is the main thread, which keeps running the main loop while it waits.
        bool bPosterServesMainLoop;
    };

    struct STimer
    {
        ITimerServiceMgr* m_pManager;
        STimer* pNextOfManager;
        unsigned uTimerId;
        void* pOpaque;
        uint64_t uDue;
        uint64_t uPeriod;  // linear: the period (0 once); exponential: the current timeout
        uint64_t uMaximum;
        uint8_t uMultiplier;
        uint8_t uDivisor;
        uint8_t uFlags;
    };

    struct STimerManager
    {
        ITimerServiceMgr* pManager;
        STimer* pFirstTimer;
    };

    static QvResult CreateInstance(IEComUnknown* pOuterIEComUnknown, CEComUnknown** ppCreated);

    explicit CServicingThread(IEComUnknown* pOuterIEComUnknown);
    ~CServicingThread() override;

    ECOM_DELEGATING_UNKNOWN_METHODS

    // CEComUnknown
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;
    unsigned NonDelegatingReleaseIfRef() override;
    QvResult InitializeInstance() override;
    void UninitializeInstance(bool* pbDeleteThis) override;

    // IActivationService
    QvResult Activate(const char* pszName, unsigned uStackSize, CThread::EPriority ePriority) override;
    QvResult Activate(uint64_t uTimeoutMs, bool* pbLastReference) override;
    bool IsCurrentExecutionContext() override;

    // IMessageService. A post to a servicing thread whose loop has ended (or that is being
    // destroyed) is refused with resFE_INVALID_STATE, and a waiting poster whose message can no
    // longer run is released with that result: no poster blocks for ever.
    QvResult PostMessage(IMessageServiceMgr* pManager, bool bWaitForCompletion, unsigned uMessage,
                         CMarshaler* pParameters) override;

    // IMessageServiceMgr: the internal messages.
    void EvMessageServiceMgrAwaken(bool bPosterWaits, unsigned uMessage, CMarshaler* pParameters) override;

    // ISocketService
    QvResult RegisterSocket(int nSocket, ISocketServiceMgr* pManager, void* pOpaque) override;
    QvResult EnableEventsDetection(int nSocket, unsigned uEvents) override;
    QvResult DisableEventsDetection(int nSocket, unsigned uEvents) override;
    QvResult UnregisterSocket(int nSocket, void** ppOpaque) override;

    // ITimerService
    [[nodiscard]] QvResult StartTimer(ITimerServiceMgr* pManager, unsigned uTimerId, uint64_t uInitialMs,
                                      uint64_t uMaximumMs, unsigned uMultBy, unsigned uDivBy, bool bStopAtMaximum,
                                      void* pOpaque, EPeriodicity ePeriodicity) override;
    [[nodiscard]] QvResult StartTimer(ITimerServiceMgr* pManager, unsigned uTimerId, uint64_t uPeriodMs, void* pOpaque,
                                      EPeriodicity ePeriodicity) override;
    QvResult StopTimer(ITimerServiceMgr* pManager, unsigned uTimerId) override;
    QvResult StopAllTimers(ITimerServiceMgr* pManager) override;

    // IPolledSocketMgr
    void EvPolledSocketMgrEventDetected(int nSocket, unsigned uEvents, void* pOpaque) override;

    // The dead-lock flag tells that the caller is a waiting chain that already holds this loop.
    bool IsCurrentExecutionContext(bool* pbDeadLock);

    // Wake-up bytes written so far (one per announced wait at most).
    unsigned GetWakeUpSignalCount() const { return m_uWakeUpSignals.load(std::memory_order_relaxed); }

    // Messages queued and not yet taken by the loop.
    unsigned GetQueuedMessageCount() const;

    static unsigned GetInstanceCount();

protected:
    // CAliveObj
    void Behavior() override;
    void BehaviorTerminating() override;

private:
    struct SSocketRecord
    {
        ISocketServiceMgr* pManager;
        void* pOpaque;
        SSocketRecord* pNextFree;  // while on the free list
    };

    // Flag bits of STimer::uFlags.
    static constexpr uint8_t uTIMER_KIND_MASK = 0x03;
    static constexpr uint8_t uTIMER_KIND_EXPONENTIAL = 0x00;
    static constexpr uint8_t uTIMER_KIND_LINEAR = 0x01;
    static constexpr uint8_t uTIMER_MARKED = 0x04;
    static constexpr uint8_t uTIMER_PERIODICITY_SHIFT = 3;
    static constexpr uint8_t uTIMER_STOP_AT_MAXIMUM = 0x20;

    // Where the loop stands in its activation time.
    struct SLoopTime
    {
        uint64_t uNow;
        uint64_t uEnd;
        uint64_t uTimeoutMs;
        platform::SClockReading stRead;  // the reading uNow was made from
    };

    // Posts one of the loop's own operations to itself and waits for it (EventDrivenPosting).
    auto PostToSelf(unsigned uMessage)
    {
        return [this, uMessage](CMarshaler* pParameters) { return PostMessage(this, true, uMessage, pParameters); };
    }

    // Messages
    bool IsCurrentExecutionContextAlreadyVisited() const;
    QvResult RunInsteadOfWaiting(IMessageServiceMgr* pManager, unsigned uMessage, CMarshaler* pParameters,
                                 bool bDeadLock);
    QvResult JoinWaitingChain(SVisitedContexts** ppstRecord);
    QvResult Enqueue(const SMessage& rstMessage);
    void RunMessage(SMessage& rstMessage);
    void ReleaseQueuedMessages();
    static void WaitForCompletion(CBinarySemaphore& rCompletion, bool bServeMainLoop);
    static void SignalCompletion(const SMessage& rstMessage);

    // Activation loop: its steps
    uint32_t EnterActivationMode();
    bool BindToCurrentThread();
    bool FireDueTimer(uint64_t uNow);
    bool RunNextMessage();
    void WaitForWork(SLoopTime& rstTime, QvResult& rres);
    bool ShouldLeave(uint32_t eMode, bool bIdle);
    void LeaveActivation(uint32_t eMode, bool bLeave);

    // Wake-up
    QvResult Signal();
    // pstFrom: the timeout counts from that clock reading.
    QvResult Wait(uint64_t uTimeoutMs, const platform::SClockReading* pstFrom = nullptr);
    QvResult InitializeSocket();
    QvResult UninitializeSocket();
    QvResult RefreshBrokenSocket();
    void DrainWakeUpSocket();

    // Timers
    QvResult AddTimerLinear(ITimerServiceMgr* pManager, unsigned uTimerId, uint64_t uPeriodMs, void* pOpaque,
                            unsigned uPeriodicity);
    QvResult AddTimerExponential(ITimerServiceMgr* pManager, unsigned uTimerId, uint64_t uInitialMs,
                                 uint64_t uMaximumMs, unsigned uMultBy, unsigned uDivBy, bool bStopAtMaximum,
                                 void* pOpaque, unsigned uPeriodicity);
    QvResult AddTimer(const STimer* pstTimer);
    void RemoveTimer(bool bNotify, ITimerServiceMgr* pManager, unsigned uTimerId, bool bEraseManager);
    void RemoveAllTimers(ITimerServiceMgr* pManager);
    STimer* GetNextTimer() const;
    void FireTimer(STimer* pstTimer);
    void PrepareTimerLinear(uint64_t uNow, STimer* pstTimer, bool* pbKeep, bool* pbNotify);
    void PrepareTimerExponential(uint64_t uNow, STimer* pstTimer, bool* pbKeep);
    void PrepareTimerExponentialUpdateNextTimeout(STimer* pstTimer, bool* pbMaximumReached);
    void FreeTimers();
    static int CompareTimer(const CUncmp<STimer>& rA, const CUncmp<STimer>& rB, void* opq);
    static int CompareTimerManager(const CUncmp<STimerManager>& rA, const CUncmp<STimerManager>& rB, void* opq);

    mutable CMutex m_mutex;
    CSemaphore m_semWait;
    std::atomic<unsigned> m_uExecutionContextId;
    SVisitedContexts m_stOwnVisited;
    COwnedByRelease<CUdpSocket> m_pWakeUpSocket;
    std::unique_ptr<CPollSocket> m_pPollSocket;
    bool m_bSignalNeeded;
    uint32_t m_uTurn;
    uint32_t m_eActivationMode;
    bool m_bReleasePending;
    bool m_bTerminate;
    // The last reference went (UninitializeInstance ran): an own thread deletes the object.
    bool m_bUninitialized;
    // No loop will run again: posts are refused.
    bool m_bClosed;
    CList<SMessage> m_lstMessages;
    SSocketRecord* m_pFreeRecords;
    // Every record ever made, freed with the object.
    CVector<SSocketRecord*> m_vecpRecords;
    CAATree<CUncmp<STimer>> m_treeTimers;
    CAATree<CUncmp<STimerManager>> m_treeTimerManagers;
    std::atomic<unsigned> m_uWakeUpSignals;
    // The timer whose expiry is being handled: stopping it from its own handler reports nothing.
    ITimerServiceMgr* m_pFiringManager;
    unsigned m_uFiringTimerId;

    static unsigned ms_tsdKeyVisitedExecutionContexts;
    static unsigned ms_uServicingThreadCounter;
    static CMutex* ms_mutexCounterProtect;
    static CSemaphore* ms_semFinalizeWait;

    friend QvResult InitializeCServicingThread();
    friend QvResult FinalizeCServicingThread();
};

QvResult InitializeCServicingThread();
QvResult FinalizeCServicingThread();
