/*
 * Serves millisecond time and deadlines from CLOCK_MONOTONIC or, while a test clock is installed,
 * from a counter that moves only when set. A deadline made under the test clock links its waiter
 * into a shared list; moving the clock pins the waiters that are due, calls their wake functions
 * with the mutex released and then unpins them. Removing the clock turns the time each waiter has
 * left into a real deadline and wakes it too. One mutex guards counter, list and pins, and one
 * condition variable announces changes to destructors and to the functions that wait for waiters
 * or timers.
 */
#include "base/clock/PlatformClock.h"

#include <pthread.h>

#include <atomic>
#include <vector>

namespace platform
{

namespace
{
constexpr uint64_t kNEVER = UINT64_MAX;
// Far enough to mean "no limit" for a real timed wait, near enough not to overflow time_t.
constexpr uint64_t kFAR_FUTURE_MS = 100ull * 365 * 24 * 3600 * 1000;

uint64_t SaturatingAdd(uint64_t a, uint64_t b)
{
    // Compares before adding, so the sum never wraps: a result too large becomes kNEVER.
    return a > kNEVER - b ? kNEVER : a + b;
}

// CLOCK_MONOTONIC time uMs from now, uMs capped to the far future.
struct timespec MonotonicTimespecIn(uint64_t uMs)
{
    if (uMs > kFAR_FUTURE_MS)
    {
        uMs = kFAR_FUTURE_MS;
    }
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Stays below two seconds, so the division carries at most one. With tv_nsec at 700000000 and
    // uMs 1500, uNs is 1200000000: tv_sec grows by 1 + 1 and tv_nsec becomes 200000000.
    uint64_t uNs = static_cast<uint64_t>(ts.tv_nsec) + (uMs % 1000u) * 1000000u;
    ts.tv_sec += static_cast<time_t>(uMs / 1000u + uNs / 1000000000u);
    ts.tv_nsec = static_cast<long>(uNs % 1000000000u);
    return ts;
}

// Holds a mutex for a scope, so that every return path releases it. Unlock() and Lock() step
// out of the scope for a while; the destructor releases only what is held.
class CMutexGuard
{
public:
    explicit CMutexGuard(pthread_mutex_t& rMutex) : m_rMutex(rMutex) { Lock(); }
    ~CMutexGuard()
    {
        if (m_bHeld)
        {
            pthread_mutex_unlock(&m_rMutex);
        }
    }
    CMutexGuard(const CMutexGuard&) = delete;
    CMutexGuard& operator=(const CMutexGuard&) = delete;

    void Lock()
    {
        pthread_mutex_lock(&m_rMutex);
        m_bHeld = true;
    }
    void Unlock()
    {
        m_bHeld = false;
        pthread_mutex_unlock(&m_rMutex);
    }

private:
    pthread_mutex_t& m_rMutex;
    bool m_bHeld = false;
};
}  // namespace

uint64_t MonotonicNowMs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// The simulated clock and the waits registered on it, all guarded by one mutex.
struct SClockState
{
    using SWaiter = CClockDeadline::SWaiter;

    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t changed;  // waiter set or pins changed; monotonic clock
    // Written only under the mutex but read without it first, so that callers on the real clock
    // need not lock.
    std::atomic<bool> bInstalled{false};
    uint64_t uNowMs = 0;
    // The nodes are members of the CClockDeadline objects themselves, so a deadline must unlink
    // its node before its memory goes.
    SWaiter* pHead = nullptr;
    // The due times of the servicing threads' timers armed while the clock is installed.
    std::vector<uint64_t> vecTimerDues;

    SClockState()
    {
        // Timed waits here pass absolute CLOCK_MONOTONIC times; a condition variable with default
        // attributes would measure them against CLOCK_REALTIME.
        pthread_condattr_t attr;
        pthread_condattr_init(&attr);
        pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
        pthread_cond_init(&changed, &attr);
        pthread_condattr_destroy(&attr);
    }

    // Built on first use, so that waits made during static construction find it ready.
    static SClockState& Get()
    {
        static SClockState s_state;
        return s_state;
    }

    void Link(SWaiter* p)
    {
        p->pPrev = nullptr;
        p->pNext = pHead;
        if (pHead != nullptr)
        {
            pHead->pPrev = p;
        }
        pHead = p;
        p->bRegistered = true;
    }

