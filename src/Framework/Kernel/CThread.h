#ifndef FRAMEWORK_KERNEL_CTHREAD_H
#define FRAMEWORK_KERNEL_CTHREAD_H

// A thread of the framework: started with a name, a stack size and one of five scheduling
// classes, joined for its exit value, and counted so that the framework's shut-down waits
// for every such thread to end. Also the framework's own thread identifiers (small numbers
// handed out in order, for every thread that asks) and thread-specific data whose
// destructors run when the thread ends.

#include <pthread.h>
#include <stdint.h>

#include <atomic>

#include "Framework/Basic/Result.h"
#include "Framework/Kernel/CSemaphore.h"

class CThread
{
public:
    // Scheduling classes, lowest to highest (ThreadSchedulingInfo gives each its policy and priority).
    enum EPriority
    {
        eLOWEST = 0,
        eLOW = 1,
        eNORMAL = 2,
        eHIGH = 3,
        eHIGHEST = 4
    };

    enum EState
    {
        eIDLE = 0,  // never started, or joined
        eSTARTING = 1,
        eRUNNING = 2,
        eRETURNED = 3,  // the routine returned; the thread is ending
        eDESTROYED = 4
    };

    // Stack size recorded when 0 is asked for (the host raises small stacks further).
    static constexpr unsigned uDEFAULT_STACK_SIZE = 16384;
    static constexpr unsigned uNAME_SIZE = 32;

    CThread();
    virtual ~CThread();

    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    // Starts pfnRoutine(pArgument) in a new thread, after joining an earlier run of this object.
    // A null name becomes "CThread"; names are cut to 31 characters.
    QvResult StartThread(void* (*pfnRoutine)(void*), void* pArgument, const char* pszName, unsigned uStackSize,
                         EPriority ePriority);
    // Waits for the complete end of the thread (its thread-specific data destructors included)
    // and gives its exit value. From the thread itself: detaches it and returns
    // resFE_TARVOFW_THREAD_JOIN_SELF.
    QvResult Join(void** ppExitValue);

    const char* GetName() const { return m_szName; }
    EState GetState() const { return m_eState.load(std::memory_order_acquire); }
    unsigned GetThreadId() const { return m_uThreadId; }
    unsigned GetStackSize() const { return m_uStackSize; }
    EPriority GetPriority() const { return m_ePriority; }

    // The calling thread's framework identifier (given on first use); 0 when the thread
    // module cannot keep a record for the thread.
    static unsigned GetCurrentId();

    // Run by every thread of this class once its routine has returned, before its end is
    // signalled: a library keeping per-thread state (OpenSSL) frees it there, so nothing of the
    // thread outlives a Join or the module's finaliser. Null removes it.
    static void SetThreadEndHook(void (*pfnHook)());

    static QvResult CreateKey(void (*pfnDestructor)(void*), unsigned& ruKey);
    static QvResult DeleteKey(unsigned uKey);
    static QvResult GetSpecific(unsigned uKey, void*& rpValue);
    static QvResult SetSpecific(unsigned uKey, void* pValue);

private:
    friend QvResult InitializeCThread();
    friend QvResult FinalizeCThread();
    struct STsd;
    struct STsdKey;
    struct STsdValue;

    static void* ThreadEntry(void* pvThis);
    static void FreeTsdCallback(void* pvTsd);
    static STsd* GetCurrentTsd();
    static void ReleaseTsd(STsd* pTsd);
    static void EndOfThread(CThread* pThread, bool bStartedByCThread);
    static void DropKeyReferenceLocked(STsdKey* pKey);
    static STsdKey* FindKeyLocked(unsigned uKey);
    // The key of the calling thread's record (null when it has none); the module lock is held.
    static QvResult FindRecordAndKeyLocked(unsigned uKey, STsd* pTsd, STsdKey*& rpKey);

    static STsd* ms_pTsdHead;  // records of the threads that used the thread services
    static STsdKey* ms_pTsdKeyHead;

    void* (*m_pfnRoutine)(void*);
    void* m_pArgument;
    char m_szName[uNAME_SIZE];
    std::atomic<EState> m_eState;
    unsigned m_uThreadId;
    void* m_pExitValue;
    unsigned m_uStackSize;
    CSemaphore m_semStartJoin;  // its unit is taken while a thread of this object exists
    EPriority m_ePriority;
    pthread_t m_hThread;
    bool m_bHandleHeld;
    bool m_bDetached;
};

// Policy and priority of a scheduling class (policies numbered 1 other, 2 round-robin).
struct SThreadSchedulingInfo
{
    int nPolicy;
    int nPriority;
};
// A class's scheduling for a round-robin range that starts at nMin, with the device's audio thread
// at nAudio: every class runs below the audio thread (at nMin when nothing is below it), in the
// order of the classes, the two lowest just above nMin and the two highest just below nAudio.
SThreadSchedulingInfo ThreadSchedulingInfo(CThread::EPriority ePriority, int nMin, int nAudio);
// The same for this host's range and the audio thread's priority in this process
// (platform::AudioThreadPriority, which keeps within the process's real-time limit).
SThreadSchedulingInfo ThreadSchedulingInfo(CThread::EPriority ePriority);

QvResult InitializeCThread();
QvResult FinalizeCThread();

#endif
