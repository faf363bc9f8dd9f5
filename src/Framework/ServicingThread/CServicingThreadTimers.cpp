// The timer service of CServicingThread: timers held in an AA tree by due time, one list of
// timers per manager, fired one per loop turn.
#include "Framework/Basic/QvAssert.h"
#include "Framework/Kernel/CTimer.h"
#include "Framework/ServicingThread/CServicingThread.h"
#include "Framework/ServicingThread/EventDrivenPosting.h"
#include "Framework/ServicingThread/ServicingThreadInternal.h"
#include "Framework/ServicingThread/ServicingThreadTrace.h"
#include "base/clock/PlatformClock.h"

// Keeps each running timer as an element of a tree sorted by due time, and chains the same
// elements into one list per manager, whose head sits in a second tree. The public operations
// check their arguments, move to the servicing thread through a waited message when called
// elsewhere, and change both structures there. GetNextTimer yields the earliest timer; FireTimer
// calls its manager, then either works out the next due time and adds the timer again or removes
// it. Manager callbacks may start and stop timers themselves, so the structures are settled before
// a callback and looked up again after it.
#define TIMER_TRACE2(pszText)                                                                                          \
    QvTrace2(0, &g_stFrameworkServicingThreadCServicingThreadTimerService, "CServicingThread(%p)::" pszText,           \
             static_cast<void*>(this))

namespace
{
using ServicingThreadInternal::SaturatingAdd;

// Takes the first timer of the manager's list that fnMatches accepts out of that list; null when
// none does. The timer stays in the due-time tree.
template <typename F>
CServicingThread::STimer* UnlinkFirstTimer(CServicingThread::STimerManager& rRecord, F&& fnMatches)
{
    // Stays null while the match is the head of the list; the unlink below then rewrites the
    // record's pFirstTimer instead of a predecessor's link.
    CServicingThread::STimer* pPrevious = nullptr;
    CServicingThread::STimer* pTimer = rRecord.pFirstTimer;
    while (pTimer != nullptr && !fnMatches(*pTimer))
    {
        pPrevious = pTimer;
        pTimer = pTimer->pNextOfManager;
    }
    if (pTimer != nullptr)
    {
        (pPrevious == nullptr ? rRecord.pFirstTimer : pPrevious->pNextOfManager) = pTimer->pNextOfManager;
    }
    // The result points into the due-time tree. The caller has to erase it there too, or the timer
    // would still come up as due while its manager's list no longer reaches it.
    return pTimer;
}

// timeout * multiplier / divisor in full precision.
uint64_t ScaleTimeout(uint64_t uTimeout, unsigned uMultiplier, unsigned uDivisor)
{
    // The product of a 64-bit timeout and the multiplier can pass 64 bits, hence the wider type.
    // Division truncates: 1 * 3 / 2 stays 1, which the exponential StartTimer refuses as not
    // growing, while 2 * 3 / 2 gives 3. The divisor must not be 0.
    const unsigned __int128 uScaled = static_cast<unsigned __int128>(uTimeout) * uMultiplier / uDivisor;
    return uScaled > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(uScaled);
}

template <class T>
int CompareValues(T a, T b)
{
    // Compares instead of subtracting, because the difference of two 64-bit values does not fit
    // the int result.
    return a < b ? -1 : (b < a ? 1 : 0);
}
}  // namespace

// Due time decides first, so the element at index 0 is the next to fire. Manager address and timer
// id break ties, which keeps timers due in the same millisecond distinct for Find and
// EraseElement. As uDue is part of the key, it must not be changed on a stored element.
int CServicingThread::CompareTimer(const CUncmp<STimer>& rA, const CUncmp<STimer>& rB, void*)
{
    if (const int n = CompareValues(rA.uDue, rB.uDue))
    {
        return n;
    }
    if (const int n =
            CompareValues(reinterpret_cast<uintptr_t>(rA.m_pManager), reinterpret_cast<uintptr_t>(rB.m_pManager)))
    {
        return n;
    }
    return CompareValues(rA.uTimerId, rB.uTimerId);
}

