/*
 * Sources are run here one at a time on whichever thread serves the loop, from a small array
 * guarded by m_mutex. A signal sets a flag under that mutex, then wakes waiters twice over:
 * through the condition variable, and through an eventfd once WakeFd has made one. Run, RunOnce,
 * RunPending and WaitServing all reach the perform functions through RunSignalled, which gives up
 * the mutex around each call. A source must be added before it is signalled, or the signal is
 * dropped.
 */
#include "base/mainloop/CMainLoop.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>

namespace platform
{

CMainLoop& CMainLoop::Main()
{
    static CMainLoop s_loop;
    return s_loop;
}

void CMainLoop::AttachCurrentThread()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_idMain = std::this_thread::get_id();
    m_bHasMain = true;
}

bool CMainLoop::IsMainThread() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bHasMain && m_idMain == std::this_thread::get_id();
}

bool CMainLoop::HasMainThread() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bHasMain;
}

bool CMainLoop::AddSource(CMainLoopSource& rSource)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (rSource.m_bAdded || m_uSourceCount == uMAX_SOURCES)
    {
        return false;
    }
    rSource.m_bAdded = true;
    rSource.m_bSignalled = false;
    rSource.m_bRunning = false;
    m_apSources[m_uSourceCount++] = &rSource;
    return true;
}

void CMainLoop::RemoveSource(CMainLoopSource& rSource)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (unsigned i = 0; i < m_uSourceCount; ++i)
    {
        if (m_apSources[i] == &rSource)
        {
            // The last entry fills the gap, so order is not kept: removing index 0 of three moves
            // index 2 there and leaves two.
            m_apSources[i] = m_apSources[--m_uSourceCount];
            m_apSources[m_uSourceCount] = nullptr;
            rSource.m_bAdded = false;
            rSource.m_bSignalled = false;
            return;
        }
    }
}

void CMainLoop::SignalSource(CMainLoopSource& rSource)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!rSource.m_bAdded)
        {
            return;
        }
        rSource.m_bSignalled = true;
    }
    m_cvWake.notify_all();
    Poke();
}

unsigned CMainLoop::RunSignalled(std::unique_lock<std::mutex>& rLock)
{
    unsigned uRun = 0;
    bool bFound = true;
    while (bFound)
    {
        bFound = false;
        for (unsigned i = 0; i < m_uSourceCount; ++i)
        {
            CMainLoopSource* pSource = m_apSources[i];
            if (pSource->m_bSignalled && !pSource->m_bRunning)
            {
                // Cleared before the call, so a signal arriving during it leads to another run.
                // m_bRunning keeps a nested WaitServing from entering the same source again.
                pSource->m_bSignalled = false;
                pSource->m_bRunning = true;
                // Unlocked: the perform function may signal, add or remove sources.
                rLock.unlock();
                pSource->m_pfnPerform(pSource->m_pContext);
                rLock.lock();
                // A source removed by its perform function may be gone already.
                for (unsigned j = 0; j < m_uSourceCount; ++j)
                {
                    if (m_apSources[j] == pSource)
                    {
                        pSource->m_bRunning = false;
                    }
                }
                ++uRun;
                bFound = true;
                // The array may have changed while unlocked, so the scan starts over from index 0.
                break;
            }
        }
    }
    return uRun;
}

// The caller holds m_mutex. The test must match the one in RunSignalled: counting a running source
// here would make a nested WaitServing spin without running anything.
bool CMainLoop::HasRunnable() const
{
    for (unsigned i = 0; i < m_uSourceCount; ++i)
    {
        if (m_apSources[i]->m_bSignalled && !m_apSources[i]->m_bRunning)
        {
            return true;
        }
    }
    return false;
}

unsigned CMainLoop::RunOnce(unsigned uWaitMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cvWake.wait_for(lock, std::chrono::milliseconds(uWaitMs), [this] { return HasRunnable() || m_bStop; });
    return RunSignalled(lock);
}

void CMainLoop::Run()
{
    // Comes before the lock because it takes the same non-recursive mutex.
    AttachCurrentThread();
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_bStop)
    {
        // A result of 0 means the mutex was never released during the scan, so no signal can slip
        // in before the wait.
        if (RunSignalled(lock) == 0 && !m_bStop)
        {
            m_cvWake.wait(lock);
        }
    }
    // A Stop that came before Run still ends this Run only.
    m_bStop = false;
}

void CMainLoop::WaitServing(PFNDone pfnDone, void* pContext)
{
    const bool bServe = IsMainThread();
    std::unique_lock<std::mutex> lock(m_mutex);
    // Asked once per look: the condition may take what it finds (a semaphore's unit).
    bool bDone = pfnDone(pContext);
    while (!bDone)
    {
        if (bServe && RunSignalled(lock) != 0)
        {
            // The mutex was released while sources ran, so a Wake may have passed unheard; the
            // condition is asked again before sleeping.
            bDone = pfnDone(pContext);
            continue;
        }
        m_cvWake.wait(lock, [&] { return (bDone = pfnDone(pContext)) || (bServe && HasRunnable()); });
    }
}

void CMainLoop::Wake()
{
    {
        // Taken so that a waiter between its look and its wait cannot miss the notification.
        std::lock_guard<std::mutex> lock(m_mutex);
    }
    m_cvWake.notify_all();
    Poke();
}

void CMainLoop::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStop = true;
    }
    m_cvWake.notify_all();
    Poke();
}

int CMainLoop::WakeFd()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_nWakeFd.load() < 0)
    {
        // On failure the value stays negative, and the next call tries again. The release store
        // pairs with the acquire load in Poke, which takes no lock.
        m_nWakeFd.store(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC), std::memory_order_release);
    }
    return m_nWakeFd.load();
}

void CMainLoop::Poke()
{
    const int nFd = m_nWakeFd.load(std::memory_order_acquire);
    if (nFd >= 0)
    {
        // A full counter already wakes the reader: nothing is lost when this write fails.
        const uint64_t uOne = 1;
        ssize_t nWritten = write(nFd, &uOne, sizeof(uOne));
        (void)nWritten;
    }
}

unsigned CMainLoop::RunPending()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_nWakeFd.load() >= 0)
    {
        uint64_t uCount = 0;
        // One read resets the counter, however many signals were added. It comes before the
        // sources run, so a signal made meanwhile leaves the descriptor readable again.
        ssize_t nRead = read(m_nWakeFd.load(), &uCount, sizeof(uCount));
        (void)nRead;
    }
    return RunSignalled(lock);
}

}  // namespace platform
