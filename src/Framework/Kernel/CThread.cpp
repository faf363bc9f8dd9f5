#include "Framework/Kernel/CThread.h"

#include <sched.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <new>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Basic/QvTrace.h"
#include "Framework/Kernel/CMutex.h"
#include "Framework/Kernel/QvTraceKernel.h"
#include "base/thread/PlatformThread.h"

// Every class below the audio thread, which is itself below the sound server: a SIP or RTP thread
// that outranked them could hold back the audio it carries. Derived from the audio thread's
// priority, which keeps within the process's real-time limit, so that no class is refused real
// time while a lower one gets it.
SThreadSchedulingInfo ThreadSchedulingInfo(CThread::EPriority ePriority, int nMin, int nAudio)
{
    const int nHighest = std::max(nMin, nAudio - 1);
    const int anWanted[] = {nMin, nMin + 1, nMin + 2, nAudio - 2, nAudio - 1};
    int nPriority = nMin;
    for (int i = 0; i <= static_cast<int>(ePriority) && i < 5; ++i)
    {
        nPriority = std::clamp(anWanted[i], nPriority, nHighest);
    }
    return {platform::eTHREAD_POLICY_ROUND_ROBIN, nPriority};
}

SThreadSchedulingInfo ThreadSchedulingInfo(CThread::EPriority ePriority)
{
    const int nMin = sched_get_priority_min(SCHED_RR);
    const int nMax = sched_get_priority_max(SCHED_RR);
    return ThreadSchedulingInfo(ePriority, nMin, platform::AudioThreadPriority(nMin, nMax));
}

struct CThread::STsdKey
{
    STsdKey* pNext;
    unsigned uKey;  // 0 once deleted: no longer found
    void (*pfnDestructor)(void*);
    unsigned uRefCount;  // the key itself plus one per value held under it
};

struct CThread::STsdValue
{
    STsdValue* pNext;
    STsdKey* pKey;
    void* pValue;
};

struct CThread::STsd
{
    STsd* pNext;
    CThread* pThread;    // the CThread that started the thread, if any
    unsigned uThreadId;  // 0 until asked for
    bool bStartedByCThread;
    STsdValue* pValues;
};

namespace
{
// The module's static state. The mutex and the semaphore are process-long objects so that a
// thread ending concurrently with the module's finaliser never touches a destroyed lock.
CMutex gs_mutex;
CSemaphore gs_semFinalizeWaitThread(1, 1, true);  // its unit is taken while threads run
unsigned gs_uThreadId = 0;                        // last identifier handed out
unsigned gs_uThreadCounter = 0;                   // CThread threads not yet ended
std::atomic<void (*)()> gs_pfnThreadEndHook{nullptr};
unsigned gs_uKeyCounter = 0;  // last key number handed out
pthread_key_t gs_hTsdKey;
std::atomic<bool> gs_bTsdInitialized{false};

constexpr const char* kszNOT_STARTED = "(Not started)";
constexpr const char* kszDEFAULT_NAME = "CThread";

void CopyName(char* pszDest, const char* pszSource)
{
    strncpy(pszDest, pszSource, CThread::uNAME_SIZE - 1);
    pszDest[CThread::uNAME_SIZE - 1] = '\0';
}
}  // namespace

CThread::STsd* CThread::ms_pTsdHead = nullptr;
CThread::STsdKey* CThread::ms_pTsdKeyHead = nullptr;

// ---- Construction ----

CThread::CThread()
    : m_pfnRoutine(nullptr),
      m_pArgument(nullptr),
      m_szName(),
      m_eState(eIDLE),
      m_uThreadId(0),
      m_pExitValue(nullptr),
      m_uStackSize(0),
      m_semStartJoin(1, 1, true),
      m_ePriority(eNORMAL),
      m_hThread(),
      m_bHandleHeld(false),
      m_bDetached(false)
{
    CopyName(m_szName, kszNOT_STARTED);
}

CThread::~CThread()
{
    if (Join(nullptr) == resFE_TARVOFW_THREAD_JOIN_SELF)
    {
        // Destroyed by its own thread: nothing may be signalled on this object at thread end.
        CScopedLock lock(gs_mutex);
        STsd* pTsd = gs_bTsdInitialized.load(std::memory_order_acquire)
                         ? static_cast<STsd*>(pthread_getspecific(gs_hTsdKey))
                         : nullptr;
        if (pTsd != nullptr && pTsd->pThread == this)
        {
            pTsd->pThread = nullptr;
        }
    }
    m_eState.store(eDESTROYED, std::memory_order_release);
}

