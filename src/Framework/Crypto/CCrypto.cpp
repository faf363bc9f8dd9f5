#include "Framework/Crypto/CCrypto.h"

#include <openssl/crypto.h>
#include <pthread.h>

#include <new>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Crypto/OpenSslAdapter.h"
#include "Framework/Kernel/CThread.h"

namespace
{
// Static storage for the singleton: constructed by the module initializer, destroyed by the
// finalizer, so its lifetime follows the framework's start-up and shut-down.
alignas(CCrypto) unsigned char gs_instance[sizeof(CCrypto)];
CCrypto* gs_pInstance = nullptr;
}  // namespace

CCrypto* CCrypto::Instance()
{
    return gs_pInstance;
}

CCrypto::CCrypto() : m_uMutexCount(0)
{
    int nLocks = CRYPTO_num_locks();
    m_uMutexCount = nLocks > 0 ? static_cast<unsigned>(nLocks) : 0;
    if (m_uMutexCount != 0)
    {
        m_paLockMutexes.reset(new (std::nothrow) CMutex[m_uMutexCount]);
        if (m_paLockMutexes == nullptr)
        {
            m_uMutexCount = 0;
        }
    }
}

CCrypto::~CCrypto()
{
    m_uMutexCount = 0;
    m_paLockMutexes.reset();
}

unsigned long CCrypto::GetThreadId()
{
    return static_cast<unsigned long>(pthread_self());
}

void CCrypto::MutexHandler(int nMode, int nMutex, const char* /*pszFile*/, int /*nLine*/)
{
    CCrypto* pCrypto = Instance();
    if (pCrypto == nullptr || nMutex < 0)
    {
        return;
    }
    QvAssert(static_cast<unsigned int>(nMutex) < pCrypto->m_uMutexCount);
    if (static_cast<unsigned int>(nMutex) >= pCrypto->m_uMutexCount)
    {
        return;
    }
    if ((nMode & CRYPTO_LOCK) != 0)
    {
        pCrypto->m_paLockMutexes[nMutex].Lock();
    }
    else
    {
        pCrypto->m_paLockMutexes[nMutex].Unlock();
    }
}

QvResult InitializeCCrypto()
{
    if (gs_pInstance == nullptr)
    {
        gs_pInstance = new (gs_instance) CCrypto();
    }
    QvOpenSslLoadAlgorithms();
    // OpenSSL frees a thread's state from a key destructor that may run after the process's
    // last wait for its threads; each framework thread frees it when its routine returns.
    CThread::SetThreadEndHook(&QvOpenSslThreadEnd);
    return resS_OK;
}

QvResult FinalizeCCrypto()
{
    CThread::SetThreadEndHook(nullptr);
    if (gs_pInstance != nullptr)
    {
        gs_pInstance->~CCrypto();
        gs_pInstance = nullptr;
    }
    return resS_OK;
}