    void Unlink(SWaiter* p)
    {
        if (p->pPrev != nullptr)
        {
            p->pPrev->pNext = p->pNext;
        }
        else
        {
            pHead = p->pNext;
        }
        if (p->pNext != nullptr)
        {
            p->pNext->pPrev = p->pPrev;
        }
        p->pNext = p->pPrev = nullptr;
        p->bRegistered = false;
    }

    // Calls the wake functions of the pinned waiters, then unpins them. Called and returns
    // with rLock held.
    void WakePinned(CMutexGuard& rLock, const std::vector<SWaiter*>& vecpWaiters)
    {
        // Released around the calls: they take the waiters' own locks.
        rLock.Unlock();
        // Walks the caller's copy, since the list may change while unlocked. The pins, raised by
        // the caller under the lock, keep each waiter's memory alive. A wake function must not
        // destroy its own deadline: the destructor would wait for a pin that is dropped only after
        // the function returns.
        for (SWaiter* p : vecpWaiters)
        {
            if (p->pfnWake != nullptr)
            {
                p->pfnWake(p->pOpaque);
            }
        }
        rLock.Lock();
        for (SWaiter* p : vecpWaiters)
        {
            --p->uPins;
        }
        // Lets destructors waiting for their pins to drop look again.
        pthread_cond_broadcast(&changed);
    }