// ---- Start and join ----

QvResult CThread::StartThread(void* (*pfnRoutine)(void*), void* pArgument, const char* pszName, unsigned uStackSize,
                              EPriority ePriority)
{
    if (static_cast<unsigned>(ePriority) > eHIGHEST)
    {
        return resFE_TARVOFW_THREAD_START;
    }
    if (GetState() != eIDLE && m_uThreadId != 0 && m_uThreadId == GetCurrentId())
    {
        // Restarting from its own running thread would wait forever for its own end.
        return resFE_INVALID_STATE;
    }
    Join(nullptr);
    m_semStartJoin.Wait();
    m_eState.store(eSTARTING, std::memory_order_release);
    m_bDetached = false;
    m_bHandleHeld = false;

    {
        CScopedLock lock(gs_mutex);
        m_uThreadId = ++gs_uThreadId;
    }

    m_pfnRoutine = pfnRoutine;
    m_pArgument = pArgument;
    m_pExitValue = nullptr;
    CopyName(m_szName, pszName != nullptr ? pszName : kszDEFAULT_NAME);

    {
        CScopedLock lock(gs_mutex);
        if (gs_uThreadCounter == 0)
        {
            gs_semFinalizeWaitThread.Wait();
        }
        ++gs_uThreadCounter;
    }

    m_ePriority = ePriority;
    m_uStackSize = uStackSize != 0 ? uStackSize : uDEFAULT_STACK_SIZE;

    const SThreadSchedulingInfo stSched = ThreadSchedulingInfo(ePriority);
    platform::SThreadStartInfo stInfo;
    pthread_t hThread;
    int nRes = platform::StartPlatformThread(hThread, &CThread::ThreadEntry, this,
                                             static_cast<platform::EThreadPolicy>(stSched.nPolicy), stSched.nPriority,
                                             m_uStackSize, stInfo);
    if (stInfo.bInheritAttrFailed)
    {
        QvTrace2(0, &g_stFrameworkKernel, "CThread(%p)::StartThread-Failed to set thread inherit scheduling.",
                 static_cast<void*>(this));
    }
    if (stInfo.bPolicyAttrFailed)
    {
        QvTrace2(0, &g_stFrameworkKernel, "CThread(%p)::StartThread-Failed to set thread policy.",
                 static_cast<void*>(this));
    }
    if (stInfo.bParamAttrFailed)
    {
        QvTrace2(0, &g_stFrameworkKernel, "CThread(%p)::StartThread-Failed to set thread scheduler parameters.",
                 static_cast<void*>(this));
    }
    if (nRes != 0)
    {
        QvTrace2(0, &g_stFrameworkKernel, "CThread(%p)::StartThread-Failed to create thread \"%s\".",
                 static_cast<void*>(this), m_szName);
        m_eState.store(eIDLE, std::memory_order_release);
        m_semStartJoin.Signal();
        CScopedLock lock(gs_mutex);
        if (--gs_uThreadCounter == 0)
        {
            gs_semFinalizeWaitThread.Signal();
        }
        return resFE_TARVOFW_THREAD_START;
    }
    if (stInfo.bSchedulingRefused)
    {
        // Expected without real-time privileges; the thread runs all the same.
        QvTrace4(0, &g_stFrameworkKernel,
                 "CThread(%p)::StartThread-Scheduling refused, thread \"%s\" runs with the inherited scheduling.",
                 static_cast<void*>(this), m_szName);
    }
    return resS_OK;
}

QvResult CThread::Join(void** ppExitValue)
{
    if (GetState() != eIDLE && m_uThreadId != 0 && m_uThreadId == GetCurrentId())
    {
        if (m_bHandleHeld && !m_bDetached)
        {
            pthread_detach(m_hThread);
        }
        m_bDetached = true;
        return resFE_TARVOFW_THREAD_JOIN_SELF;
    }
    if (GetState() != eIDLE)
    {
        m_semStartJoin.Wait();
        if (m_bHandleHeld && !m_bDetached)
        {
            pthread_join(m_hThread, nullptr);
        }
        m_bHandleHeld = false;
        m_bDetached = false;
        m_eState.store(eIDLE, std::memory_order_release);
        m_semStartJoin.Signal();
    }
    if (ppExitValue != nullptr)
    {
        *ppExitValue = m_pExitValue;
    }
    return resS_OK;
}