// Only the manager's address counts, so a key built with a null pFirstTimer finds the record
// whatever its list holds.
int CServicingThread::CompareTimerManager(const CUncmp<STimerManager>& rA, const CUncmp<STimerManager>& rB, void*)
{
    return CompareValues(reinterpret_cast<uintptr_t>(rA.pManager), reinterpret_cast<uintptr_t>(rB.pManager));
}

// ---------------------------------------------------------------------------------------------
// Public operations

QvResult CServicingThread::StartTimer(ITimerServiceMgr* pManager, unsigned uTimerId, uint64_t uPeriodMs, void* pOpaque,
                                      EPeriodicity ePeriodicity)
{
    if (pManager == nullptr)
    {
        TIMER_TRACE2("StartTimer-Invalid argument.");
        return resFE_INVALID_ARGUMENT;
    }
    // A periodic timer of period 0 would fire on every turn and starve the loop.
    if (uPeriodMs == 0 && ePeriodicity != ePERIODICITY_ONCE)
    {
        TIMER_TRACE2("StartTimer-Invalid timeout value.");
        return resFE_INVALID_ARGUMENT;
    }
    if (!IsCurrentExecutionContext())
    {
        // The caller's result lives on this stack frame and is filled in by the handler, so the
        // call has to wait. The values are packed in this order and must be extracted in the same
        // order and with the same types.
        return EventDrivenPosting::PostWaitedWith(PostToSelf(eMSG_START_TIMER_LINEAR), pManager, uTimerId, uPeriodMs,
                                                  pOpaque, ePeriodicity);
    }
    // A running timer with the same id is replaced, and its manager gets the stop report with the
    // old opaque value before the new timer exists. The manager's record is kept even if its list
    // is now empty, since the add that follows links into it.
    RemoveTimer(true, pManager, uTimerId, false);
    return AddTimerLinear(pManager, uTimerId, uPeriodMs, pOpaque, static_cast<unsigned>(ePeriodicity));
}

QvResult CServicingThread::StartTimer(ITimerServiceMgr* pManager, unsigned uTimerId, uint64_t uInitialMs,
                                      uint64_t uMaximumMs, unsigned uMultBy, unsigned uDivBy, bool bStopAtMaximum,
                                      void* pOpaque, EPeriodicity ePeriodicity)
{
    if (pManager == nullptr)
    {
        TIMER_TRACE2("StartTimer-Invalid parameter.");
        return resFE_INVALID_ARGUMENT;
    }
    // Equal values are accepted: the period then stays constant, or with bStopAtMaximum the timer
    // ends after its first expiry.
    if (uMaximumMs < uInitialMs)
    {
        TIMER_TRACE2("StartTimer-Invalid timeout value.");
        return resFE_INVALID_ARGUMENT;
    }
    // Both factors are stored in one byte each, and a divisor of 0 would break the division in
    // ScaleTimeout.
    if (uMultBy > 255 || uDivBy > 255 || uDivBy == 0)
    {
        TIMER_TRACE2("StartTimer-Invalid uMultBy or uDivBy value.");
        return resFE_INVALID_ARGUMENT;
    }
    // The lower bound shuts out ePERIODICITY_ONCE, which the exponential re-arming has no case
    // for.
    if (ePeriodicity < ePERIODICITY_FROM_NOW || ePeriodicity > ePERIODICITY_CATCH_UP)
    {
        TIMER_TRACE2("StartTimer-Invalid periodicity.");
        return resFE_INVALID_ARGUMENT;
    }
    // A timeout that can never grow to its maximum, or a maximum of 0 that never stops, would
    // re-arm the timer for ever at the same short period (or spin the catch-up of periodicity 2).
    // The first step decides: once the timeout grows, every later step grows it too.
    if ((uInitialMs < uMaximumMs && ScaleTimeout(uInitialMs, uMultBy, uDivBy) <= uInitialMs) ||
        (uMaximumMs == 0 && !bStopAtMaximum))
    {
        TIMER_TRACE2("StartTimer-Timeout cannot grow.");
        return resFE_INVALID_ARGUMENT;
    }
    if (!IsCurrentExecutionContext())
    {
        // The factors were checked to fit a byte above.
        return EventDrivenPosting::PostWaitedWith(PostToSelf(eMSG_START_TIMER_EXPONENTIAL), pManager, uTimerId,
                                                  uInitialMs, uMaximumMs, static_cast<uint8_t>(uMultBy),
                                                  static_cast<uint8_t>(uDivBy), bStopAtMaximum, pOpaque, ePeriodicity);
    }
    RemoveTimer(true, pManager, uTimerId, false);
    return AddTimerExponential(pManager, uTimerId, uInitialMs, uMaximumMs, uMultBy, uDivBy, bStopAtMaximum, pOpaque,
                               static_cast<unsigned>(ePeriodicity));
}

