// The glare service of a SIP context: on a 491 it waits a random time (2.1 to 3.99 s for the side
// that owns the Call-ID, 0 to 1.99 s for the other) and then tells the manager it may retry.
// Sends nothing itself. Aggregated in its SIP context; runs on the SIP core thread.
#pragma once

#include "Framework/ECom/CEComDelegatingUnknown.h"
#include "Framework/ServicingThread/CEventDriven.h"
#include "SipStack/SipCore/CCoreThreadRelease.h"
#include "SipStack/SipCore/ISipCoreSvc.h"
#include "SipStack/SipUserAgent/CSipReqCtxCoreSvcOf.h"
#include "SipStack/SipUserAgent/ISipGlareSvc.h"

inline constexpr SEComGuid CLSID_CSipGlareSvc = MakeEComGuid("CSipGlareSvc");

class CSipGlareSvc : public CEComDelegatingUnknown,
                     public ISipCoreSvc,
                     public CSipReqCtxCoreSvcOf<CSipGlareSvc>,
                     public ISipGlareSvc,
                     public CEventDriven
{
public:
    enum ECallIdState
    {
        eCALL_ID_UNDECIDED = 0,
        eCALL_ID_OWNER = 1,
        eNOT_CALL_ID_OWNER = 2
    };
    enum ERetryState
    {
        eIDLE = 0,
        eWAITING = 1,
        eWAITING_REQUEST_CROSSED = 2
    };

    static QvResult InitializeCSipGlareSvc();
    static void FinalizeCSipGlareSvc();
    [[nodiscard]] static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);

    explicit CSipGlareSvc(IEComUnknown* pOuter);

    ECOM_DELEGATING_UNKNOWN_METHODS
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;
    QvResult InitializeInstance() override;
    void UninitializeInstance(bool* pbDeleteThis) override;

    // ISipGlareSvc
    [[nodiscard]] QvResult SetManager(ISipGlareMgr* pMgr) override;

    // ISipCoreSvc
    ISipReqCtxCoreSvc* GetReqCtxCoreSvcInstance(const CSipPacket& rPacket, ISipCoreSvc::EDirection eDirection) override;
    EOwnerConfidenceLevel GetOwnerConfidenceLevel(const CSipPacket& rPacket) override;
    void GetOwnerInstance(const CSipPacket& rPacket, ISipReqCtxCoreSvc*& rpOwner) override;
    QvResult ClearCoreSvc() override;

    // ISipReqCtxCoreSvc
    void OnPacketReceived(ISipRequestContext& rContext, const CSipPacket& rPacket, CSipCoreEventList& rEvents) override;
    QvResult UpdatePacket(ISipRequestContext& rContext, CSipPacket& rPacket) override;

    // CEventDriven
    void EvTimerServiceMgrAwaken(bool bStopped, unsigned uTimerId, void* pOpaque) override;

    ECallIdState GetCallIdState() const { return m_eCallIdState; }
    ERetryState GetRetryState() const { return m_eRetryState; }

protected:
    ~CSipGlareSvc() override;
    void ReleaseInstance() override;

private:
    static constexpr unsigned uTIMER_WAIT = 0;

    ECallIdState m_eCallIdState;
    ERetryState m_eRetryState;
    ISipGlareMgr* m_pMgr;
    CCoreThreadRelease m_release;
};