void* CThread::ThreadEntry(void* pvThis)
{
    CThread* pThis = static_cast<CThread*>(pvThis);
    // Stored by the thread itself, so that a Join from its own routine always finds it; other
    // threads read it only after the thread's end has released the start/join semaphore.
    pThis->m_hThread = pthread_self();
    pThis->m_bHandleHeld = true;
    pThis->m_eState.store(eRUNNING, std::memory_order_release);
    // Named by the thread itself: a routine may end and free its object before the creator could.
    platform::NameThisThread(pThis->m_szName);
    STsd* pTsd = GetCurrentTsd();
    if (pTsd != nullptr)
    {
        CScopedLock lock(gs_mutex);
        pTsd->pThread = pThis;
        pTsd->uThreadId = pThis->m_uThreadId;
        pTsd->bStartedByCThread = true;
    }

    void* pExitValue = pThis->m_pfnRoutine(pThis->m_pArgument);
    if (void (*pfnHook)() = gs_pfnThreadEndHook.load(std::memory_order_acquire))
    {
        pfnHook();
    }

    if (pTsd == nullptr)
    {
        // No record, so no key destructor will end the thread's bookkeeping: do it now.
        pThis->m_pExitValue = pExitValue;
        pThis->m_eState.store(eRETURNED, std::memory_order_release);
        EndOfThread(pThis, true);
        return pExitValue;
    }
    CThread* pOwner = nullptr;
    {
        CScopedLock lock(gs_mutex);
        pOwner = pTsd->pThread;
    }
    if (pOwner != nullptr)
    {
        pOwner->m_pExitValue = pExitValue;
        pOwner->m_eState.store(eRETURNED, std::memory_order_release);
    }
    return pExitValue;
}

void CThread::SetThreadEndHook(void (*pfnHook)())
{
    gs_pfnThreadEndHook.store(pfnHook, std::memory_order_release);
}

// Lets Join and the module's finaliser proceed once a thread's bookkeeping is over.
void CThread::EndOfThread(CThread* pThread, bool bStartedByCThread)
{
    CScopedLock lock(gs_mutex);
    if (pThread != nullptr)
    {
        pThread->m_semStartJoin.Signal();
    }
    if (bStartedByCThread && gs_uThreadCounter > 0 && --gs_uThreadCounter == 0)
    {
        gs_semFinalizeWaitThread.Signal();
    }
}

// ---- Thread records and thread-specific data ----

CThread::STsd* CThread::GetCurrentTsd()
{
    if (!gs_bTsdInitialized.load(std::memory_order_acquire))
    {
        return nullptr;
    }
    STsd* pTsd = static_cast<STsd*>(pthread_getspecific(gs_hTsdKey));
    if (pTsd != nullptr)
    {
        return pTsd;
    }
    pTsd = new (std::nothrow) STsd();
    if (pTsd == nullptr || pthread_setspecific(gs_hTsdKey, pTsd) != 0)
    {
        delete pTsd;
        QvTrace2(0, &g_stFrameworkKernel, "CThread::GetCurrentTsd-Failed to create thread local storage.");
        return nullptr;
    }
    CScopedLock lock(gs_mutex);
    pTsd->pNext = ms_pTsdHead;
    ms_pTsdHead = pTsd;
    return pTsd;
}

unsigned CThread::GetCurrentId()
{
    STsd* pTsd = GetCurrentTsd();
    if (pTsd == nullptr)
    {
        return 0;
    }
    CScopedLock lock(gs_mutex);
    if (pTsd->uThreadId == 0)
    {
        pTsd->uThreadId = ++gs_uThreadId;
    }
    return pTsd->uThreadId;
}