// Stopping a timer that is not running still returns resS_OK, because RemoveTimer returns nothing
// and ignores an unknown id.
QvResult CServicingThread::StopTimer(ITimerServiceMgr* pManager, unsigned uTimerId)
{
    if (pManager == nullptr)
    {
        TIMER_TRACE2("StopTimer-Invalid argument.");
        return resFE_INVALID_ARGUMENT;
    }
    if (!IsCurrentExecutionContext())
    {
        return EventDrivenPosting::PostWaitedWith(PostToSelf(eMSG_STOP_TIMER), pManager, uTimerId);
    }
    // The handler of an expiry that stops its own timer already knows: no stop report.
    const bool bFiring = pManager == m_pFiringManager && uTimerId == m_uFiringTimerId;
    // The record goes too when this was the manager's last timer, as no add follows here.
    RemoveTimer(!bFiring, pManager, uTimerId, true);
    return resS_OK;
}

QvResult CServicingThread::StopAllTimers(ITimerServiceMgr* pManager)
{
    if (pManager == nullptr)
    {
        TIMER_TRACE2("StopAllTimers-Invalid argument.");
        return resFE_INVALID_ARGUMENT;
    }
    if (!IsCurrentExecutionContext())
    {
        return EventDrivenPosting::PostWaitedWith(PostToSelf(eMSG_STOP_ALL_TIMERS), pManager);
    }
    // The stop reports are delivered from inside this call, one for each timer removed, before the
    // result is returned.
    RemoveAllTimers(pManager);
    return resS_OK;
}

// ---------------------------------------------------------------------------------------------
// Trees

QvResult CServicingThread::AddTimerLinear(ITimerServiceMgr* pManager, unsigned uTimerId, uint64_t uPeriodMs,
                                          void* pOpaque, unsigned uPeriodicity)
{
    // Periodicity is read back from uFlags through a two-bit mask, so a value above 3 would turn
    // into another one. It falls back to a single expiry here, whereas the exponential variant
    // refuses it.
    if (uPeriodicity > ePERIODICITY_CATCH_UP)
    {
        TIMER_TRACE2("AddTimerLinear-Invalid periodicity value.");
        QvAssert(0);
        uPeriodicity = ePERIODICITY_ONCE;
    }
    STimer stTimer = {};
    stTimer.m_pManager = pManager;
    stTimer.uTimerId = uTimerId;
    stTimer.pOpaque = pOpaque;
    stTimer.uDue = SaturatingAdd(CTimer::GetSystemUpTimeMs(), uPeriodMs);
    // A one-shot timer needs no period: PrepareTimerLinear ends it before the period is used.
    stTimer.uPeriod = uPeriodicity == ePERIODICITY_ONCE ? 0 : uPeriodMs;
    // Kind and periodicity share one byte; FireTimer picks the kind out with its mask, and the
    // prepare methods shift the periodicity down again.
    stTimer.uFlags = static_cast<uint8_t>(uTIMER_KIND_LINEAR | (uPeriodicity << uTIMER_PERIODICITY_SHIFT));
    return AddTimer(&stTimer);
}

