// The RTP stack: the packet pool shared by its sessions, the media-path critical section, and
// the 10 ms processing of the opened sessions on the stack's servicing thread.
#pragma once

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Cap/CList.h"
#include "Framework/ECom/CEComUnknown.h"
#include "Framework/Kernel/CMutex.h"
#include "Framework/ServicingThread/CEventDriven.h"
#include "Rtp/RtpCore/RtpInterfaces.h"

class CRtpStackMgr : public CEComUnknown, public CEventDriven, public IRtpStackMgr, public IPrivateRtpStackMgr
{
public:
    ECOM_OWN_UNKNOWN_METHODS

    static constexpr unsigned uTIMER_RTPSTACK_PROCESSING = 0;
    static constexpr unsigned uPROCESSING_PERIOD_MS = 10;

    static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);
    static QvResult InitializeCRtpStackMgr();
    static QvResult FinalizeCRtpStackMgr();

    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;
    void UninitializeInstance(bool* pbDeleteThis) override;

    // IPrivateRtpStackMgr
    QvResult Initialize(unsigned uPacketPoolSize, IEComUnknown* pServicingThread,
                        IRtpStackProcessingMgr* pProcessingMgr, CThread::EPriority ePriority) override;
    QvResult AddOpenedSession(IPrivateRtpSession* pSession) override;
    void RemoveOpenedSession(IPrivateRtpSession* pSession) override;

    // IRtpStackMgr
    QvResult CreateRtpSession(IRtpSession** ppSession, const SEComGuid* pTransportClassId) override;
    void EnterCriticalSectionMediaPath() override { m_mutexMediaPath.Lock(); }
    void ExitCriticalSectionMediaPath() override { m_mutexMediaPath.Unlock(); }
    QvResult Process() override;

    void EvMessageServiceMgrAwaken(bool bPosterWaits, unsigned uMessage, CMarshaler* pParameters) override;
    void EvTimerServiceMgrAwaken(bool bStopped, unsigned uTimerId, void* pOpaque) override;

    CRtpPacketPool* GetPacketPool() const { return m_pPacketPool; }

protected:
    void ReleaseInstance() override;

private:
    enum EMessage : unsigned
    {
        eMSG_START_TIMER = 0,
        eMSG_STOP_TIMER = 1
    };

    CRtpStackMgr();
    ~CRtpStackMgr() override;

    void Uninitialize();
    void ProcessHelper();

    bool m_bStackIsActive;
    CRtpPacketPool* m_pPacketPool;
    CMutex m_mutexMediaPath;
    IRtpStackProcessingMgr* m_pProcessingMgr;
    // The opened sessions, each held until it closes.
    CList<CSharedPtr<IPrivateRtpSession>> m_lstRtpSessions;
};
