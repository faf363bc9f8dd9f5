// Base of every active object: attaches the object to one servicing thread (an existing one, or
// a new one of its own), forwards posts, timers and sockets with the object as manager, and
// releases the object in two posted steps so that it is destroyed on its servicing thread after
// the work already queued for it.
#pragma once

#include <stdint.h>

#include "Framework/Kernel/CThread.h"
#include "Framework/ServicingThread/IActivationService.h"
#include "Framework/ServicingThread/IMessageService.h"
#include "Framework/ServicingThread/ISocketService.h"
#include "Framework/ServicingThread/ITimerService.h"

class CEventDriven : public IMessageServiceMgr, public ISocketServiceMgr, public ITimerServiceMgr
{
public:
    // Reserved message numbers of the two release steps.
    static constexpr unsigned uMSG_RELEASION_FIRST_STEP = 0xFFFFFFFE;
    static constexpr unsigned uMSG_RELEASION_SECOND_STEP = 0xFFFFFFFF;

    CEventDriven();

    CEventDriven(const CEventDriven&) = delete;
    CEventDriven& operator=(const CEventDriven&) = delete;

    // Attaches to pServicingThread, or creates one (started in a thread with the name, stack size
    // and priority given) when it is null. resFE_INVALID_STATE when already activated.
    QvResult Activate(IEComUnknown* pServicingThread, const char* pszName, unsigned uStackSize,
                      CThread::EPriority ePriority);
    QvResult Activate(IEComUnknown* pServicingThread);

    // Forwarding operations with this object as manager; resFE_INVALID_STATE when not activated.
    QvResult PostMessage(bool bWaitForCompletion, unsigned uMessage, CMarshaler* pParameters) const;
    [[nodiscard]] QvResult StartTimer(unsigned uTimerId, uint64_t uPeriodMs, void* pOpaque,
                                      ITimerService::EPeriodicity ePeriodicity) const;
    [[nodiscard]] QvResult StartTimer(unsigned uTimerId, uint64_t uInitialMs, uint64_t uMaximumMs, unsigned uMultBy,
                                      unsigned uDivBy, bool bStopAtMaximum, void* pOpaque,
                                      ITimerService::EPeriodicity ePeriodicity) const;
    QvResult StopTimer(unsigned uTimerId) const;
    QvResult StopAllTimers() const;
    QvResult RegisterSocket(int nSocket, void* pOpaque) const;
    QvResult EnableEventsDetection(int nSocket, unsigned uEvents) const;
    QvResult DisableEventsDetection(int nSocket, unsigned uEvents) const;
    QvResult UnregisterSocket(int nSocket, void** ppOpaque) const;

    // The servicing thread with a new reference (null when not activated).
    QvResult GetServicingThread(IEComUnknown** ppServicingThread) const;
    IEComUnknown* GetIEComUnknown() const;
    bool IsCurrentExecutionContext() const;

    // From another thread, returns once the first release step ran on the servicing thread; the
    // object is deleted by the second step, after everything queued before it.
    void Release();
    // Never blocks.
    void FinalizeAndReleaseA();

    // Handlers. A derived class passes the message numbers it does not handle (the two release
    // numbers among them) to this base.
    void EvMessageServiceMgrAwaken(bool bPosterWaits, unsigned uMessage, CMarshaler* pParameters) override;
    void EvSocketServiceMgrAwaken(int nSocket, unsigned uEvents, void* pOpaque) override;
    void EvTimerServiceMgrAwaken(bool bStopped, unsigned uTimerId, void* pOpaque) override;

protected:
    ~CEventDriven() override;

    // Deletes the object; an ECom component releases its own reference instead.
    virtual void ReleaseInstance();
    virtual void ReleasionFirstStep();
    virtual void ReleasionSecondStep();

    bool IsReleaseStarted() const { return m_bReleaseStarted; }

    IActivationService* m_pActivationService;
    IMessageService* m_pMessageService;
    ISocketService* m_pSocketService;
    ITimerService* m_pTimerService;

private:
    void ReleaseInterfaces();

    bool m_bReleaseStarted;
    uint32_t m_uReleaseState;
};
