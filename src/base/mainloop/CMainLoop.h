// The program's main run loop: the one thread that runs the user-facing work (the drain of
// engine events, every audio-session operation). Other threads hand it work through sources:
// a source is signalled from any thread and its perform function then runs once on the main
// thread, however often it was signalled meanwhile. A source never runs inside its own perform
// function: signalled meanwhile, it runs once that has returned.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform
{

class CMainLoopSource
{
public:
    typedef void (*PFNPerform)(void* pContext);

    CMainLoopSource(PFNPerform pfnPerform, void* pContext) : m_pfnPerform(pfnPerform), m_pContext(pContext) {}

private:
    friend class CMainLoop;
    PFNPerform m_pfnPerform;
    void* m_pContext;
    bool m_bSignalled = false;
    bool m_bAdded = false;
    bool m_bRunning = false;
};

class CMainLoop
{
public:
    static CMainLoop& Main();

    // The calling thread becomes the main thread (the one that runs Run).
    void AttachCurrentThread();
    bool IsMainThread() const;
    bool HasMainThread() const;

    // At most uMAX_SOURCES; false when full or already added.
    bool AddSource(CMainLoopSource& rSource);
    void RemoveSource(CMainLoopSource& rSource);
    // Marks the source to run and wakes the loop.
    void SignalSource(CMainLoopSource& rSource);

    // Runs signalled sources until Stop (also one asked before). The caller becomes the main thread.
    void Run();
    // Runs the sources signalled now, waiting up to uWaitMs for one; the number run.
    unsigned RunOnce(unsigned uWaitMs);
    void Stop();

    // A loop of another toolkit that serves the sources: the file descriptor becomes readable
    // whenever a source is signalled (or Wake/Stop is asked); that loop then calls RunPending on
    // the main thread. Created on first call; -1 when the system refuses one.
    int WakeFd();
    // Empties the wake descriptor and runs the sources signalled now; the number run.
    unsigned RunPending();

    // Returns once pfnDone(pContext) holds, asking it again at every Wake. On the main thread the
    // sources signalled meanwhile run, so that a thread the main thread waits for may itself wait
    // for the main loop; on any other thread it only waits. pfnDone runs under the loop's lock.
    typedef bool (*PFNDone)(void* pContext);
    void WaitServing(PFNDone pfnDone, void* pContext);
    // What a WaitServing waits for may have come: it looks again.
    void Wake();

private:
    CMainLoop() = default;
    unsigned RunSignalled(std::unique_lock<std::mutex>& rLock);
    bool HasRunnable() const;
    void Poke();

    static constexpr unsigned uMAX_SOURCES = 8;

    // A plain mutex: the condition variable needs one, and no source runs while it is held.
    mutable std::mutex m_mutex;
    std::condition_variable m_cvWake;
    CMainLoopSource* m_apSources[uMAX_SOURCES] = {};
    unsigned m_uSourceCount = 0;
    std::thread::id m_idMain;
    bool m_bHasMain = false;
    bool m_bStop = false;
    std::atomic<int> m_nWakeFd{-1};
};

}  // namespace platform
