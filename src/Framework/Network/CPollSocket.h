// Waits for readiness of a set of socket handles with select and reports each ready handle to
// the manager registered with it. No thread or lock of its own: its owner (a servicing thread)
// calls it on its thread or under its own lock, and callbacks may change the registrations.
#pragma once

#include <stdint.h>
#include <sys/select.h>

#include "Framework/Basic/Result.h"
#include "Framework/Cap/CVector.h"
#include "Framework/Network/IPolledSocketMgr.h"

namespace platform
{
struct SClockReading;
}

class CPollSocket
{
public:
    enum EEvents
    {
        eEVENT_EXCEPTION = 1,
        eEVENT_READ = 2,
        eEVENT_WRITE = 4,
        eEVENT_ALL = 7
    };

    // Poll results besides failures.
    static constexpr QvResult resS_EVENTS_DISPATCHED = 1;
    static constexpr QvResult resS_TIMEOUT = 2;

    struct SPolledSocket
    {
        int nSocket;
        IPolledSocketMgr* pManager;
        void* pOpaque;
        uint32_t uDetectedEvents;
        uint32_t uEnabledEvents;
    };

    CPollSocket();
    virtual ~CPollSocket();

    CPollSocket(const CPollSocket&) = delete;
    CPollSocket& operator=(const CPollSocket&) = delete;

    // Handles must lie below FD_SETSIZE; others are refused with resFE_INVALID_ARGUMENT.
    QvResult RegisterSocket(int nSocket, IPolledSocketMgr* pManager, void* pOpaque);
    QvResult EnableEventsDetection(int nSocket, unsigned uEvents);
    QvResult DisableEventsDetection(int nSocket, unsigned uEvents);
    QvResult UnregisterSocket(int nSocket, void** ppOpaque);

    // Waits at most uTimeoutMs (UINT64_MAX: without limit) on the framework clock and dispatches;
    // pstFrom counts the time from that clock reading rather than from now.
    // Returns resS_EVENTS_DISPATCHED, resS_TIMEOUT or resFE_FAIL when select failed.
    QvResult Poll(uint64_t uTimeoutMs, const platform::SClockReading* pstFrom = nullptr);

    unsigned GetRegisteredSocketCount() const { return m_vecPolledSockets.GetSize(); }

private:
    int Find(int nSocket) const;
    int FindHighestFd() const;
    // One wait and dispatch; resS_TIMEOUT when nothing became ready in time.
    QvResult RunPass(uint64_t uTimeoutMs, const platform::SClockReading* pstFrom);
    // select over copies of the sets; the count of ready handles, or -1 (errno set).
    int Select(fd_set* pstRead, fd_set* pstWrite, fd_set* pstException, uint64_t uTimeoutMs,
               const platform::SClockReading* pstFrom, bool* pbExpired);
    void Dispatch(const fd_set& rstRead, const fd_set& rstWrite, const fd_set& rstException);
    static void WakeFromClock(void* pOpaque);
    bool EnsureClockPipe();
    void DrainClockPipe();

    CVector<SPolledSocket> m_vecPolledSockets;
    fd_set m_stExceptionSet;
    fd_set m_stReadSet;
    fd_set m_stWriteSet;
    int32_t m_nHighestFd;
    bool m_bListChanged;
    // Written by the test clock to end a select that waits on simulated time.
    int m_anClockPipe[2];
};
