/*
 * Starts POSIX threads with an asked policy and priority, falling back to the creator's scheduling
 * when the host refuses. StartPlatformThread rounds the stack size, maps the policy with
 * ToHostPolicy, notes in rInfo which scheduling steps failed and names the thread.
 * AudioThreadPriority works out a priority from the process limit and the policy's range.
 */
#include "base/thread/PlatformThread.h"

#include <errno.h>
#include <sched.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

namespace platform
{

int ToHostPolicy(EThreadPolicy ePolicy)
{
    switch (ePolicy)
    {
    case eTHREAD_POLICY_ROUND_ROBIN: return SCHED_RR;
    case eTHREAD_POLICY_FIFO: return SCHED_FIFO;
    case eTHREAD_POLICY_OTHER:
    default: return SCHED_OTHER;
    }
}

namespace
{
size_t EffectiveStackSize(size_t stackSize)
{
    if (stackSize < kMIN_STACK_SIZE)
    {
        stackSize = kMIN_STACK_SIZE;
    }
    long nPage = sysconf(_SC_PAGESIZE);
    size_t page = nPage > 0 ? static_cast<size_t>(nPage) : 4096u;
    // Rounds up to whole pages: with 4096-byte pages, 262145 becomes 266240, while 262144 stays as
    // it is.
    return (stackSize + page - 1) / page * page;
}
}  // namespace

int AudioThreadPriority(int nMin, int nMax)
{
    int nPriority = kAUDIO_THREAD_PRIORITY;
    struct rlimit stLimit;
    // With a limit of 5 the priority becomes 5 before clamping. A limit of 0 or a failed query
    // leaves it at 10.
    if (getrlimit(RLIMIT_RTPRIO, &stLimit) == 0 && stLimit.rlim_cur != RLIM_INFINITY && stLimit.rlim_cur > 0 &&
        stLimit.rlim_cur < rlim_t(nPriority))
    {
        nPriority = int(stLimit.rlim_cur);
    }
    // std::clamp needs a lower bound not above the upper one, so the upper bound is raised to nMin
    // if necessary.
    return std::clamp(nPriority, nMin, std::max(nMin, nMax));
}

int AudioThreadPriority()
{
    return AudioThreadPriority(sched_get_priority_min(SCHED_RR), sched_get_priority_max(SCHED_RR));
}

namespace
{
void NameThread(pthread_t thread, const char* pszName)
{
    char szName[16] = {};
    // Copies at most 15 bytes, so the zeroed last byte ends the name; pthread_setname_np refuses
    // longer names.
    memcpy(szName, pszName, strnlen(pszName, sizeof(szName) - 1));
    pthread_setname_np(thread, szName);
}
}  // namespace

void NameThisThread(const char* pszName)
{
    NameThread(pthread_self(), pszName);
}

int StartPlatformThread(pthread_t& rHandle, void* (*pfnRoutine)(void*), void* pArg, EThreadPolicy ePolicy,
                        int nPriority, size_t stackSize, SThreadStartInfo& rInfo, const char* pszName)
{
    rInfo = SThreadStartInfo();
    pthread_attr_t attr;
    int nRes = pthread_attr_init(&attr);
    if (nRes != 0)
    {
        return nRes;
    }
    pthread_attr_setstacksize(&attr, EffectiveStackSize(stackSize));

    // Without PTHREAD_EXPLICIT_SCHED the policy and priority put into attr below would be ignored.
    rInfo.bInheritAttrFailed = pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED) != 0;
    int nHostPolicy = ToHostPolicy(ePolicy);
    rInfo.bPolicyAttrFailed = pthread_attr_setschedpolicy(&attr, nHostPolicy) != 0;
    struct sched_param param = {};
    // SCHED_OTHER accepts only priority 0 on Linux, so nPriority is dropped for it.
    param.sched_priority = nHostPolicy == SCHED_OTHER ? 0 : nPriority;
    rInfo.bParamAttrFailed = pthread_attr_setschedparam(&attr, &param) != 0;

    nRes = pthread_create(&rHandle, &attr, pfnRoutine, pArg);
    if (nRes == EPERM || nRes == EINVAL || nRes == ENOTSUP)
    {
        // No privilege for (or no support of) the asked scheduling: run as the creator does.
        pthread_attr_setinheritsched(&attr, PTHREAD_INHERIT_SCHED);
        nRes = pthread_create(&rHandle, &attr, pfnRoutine, pArg);
        rInfo.bSchedulingRefused = nRes == 0;
    }
    pthread_attr_destroy(&attr);
    if (nRes == 0 && pszName != nullptr && pszName[0] != '\0')
    {
        // Named from here: a thread not yet scheduled would otherwise run nameless for a while.
        NameThread(rHandle, pszName);
    }
    return nRes;
}

}  // namespace platform
