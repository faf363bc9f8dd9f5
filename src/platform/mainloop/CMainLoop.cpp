/*
 * Runs callbacks of registered sources on the thread that runs the loop, while other threads may
 * signal them. Signalling sets a flag under the mutex and wakes the loop, which clears the flag
 * and calls the source's function without the lock. Run repeats this until Stop; RunOnce does a
 * single wait and drain.
 */
#include "platform/mainloop/CMainLoop.h"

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
    // A source can be in the list only once, and a full table is refused rather than grown.
    if (rSource.m_bAdded || m_uSourceCount == uMAX_SOURCES)
    {
        return false;
    }
    rSource.m_bAdded = true;
    rSource.m_bSignalled = false;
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
            // The last source fills the gap, so the order of sources can change on removal.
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
        // Signals are not counted: several before the source runs lead to one call.
        rSource.m_bSignalled = true;
    }
    m_cvWake.notify_all();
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
            if (pSource->m_bSignalled)
            {
                // Cleared before the call, so a signal raised during it is kept and leads to
                // another run.
                pSource->m_bSignalled = false;
                // Unlocked: the perform function may signal, add or remove sources.
                rLock.unlock();
                pSource->m_pfnPerform(pSource->m_pContext);
                rLock.lock();
                ++uRun;
                bFound = true;
                // The table may have changed while unlocked, so the search restarts at the first
                // source. If A and B are signalled and A signals itself once more while running,
                // the order is A, A, B and the result 3.
                break;
            }
        }
    }
    return uRun;
}

unsigned CMainLoop::RunOnce(unsigned uWaitMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    auto anySignalled = [this] {
        for (unsigned i = 0; i < m_uSourceCount; ++i)
        {
            if (m_apSources[i]->m_bSignalled)
            {
                return true;
            }
        }
        return m_bStop;
    };
    // A wait of 0 only polls. A pending stop also ends the wait, and stays set because only Run
    // clears it.
    m_cvWake.wait_for(lock, std::chrono::milliseconds(uWaitMs), anySignalled);
    return RunSignalled(lock);
}

void CMainLoop::Run()
{
    // Must come before the lock below, since it takes the same mutex itself.
    AttachCurrentThread();
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_bStop)
    {
        if (RunSignalled(lock) == 0 && !m_bStop)
        {
            // When RunSignalled returns 0 it never released the lock, so no signal can slip in
            // between its search and this wait. Spurious wake-ups merely cause another search.
            m_cvWake.wait(lock);
        }
    }
    // A Stop that came before Run still ends this Run only.
    m_bStop = false;
}

void CMainLoop::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStop = true;
    }
    m_cvWake.notify_all();
}

}  // namespace platform
