#include "Framework/Kernel/CAliveObj.h"

#include "Framework/Basic/QvAssert.h"

CAliveObj::CAliveObj() : m_eState(eCREATED) {}

CAliveObj::~CAliveObj()
{
    QvAssert(GetAliveState() != eALIVE);
    // Joined before the members go: the ending thread still uses the state mutex.
    Join(nullptr);
}

CAliveObj::EAliveState CAliveObj::GetAliveState() const
{
    m_mutexState.Lock();
    EAliveState eState = m_eState;
    m_mutexState.Unlock();
    return eState;
}

QvResult CAliveObj::Activate(const char* pszName, unsigned uStackSize, CThread::EPriority ePriority)
{
    QvResult res;
    bool bStarted = false;
    m_mutexActivate.Lock();
    m_mutexState.Lock();
    if (m_eState == eACTIVATING || m_eState == eALIVE)
    {
        m_mutexState.Unlock();
        res = resFE_INVALID_STATE;
    }
    else
    {
        EAliveState ePrevious = m_eState;
        m_eState = eACTIVATING;
        res = StartThread(&CAliveObj::StartMechanism, this, pszName, uStackSize, ePriority);
        if (QV_FAILED(res))
        {
            // No thread was created.
            m_eState = ePrevious;
            m_mutexState.Unlock();
        }
        else
        {
            m_mutexState.Unlock();
            m_semStarted.Wait();
            bStarted = true;
        }
    }
    m_mutexActivate.Unlock();
    // Only a thread started here waits for it; a stray unit would let a later start run
    // Behavior before its Activate has finished.
    if (bStarted)
    {
        m_semGo.Signal();
    }
    return res;
}

void* CAliveObj::StartMechanism(void* pvThis)
{
    CAliveObj* pThis = static_cast<CAliveObj*>(pvThis);
    QvAssert(pThis != NULL);
    if (pThis == nullptr)
    {
        return nullptr;
    }
    pThis->m_mutexState.Lock();
    pThis->m_eState = eALIVE;
    pThis->m_mutexState.Unlock();
    pThis->m_semStarted.Signal();
    pThis->m_semGo.Wait();
    pThis->Behavior();
    pThis->m_mutexState.Lock();
    pThis->m_eState = eBEHAVIOR_RETURNED;
    pThis->m_mutexState.Unlock();
    pThis->BehaviorTerminating();
    return nullptr;
}
