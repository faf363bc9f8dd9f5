/*
 * Polls the engine's sockets with select on worker threads and shares one manager between its
 * users by counting references. Calls from outside do not change a worker's table: they post an
 * addition or a removal under the worker's lock and write its eventfd, and the worker applies what
 * was posted at the start of its next pass. It then sleeps in select and lets each readable socket
 * read one datagram. Locks are taken in the order socket, manager, worker, so code holding one of
 * the last two must not lock a socket.
 */
#include "voice_engine/platform/DAVUSocketManager.h"

#include <string.h>
#include <sys/eventfd.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <vector>

#include "voice_engine/platform/DAVULinuxSocket.h"
#include "voice_engine/platform/DAVULinuxSocketManager.h"
#include "voice_engine/platform/DAVUThread.h"
#include "voice_engine/platform/DAVUTrace.h"
#include "voice_engine/platform/DAVUCriticalSection.h"

namespace
{
// The pause after a failed select; otherwise a pass waits for a socket or the wake-up alone.
constexpr long kPASS_TIMEOUT_US = 10000;

// Never freed: the manager may be counted until the process ends.
DAVUCriticalSection& ManagerLock()
{
    static DAVUCriticalSection* const s_pLock = DAVUCriticalSection::CreateCriticalSection();
    return *s_pLock;
}
// Guarded by ManagerLock, like the count. It stays null while references exist if the allocation
// failed, and later callers then get null too until the count has returned to 0.
DAVUSocketManager* s_pManager = nullptr;
int s_nReferences = 0;

// Both directions of the count, under one lock, so no caller sees a manager half started or half
// stopped. If the first caller asks for 2 workers and the second for 8, the second finds ruWorkers
// set to 2; the first release returns the manager, the second stops it and returns null.
DAVUSocketManager* CountManager(bool bAddRef, long lId, unsigned char& ruWorkers)
{
    DAVUCriticalSectionScoped lock(ManagerLock());
    if (bAddRef)
    {
        if (++s_nReferences == 1)
        {
            s_pManager = new (std::nothrow) DAVULinuxSocketManager(lId, ruWorkers);
            if (s_pManager != nullptr)
            {
                s_pManager->Start();
            }
        }
        else if (s_pManager != nullptr)
        {
            ruWorkers = s_pManager->WorkThreads();
        }
        return s_pManager;
    }
    // A release without a matching reference changes nothing, so the count cannot go negative.
    if (s_nReferences <= 0)
    {
        return nullptr;
    }
    if (--s_nReferences > 0)
    {
        ruWorkers = s_pManager != nullptr ? s_pManager->WorkThreads() : 0;
        return s_pManager;
    }
    DAVUSocketManager* pManager = s_pManager;
    // Cleared before the stop, so the next first reference builds a new manager even if this one
    // does not end.
    s_pManager = nullptr;
    // One that does not stop is left running rather than deleted under its workers.
    if (pManager != nullptr && pManager->Stop())
    {
        delete pManager;
    }
    return nullptr;
}
}  // namespace

