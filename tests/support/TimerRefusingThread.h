#pragma once

// A servicing thread seen through a wrapper that refuses timers while told to, as a thread out of
// memory or being stopped does; everything else goes to the thread. Code activated on the wrapper
// shows what it does when a timer it relies on cannot start.

#include <gtest/gtest.h>

#include "Framework/ECom/CEComUnknown.h"
#include "Framework/ECom/EComUtils.h"
#include "Framework/ServicingThread/IActivationService.h"
#include "Framework/ServicingThread/IMessageService.h"
#include "Framework/ServicingThread/ISocketService.h"
#include "Framework/ServicingThread/ITimerService.h"

namespace test_support
{
// The answer of a stand-in for a servicing thread (one object implementing its four services) to
// a query: one of the services, or what its CEComUnknown says.
template <typename T>
QvResult QueryThreadService(T* pThread, const SEComGuid* pIid, void** ppInterface)
{
    IEComUnknown* pInterface = nullptr;
    if (IsEqualSEComGuid(pIid, &IID_IActivationService))
    {
        pInterface = static_cast<IActivationService*>(pThread);
    }
    else if (IsEqualSEComGuid(pIid, &IID_IMessageService))
    {
        pInterface = static_cast<IMessageService*>(pThread);
    }
    else if (IsEqualSEComGuid(pIid, &IID_ISocketService))
    {
        pInterface = static_cast<ISocketService*>(pThread);
    }
    else if (IsEqualSEComGuid(pIid, &IID_ITimerService))
    {
        pInterface = static_cast<ITimerService*>(pThread);
    }
    else
    {
        return pThread->CEComUnknown::NonDelegatingQueryIf(pIid, ppInterface);
    }
    pInterface->AddIfRef();
    *ppInterface = pInterface;
    return resS_OK;
}

class CTimerRefusingThread : public CEComUnknown,
                             public IActivationService,
                             public IMessageService,
                             public ISocketService,
                             public ITimerService
{
public:
    explicit CTimerRefusingThread(IEComUnknown* pThread) : CEComUnknown(nullptr)
    {
        EXPECT_EQ(resS_OK, pThread->QueryIf(&IID_IActivationService, reinterpret_cast<void**>(&m_pActivation)));
        EXPECT_EQ(resS_OK, pThread->QueryIf(&IID_IMessageService, reinterpret_cast<void**>(&m_pMessages)));
        EXPECT_EQ(resS_OK, pThread->QueryIf(&IID_ISocketService, reinterpret_cast<void**>(&m_pSockets)));
        EXPECT_EQ(resS_OK, pThread->QueryIf(&IID_ITimerService, reinterpret_cast<void**>(&m_pTimers)));
    }
    ~CTimerRefusingThread() override
    {
        m_pActivation->ReleaseIfRef();
        m_pMessages->ReleaseIfRef();
        m_pSockets->ReleaseIfRef();
        m_pTimers->ReleaseIfRef();
    }
    ECOM_OWN_UNKNOWN_METHODS
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override
    {
        return QueryThreadService(this, pIid, ppInterface);
    }

    QvResult Activate(const char* pszName, unsigned uStackSize, CThread::EPriority ePriority) override
    {
        return m_pActivation->Activate(pszName, uStackSize, ePriority);
    }
    QvResult Activate(uint64_t uTimeoutMs, bool* pbLastReference) override
    {
        return m_pActivation->Activate(uTimeoutMs, pbLastReference);
    }
    bool IsCurrentExecutionContext() override { return m_pActivation->IsCurrentExecutionContext(); }
    QvResult PostMessage(IMessageServiceMgr* pManager, bool bWait, unsigned uMessage, CMarshaler* pParameters) override
    {
        return m_pMessages->PostMessage(pManager, bWait, uMessage, pParameters);
    }
    QvResult RegisterSocket(int nSocket, ISocketServiceMgr* pManager, void* pOpaque) override
    {
        return m_pSockets->RegisterSocket(nSocket, pManager, pOpaque);
    }
    QvResult EnableEventsDetection(int nSocket, unsigned uEvents) override
    {
        return m_pSockets->EnableEventsDetection(nSocket, uEvents);
    }
    QvResult DisableEventsDetection(int nSocket, unsigned uEvents) override
    {
        return m_pSockets->DisableEventsDetection(nSocket, uEvents);
    }
    QvResult UnregisterSocket(int nSocket, void** ppOpaque) override
    {
        return m_pSockets->UnregisterSocket(nSocket, ppOpaque);
    }
    QvResult StartTimer(ITimerServiceMgr* pManager, unsigned uTimerId, uint64_t uInitialMs, uint64_t uMaximumMs,
                        unsigned uMultBy, unsigned uDivBy, bool bStopAtMaximum, void* pOpaque,
                        EPeriodicity ePeriodicity) override
    {
        if (m_bRefuse)
        {
            ++m_uRefused;
            return resFE_OUT_OF_MEMORY;
        }
        return m_pTimers->StartTimer(pManager, uTimerId, uInitialMs, uMaximumMs, uMultBy, uDivBy, bStopAtMaximum,
                                     pOpaque, ePeriodicity);
    }
    QvResult StartTimer(ITimerServiceMgr* pManager, unsigned uTimerId, uint64_t uPeriodMs, void* pOpaque,
                        EPeriodicity ePeriodicity) override
    {
        if (m_bRefuse)
        {
            ++m_uRefused;
            return resFE_OUT_OF_MEMORY;
        }
        return m_pTimers->StartTimer(pManager, uTimerId, uPeriodMs, pOpaque, ePeriodicity);
    }
    QvResult StopTimer(ITimerServiceMgr* pManager, unsigned uTimerId) override
    {
        return m_pTimers->StopTimer(pManager, uTimerId);
    }
    QvResult StopAllTimers(ITimerServiceMgr* pManager) override { return m_pTimers->StopAllTimers(pManager); }

    bool m_bRefuse = false;
    unsigned m_uRefused = 0;  // timers refused so far

private:
    IActivationService* m_pActivation = nullptr;
    IMessageService* m_pMessages = nullptr;
    ISocketService* m_pSockets = nullptr;
    ITimerService* m_pTimers = nullptr;
};
}  // namespace test_support