QvResult CServicingThread::AddTimerExponential(ITimerServiceMgr* pManager, unsigned uTimerId, uint64_t uInitialMs,
                                               uint64_t uMaximumMs, unsigned uMultBy, unsigned uDivBy,
                                               bool bStopAtMaximum, void* pOpaque, unsigned uPeriodicity)
{
    if (uPeriodicity == ePERIODICITY_ONCE || uPeriodicity > ePERIODICITY_CATCH_UP)
    {
        TIMER_TRACE2("AddTimerExponential-Invalid periodicity value.");
        QvAssert(0);
        return resFE_INVALID_ARGUMENT;
    }
    STimer stTimer = {};
    stTimer.m_pManager = pManager;
    stTimer.uTimerId = uTimerId;
    stTimer.pOpaque = pOpaque;
    stTimer.uDue = SaturatingAdd(CTimer::GetSystemUpTimeMs(), uInitialMs);
    // For this kind uPeriod is the current timeout, not a fixed one. The first expiry comes after
    // the unscaled uInitialMs; scaling starts once it has fired.
    stTimer.uPeriod = uInitialMs;
    stTimer.uMaximum = uMaximumMs;
    // StartTimer refused factors above 255, so narrowing loses nothing.
    stTimer.uMultiplier = static_cast<uint8_t>(uMultBy);
    stTimer.uDivisor = static_cast<uint8_t>(uDivBy);
    stTimer.uFlags = static_cast<uint8_t>(uTIMER_KIND_EXPONENTIAL | (uPeriodicity << uTIMER_PERIODICITY_SHIFT) |
                                          (bStopAtMaximum ? uTIMER_STOP_AT_MAXIMUM : 0));
    return AddTimer(&stTimer);
}

QvResult CServicingThread::AddTimer(const STimer* pstTimer)
{
    const CUncmp<STimer> timer(*pstTimer);
    // The due-time tree comes first because the manager's list links its elements.
    QvResult res = m_treeTimers.Insert(timer);
    if (QV_FAILED(res))
    {
        return res;
    }
    platform::NoteTestClockTimer(timer.uDue, true);
    // The list must point at the tree's own element, since pstTimer is a local of the caller. This
    // also relies on elements keeping their address while others are inserted or erased.
    CUncmp<STimer>* pStored = m_treeTimers.Find(timer);
    CUncmp<STimerManager> key(STimerManager{pstTimer->m_pManager, nullptr});
    CUncmp<STimerManager>* pRecord = m_treeTimerManagers.Find(key);
    if (pRecord == nullptr)
    {
        pStored->pNextOfManager = nullptr;
        key.pFirstTimer = pStored;
        res = m_treeTimerManagers.Insert(key);
        if (QV_FAILED(res))
        {
            // Without a record no list would reach the timer and it could not be stopped by id, so
            // the insertion is undone, along with its test clock note.
            m_treeTimers.EraseElement(timer);
            platform::NoteTestClockTimer(timer.uDue, false);
        }
        return res;
    }
    // New timers go to the front, so a manager's list runs from the newest to the oldest and not
    // by due time.
    pStored->pNextOfManager = pRecord->pFirstTimer;
    pRecord->pFirstTimer = pStored;
    return resS_OK;
}