// One worker thread: its table of sockets by descriptor, and the changes posted for it.
class DAVULinuxSocketManagerImpl
{
public:
    // The thread object gets this pointer before the other members exist, which works because it
    // does not run until Start.
    DAVULinuxSocketManagerImpl()
        : _thread(DAVUThread::CreateThread(&DAVULinuxSocketManagerImpl::Run, this, kRealtimePriority,
                                           "DAVULinuxSocketManagerImplThread", "ve-net-receive")),
          _lock(DAVUCriticalSection::CreateCriticalSection()),
          _wake(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
    {
        DAVUTrace::Add(DAVU::kTraceMemory, DAVU::kTraceTransport, -1, "\tDAVULinuxSocketManager created");
    }

    ~DAVULinuxSocketManagerImpl()
    {
        // A worker deleted while running would poll a freed table.
        if (!Stop())
        {
            _thread.release();
        }
        _thread.reset();
        // With the thread ended, this answers the removals it did not get to, so a CloseBlocking
        // still waiting for one can return. Pending additions move into the table and are deleted
        // below.
        ApplyChanges();
        {
            DAVUCriticalSectionScoped lock(*_lock);
            // Sockets nobody closed end with their worker, so their owners must not use them after
            // the last release.
            for (auto& rEntry : _table)
            {
                delete rEntry.second;
            }
            _table.clear();
        }
        if (_wake >= 0)
        {
            close(_wake);
        }
        _lock.reset();
        DAVUTrace::Add(DAVU::kTraceMemory, DAVU::kTraceTransport, -1, "\tDAVULinuxSocketManager deleted");
    }

    bool Start()
    {
        if (_thread == nullptr)
        {
            return false;
        }
        DAVUTrace::Add(DAVU::kTraceStateInfo, DAVU::kTraceTransport, -1, "\tStart DAVULinuxSocketManager");
        unsigned int uThreadId = 0;
        return _thread->Start(uThreadId);
    }

    // May be called again after it succeeded, as the destructor does once the manager has stopped
    // the worker: a thread already joined reports true at once. Otherwise it waits up to ten
    // seconds for the loop to end.
    bool Stop()
    {
        if (_thread == nullptr)
        {
            return true;
        }
        DAVUTrace::Add(DAVU::kTraceStateInfo, DAVU::kTraceTransport, -1, "\tStop DAVULinuxSocketManager");
        // Comes before the wake-up. The other way round, the worker could wake, still find itself
        // alive and go back into a select that has no timeout.
        _thread->SetNotAlive();
        Wake();
        return _thread->Stop();
    }

    bool AddSocket(DAVUSocket* pSocket)
    {
        const int nFd = pSocket->GetFd();
        // FD_SET with a number outside 0 to FD_SETSIZE - 1 would write beyond the set.
        if (nFd < 0 || nFd >= FD_SETSIZE)
        {
            return false;
        }
        {
            DAVUCriticalSectionScoped lock(*_lock);
            _additions.push_back(static_cast<DAVULinuxSocket*>(pSocket));
        }
        Wake();
        return true;
    }

    bool RemoveSocket(DAVUSocket* pSocket)
    {
        // The number can stand for the socket because the descriptor is closed only after the
        // worker has taken the socket out; until then the system cannot give it to another one.
        const int nFd = pSocket->GetFd();
        {
            DAVUCriticalSectionScoped lock(*_lock);
            const bool bWaiting = std::any_of(_additions.begin(), _additions.end(),
                                              [nFd](DAVULinuxSocket* p) { return p->GetFd() == nFd; });
            // Reading _table from another thread is sound because the worker changes it only under
            // _lock. A socket still waiting in _additions counts as known.
            if (!bWaiting && _table.find(nFd) == _table.end())
            {
                return false;
            }
            // The same descriptor may be posted twice before a pass; the second entry then finds
            // no socket and is skipped.
            _removals.push_back(nFd);
        }
        Wake();
        return true;
    }

private:
    // Called in a loop by the thread. It returns true after every pass, so the loop ends through
    // SetNotAlive, not through this result.
    static bool Run(void* pObj)
    {
        static_cast<DAVULinuxSocketManagerImpl*>(pObj)->Pass();
        return true;
    }

    void Wake()
    {
        // An eventfd adds up what is written: three posts before a pass leave 3, and a single read
        // takes it back to 0.
        const uint64_t uOne = 1;
        if (_wake >= 0 && write(_wake, &uOne, sizeof(uOne)) < 0)
        {
            // Already pending: the worker wakes all the same.
        }
    }

    // Removals before additions, so a socket added and removed between two passes is deleted
    // without ever being polled. The removed sockets are finished outside the lock: a closer
    // holds its socket's lock while it posts a removal.
    void ApplyChanges()
    {
        {
            DAVUCriticalSectionScoped lock(*_lock);
            for (const int nFd : _removals)
            {
                DAVULinuxSocket* pSocket = nullptr;
                auto itAdded = std::find_if(_additions.begin(), _additions.end(),
                                            [nFd](DAVULinuxSocket* p) { return p->GetFd() == nFd; });
                if (itAdded != _additions.end())
                {
                    pSocket = *itAdded;
                    _additions.erase(itAdded);
                }
                auto itTable = _table.find(nFd);
                if (itTable != _table.end())
                {
                    pSocket = itTable->second;
                    _table.erase(itTable);
                }
                if (pSocket != nullptr)
                {
                    _removed.push_back(pSocket);
                }
            }
            _removals.clear();
            for (DAVULinuxSocket* pSocket : _additions)
            {
                if (pSocket != nullptr)
                {
                    _table[pSocket->GetFd()] = pSocket;
                }
            }
            _additions.clear();
        }
        for (DAVULinuxSocket* pSocket : _removed)
        {
            pSocket->ReadyForDeletion();
            delete pSocket;
        }
        _removed.clear();
    }

    // One round of the worker: apply changes, wait, read. A change posted after ApplyChanges
    // leaves the wake-up descriptor readable, so the select below returns at once and the next
    // pass applies it.
    void Pass()
    {
        // select overwrites the set with its result, so it is rebuilt from the table for every
        // pass.
        FD_ZERO(&_readSet);
        ApplyChanges();
        int nHighest = -1;
        if (_wake >= 0)
        {
            FD_SET(_wake, &_readSet);
            nHighest = _wake;
        }
        // Sockets not receiving are polled too: what reaches them is read and dropped, so a
        // start of receiving never delivers stale datagrams.
        for (auto& rEntry : _table)
        {
            FD_SET(rEntry.first, &_readSet);
            nHighest = std::max(nHighest, rEntry.first);
        }
        timeval stTimeout = {0, kPASS_TIMEOUT_US};
        // Every change and the stop write the wake-up descriptor: nothing needs a timeout, and an
        // idle engine does not wake.
        int nReady = select(nHighest + 1, &_readSet, nullptr, nullptr, _wake >= 0 ? nullptr : &stTimeout);
        // After a failure the set means nothing, so no socket is read; the pause keeps a lasting
        // error from spinning the thread.
        if (nReady < 0)
        {
            timeval stPause = {0, kPASS_TIMEOUT_US};
            select(0, nullptr, nullptr, nullptr, &stPause);
            return;
        }
        if (_wake >= 0 && FD_ISSET(_wake, &_readSet))
        {
            uint64_t uCount = 0;
            // Left unread, the counter would keep select returning at once. What was posted before
            // this read is already in the lists and is applied by the next pass.
            if (read(_wake, &uCount, sizeof(uCount)) < 0)
            {
                // Another pass drained it.
            }
            --nReady;
        }
        // nReady ends the walk early: with the wake-up and two sockets ready it is 3, then 2 after
        // the drain, and the loop stops behind the second socket. A callback that adds or
        // abortively closes a socket merely posts a change, so the iterator stays valid.
        for (auto it = _table.begin(); it != _table.end() && nReady > 0; ++it)
        {
            if (FD_ISSET(it->first, &_readSet))
            {
                it->second->HasIncoming();
                --nReady;
            }
        }
    }

    std::unique_ptr<DAVUThread> _thread;
    // Guards _additions, _removals and every change to _table; it is not held during select or
    // while a callback runs.
    std::unique_ptr<DAVUCriticalSection> _lock;
    fd_set _readSet;
    // Used by the worker thread only (and by the destructor once it has stopped).
    std::map<int, DAVULinuxSocket*> _table;
    std::vector<DAVULinuxSocket*> _additions;
    std::vector<int> _removals;
    // Taken out of the table, to be finished and deleted; the worker's own.
    std::vector<DAVULinuxSocket*> _removed;
    // Wakes the select at once when a change is posted or the thread is to stop.
    int _wake;
};

DAVUSocketManager* DAVUSocketManager::CreateDAVUSocketManager(long lId, unsigned char& ruWorkers,
                                                              DAVUSocketTransportObserver*)
{
    return CountManager(true, lId, ruWorkers);
}

DAVUSocketManager* DAVUSocketManager::ReturnDAVUSocketManager()
{
    unsigned char uScratch = 0;
    return CountManager(false, -1, uScratch);
}

// The base class keeps the number asked for, while _workers is capped: 12 gives WorkThreads() 12
// but 8 workers. With 0 the manager exists but refuses every socket.
DAVULinuxSocketManager::DAVULinuxSocketManager(long lId, unsigned char uWorkThreads)
    : DAVUSocketManager(uWorkThreads),
      _id(lId),
      _lock(DAVUCriticalSection::CreateCriticalSection()),
      _workers(std::min<unsigned char>(uWorkThreads, kMAX_WORKERS))
{
    for (unsigned u = 0; u < _workers; ++u)
    {
        _workerTable[u] = std::make_unique<DAVULinuxSocketManagerImpl>();
    }
    DAVUTrace::Add(DAVU::kTraceDebug, DAVU::kTraceTransport, _id,
                   "DAVULinuxSocketManager(%d)::DAVULinuxSocketManager()", _workers);
}

DAVULinuxSocketManager::~DAVULinuxSocketManager()
{
    DAVUTrace::Add(DAVU::kTraceDebug, DAVU::kTraceTransport, _id,
                   "DAVULinuxSocketManager(%d)::DAVULinuxSocketManager()", _workers);
    for (auto& rWorker : _workerTable)
    {
        rWorker.reset();
    }
}

int DAVULinuxSocketManager::ChangeUniqueId(long lId)
{
    _id = lId;
    return 0;
}

bool DAVULinuxSocketManager::Start()
{
    DAVUTrace::Add(DAVU::kTraceDebug, DAVU::kTraceTransport, _id, "DAVULinuxSocketManager(%d)::Start()", _workers);
    DAVUCriticalSectionScoped lock(*_lock);
    for (unsigned u = 0; u < _workers; ++u)
    {
        // The first failure ends the loop; workers started before it keep running until Stop.
        if (!_workerTable[u]->Start())
        {
            DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceTransport, _id,
                           "DAVULinuxSocketManager(%d)::Start() error starting socket managers", _workers);
            return false;
        }
    }
    return true;
}

