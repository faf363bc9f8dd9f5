// Carries reports from the engine's working threads to the host's observers: a reporting thread
// (an audio thread, a packet thread, the module process thread) only stores a small report in a
// preallocated queue and wakes "DAVU_callback_thread", which delivers the reports one by one, in
// order, under the manager's lock. Reporting never allocates and never waits for the host; when
// the queue is full the report is dropped, counted and traced.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "voice_engine/platform/ZAVUVodizUverizObserver.h"

class DAVUCriticalSection;
class DAVUEvent;
class DAVUThread;

class VECallbackManager
{
public:
    // Reports that can wait for delivery at one time.
    static constexpr unsigned kREPORT_SLOTS = 64;

    VECallbackManager();
    // Terminates first when the owner did not, and waits for a callback thread that did not end
    // in time: the manager is never freed under its running thread.
    virtual ~VECallbackManager();

    // Starts the callback thread unless there is one; a thread that cannot be made or started
    // is traced and none is kept.
    void Init();
    // Stops the thread, removes both observers and drops the reports not yet delivered; nothing
    // without a thread.
    void Terminate();

    // Null removes the observer; one being replaced is not called after this returns. 0.
    int SetObserver(ZAVUVodizUverizObserver* pObserver);
    void GetObserver(ZAVUVodizUverizObserver*& rpObserver);
    int SetPeriodicConnectionObserver(DORIVEConnectionObserver* pObserver);
    // Read without the lock by the channels, to decide whether a report is worth queueing.
    DORIVEConnectionObserver* PeriodicConnectionObserver() const;

    // Queue one report for delivery; 0.
    int ReportError(int nChannel, int nErrorCode);
    int ReportConnectionDeadOrAlive(int nChannel, bool bAlive);
    // Reports dropped because the queue was full.
    unsigned DroppedReports() const;
    // Reports queued and not yet delivered (or dropped for want of an observer).
    unsigned UndeliveredReports() const;

    static bool CallbackThreadRun(void* pObj);
    // One turn of the callback thread; false ends it.
    bool CallbackThreadProcess();

    VECallbackManager(const VECallbackManager&) = delete;
    VECallbackManager& operator=(const VECallbackManager&) = delete;

private:
    enum EReportKind
    {
        eREPORT_ERROR = 1,
        eREPORT_DEAD_OR_ALIVE = 4,
    };
    struct SReport
    {
        int nChannel;
        int nKind;
        // The error code, or the alive flag in the lowest byte.
        int nValue;
        int nReserved;
    };

    int Queue(int nChannel, EReportKind eKind, int nValue);
    bool TakeReport(SReport& rReport);
    void Deliver(const SReport& rReport);
    // Keeps a thread that did not stop until it has ended.
    void Retire(DAVUThread* pThread);

    std::unique_ptr<DAVUCriticalSection> m_pCritSect;
    std::unique_ptr<DAVUThread> m_pThread;
    std::unique_ptr<DAVUEvent> m_pEvent;
    std::atomic<ZAVUVodizUverizObserver*> m_pObserver{nullptr};
    std::atomic<DORIVEConnectionObserver*> m_pConnectionObserver{nullptr};
    // The report queue: a ring of fixed slots under its own short lock.
    std::unique_ptr<DAVUCriticalSection> m_pQueueLock;
    SReport m_aReports[kREPORT_SLOTS] = {};
    unsigned m_uFirst = 0;
    unsigned m_uHeld = 0;
    std::atomic<unsigned> m_uDropped{0};
    std::atomic<unsigned> m_uUndelivered{0};
    std::vector<std::unique_ptr<DAVUThread>> m_vecpRetired;
};