void CServicingThread::RemoveTimer(bool bNotify, ITimerServiceMgr* pManager, unsigned uTimerId, bool bEraseManager)
{
    const CUncmp<STimerManager> key(STimerManager{pManager, nullptr});
    CUncmp<STimerManager>* pRecord = m_treeTimerManagers.Find(key);
    if (pRecord == nullptr)
    {
        return;
    }
    // The search goes by id through the manager's list and never uses the due time, so a caller
    // need not know when the timer is due.
    STimer* pTimer = UnlinkFirstTimer(*pRecord, [&](const STimer& rTimer) {
        QvAssert(rTimer.uTimerId == uTimerId || pManager == rTimer.m_pManager);
        return rTimer.uTimerId == uTimerId;
    });
    if (bEraseManager && pRecord->pFirstTimer == nullptr)
    {
        m_treeTimerManagers.EraseElement(key);
    }
    if (pTimer != nullptr)
    {
        // Erasing ends the life of the element pTimer points to. The copy serves as the key for
        // the erase and then supplies the id and opaque value for the report.
        const CUncmp<STimer> removed(*pTimer);
        m_treeTimers.EraseElement(removed);
        platform::NoteTestClockTimer(removed.uDue, false);
        if (bNotify)
        {
            // Comes last, when both trees are already consistent, so the manager may start or stop
            // timers from here. Nothing found earlier is used afterwards.
            pManager->EvTimerServiceMgrAwaken(true, removed.uTimerId, removed.pOpaque);
        }
    }
}

void CServicingThread::RemoveAllTimers(ITimerServiceMgr* pManager)
{
    const CUncmp<STimerManager> key(STimerManager{pManager, nullptr});
    CUncmp<STimerManager>* pRecord = m_treeTimerManagers.Find(key);
    if (pRecord == nullptr)
    {
        return;
    }
    QvAssert(pRecord->pFirstTimer != NULL);
    // Only the timers running now are stopped: the callbacks may start new ones, which stay.
    for (STimer* pTimer = pRecord->pFirstTimer; pTimer != nullptr; pTimer = pTimer->pNextOfManager)
    {
        // uFlags takes no part in the ordering, so it can be changed in place. Timers added later
        // start without the mark.
        pTimer->uFlags |= uTIMER_MARKED;
    }
    // Each callback may change the manager's timers: the record is looked up again every time.
    while ((pRecord = m_treeTimerManagers.Find(key)) != nullptr)
    {
        STimer* pTimer =
            UnlinkFirstTimer(*pRecord, [](const STimer& rTimer) { return (rTimer.uFlags & uTIMER_MARKED) != 0; });
        if (pTimer == nullptr)
        {
            // No marked timer is left. The record is erased only if the callbacks started nothing
            // new, as it still heads the list of any such timers.
            if (pRecord->pFirstTimer == nullptr)
            {
                m_treeTimerManagers.EraseElement(key);
            }
            return;
        }
        const CUncmp<STimer> removed(*pTimer);
        m_treeTimers.EraseElement(removed);
        platform::NoteTestClockTimer(removed.uDue, false);
        // If this callback stops the remaining timers itself, the next lookup finds no record and
        // the loop ends without calling pManager again.
        pManager->EvTimerServiceMgrAwaken(true, removed.uTimerId, removed.pOpaque);
    }
}

CServicingThread::STimer* CServicingThread::GetNextTimer() const
{
    // Index 0 is the smallest key, hence the earliest due time. The pointer is valid only until
    // that timer is erased.
    return m_treeTimers.IsEmpty() ? nullptr : m_treeTimers.GetAt(0);
}

void CServicingThread::FreeTimers()
{
    // Managers get no stop report here. The list links are left dangling between the two loops,
    // which is harmless because the second one erases records without following them.
    while (!m_treeTimers.IsEmpty())
    {
        const CUncmp<STimer> timer(*m_treeTimers.GetAt(0));
        m_treeTimers.EraseElement(timer);
        platform::NoteTestClockTimer(timer.uDue, false);
    }
    while (!m_treeTimerManagers.IsEmpty())
    {
        const CUncmp<STimerManager> manager(*m_treeTimerManagers.GetAt(0));
        m_treeTimerManagers.EraseElement(manager);
    }
}

// ---------------------------------------------------------------------------------------------
// Firing

