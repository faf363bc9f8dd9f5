#include "Framework/Cap/CPool.h"

#include <mutex>

#include "Framework/Basic/QvTrace.h"

struct SPoolMutex
{
    std::mutex mutex;
};

SPoolMutex* CPoolCreateMutex()
{
    return new (std::nothrow) SPoolMutex;
}

void CPoolDestroyMutex(SPoolMutex* pMutex)
{
    delete pMutex;
}

void CPoolLockMutex(SPoolMutex* pMutex)
{
    pMutex->mutex.lock();
}

void CPoolUnlockMutex(SPoolMutex* pMutex)
{
    pMutex->mutex.unlock();
}

void CPoolTraceEmpty()
{
    QvTrace4(0, &g_stFrameworkBasic, "CPool()::Allocate-Pool is empty.");
}
