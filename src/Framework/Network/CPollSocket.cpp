/*
 * Keeps a list of registered sockets beside three descriptor sets, and turns each select result
 * into manager callbacks. Registration only adds an entry; enabling events puts the handle into
 * the sets and raises m_nHighestFd, which select needs. Poll runs a pass in which Select fills
 * copies of the sets and Dispatch stores the results in the entries before calling the managers.
 * Callbacks may unregister sockets, so Dispatch relies on m_bListChanged to notice that entries
 * have moved. A pipe brings wake-ups from a test clock into the same select.
 */
#include "Framework/Network/CPollSocket.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "Framework/Kernel/CTimer.h"
#include "Framework/Network/NetworkTrace.h"
#include "Framework/Network/SocketsInternal.h"
#include "base/clock/PlatformClock.h"

// The text is joined to the format by literal concatenation, so it must be a string literal, and
// the macro works only where this exists.
#define POLL_TRACE_ERROR(pszText)                                                                                      \
    QvTrace2(0, &g_stFrameworkNetworkCPollSocket, "CPollSocket(%p)::" pszText, static_cast<const void*>(this))

namespace
{
using SocketsInternal::HandleAsPointer;

// The valid range is 0 to FD_SETSIZE - 1. With an FD_SETSIZE of 1024, handle 1023 passes and 1024
// is refused.
bool IsUsableHandle(int nSocket)
{
    return nSocket >= 0 && nSocket < FD_SETSIZE;
}
}  // namespace

CPollSocket::CPollSocket() : m_nHighestFd(-1), m_bListChanged(false), m_anClockPipe{-1, -1}
{
    FD_ZERO(&m_stExceptionSet);
    FD_ZERO(&m_stReadSet);
    FD_ZERO(&m_stWriteSet);
}

// Closes only the clock pipe, whose ends stay -1 until a wait needs them. Registered sockets are
// not closed; they remain their owners' responsibility.
CPollSocket::~CPollSocket()
{
    for (int nHandle : m_anClockPipe)
    {
        if (nHandle != -1)
        {
            close(nHandle);
        }
    }
}