void CServicingThread::FireTimer(STimer* pstTimer)
{
    // The handler may stop this very timer and so destroy *pstTimer; from here on only the copy is
    // used.
    CUncmp<STimer> copy(*pstTimer);
    // Lets StopTimer recognise a handler that stops the timer being fired. Cleared right after the
    // callback, so later stops are reported as usual.
    m_pFiringManager = copy.m_pManager;
    m_uFiringTimerId = copy.uTimerId;
    copy.m_pManager->EvTimerServiceMgrAwaken(false, copy.uTimerId, copy.pOpaque);
    m_pFiringManager = nullptr;
    // The handler may have stopped or restarted it.
    if (m_treeTimers.Find(copy) == nullptr)
    {
        return;
    }
    const uint64_t uNow = CTimer::GetSystemUpTimeMs();
    bool bKeep = true;
    // A periodic timer that ends by itself, such as an exponential one past its maximum, gets a
    // stop report after its last expiry. Only the one-shot case turns this off.
    bool bNotify = true;
    switch (copy.uFlags & uTIMER_KIND_MASK)
    {
    case uTIMER_KIND_LINEAR: PrepareTimerLinear(uNow, &copy, &bKeep, &bNotify); break;
    case uTIMER_KIND_EXPONENTIAL: PrepareTimerExponential(uNow, &copy, &bKeep); break;
    default:
        bKeep = false;
        QvTrace2(0, &g_stFrameworkServicingThreadCServicingThreadTimerService,
                 "CServicingThread(%p)::Activate-Bad timer type.", static_cast<void*>(this));
        QvAssert(0);
        break;
    }
    if (bKeep)
    {
        // The copy already carries the new due time, so it no longer matches the stored element;
        // RemoveTimer still finds that one by id. Removing and adding again is what moves the
        // timer to its new place in the tree.
        RemoveTimer(false, copy.m_pManager, copy.uTimerId, false);
        AddTimer(&copy);
    }
    else
    {
        RemoveTimer(bNotify, copy.m_pManager, copy.uTimerId, true);
    }
}

void CServicingThread::PrepareTimerLinear(uint64_t uNow, STimer* pstTimer, bool* pbKeep, bool* pbNotify)
{
    const unsigned uPeriodicity = (pstTimer->uFlags >> uTIMER_PERIODICITY_SHIFT) & 3;
    const uint64_t uPeriod = pstTimer->uPeriod;
    if (uPeriodicity != ePERIODICITY_ONCE && uPeriod == 0)
    {
        // Refused at the start; never re-armed at the same instant.
        *pbKeep = false;
        return;
    }
    switch (uPeriodicity)
    {
    case ePERIODICITY_ONCE:
        *pbKeep = false;
        *pbNotify = false;
        break;
    // Time spent late or in the handler shifts the schedule: with a period of 100, due at 1000 and
    // now 1030, the next expiry is at 1130.
    case ePERIODICITY_FROM_NOW: pstTimer->uDue = SaturatingAdd(uNow, uPeriod); break;
    case ePERIODICITY_ON_GRID:
    {
        // With a period of 100, due at 1000 and now 1250, the timer is 250 late; 250 % 100 is 50,
        // so it is next due at 1250 + 50 = 1300. Exactly on a grid point, at 1200, the remainder
        // is 0 and the result is 1300, never now itself.
        const uint64_t uLate = uNow > pstTimer->uDue ? uNow - pstTimer->uDue : 0;
        pstTimer->uDue = SaturatingAdd(uNow, uPeriod - uLate % uPeriod);
        break;
    }
    // The new due time may already lie in the past; the timer then comes up again on a following
    // turn until it has caught up.
    case ePERIODICITY_CATCH_UP: pstTimer->uDue = SaturatingAdd(pstTimer->uDue, uPeriod); break;
    default:
        *pbKeep = false;
        QvTrace2(0, &g_stFrameworkServicingThreadCServicingThreadTimerService,
                 "CServicingThread(%p)::PrepareTimerLinear-Invalid timer periodicity.", static_cast<void*>(this));
        QvAssert(0);
        break;
    }
}

