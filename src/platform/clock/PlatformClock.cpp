/*
 * Provides millisecond time and deadlines that follow either CLOCK_MONOTONIC or a simulated clock
 * that tests install and move by hand. A deadline made under the simulated clock links its waiter
 * into a shared list; moving the clock finds the waiters that are due and calls their wake
 * functions. Removing the clock turns the open deadlines into real ones with the same time left.
 * One mutex guards the list and the simulated time, and a pin count keeps a waiter's memory valid
 * while its wake function runs without that mutex.
 */
#include "platform/clock/PlatformClock.h"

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
    // Compares before adding, so the sum cannot wrap: with b = 10, any a above UINT64_MAX - 10
    // gives kNEVER.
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
    // The nanoseconds may pass one second and are carried over. For 1500 ms at tv_nsec 700000000,
    // uNs is 1200000000, so tv_sec grows by 1 + 1 and tv_nsec becomes 200000000.
    uint64_t uNs = static_cast<uint64_t>(ts.tv_nsec) + (uMs % 1000u) * 1000000u;
    ts.tv_sec += static_cast<time_t>(uMs / 1000u + uNs / 1000000000u);
    ts.tv_nsec = static_cast<long>(uNs % 1000000000u);
    return ts;
}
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
    // Written under the mutex but atomic, so that readers can skip the lock when no simulated
    // clock is installed. Whoever sees true must lock and look again before using uNowMs.
    std::atomic<bool> bInstalled{false};
    uint64_t uNowMs = 0;
    SWaiter* pHead = nullptr;

    SClockState()
    {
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

    void Lock() { pthread_mutex_lock(&mutex); }
    void Unlock() { pthread_mutex_unlock(&mutex); }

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

    // Calls the wake functions of the pinned waiters outside the lock (they take the
    // waiters' own locks), then unpins them. Called and returns with the lock held.
    void WakePinned(const std::vector<SWaiter*>& vecpWaiters)
    {
        Unlock();
        for (SWaiter* p : vecpWaiters)
        {
            if (p->pfnWake != nullptr)
            {
                p->pfnWake(p->pOpaque);
            }
        }
        Lock();
        for (SWaiter* p : vecpWaiters)
        {
            --p->uPins;
        }
        // Lets destructors waiting for uPins to fall look again.
        pthread_cond_broadcast(&changed);
    }

    // Call with the lock held. Waiters already due or moved to real time stay linked until
    // destroyed, so they are filtered out here.
    unsigned PendingCount() const
    {
        unsigned uCount = 0;
        for (SWaiter* p = pHead; p != nullptr; p = p->pNext)
        {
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

// Returns the time together with the clock it came from, so that a deadline built from it later
// can tell whether the reading still applies.
SClockReading ReadClock()
{
    SClockState& state = SClockState::Get();
    if (!state.bInstalled.load(std::memory_order_acquire))
    {
        return {MonotonicNowMs(), false};
    }
    state.Lock();
    // Checked again: the clock may have been removed meanwhile.
    const bool bSimulated = state.bInstalled.load(std::memory_order_relaxed);
    const SClockReading stReading = {bSimulated ? state.uNowMs : MonotonicNowMs(), bSimulated};
    state.Unlock();
    return stReading;
}

CClockDeadline::CClockDeadline(uint64_t uTimeoutMs, void (*pfnWake)(void*), void* pOpaque, const SClockReading* pstFrom)
    : m_bNever(uTimeoutMs == kNEVER), m_uRealDeadlineMs(0), m_waiter()
{
    m_waiter.pfnWake = pfnWake;
    m_waiter.pOpaque = pOpaque;
    // Neither case needs a waiter. For a timeout of 0 the real deadline stays 0, which RemainingMs
    // reports as expired.
    if (m_bNever || uTimeoutMs == 0)
    {
        return;
    }
    SClockState& state = SClockState::Get();
    if (state.bInstalled.load(std::memory_order_acquire))
    {
        state.Lock();
        if (state.bInstalled.load(std::memory_order_relaxed))
        {
            // A start reading counts only if it came from the clock now in use; otherwise the
            // timeout runs from now. Read at 1000 with the clock now at 1200, a timeout of 300
            // ends at 1300 and has 100 left, while one of 150 has expired already.
            const uint64_t uFrom = pstFrom != nullptr && pstFrom->bSimulated ? pstFrom->uMs : state.uNowMs;
            const uint64_t uDeadline = SaturatingAdd(uFrom, uTimeoutMs);
            // Already reached: expired from the start, with nothing to wake.
            if (uDeadline > state.uNowMs)
            {
                m_waiter.uDeadlineMs = uDeadline;
                state.Link(&m_waiter);
                // Wakes WaitForTestClockWaiters, which may be waiting for this very waiter.
                pthread_cond_broadcast(&state.changed);
            }
            state.Unlock();
            return;
        }
        state.Unlock();
    }
    const uint64_t uFrom = pstFrom != nullptr && !pstFrom->bSimulated ? pstFrom->uMs : MonotonicNowMs();
    m_uRealDeadlineMs = SaturatingAdd(uFrom, uTimeoutMs);
}

CClockDeadline::~CClockDeadline()
{
    if (!m_waiter.bRegistered)
    {
        return;
    }
    SClockState& state = SClockState::Get();
    state.Lock();
    // Unlinking comes first, so that no later clock change can find and pin this waiter again
    // while the loop below waits.
    state.Unlink(&m_waiter);
    // A wake call may still be running on this waiter; it must finish before the memory goes.
    while (m_waiter.uPins != 0)
    {
        pthread_cond_wait(&state.changed, &state.mutex);
    }
    pthread_cond_broadcast(&state.changed);
    state.Unlock();
}

bool CClockDeadline::IsSimulated() const
{
    if (!m_waiter.bRegistered)
    {
        return false;
    }
    SClockState& state = SClockState::Get();
    state.Lock();
    bool bSimulated = !m_waiter.bMovedToReal;
    state.Unlock();
    return bSimulated;
}

// Chooses deadline and current time from the same clock, under the lock for a registered waiter,
// since removal of the simulated clock may switch it at any moment.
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
        state.Lock();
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
        state.Unlock();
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

// Gives an absolute CLOCK_MONOTONIC time. Simulated milliseconds still left are counted as real
// ones from now, and a deadline that never ends is capped to the far future.
struct timespec CClockDeadline::MonotonicDeadline() const
{
    return MonotonicTimespecIn(RemainingMs());
}

// Fails if a simulated clock is installed already, leaving its time alone. Deadlines made earlier
// on real time are not converted.
bool InstallTestClock(uint64_t uStartMs)
{
    SClockState& state = SClockState::Get();
    state.Lock();
    bool bDone = !state.bInstalled.load(std::memory_order_relaxed);
    if (bDone)
    {
        state.uNowMs = uStartMs;
        state.bInstalled.store(true, std::memory_order_release);
    }
    state.Unlock();
    return bDone;
}

void UninstallTestClock()
{
    SClockState& state = SClockState::Get();
    std::vector<SClockState::SWaiter*> vecpWaiters;
    state.Lock();
    if (!state.bInstalled.load(std::memory_order_relaxed))
    {
        state.Unlock();
        return;
    }
    state.bInstalled.store(false, std::memory_order_release);
    uint64_t uRealNow = MonotonicNowMs();
    for (SClockState::SWaiter* p = state.pHead; p != nullptr; p = p->pNext)
    {
        if (!p->bMovedToReal)
        {
            // With simulated time 1000, deadline 1500 and real time 80000, 500 ms are left and the
            // real deadline becomes 80500. One already due gets the current real time and stays
            // expired.
            uint64_t uLeft = p->uDeadlineMs > state.uNowMs ? p->uDeadlineMs - state.uNowMs : 0;
            p->uRealDeadlineMs = SaturatingAdd(uRealNow, uLeft);
            p->bMovedToReal = true;
            // Every converted waiter is woken, due or not, so that its thread can work out its
            // wait anew against real time.
            ++p->uPins;
            vecpWaiters.push_back(p);
        }
    }
    state.WakePinned(vecpWaiters);
    state.Unlock();
}

bool IsTestClockInstalled()
{
    return SClockState::Get().bInstalled.load(std::memory_order_acquire);
}

// Refuses to go back but accepts the current time again. A due waiter stays linked until its
// deadline is destroyed, so later calls wake it again; wake functions must tolerate repeated
// calls.
bool SetTestClockMs(uint64_t uMs)
{
    SClockState& state = SClockState::Get();
    std::vector<SClockState::SWaiter*> vecpWaiters;
    state.Lock();
    if (!state.bInstalled.load(std::memory_order_relaxed) || uMs < state.uNowMs)
    {
        state.Unlock();
        return false;
    }
    state.uNowMs = uMs;
    for (SClockState::SWaiter* p = state.pHead; p != nullptr; p = p->pNext)
    {
        if (!p->bMovedToReal && p->uDeadlineMs <= uMs)
        {
            ++p->uPins;
            vecpWaiters.push_back(p);
        }
    }
    state.WakePinned(vecpWaiters);
    state.Unlock();
    return true;
}

void AdvanceTestClockMs(uint64_t uDeltaMs)
{
    SClockState& state = SClockState::Get();
    state.Lock();
    uint64_t uTarget = SaturatingAdd(state.uNowMs, uDeltaMs);
    state.Unlock();
    // Another thread may move the clock in between; the clock then never goes back.
    SetTestClockMs(uTarget);
}

unsigned GetTestClockWaiterCount()
{
    SClockState& state = SClockState::Get();
    state.Lock();
    unsigned uCount = state.PendingCount();
    state.Unlock();
    return uCount;
}

// The timeout runs on real time, since the simulated clock may stand still. The count is checked
// before the time, so a timeout of 0 still succeeds if enough waiters are there.
bool WaitForTestClockWaiters(unsigned uCount, uint64_t uRealTimeoutMs)
{
    SClockState& state = SClockState::Get();
    uint64_t uEnd = SaturatingAdd(MonotonicNowMs(), uRealTimeoutMs);
    state.Lock();
    bool bReached;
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
    state.Unlock();
    return bReached;
}

// Takes the smallest deadline still ahead of the simulated time; the list is in no deadline order,
// so all of it is searched. Without one, ruDeadlineMs is left untouched.
bool GetTestClockNextDeadlineMs(uint64_t& ruDeadlineMs)
{
    SClockState& state = SClockState::Get();
    bool bFound = false;
    state.Lock();
    for (SClockState::SWaiter* p = state.pHead; p != nullptr; p = p->pNext)
    {
        bool bPending = !p->bMovedToReal && p->uDeadlineMs > state.uNowMs;
        if (bPending && (!bFound || p->uDeadlineMs < ruDeadlineMs))
        {
            ruDeadlineMs = p->uDeadlineMs;
            bFound = true;
        }
    }
    state.Unlock();
    return bFound;
}

}  // namespace platform