CThread::STsdKey* CThread::FindKeyLocked(unsigned uKey)
{
    if (uKey == 0)
    {
        return nullptr;
    }
    for (STsdKey* pKey = ms_pTsdKeyHead; pKey != nullptr; pKey = pKey->pNext)
    {
        if (pKey->uKey == uKey)
        {
            return pKey;
        }
    }
    return nullptr;
}

void CThread::DropKeyReferenceLocked(STsdKey* pKey)
{
    if (--pKey->uRefCount != 0)
    {
        return;
    }
    for (STsdKey** ppLink = &ms_pTsdKeyHead; *ppLink != nullptr; ppLink = &(*ppLink)->pNext)
    {
        if (*ppLink == pKey)
        {
            *ppLink = pKey->pNext;
            break;
        }
    }
    delete pKey;
}

QvResult CThread::CreateKey(void (*pfnDestructor)(void*), unsigned& ruKey)
{
    STsdKey* pKey = new (std::nothrow) STsdKey();
    if (pKey == nullptr)
    {
        return resFE_TARVOFW_THREAD_TSD_UNAVAILABLE;
    }
    pKey->pfnDestructor = pfnDestructor;
    pKey->uRefCount = 1;
    CScopedLock lock(gs_mutex);
    pKey->uKey = ++gs_uKeyCounter;
    pKey->pNext = ms_pTsdKeyHead;
    ms_pTsdKeyHead = pKey;
    ruKey = pKey->uKey;
    return resS_OK;
}

QvResult CThread::DeleteKey(unsigned uKey)
{
    CScopedLock lock(gs_mutex);
    STsdKey* pKey = FindKeyLocked(uKey);
    if (pKey == nullptr)
    {
        return resFE_TARVOFW_THREAD_TSD_KEY_NOT_FOUND;
    }
    // The destructor is kept: values still held under the key are destroyed at their threads' ends.
    pKey->uKey = 0;
    DropKeyReferenceLocked(pKey);
    return resS_OK;
}

QvResult CThread::FindRecordAndKeyLocked(unsigned uKey, STsd* pTsd, STsdKey*& rpKey)
{
    if (pTsd == nullptr)
    {
        return resFE_TARVOFW_THREAD_TSD_UNAVAILABLE;
    }
    rpKey = FindKeyLocked(uKey);
    return rpKey != nullptr ? resS_OK : resFE_TARVOFW_THREAD_TSD_KEY_NOT_FOUND;
}

QvResult CThread::GetSpecific(unsigned uKey, void*& rpValue)
{
    STsd* pTsd = GetCurrentTsd();
    STsdKey* pKey = nullptr;
    CScopedLock lock(gs_mutex);
    QvResult res = FindRecordAndKeyLocked(uKey, pTsd, pKey);
    if (QV_FAILED(res))
    {
        return res;
    }
    rpValue = nullptr;
    for (STsdValue* pEntry = pTsd->pValues; pEntry != nullptr; pEntry = pEntry->pNext)
    {
        if (pEntry->pKey == pKey)
        {
            rpValue = pEntry->pValue;
            break;
        }
    }
    return resS_OK;
}

QvResult CThread::SetSpecific(unsigned uKey, void* pValue)
{
    STsd* pTsd = GetCurrentTsd();
    STsdKey* pKey = nullptr;
    CScopedLock lock(gs_mutex);
    QvResult res = FindRecordAndKeyLocked(uKey, pTsd, pKey);
    if (QV_FAILED(res))
    {
        return res;
    }
    ++pKey->uRefCount;  // held while the thread's entries are searched
    STsdValue** ppLink = &pTsd->pValues;
    while (*ppLink != nullptr && (*ppLink)->pKey != pKey)
    {
        ppLink = &(*ppLink)->pNext;
    }
    STsdValue* pEntry = *ppLink;
    if (pEntry != nullptr && pValue != nullptr)
    {
        pEntry->pValue = pValue;
        DropKeyReferenceLocked(pKey);
    }
    else if (pEntry != nullptr)
    {
        // Clearing a value removes the entry; no destructor runs for it.
        *ppLink = pEntry->pNext;
        delete pEntry;
        --pKey->uRefCount;
        DropKeyReferenceLocked(pKey);
    }
    else
    {
        pEntry = new (std::nothrow) STsdValue();
        if (pEntry == nullptr)
        {
            DropKeyReferenceLocked(pKey);
            res = resFE_TARVOFW_THREAD_TSD_UNAVAILABLE;
        }
        else
        {
            pEntry->pKey = pKey;
            pEntry->pValue = pValue;
            pEntry->pNext = pTsd->pValues;
            pTsd->pValues = pEntry;
        }
    }
    return res;
}