    unsigned PendingCount() const
    {
        unsigned uCount = 0;
        for (SWaiter* p = pHead; p != nullptr; p = p->pNext)
        {
            // Waiters that are due stay linked until their deadline is destroyed, so being in the
            // list does not make one pending.
            if (!p->bMovedToReal && p->uDeadlineMs > uNowMs)
            {
                ++uCount;
            }
        }
        return uCount;
    }
};

uint64_t ClockNowMs()
{
    return ReadClock().uMs;
}

SClockReading ReadClock()
{
    SClockState& state = SClockState::Get();
    if (!state.bInstalled.load(std::memory_order_acquire))
    {
        return {MonotonicNowMs(), false};
    }
    CMutexGuard lock(state.mutex);
    // Checked again: the clock may have been removed meanwhile.
    const bool bSimulated = state.bInstalled.load(std::memory_order_relaxed);
    // Time and flag are taken under one lock, so they agree on which clock was read.
    return {bSimulated ? state.uNowMs : MonotonicNowMs(), bSimulated};
}

CClockDeadline::CClockDeadline(uint64_t uTimeoutMs, void (*pfnWake)(void*), void* pOpaque, const SClockReading* pstFrom)
    : m_bNever(uTimeoutMs == kNEVER), m_uRealDeadlineMs(0), m_waiter()
{
    m_waiter.pfnWake = pfnWake;
    m_waiter.pOpaque = pOpaque;
    // Neither case is registered. Zero leaves m_uRealDeadlineMs at 0, which RemainingMs reports as
    // expired; kNEVER is answered from m_bNever.
    if (m_bNever || uTimeoutMs == 0)
    {
        return;
    }
    SClockState& state = SClockState::Get();
    if (state.bInstalled.load(std::memory_order_acquire))
    {
        CMutexGuard lock(state.mutex);
        // If the clock was removed before the lock was taken, control falls through to the real
        // deadline below.
        if (state.bInstalled.load(std::memory_order_relaxed))
        {
            // A reading counts only if it came from this same clock; otherwise the timeout runs
            // from now. With a reading of 1000, a timeout of 50 and the clock at 1030, the
            // deadline is 1050 and 20 ms are left.
            const uint64_t uFrom = pstFrom != nullptr && pstFrom->bSimulated ? pstFrom->uMs : state.uNowMs;
            const uint64_t uDeadline = SaturatingAdd(uFrom, uTimeoutMs);
            // Already reached: expired from the start, with nothing to wake.
            if (uDeadline > state.uNowMs)
            {
                m_waiter.uDeadlineMs = uDeadline;
                state.Link(&m_waiter);
                // Wakes WaitForTestClockWaiters to count again.
                pthread_cond_broadcast(&state.changed);
            }
            return;
        }
    }
    const uint64_t uFrom = pstFrom != nullptr && !pstFrom->bSimulated ? pstFrom->uMs : MonotonicNowMs();
    m_uRealDeadlineMs = SaturatingAdd(uFrom, uTimeoutMs);
}

CClockDeadline::~CClockDeadline()
{
    // Read without the mutex: only the constructor links a waiter and only this destructor unlinks
    // it.
    if (!m_waiter.bRegistered)
    {
        return;
    }
    SClockState& state = SClockState::Get();
    CMutexGuard lock(state.mutex);
    // Unlinked before waiting, so that no later clock move can pin it again.
    state.Unlink(&m_waiter);
    // A wake call may still be running on this waiter; it must finish before the memory goes.
    while (m_waiter.uPins != 0)
    {
        pthread_cond_wait(&state.changed, &state.mutex);
    }
    pthread_cond_broadcast(&state.changed);
}

bool CClockDeadline::IsSimulated() const
{
    // Covers real deadlines, unlimited ones and those already reached when made.
    if (!m_waiter.bRegistered)
    {
        return false;
    }
    SClockState& state = SClockState::Get();
    CMutexGuard lock(state.mutex);
    return !m_waiter.bMovedToReal;
}

uint64_t CClockDeadline::RemainingMs() const
{
    if (m_bNever)
    {
        return kNEVER;
    }
    uint64_t uDeadline = m_uRealDeadlineMs;
    uint64_t uNow;
    if (m_waiter.bRegistered)
    {
        SClockState& state = SClockState::Get();
        CMutexGuard lock(state.mutex);
        // Once moved, the deadline counts in real time for good, even if a test clock is installed
        // again.
        if (m_waiter.bMovedToReal)
        {
            uDeadline = m_waiter.uRealDeadlineMs;
            uNow = MonotonicNowMs();
        }
        else
        {
            uDeadline = m_waiter.uDeadlineMs;
            uNow = state.uNowMs;
        }
    }
    else
    {
        uNow = MonotonicNowMs();
    }
    return uDeadline > uNow ? uDeadline - uNow : 0;
}

bool CClockDeadline::Expired() const
{
    return RemainingMs() == 0;
}

struct timespec CClockDeadline::MonotonicDeadline() const
{
    // Simulated time left is laid onto the real clock from now, so a wait that times out does not
    // show that the deadline was reached; Expired does. An unlimited deadline ends up at the
    // far-future cap.
    return MonotonicTimespecIn(RemainingMs());
}

bool InstallTestClock(uint64_t uStartMs)
{
    SClockState& state = SClockState::Get();
    CMutexGuard lock(state.mutex);
    // A second install is refused and leaves the running clock's time and timers alone.
    bool bDone = !state.bInstalled.load(std::memory_order_relaxed);
    if (bDone)
    {
        state.uNowMs = uStartMs;
        state.vecTimerDues.clear();
        state.bInstalled.store(true, std::memory_order_release);
    }
    return bDone;
}

void UninstallTestClock()
{
    SClockState& state = SClockState::Get();
    std::vector<SClockState::SWaiter*> vecpWaiters;
    CMutexGuard lock(state.mutex);
    if (!state.bInstalled.load(std::memory_order_relaxed))
    {
        return;
    }
    state.bInstalled.store(false, std::memory_order_release);
    state.vecTimerDues.clear();
    uint64_t uRealNow = MonotonicNowMs();
    for (SClockState::SWaiter* p = state.pHead; p != nullptr; p = p->pNext)
    {
        // Those moved by an earlier removal keep the real deadline they were given then.
        if (!p->bMovedToReal)
        {
            // The time left carries over: a deadline of 5000 with the clock at 4200 falls due 800
            // ms of real time from now.
            uint64_t uLeft = p->uDeadlineMs > state.uNowMs ? p->uDeadlineMs - state.uNowMs : 0;
            p->uRealDeadlineMs = SaturatingAdd(uRealNow, uLeft);
            p->bMovedToReal = true;
            ++p->uPins;
            vecpWaiters.push_back(p);
        }
    }
    state.WakePinned(lock, vecpWaiters);
}

bool IsTestClockInstalled()
{
    return SClockState::Get().bInstalled.load(std::memory_order_acquire);
}

bool SetTestClockMs(uint64_t uMs)
{
    SClockState& state = SClockState::Get();
    std::vector<SClockState::SWaiter*> vecpWaiters;
    CMutexGuard lock(state.mutex);
    // Time may stand still but not go back.
    if (!state.bInstalled.load(std::memory_order_relaxed) || uMs < state.uNowMs)
    {
        return false;
    }
    state.uNowMs = uMs;
    for (SClockState::SWaiter* p = state.pHead; p != nullptr; p = p->pNext)
    {
        // Also true of waiters that fell due at earlier moves, so a wake function may be called
        // repeatedly until its deadline is destroyed.
        if (!p->bMovedToReal && p->uDeadlineMs <= uMs)
        {
            ++p->uPins;
            vecpWaiters.push_back(p);
        }
    }
    // Wake functions run on this thread and have returned by the time it does, so the caller must
    // not hold a lock that one of them takes.
    state.WakePinned(lock, vecpWaiters);
    return true;
}

void AdvanceTestClockMs(uint64_t uDeltaMs)
{
    SClockState& state = SClockState::Get();
    uint64_t uTarget;
    {
        // The scope frees the mutex before SetTestClockMs locks it again; it is not recursive.
        CMutexGuard lock(state.mutex);
        uTarget = SaturatingAdd(state.uNowMs, uDeltaMs);
    }
    // Another thread may move the clock in between; the clock then never goes back.
    SetTestClockMs(uTarget);
}

unsigned GetTestClockWaiterCount()
{
    SClockState& state = SClockState::Get();
    CMutexGuard lock(state.mutex);
    return state.PendingCount();
}

bool WaitForTestClockWaiters(unsigned uCount, uint64_t uRealTimeoutMs)
{
    SClockState& state = SClockState::Get();
    // The limit is in real time, since the test clock may stand still throughout the wait.
    uint64_t uEnd = SaturatingAdd(MonotonicNowMs(), uRealTimeoutMs);
    CMutexGuard lock(state.mutex);
    bool bReached;
    // Checked before the time limit, so a timeout of 0 still tests once, and again after each
    // wake, since the condition variable also announces other changes.
    while (!(bReached = state.PendingCount() >= uCount))
    {
        uint64_t uNow = MonotonicNowMs();
        if (uNow >= uEnd)
        {
            break;
        }
        struct timespec ts = MonotonicTimespecIn(uEnd - uNow);
        pthread_cond_timedwait(&state.changed, &state.mutex, &ts);
    }
    return bReached;
}

void NoteTestClockTimer(uint64_t uDueMs, bool bArmed)
{
    SClockState& state = SClockState::Get();
    if (!state.bInstalled.load(std::memory_order_acquire))
    {
        return;
    }
    CMutexGuard lock(state.mutex);
    std::vector<uint64_t>& rvec = state.vecTimerDues;
    if (bArmed)
    {
        rvec.push_back(uDueMs);
    }
    else
    {
        // Removes a single entry, as two timers may share a due time, and fills the gap with the
        // last one: disarming 100 in 100, 200, 300 leaves 300, 200. A due time not in the list
        // changes nothing but still broadcasts.
        for (size_t u = 0; u < rvec.size(); ++u)
        {
            if (rvec[u] == uDueMs)
            {
                rvec[u] = rvec.back();
                rvec.pop_back();
                break;
            }
        }
    }
    pthread_cond_broadcast(&state.changed);
}

bool WaitForTestClockTimer(uint64_t uDueMs, uint64_t uRealTimeoutMs)
{
    SClockState& state = SClockState::Get();
    uint64_t uEnd = SaturatingAdd(MonotonicNowMs(), uRealTimeoutMs);
    CMutexGuard lock(state.mutex);
    const auto armed = [&] {
        for (uint64_t u : state.vecTimerDues)
        {
            // Only an exact match counts; a timer armed for an earlier or later time does not end
            // the wait.
            if (u == uDueMs)
            {
                return true;
            }
        }
        return false;
    };
    bool bArmed;
    while (!(bArmed = armed()))
    {
        uint64_t uNow = MonotonicNowMs();
        if (uNow >= uEnd)
        {
            break;
        }
        struct timespec ts = MonotonicTimespecIn(uEnd - uNow);
        pthread_cond_timedwait(&state.changed, &state.mutex, &ts);
    }
    return bArmed;
}

bool GetTestClockNextDeadlineMs(uint64_t& ruDeadlineMs)
{
    SClockState& state = SClockState::Get();
    bool bFound = false;
    CMutexGuard lock(state.mutex);
    for (SClockState::SWaiter* p = state.pHead; p != nullptr; p = p->pNext)
    {
        bool bPending = !p->bMovedToReal && p->uDeadlineMs > state.uNowMs;
        // bFound is tested first because ruDeadlineMs holds the caller's value until a pending
        // waiter is found, and keeps it if there is none. With the clock at 100 and deadlines 80,
        // 400 and 250, the result is 250.
        if (bPending && (!bFound || p->uDeadlineMs < ruDeadlineMs))
        {
            ruDeadlineMs = p->uDeadlineMs;
            bFound = true;
        }
    }
    return bFound;
}

}  // namespace platform