void CServicingThread::PrepareTimerExponentialUpdateNextTimeout(STimer* pstTimer, bool* pbMaximumReached)
{
    // Tested before growing, so the maximum counts as reached only after a period of that length
    // was used. With 100 doubled up to 350, the periods are 100, 200 and 350 (400 cut down), and
    // the update after the 350 one reports it.
    if (pstTimer->uPeriod == pstTimer->uMaximum)
    {
        *pbMaximumReached = true;
        return;
    }
    *pbMaximumReached = false;
    const uint64_t uNext = ScaleTimeout(pstTimer->uPeriod, pstTimer->uMultiplier, pstTimer->uDivisor);
    pstTimer->uPeriod = uNext > pstTimer->uMaximum ? pstTimer->uMaximum : uNext;
}

void CServicingThread::PrepareTimerExponential(uint64_t uNow, STimer* pstTimer, bool* pbKeep)
{
    const bool bStopAtMaximum = (pstTimer->uFlags & uTIMER_STOP_AT_MAXIMUM) != 0;
    bool bMaximumReached = false;
    // The period grows before the due time is computed, so the new due time already uses the next
    // timeout.
    PrepareTimerExponentialUpdateNextTimeout(pstTimer, &bMaximumReached);
    if (bMaximumReached && bStopAtMaximum)
    {
        *pbKeep = false;
        return;
    }
    switch ((pstTimer->uFlags >> uTIMER_PERIODICITY_SHIFT) & 3)
    {
    case ePERIODICITY_FROM_NOW: pstTimer->uDue = SaturatingAdd(uNow, pstTimer->uPeriod); break;
    case ePERIODICITY_CATCH_UP: pstTimer->uDue = SaturatingAdd(pstTimer->uDue, pstTimer->uPeriod); break;
    case ePERIODICITY_ON_GRID:
    {
        bool bReachedOnTheWay = false;
        for (;;)
        {
            // Walks the missed instants with a growing period. Say due 1000, period now 200,
            // doubling, maximum 400, now 1650: due becomes 1200, then 1600 with period 400, and
            // the branch for the maximum takes over from there.
            pstTimer->uDue = SaturatingAdd(pstTimer->uDue, pstTimer->uPeriod);
            // A period of 0 would never move the due time forward, and would be a zero divisor
            // further down.
            if (pstTimer->uDue >= uNow || pstTimer->uPeriod == 0)
            {
                break;
            }
            if (pstTimer->uPeriod == pstTimer->uMaximum)
            {
                // The timeout no longer grows: step over the missed periods at once.
                const uint64_t uBehind = uNow - pstTimer->uDue;
                // Rounds up so that the due time lands at or after now. Continuing the example,
                // 1600 is 50 behind: (50 + 399) / 400 is 1 step, giving 2000.
                const uint64_t uSteps = (uBehind + pstTimer->uPeriod - 1) / pstTimer->uPeriod;
                const unsigned __int128 uAdvance = static_cast<unsigned __int128>(uSteps) * pstTimer->uPeriod;
                pstTimer->uDue =
                    uAdvance > UINT64_MAX ? UINT64_MAX : SaturatingAdd(pstTimer->uDue, static_cast<uint64_t>(uAdvance));
                // An instant that used the full maximum has been passed over. With bStopAtMaximum
                // it counts as the last one, so the timer ends instead of being armed again.
                bReachedOnTheWay = true;
                break;
            }
            bool bReached = false;
            PrepareTimerExponentialUpdateNextTimeout(pstTimer, &bReached);
            bReachedOnTheWay = bReachedOnTheWay || bReached;
        }
        if (bReachedOnTheWay && bStopAtMaximum)
        {
            *pbKeep = false;
        }
        break;
    }
    default:
        *pbKeep = false;
        QvTrace2(0, &g_stFrameworkServicingThreadCServicingThreadTimerService,
                 "CServicingThread(%p)::PrepareTimerExponential-Invalid timer periodicity.", static_cast<void*>(this));
        QvAssert(0);
        break;
    }
}