// Runs the destructors of a record's values, unlinks and frees it, and ends its thread's
// bookkeeping. The key destructors run outside the module lock.
void CThread::ReleaseTsd(STsd* pTsd)
{
    for (;;)
    {
        STsdValue* pEntry = nullptr;
        void (*pfnDestructor)(void*) = nullptr;
        {
            CScopedLock lock(gs_mutex);
            pEntry = pTsd->pValues;
            if (pEntry == nullptr)
            {
                break;
            }
            pTsd->pValues = pEntry->pNext;
            STsdKey* pKey = ms_pTsdKeyHead;
            while (pKey != nullptr && pKey != pEntry->pKey)
            {
                pKey = pKey->pNext;
            }
            QvAssert(pKey != NULL);
            if (pKey != nullptr)
            {
                pfnDestructor = pKey->pfnDestructor;
                DropKeyReferenceLocked(pKey);
            }
        }
        if (pfnDestructor != nullptr && pEntry->pValue != nullptr)
        {
            pfnDestructor(pEntry->pValue);
        }
        delete pEntry;
    }

    CScopedLock lock(gs_mutex);
    for (STsd** ppLink = &ms_pTsdHead; *ppLink != nullptr; ppLink = &(*ppLink)->pNext)
    {
        if (*ppLink == pTsd)
        {
            *ppLink = pTsd->pNext;
            break;
        }
    }
    CThread* pThread = pTsd->pThread;
    bool bStartedByCThread = pTsd->bStartedByCThread;
    delete pTsd;
    EndOfThread(pThread, bStartedByCThread);
}

void CThread::FreeTsdCallback(void* pvTsd)
{
    STsd* pTsd = static_cast<STsd*>(pvTsd);
    // The record stays the thread's own while destructors run, so they may still ask for it.
    pthread_setspecific(gs_hTsdKey, pTsd);
    ReleaseTsd(pTsd);
    // Cleared, or the host would call this destructor again for the freed record.
    pthread_setspecific(gs_hTsdKey, nullptr);
}

// ---- Module ----

QvResult InitializeCThread()
{
    CScopedLock lock(gs_mutex);
    if (gs_bTsdInitialized.load(std::memory_order_acquire))
    {
        return resS_OK;
    }
    gs_uThreadId = 0;
    gs_uKeyCounter = 0;
    CThread::ms_pTsdHead = nullptr;
    CThread::ms_pTsdKeyHead = nullptr;
    QvResult res = resS_OK;
    if (pthread_key_create(&gs_hTsdKey, &CThread::FreeTsdCallback) == 0)
    {
        gs_bTsdInitialized.store(true, std::memory_order_release);
    }
    else
    {
        res = resFE_FAIL;
    }
    return res;
}

QvResult FinalizeCThread()
{
    // Returns only after every thread started through CThread has ended.
    gs_semFinalizeWaitThread.Wait();
    gs_semFinalizeWaitThread.Signal();

    {
        CScopedLock lock(gs_mutex);
        if (!gs_bTsdInitialized.load(std::memory_order_acquire))
        {
            return resS_OK;
        }
        gs_bTsdInitialized.store(false, std::memory_order_release);
        pthread_key_delete(gs_hTsdKey);
    }

    // Records of threads that were not started through CThread (the main thread and others)
    // are released as their threads' ends would.
    for (;;)
    {
        CThread::STsd* pTsd = nullptr;
        {
            CScopedLock lock(gs_mutex);
            pTsd = CThread::ms_pTsdHead;
        }
        if (pTsd == nullptr)
        {
            break;
        }
        CThread::ReleaseTsd(pTsd);
    }

    CScopedLock lock(gs_mutex);
    while (CThread::ms_pTsdKeyHead != nullptr)
    {
        CThread::STsdKey* pKey = CThread::ms_pTsdKeyHead;
        CThread::ms_pTsdKeyHead = pKey->pNext;
        delete pKey;
    }
    return resS_OK;
}
