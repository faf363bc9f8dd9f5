// The engine's only way to run code on a thread of its own: once started, the thread calls the
// run function with its object again and again until the function returns false or the thread
// is told to stop. Threads run with the round-robin policy at a priority of 1 to 5 mapped onto
// the platform's range below the device's audio thread, with 1 MiB of stack.
#pragma once

#include "voice_engine/platform/DAVUTypes.h"

class DAVUThread
{
public:
    typedef bool (*ThreadRunFunction)(void*);

    // Neither creates nor starts a platform thread; null when the thread attributes cannot be
    // made. A name of 64 characters or more is cut to 63; the traces give it whole. The platform
    // shows the system name, else the name, cut to 15 characters: a thread's job in words one
    // reads in a process list.
    static DAVUThread* CreateThread(ThreadRunFunction pfnRun, void* pObj,
                                    DAVUThreadPriority ePriority = kNormalPriority, const char* szName = nullptr,
                                    const char* szSystemName = nullptr);

    // Owners call Stop first and delete the object only when it returned true.
    virtual ~DAVUThread() {}

    // The loop ends after the current call of the run function.
    virtual void SetNotAlive() = 0;
    // Blocks until the new thread runs (at most 10 s). False with nothing running when there is
    // no run function or no thread could be made; false with the thread running when the start
    // did not complete in time or the priority is refused as invalid (the owner then stops it).
    // The identifier argument is not written.
    virtual bool Start(unsigned int& ruThreadId) = 0;
    virtual bool SetAffinity(const int*, unsigned int) { return false; }
    // Ends the loop after the current call of the run function and waits up to 10 s for it; it
    // does not wake a run function that sleeps, so owners set their own event first. True once
    // the loop has ended (at once for a thread never started).
    virtual bool Stop() = 0;
    virtual bool Pause() { return false; }
    virtual bool Resume() { return false; }
    // Cancels the platform thread (at its next waiting point); true when there is none.
    virtual bool Shutdown() = 0;

protected:
    DAVUThread() {}
};
