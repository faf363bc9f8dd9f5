// The host's scheduling calls that a starting thread makes, replaceable so that tests can give
// another priority range or refuse the policy.
#pragma once

#include <pthread.h>
#include <sched.h>

struct SDavuSchedulerOps
{
    int (*pfnPriorityMin)(int nPolicy);
    int (*pfnPriorityMax)(int nPolicy);
    int (*pfnSetSchedParam)(pthread_t thread, int nPolicy, const struct sched_param* pParam);
};

// Null restores the host's calls. Threads that start afterwards use the new ones.
void DAVUThreadSetSchedulerOps(const SDavuSchedulerOps* pOps);
