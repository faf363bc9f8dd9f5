// The program's main run loop: the one thread that runs the user-facing work (the drain of
// engine events, every audio-session operation). Other threads hand it work through sources:
// a source is signalled from any thread and its perform function then runs once on the main
// thread, however often it was signalled meanwhile.
#pragma once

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

private:
    CMainLoop() = default;
    unsigned RunSignalled(std::unique_lock<std::mutex>& rLock);

    static constexpr unsigned uMAX_SOURCES = 8;

    // A plain mutex: the condition variable needs one, and no source runs while it is held.
    mutable std::mutex m_mutex;
    std::condition_variable m_cvWake;
    CMainLoopSource* m_apSources[uMAX_SOURCES] = {};
    unsigned m_uSourceCount = 0;
    std::thread::id m_idMain;
    bool m_bHasMain = false;
    bool m_bStop = false;
};

}  // namespace platform
