/*
 * Runs two kinds of work on the main thread. PerformOnMainThread appends to a queue under a mutex
 * and signals a source that drains it; delayed performs and timers share one vector, sorted by due
 * time and sequence, that RunDue works through. Scheduling, cancelling and a finished pass end in
 * Rearm, which picks how the loop wakes next: the due source, a test-clock deadline or the arm
 * callback. Rearm does nothing until Attach, and Detach drops the pending work and frees the
 * timers.
 */
#include "platform/ui/CRunLoop.h"

#include <math.h>

#include <algorithm>

#include "Framework/Kernel/CTimer.h"
#include "base/clock/PlatformClock.h"

namespace platform
{
namespace ui
{
namespace
{
// Negated so that NaN, which fails every comparison, gives 0 like zero and negative delays. 0.25 s
// gives 250 and 0.0016 s gives 2; the ceiling also keeps infinity away from llround.
uint64_t ToMs(double dSeconds)
{
    if (!(dSeconds > 0.0))
    {
        return 0;
    }
    // Far beyond any use, but not past what the sum with the up-time holds.
    const double dMs = dSeconds * 1000.0;
    return dMs >= 1e15 ? static_cast<uint64_t>(1e15) : static_cast<uint64_t>(llround(dMs));
}
}  // namespace

CRunLoop& CRunLoop::Main()
{
    static CRunLoop s_loop;
    return s_loop;
}

CRunLoop::CRunLoop() : m_queueSource(&CRunLoop::PerformQueued, this), m_dueSource(&CRunLoop::PerformDue, this)
{
}

CRunLoop::~CRunLoop()
{
    for (CUiTimer* pTimer : m_vecTimers)
    {
        delete pTimer;
    }
}

bool CRunLoop::Attach()
{
    CMainLoop& rLoop = CMainLoop::Main();
    if (m_bAttached)
    {
        return true;
    }
    if (!rLoop.AddSource(m_queueSource))
    {
        return false;
    }
    if (!rLoop.AddSource(m_dueSource))
    {
        // Both sources or neither: with the first one left in, a later Attach would add it a
        // second time.
        rLoop.RemoveSource(m_queueSource);
        return false;
    }
    m_bAttached = true;
    // Work asked before the attachment is not lost.
    rLoop.SignalSource(m_queueSource);
    Rearm();
    return true;
}

// Timer pointers still held by callers are dangling after this. Later calls may still add delayed
// work, but with m_bAttached false Rearm arms nothing until the next Attach.
void CRunLoop::Detach()
{
    if (!m_bAttached)
    {
        return;
    }
    CMainLoop::Main().RemoveSource(m_queueSource);
    CMainLoop::Main().RemoveSource(m_dueSource);
    m_bAttached = false;
    m_pTestDeadline.reset();
    m_vecDelayed.clear();
    for (CUiTimer* pTimer : m_vecTimers)
    {
        delete pTimer;
    }
    m_vecTimers.clear();
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_queue.clear();
    }
    m_uArmedDueMs = UINT64_MAX;
    if (m_pfnArm != nullptr)
    {
        m_pfnArm(m_pArmContext, UINT64_MAX);
    }
}

bool CRunLoop::IsAttached() const
{
    return m_bAttached;
}

bool CRunLoop::PerformOnMainThread(PFNSelector pfn, void* pTarget, void* pObject)
{
    if (pfn == nullptr)
    {
        return false;
    }
    bool bFirst = false;
    {
        // The test for empty and the push share one lock, so when several threads add to an empty
        // queue at once, just one of them sees it empty and signals.
        std::lock_guard<std::mutex> lock(m_queueMutex);
        bFirst = m_queue.empty();
        m_queue.push_back(SQueued{pfn, pTarget, pObject});
    }
    // One signal per batch: the drain takes everything queued until it empties the queue.
    if (bFirst)
    {
        CMainLoop::Main().SignalSource(m_queueSource);
    }
    return true;
}

// The lock covers only the removal, not the call, so a perform can itself call PerformOnMainThread
// without a deadlock; what it adds is run in this same drain.
unsigned CRunLoop::RunQueued()
{
    unsigned uRun = 0;
    for (;;)
    {
        SQueued st;
        {
            std::lock_guard<std::mutex> lock(m_queueMutex);
            if (m_queue.empty())
            {
                return uRun;
            }
            st = m_queue.front();
            m_queue.pop_front();
        }
        st.pfn(st.pTarget, st.pObject);
        ++uRun;
    }
}

void CRunLoop::PerformQueued(void* pContext)
{
    static_cast<CRunLoop*>(pContext)->RunQueued();
}

// Sequence numbers are unique, so equal due times keep the order they were asked in: (500, 6) goes
// after (500, 5) and before (700, 4).
void CRunLoop::Insert(const SDelayed& rst)
{
    auto it = std::upper_bound(m_vecDelayed.begin(), m_vecDelayed.end(), rst, [](const SDelayed& a, const SDelayed& b) {
        return a.uDueMs != b.uDueMs ? a.uDueMs < b.uDueMs : a.uSequence < b.uSequence;
    });
    m_vecDelayed.insert(it, rst);
}

// Even with no delay pfn is not called from here: the entry is due at once, Rearm signals the due
// source and the next pass runs it.
void CRunLoop::PerformAfterDelay(PFNSelector pfn, void* pTarget, void* pObject, double dSeconds)
{
    if (pfn == nullptr)
    {
        return;
    }
    Insert(SDelayed{CTimer::GetSystemUpTimeMs() + ToMs(dSeconds), ++m_uSequence, pfn, pTarget, pObject, nullptr});
    Rearm();
}

void CRunLoop::CancelPerforms(PFNSelector pfn, void* pTarget, void* pObject)
{
    std::erase_if(m_vecDelayed, [&](const SDelayed& rst) {
        return rst.pTimer == nullptr && rst.pfn == pfn && rst.pTarget == pTarget && rst.pObject == pObject;
    });
    Rearm();
}

// Timer entries carry a null target, so without the pTimer test a call with a null target would
// drop them and leave their timers without a pending entry.
void CRunLoop::CancelAllPerforms(void* pTarget)
{
    std::erase_if(m_vecDelayed, [&](const SDelayed& rst) { return rst.pTimer == nullptr && rst.pTarget == pTarget; });
    Rearm();
}

// Returns null when pfn is null or memory runs out. The pointer stays good until Invalidate,
// Detach or, for a one-shot timer, the return of its fire function; callers must not delete it.
CUiTimer* CRunLoop::ScheduleTimer(double dSeconds, bool bRepeats, CUiTimer::PFNFire pfn, void* pContext)
{
    CUiTimer* pTimer = new (std::nothrow) CUiTimer();
    if (pTimer == nullptr || pfn == nullptr)
    {
        delete pTimer;
        return nullptr;
    }
    pTimer->m_pfnFire = pfn;
    pTimer->m_pContext = pContext;
    // A repeating timer of no interval would run at every pass of the loop: 0.1 ms is the least.
    pTimer->m_uIntervalMs = std::max<uint64_t>(ToMs(dSeconds), bRepeats ? 1 : 0);
    pTimer->m_bRepeats = bRepeats;
    pTimer->m_uFireMs = CTimer::GetSystemUpTimeMs() + pTimer->m_uIntervalMs;
    pTimer->m_uSequence = ++m_uSequence;
    m_vecTimers.push_back(pTimer);
    Insert(SDelayed{pTimer->m_uFireMs, pTimer->m_uSequence, nullptr, nullptr, nullptr, pTimer});
    Rearm();
    return pTimer;
}

// The pointer is searched for by address before it is read, so one that is not in m_vecTimers is
// ignored. The pending entry goes together with the timer, or RunDue would later use freed memory.
void CRunLoop::Invalidate(CUiTimer* pTimer)
{
    if (pTimer == nullptr)
    {
        return;
    }
    auto it = std::find(m_vecTimers.begin(), m_vecTimers.end(), pTimer);
    if (it == m_vecTimers.end())
    {
        return;
    }
    m_vecTimers.erase(it);
    std::erase_if(m_vecDelayed, [&](const SDelayed& rst) { return rst.pTimer == pTimer; });
    delete pTimer;
    Rearm();
}

unsigned CRunLoop::RunDue()
{
    // Read once for the whole pass: what becomes due while other work runs is left to the next
    // pass.
    const uint64_t uNow = CTimer::GetSystemUpTimeMs();
    // Whatever woke this pass is spent: the next due instant is armed anew below.
    m_uArmedDueMs = UINT64_MAX;
    // Performs asked while these run wait for the next pass, even with no delay.
    const uint64_t uLastSequence = m_uSequence;
    unsigned uRun = 0;
    for (;;)
    {
        // Sorted by due time: the first due entry that was there when the pass began.
        auto it = std::find_if(m_vecDelayed.begin(), m_vecDelayed.end(), [&](const SDelayed& rst) {
            // With uNow 1000 and uLastSequence 7, an entry (1000, 8) added during the pass is
            // stepped over, and (1100, 5) stops the search and ends the pass.
            return rst.uDueMs > uNow || rst.uSequence <= uLastSequence;
        });
        if (it == m_vecDelayed.end() || it->uDueMs > uNow)
        {
            break;
        }
        // Copied and erased before the call, because the function called may insert or cancel
        // entries and so invalidate the iterator.
        const SDelayed st = *it;
        m_vecDelayed.erase(it);
        ++uRun;
        if (st.pTimer == nullptr)
        {
            st.pfn(st.pTarget, st.pObject);
            continue;
        }
        CUiTimer* pTimer = st.pTimer;
        if (pTimer->m_bRepeats)
        {
            // The next instant on the grid after now, whatever was missed meanwhile.
            const uint64_t uLate = uNow - pTimer->m_uFireMs;
            // Due at 1000 with interval 100 and now 1250: uLate is 250, 250 / 100 + 1 is 3, and
            // the next instant is 1300. The result is past uNow, and the interval is at least 1
            // for repeating timers, so the division holds.
            pTimer->m_uFireMs += (uLate / pTimer->m_uIntervalMs + 1) * pTimer->m_uIntervalMs;
            pTimer->m_uSequence = ++m_uSequence;
            Insert(SDelayed{pTimer->m_uFireMs, pTimer->m_uSequence, nullptr, nullptr, nullptr, pTimer});
            // The next entry is already in place, so the fire function can stop the timer with
            // Invalidate. pTimer may be freed by then and must not be read after this call.
            pTimer->m_pfnFire(pTimer, pTimer->m_pContext);
        }
        else
        {
            // Cleared first, so that IsValid answers false inside the fire function of a one-shot
            // timer.
            pTimer->m_bValid = false;
            pTimer->m_pfnFire(pTimer, pTimer->m_pContext);
            // Unless its fire function did it already.
            Invalidate(pTimer);
        }
    }
    Rearm();
    return uRun;
}

void CRunLoop::PerformDue(void* pContext)
{
    static_cast<CRunLoop*>(pContext)->RunDue();
}

uint64_t CRunLoop::NextDueMs() const
{
    return m_vecDelayed.empty() ? UINT64_MAX : m_vecDelayed.front().uDueMs;
}

unsigned CRunLoop::PendingCount() const
{
    return static_cast<unsigned>(m_vecDelayed.size());
}

// Forgetting the armed instant makes Rearm report the next due time to the new callback even if
// the old one had already been told of it.
void CRunLoop::SetArmCallback(PFNArm pfnArm, void* pContext)
{
    m_pfnArm = pfnArm;
    m_pArmContext = pContext;
    m_uArmedDueMs = UINT64_MAX;
    Rearm();
}

// Only signals: the due work runs when the loop serves the source, not inside the call that moves
// the clock.
void CRunLoop::WakeFromTestClock(void* pContext)
{
    CRunLoop* pThis = static_cast<CRunLoop*>(pContext);
    CMainLoop::Main().SignalSource(pThis->m_dueSource);
}

// Skips the work when the earliest due time has not changed: armed for 5000, an entry for 8000
// changes nothing, while one for 3000 at time 2000 arms a wait of 1000 ms. Overdue work bypasses
// the callback and signals the due source.
void CRunLoop::Rearm()
{
    if (!m_bAttached)
    {
        return;
    }
    const uint64_t uDue = NextDueMs();
    const uint64_t uNow = CTimer::GetSystemUpTimeMs();
    if (uDue != UINT64_MAX && uDue <= uNow)
    {
        m_pTestDeadline.reset();
        m_uArmedDueMs = UINT64_MAX;
        CMainLoop::Main().SignalSource(m_dueSource);
        return;
    }
    if (uDue == m_uArmedDueMs)
    {
        return;
    }
    m_uArmedDueMs = uDue;
    m_pTestDeadline.reset();
    if (uDue == UINT64_MAX)
    {
        if (m_pfnArm != nullptr)
        {
            m_pfnArm(m_pArmContext, UINT64_MAX);
        }
        return;
    }
    if (IsTestClockInstalled())
    {
        // The test moves the clock: the deadline wakes the loop when it passes.
        m_pTestDeadline.reset(new (std::nothrow) CClockDeadline(uDue - uNow, &CRunLoop::WakeFromTestClock, this));
        return;
    }
    if (m_pfnArm != nullptr)
    {
        m_pfnArm(m_pArmContext, uDue - uNow);
    }
}

}  // namespace ui
}  // namespace platform
