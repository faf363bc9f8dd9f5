#ifndef PLATFORM_THREAD_PLATFORMTHREAD_H
#define PLATFORM_THREAD_PLATFORMTHREAD_H

// Creation of a POSIX thread with an explicit scheduling policy and priority.
//
// The framework asks for round-robin priorities that an ordinary Linux process may not
// use. The explicit scheduling is tried first; when the system refuses it, the thread is
// started with the scheduling it inherits, so a thread that runs is never lost for want of
// a privilege. Stacks are never smaller than kMIN_STACK_SIZE.

#include <pthread.h>
#include <stddef.h>

namespace platform
{

// Scheduling policies, numbered as the framework's scheduling table gives them.
enum EThreadPolicy
{
    eTHREAD_POLICY_OTHER = 1,
    eTHREAD_POLICY_ROUND_ROBIN = 2,
    eTHREAD_POLICY_FIFO = 4,
};

constexpr size_t kMIN_STACK_SIZE = 256 * 1024;

// Real-time priorities run from 1 to 99 on Linux. The sound server that feeds the card (PipeWire
// asks for 88, or 20 through RTKit; JACK for 70 to 95) and the kernel's interrupt threads (50)
// run above every thread of ours: one of ours that outranked them could hold back the very audio
// it waits for. The device's audio thread takes this one, the highest of ours; the voice engine's
// threads run below it, their busiest (capture and send, packet receipt) just below.
constexpr int kAUDIO_THREAD_PRIORITY = 10;

// kAUDIO_THREAD_PRIORITY within what the process may take (its RLIMIT_RTPRIO, where that sets a
// limit) and within a policy's range [nMin, nMax].
int AudioThreadPriority(int nMin, int nMax);
// The same within the host's range for the round-robin policy.
int AudioThreadPriority();

// Names the calling thread as the system shows it (ps, /proc/<pid>/task/*/comm), cut to the 15
// characters the system keeps.
void NameThisThread(const char* pszName);

struct SThreadStartInfo
{
    // An attribute could not even be put into the thread attributes.
    bool bInheritAttrFailed = false;
    bool bPolicyAttrFailed = false;
    bool bParamAttrFailed = false;
    // The system refused the explicit scheduling; the thread runs with the inherited one.
    bool bSchedulingRefused = false;
};

// Starts a joinable thread running pfnRoutine(pArg), named pszName (as NameThisThread) before
// this returns, whenever the new thread first runs; pszName must outlive the call even if the
// thread ends at once. Returns 0, or the error number of the failed creation (then no thread
// exists).
int StartPlatformThread(pthread_t& rHandle, void* (*pfnRoutine)(void*), void* pArg, EThreadPolicy ePolicy,
                        int nPriority, size_t stackSize, SThreadStartInfo& rInfo, const char* pszName = nullptr);

// The host's policy value for one of ours.
int ToHostPolicy(EThreadPolicy ePolicy);

}  // namespace platform

#endif