int CPollSocket::Find(int nSocket) const
{
    const unsigned uCount = m_vecPolledSockets.GetSize();
    for (unsigned i = 0; i < uCount; ++i)
    {
        if (m_vecPolledSockets.GetAt(i)->nSocket == nSocket)
        {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Entries with no enabled events are skipped, so the result is -1 when nothing is watched, even if
// sockets are registered. Poll depends on that value to choose its wait.
int CPollSocket::FindHighestFd() const
{
    int nHighest = -1;
    const unsigned uCount = m_vecPolledSockets.GetSize();
    for (unsigned i = 0; i < uCount; ++i)
    {
        const SPolledSocket* pstEntry = m_vecPolledSockets.GetAt(i);
        if (pstEntry->uEnabledEvents != 0 && pstEntry->nSocket > nHighest)
        {
            nHighest = pstEntry->nSocket;
        }
    }
    return nHighest;
}

QvResult CPollSocket::RegisterSocket(int nSocket, IPolledSocketMgr* pManager, void* pOpaque)
{
    // Handles beyond the sets' size cannot be watched: FD_SET on them would write out of bounds.
    if (!IsUsableHandle(nSocket) || pManager == nullptr)
    {
        POLL_TRACE_ERROR("RegisterSocket-Invalid parameter.");
        return resFE_INVALID_ARGUMENT;
    }
    if (Find(nSocket) != -1)
    {
        POLL_TRACE_ERROR("RegisterSocket-Socket already registered.");
        return resFE_INVALID_ARGUMENT;
    }
    // Both event masks start at 0: the socket is not watched until EnableEventsDetection is
    // called, and an entry added by a callback has nothing to report in the current dispatch.
    const SPolledSocket stEntry = {nSocket, pManager, pOpaque, 0, 0};
    const QvResult res = m_vecPolledSockets.Append(stEntry);
    if (QV_FAILED(res))
    {
        POLL_TRACE_ERROR("RegisterSocket-Cannot store the socket.");
    }
    return res;
}

QvResult CPollSocket::EnableEventsDetection(int nSocket, unsigned uEvents)
{
    if (!IsUsableHandle(nSocket) || uEvents > eEVENT_ALL)
    {
        POLL_TRACE_ERROR("EnableEventsDetection-Invalid socket.");
        return resFE_INVALID_ARGUMENT;
    }
    const int nIndex = Find(nSocket);
    if (nIndex == -1)
    {
        POLL_TRACE_ERROR("EnableEventsDetection-Cannot find the socket.");
        return resFE_INVALID_ARGUMENT;
    }
    SPolledSocket* pstEntry = m_vecPolledSockets.GetAt(static_cast<unsigned>(nIndex));
    // Events add to those already enabled: read (2) followed by write (4) gives 6. Removing one
    // takes DisableEventsDetection.
    pstEntry->uEnabledEvents |= uEvents;
    if ((uEvents & eEVENT_EXCEPTION) != 0)
    {
        FD_SET(nSocket, &m_stExceptionSet);
    }
    if ((uEvents & eEVENT_READ) != 0)
    {
        FD_SET(nSocket, &m_stReadSet);
    }
    if ((uEvents & eEVENT_WRITE) != 0)
    {
        FD_SET(nSocket, &m_stWriteSet);
    }
    if (uEvents != 0 && nSocket > m_nHighestFd)
    {
        m_nHighestFd = nSocket;
    }
    const unsigned uMask = pstEntry->uEnabledEvents;
    QvTrace4(0, &g_stFrameworkNetworkCPollSocket, "CPollSocket(%p)::EnableEventsDetection-(%p, %u) %u:%u:%u",
             static_cast<void*>(this), HandleAsPointer(nSocket), uEvents, (uMask & eEVENT_READ) != 0,
             (uMask & eEVENT_WRITE) != 0, (uMask & eEVENT_EXCEPTION) != 0);
    return resS_OK;
}

QvResult CPollSocket::DisableEventsDetection(int nSocket, unsigned uEvents)
{
    if (!IsUsableHandle(nSocket) || uEvents > eEVENT_ALL)
    {
        POLL_TRACE_ERROR("DisableEventsDetection-Invalid socket.");
        return resFE_INVALID_ARGUMENT;
    }
    const int nIndex = Find(nSocket);
    if (nIndex == -1)
    {
        POLL_TRACE_ERROR("DisableEventsDetection-Cannot find the socket.");
        return resFE_INVALID_ARGUMENT;
    }
    SPolledSocket* pstEntry = m_vecPolledSockets.GetAt(static_cast<unsigned>(nIndex));
    // Clears only the given bits: with 7 enabled, disabling read (2) leaves 5. Dispatch tests this
    // mask just before each callback, so an event disabled by an earlier callback is not delivered
    // even if select had found it.
    pstEntry->uEnabledEvents &= ~uEvents;
    if ((uEvents & eEVENT_EXCEPTION) != 0)
    {
        FD_CLR(nSocket, &m_stExceptionSet);
    }
    if ((uEvents & eEVENT_READ) != 0)
    {
        FD_CLR(nSocket, &m_stReadSet);
    }
    if ((uEvents & eEVENT_WRITE) != 0)
    {
        FD_CLR(nSocket, &m_stWriteSet);
    }
    const unsigned uMask = pstEntry->uEnabledEvents;
    // The highest handle can drop only when this entry has no events left. With 5 and 9 watched,
    // disabling everything on 9 brings m_nHighestFd down to 5.
    if (uMask == 0)
    {
        m_nHighestFd = FindHighestFd();
    }
    QvTrace4(0, &g_stFrameworkNetworkCPollSocket, "CPollSocket(%p)::DisableEventsDetection-(%p, %u) %u:%u:%u",
             static_cast<void*>(this), HandleAsPointer(nSocket), uEvents, (uMask & eEVENT_READ) != 0,
             (uMask & eEVENT_WRITE) != 0, (uMask & eEVENT_EXCEPTION) != 0);
    return resS_OK;
}

QvResult CPollSocket::UnregisterSocket(int nSocket, void** ppOpaque)
{
    if (!IsUsableHandle(nSocket))
    {
        POLL_TRACE_ERROR("UnregisterSocket-Invalid socket.");
        return resFE_INVALID_ARGUMENT;
    }
    const int nIndex = Find(nSocket);
    if (nIndex == -1)
    {
        POLL_TRACE_ERROR("UnregisterSocket-Cannot find the socket.");
        return resFE_INVALID_ARGUMENT;
    }
    FD_CLR(nSocket, &m_stExceptionSet);
    FD_CLR(nSocket, &m_stReadSet);
    FD_CLR(nSocket, &m_stWriteSet);
    // The opaque pointer must be read before the erase below, which removes the entry. It lets the
    // caller recover what it registered; pass null if it is not needed.
    if (ppOpaque != nullptr)
    {
        *ppOpaque = m_vecPolledSockets.GetAt(static_cast<unsigned>(nIndex))->pOpaque;
    }
    m_vecPolledSockets.Erase(static_cast<unsigned>(nIndex), 1);
    if (nSocket == m_nHighestFd)
    {
        m_nHighestFd = FindHighestFd();
    }
    // Tells a Dispatch in progress that later entries have shifted down, so its index can no
    // longer be trusted.
    m_bListChanged = true;
    return resS_OK;
}

void CPollSocket::WakeFromClock(void* pOpaque)
{
    CPollSocket* pThis = static_cast<CPollSocket*>(pOpaque);
    const char cByte = 0;
    // A full pipe already holds a wake-up.
    if (write(pThis->m_anClockPipe[1], &cByte, 1) == -1)
    {
        return;
    }
}

bool CPollSocket::EnsureClockPipe()
{
    if (m_anClockPipe[0] != -1)
    {
        return true;
    }
    int anPipe[2];
    // Both ends are non-blocking: the clock's write must not stall on a full pipe, and
    // DrainClockPipe needs read to fail once the pipe is empty instead of waiting.
    if (pipe2(anPipe, O_CLOEXEC | O_NONBLOCK) == -1)
    {
        return false;
    }
    // Only the read end enters a descriptor set, so only it must lie below FD_SETSIZE. On refusal
    // both ends are closed and the members stay -1, so a later wait can try again.
    if (!IsUsableHandle(anPipe[0]))
    {
        close(anPipe[0]);
        close(anPipe[1]);
        return false;
    }
    m_anClockPipe[0] = anPipe[0];
    m_anClockPipe[1] = anPipe[1];
    return true;
}

// Empties the pipe completely, since one leftover byte would make the next select return at once.
void CPollSocket::DrainClockPipe()
{
    char acBuffer[16];
    while (read(m_anClockPipe[0], acBuffer, sizeof(acBuffer)) > 0)
    {
    }
}

int CPollSocket::Select(fd_set* pstRead, fd_set* pstWrite, fd_set* pstException, uint64_t uTimeoutMs,
                        const platform::SClockReading* pstFrom, bool* pbExpired)
{
    *pbExpired = false;
    // A zero time-out is a pure check: one select that returns immediately, with no deadline and
    // no clock pipe.
    if (uTimeoutMs == 0)
    {
        *pstRead = m_stReadSet;
        *pstWrite = m_stWriteSet;
        *pstException = m_stExceptionSet;
        timeval stZero = {0, 0};
        const int nReady = select(m_nHighestFd + 1, pstRead, pstWrite, pstException, &stZero);
        *pbExpired = nReady == 0;
        return nReady;
    }

    // The wait runs on the framework clock: a test clock ends it by writing to the clock pipe,
    // which exists only once a wait began under a test clock.
    const bool bPipe = (platform::IsTestClockInstalled() || m_anClockPipe[0] != -1) && EnsureClockPipe();
    platform::CClockDeadline deadline(uTimeoutMs, bPipe ? &CPollSocket::WakeFromClock : nullptr, this, pstFrom);
    // select overwrites its sets, so each round starts again from the member copies.
    for (;;)
    {
        *pstRead = m_stReadSet;
        *pstWrite = m_stWriteSet;
        *pstException = m_stExceptionSet;
        int nHighest = m_nHighestFd;
        if (bPipe)
        {
            FD_SET(m_anClockPipe[0], pstRead);
            if (m_anClockPipe[0] > nHighest)
            {
                nHighest = m_anClockPipe[0];
            }
        }
        timeval stSlice;
        timeval* pstSlice = nullptr;
        const uint64_t uRemainingMs = deadline.RemainingMs();
        // A null pstSlice makes select block until a handle is ready. That suits an unlimited
        // wait, and simulated time, where real milliseconds mean nothing and the pipe ends the
        // wait.
        if (!deadline.IsSimulated() && uRemainingMs != UINT64_MAX)
        {
            // Slices of at most 0xFFFFFFFF ms; the deadline itself decides when the wait is over.
            const uint64_t uSliceMs = uRemainingMs > 0xFFFFFFFFu ? 0xFFFFFFFFu : uRemainingMs;
            // Splits milliseconds into seconds and microseconds: 1500 ms becomes 1 s and 500000
            // us.
            stSlice.tv_sec = static_cast<time_t>(uSliceMs / 1000);
            stSlice.tv_usec = static_cast<suseconds_t>((uSliceMs % 1000) * 1000);
            pstSlice = &stSlice;
        }
        int nReady = select(nHighest + 1, pstRead, pstWrite, pstException, pstSlice);
        if (nReady == -1)
        {
            if (errno == EINTR)
            {
                continue;
            }
            return -1;
        }
        // The pipe is internal, so it is taken out of both the set and the count. If it alone was
        // ready, nReady goes from 1 to 0 and the deadline decides whether to wait again.
        if (bPipe && FD_ISSET(m_anClockPipe[0], pstRead))
        {
            FD_CLR(m_anClockPipe[0], pstRead);
            DrainClockPipe();
            --nReady;
        }
        if (nReady > 0)
        {
            return nReady;
        }
        if (deadline.Expired())
        {
            *pbExpired = true;
            return 0;
        }
    }
}

// Works in two steps: results are first stored in the entries, then callbacks run. Because the
// detected bits travel with their entry, they stay correct when a callback erases another one and
// the rest shift.
void CPollSocket::Dispatch(const fd_set& rstRead, const fd_set& rstWrite, const fd_set& rstException)
{
    const unsigned uCount = m_vecPolledSockets.GetSize();
    for (unsigned i = 0; i < uCount; ++i)
    {
        SPolledSocket* pstEntry = m_vecPolledSockets.GetAt(i);
        uint32_t uDetected = 0;
        if (FD_ISSET(pstEntry->nSocket, &rstException))
        {
            uDetected |= eEVENT_EXCEPTION;
        }
        if (FD_ISSET(pstEntry->nSocket, &rstRead))
        {
            uDetected |= eEVENT_READ;
        }
        if (FD_ISSET(pstEntry->nSocket, &rstWrite))
        {
            uDetected |= eEVENT_WRITE;
        }
        pstEntry->uDetectedEvents = uDetected;
    }

    m_bListChanged = false;
    unsigned i = 0;
    while (i < m_vecPolledSockets.GetSize())
    {
        SPolledSocket* pstEntry = m_vecPolledSockets.GetAt(i);
        // Reports only what is both detected and still enabled: detected 6 with enabled 2 gives 2,
        // a read.
        const uint32_t uEvents = pstEntry->uDetectedEvents & pstEntry->uEnabledEvents;
        ++i;
        if (uEvents == 0)
        {
            continue;
        }
        // Cleared before the callback, so that a restart from index 0 does not report the same
        // readiness twice.
        pstEntry->uDetectedEvents = 0;
        // The callback may change the list: work on copies.
        const int nSocket = pstEntry->nSocket;
        IPolledSocketMgr* pManager = pstEntry->pManager;
        void* pOpaque = pstEntry->pOpaque;
        pManager->EvPolledSocketMgrEventDetected(nSocket, uEvents, pOpaque);
        if (m_bListChanged)
        {
            // Entries moved: start over; the ones already served have nothing detected left.
            m_bListChanged = false;
            i = 0;
        }
    }
}

QvResult CPollSocket::RunPass(uint64_t uTimeoutMs, const platform::SClockReading* pstFrom)
{
    fd_set stRead;
    fd_set stWrite;
    fd_set stException;
    bool bExpired = false;
    const int nReady = Select(&stRead, &stWrite, &stException, uTimeoutMs, pstFrom, &bExpired);
    if (nReady == -1)
    {
        // errno is saved first, because the trace call could change it.
        const int nOsError = errno;
        QvTrace2(0, &g_stFrameworkNetworkCPollSocketPoll, "CPollSocket(%p)::Poll-select failed (%i).",
                 static_cast<void*>(this), nOsError);
        return resFE_FAIL;
    }
    if (nReady == 0)
    {
        return resS_TIMEOUT;
    }
    Dispatch(stRead, stWrite, stException);
    return resS_EVENTS_DISPATCHED;
}

QvResult CPollSocket::Poll(uint64_t uTimeoutMs, const platform::SClockReading* pstFrom)
{
    // No handle has events enabled, so select has nothing to watch; the time-out is spent on a
    // semaphore wait and reported as resS_TIMEOUT.
    if (m_nHighestFd == -1)
    {
        CTimer::ms_semWait.Wait(uTimeoutMs, pstFrom);
        return resS_TIMEOUT;
    }
    const QvResult res = RunPass(uTimeoutMs, pstFrom);
    if (res != resS_EVENTS_DISPATCHED || uTimeoutMs != 0)
    {
        return res;
    }
    // A zero time-out looks once more, so that readiness caused by the callbacks is served too.
    const QvResult resSecond = RunPass(0, nullptr);
    return resSecond == resS_EVENTS_DISPATCHED ? resS_EVENTS_DISPATCHED : resSecond;
}
