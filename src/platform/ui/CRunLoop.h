// Work for the main thread of the interface: performs asked from any thread (run in the order
// asked), performs after a delay on the main thread, cancelled by (target, selector, object), and
// one-shot or repeating timers. Time is the framework's up-time (CTimer::GetSystemUpTimeMs), so a
// test clock drives the delays; the work runs from CMainLoop sources, whoever serves them (Qt's
// loop through CQtMainLoopHost, or CMainLoop::RunOnce in a test).
#pragma once

#include <stdint.h>

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "base/mainloop/CMainLoop.h"

namespace platform
{
class CClockDeadline;

namespace ui
{
typedef void (*PFNSelector)(void* pTarget, void* pObject);

class CRunLoop;

// A timer made by CRunLoop::ScheduleTimer; its owner is the run loop until it is invalidated.
class CUiTimer
{
public:
    typedef void (*PFNFire)(CUiTimer* pTimer, void* pContext);
    bool IsValid() const { return m_bValid; }
    uint64_t IntervalMs() const { return m_uIntervalMs; }
    uint64_t FireTimeMs() const { return m_uFireMs; }

private:
    friend class CRunLoop;
    PFNFire m_pfnFire = nullptr;
    void* m_pContext = nullptr;
    uint64_t m_uIntervalMs = 0;
    uint64_t m_uFireMs = 0;
    uint64_t m_uSequence = 0;
    bool m_bRepeats = false;
    bool m_bValid = true;
};

class CRunLoop
{
public:
    static CRunLoop& Main();

    // Adds the run loop's sources to CMainLoop::Main(); the calling thread must be its main thread.
    bool Attach();
    void Detach();
    bool IsAttached() const;

    // From any thread: pfn(target, object) on the main thread, after every perform asked before.
    bool PerformOnMainThread(PFNSelector pfn, void* pTarget, void* pObject);

    // Main thread. Seconds are rounded to the nearest millisecond; the perform runs at the first
    // pass of the loop at or after that instant, after performs due earlier or asked earlier.
    void PerformAfterDelay(PFNSelector pfn, void* pTarget, void* pObject, double dSeconds);
    // Cancels the delayed performs with exactly this selector, target and object.
    void CancelPerforms(PFNSelector pfn, void* pTarget, void* pObject);
    // Cancels every delayed perform of the target.
    void CancelAllPerforms(void* pTarget);

    // Main thread. A repeating timer fires every interval from its start; a loop late by several
    // intervals fires it once and goes on from the next instant on the grid.
    CUiTimer* ScheduleTimer(double dSeconds, bool bRepeats, CUiTimer::PFNFire pfn, void* pContext);
    // Stops the timer and frees it (also from its own fire function).
    void Invalidate(CUiTimer* pTimer);

    // Runs every perform and timer due now; the number run. The sources call it.
    unsigned RunDue();
    // Up-time of the next delayed perform or timer; UINT64_MAX when none.
    uint64_t NextDueMs() const;
    unsigned PendingCount() const;

    // A loop that serves no clock of its own (Qt's) is told here when to wake next: the real
    // number of milliseconds from now, or UINT64_MAX for never. Called on the main thread.
    typedef void (*PFNArm)(void* pContext, uint64_t uInMs);
    void SetArmCallback(PFNArm pfnArm, void* pContext);

private:
    CRunLoop();
    ~CRunLoop();

    struct SDelayed
    {
        uint64_t uDueMs;
        uint64_t uSequence;
        PFNSelector pfn;
        void* pTarget;
        void* pObject;
        CUiTimer* pTimer;  // set for a timer's entry
    };
    struct SQueued
    {
        PFNSelector pfn;
        void* pTarget;
        void* pObject;
    };

    static void PerformQueued(void* pContext);
    static void PerformDue(void* pContext);
    static void WakeFromTestClock(void* pContext);
    void Insert(const SDelayed& rst);
    void Rearm();
    unsigned RunQueued();

    CMainLoopSource m_queueSource;
    CMainLoopSource m_dueSource;
    bool m_bAttached = false;

    // Performs from other threads.
    std::mutex m_queueMutex;
    std::deque<SQueued> m_queue;

    // Main thread only: sorted by due time, then sequence.
    std::vector<SDelayed> m_vecDelayed;
    std::vector<CUiTimer*> m_vecTimers;
    uint64_t m_uSequence = 0;
    PFNArm m_pfnArm = nullptr;
    void* m_pArmContext = nullptr;
    uint64_t m_uArmedDueMs = UINT64_MAX;
    std::unique_ptr<CClockDeadline> m_pTestDeadline;
};

}  // namespace ui
}  // namespace platform