bool DAVULinuxSocketManager::Stop()
{
    DAVUTrace::Add(DAVU::kTraceDebug, DAVU::kTraceTransport, _id, "DAVULinuxSocketManager(%d)::Stop()", _workers);
    DAVUCriticalSectionScoped lock(*_lock);
    // Stops the workers one after another. If one does not end in time, those after it are not
    // asked, and false tells CountManager not to delete the manager. A worker that never started
    // counts as stopped.
    for (unsigned u = 0; u < _workers; ++u)
    {
        if (!_workerTable[u]->Stop())
        {
            DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceTransport, _id,
                           "DAVULinuxSocketManager(%d)::Stop() there are still active socket managers", _workers);
            return false;
        }
    }
    return true;
}

bool DAVULinuxSocketManager::AddSocket(DAVUSocket* pSocket)
{
    DAVUTrace::Add(DAVU::kTraceDebug, DAVU::kTraceTransport, _id, "DAVULinuxSocketManager(%d)::AddSocket()", _workers);
    DAVUCriticalSectionScoped lock(*_lock);
    // Also protects the division by _workers below.
    if (_workers == 0)
    {
        return false;
    }
    const bool bAdded = _workerTable[_nextWorker]->AddSocket(pSocket);
    if (!bAdded)
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceTransport, _id,
                       "DAVULinuxSocketManager(%d)::AddSocket() failed to add socket to manager", _workers);
    }
    // Three workers are used in the order 0, 1, 2, 0. The turn moves on even when the socket was
    // refused.
    _nextWorker = static_cast<unsigned char>((_nextWorker + 1) % _workers);
    return bAdded;
}

bool DAVULinuxSocketManager::RemoveSocket(DAVUSocket* pSocket)
{
    DAVUTrace::Add(DAVU::kTraceDebug, DAVU::kTraceTransport, _id, "DAVULinuxSocketManager(%d)::RemoveSocket()",
                   _workers);
    DAVUCriticalSectionScoped lock(*_lock);
    // Which worker took a socket is not recorded, so each is asked in turn. Descriptors are unique
    // within the process, so a match cannot belong to another worker's socket.
    for (unsigned u = 0; u < _workers; ++u)
    {
        if (_workerTable[u]->RemoveSocket(pSocket))
        {
            return true;
        }
    }
    DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceTransport, _id,
                   "DAVULinuxSocketManager(%d)::RemoveSocket() failed to remove socket from manager", _workers);
    return false;
}
