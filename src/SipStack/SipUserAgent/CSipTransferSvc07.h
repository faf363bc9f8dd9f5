// The call transfer service of a SIP context: a REFER sender and a REFER recipient of its own
// (aggregated by the same context, not attached to it) with the transfer rules on top: one
// transfer per role, only sip and sips targets for INVITE, the Replaces of an attended transfer.
#pragma once

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/ECom/CEComDelegatingUnknown.h"
#include "SipStack/SipCore/ISipCoreSvc.h"
#include "SipStack/SipUserAgent/CSipReqCtxCoreSvcOf.h"
#include "SipStack/SipUserAgent/ISipTransferSvc07.h"

// Registration and removal pass this by address. Being inline, it is one object shared by the
// source files that include this header.
inline constexpr SEComGuid CLSID_CSipTransferSvc07 = MakeEComGuid("CSipTransferSvc07");

// A forward declaration is enough for the held pointer, as long as code that releases it sees the
// full type.
class ISipRequestContext;

// Faces three ways: ISipTransferSvc07 for the application, the core service interfaces for the SIP
// context, and the two manager interfaces for the inner services. The transferor and transferee
// roles have separate state, so one object can be in both at the same time.
class CSipTransferSvc07 : public CEComDelegatingUnknown,
                          public ISipTransferSvc07,
                          public ISipCoreSvc,
                          public CSipReqCtxCoreSvcOf<CSipTransferSvc07>,
                          public ISipRefereeMgr,
                          public ISipReferrerMgr
{
public:
    // A sip or sips URI whose "method" parameter is absent or INVITE.
    static bool IsSupportedTarget(const CNameAddr& rTarget);

    // Must succeed before the class can be created by its CLSID; FinalizeCSipTransferSvc07 undoes
    // it.
    static QvResult InitializeCSipTransferSvc07();
    static void FinalizeCSipTransferSvc07();
    // pOuter is the object this service is aggregated into, and the inner services are later
    // created with the same one.
    [[nodiscard]] static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);

    explicit CSipTransferSvc07(IEComUnknown* pOuter);
    // Defined in the source file, where ISipRequestContext is a complete type and the held context
    // can be released.
    ~CSipTransferSvc07() override;
    // Second step of construction, apart from the constructor because creating the inner services
    // can fail and has a result to return.
    QvResult InitializeInstance() override;

    ECOM_DELEGATING_UNKNOWN_METHODS
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;

    // ISipTransferSvc07
    [[nodiscard]] QvResult SetManager(ISipTransferMgr07* pMgr) override;
    // Takes pExtraHeaders and pBody whatever the result. rpTransaction is set to null first, so it
    // stays null when the transfer is refused before sending.
    QvResult Transfer(void* opq, const CNameAddr& rReferTo, CHeaderList* pExtraHeaders, CSipMessageBody* pBody,
                      ISipClientTransaction*& rpTransaction) override;
    // Attended transfer: pTargetDialog is the established dialog with the transfer target, which
    // the new call is to replace.
    QvResult Transfer(void* opq, const ISipUserAgentSvc* pTargetDialog, CHeaderList* pExtraHeaders,
                      CSipMessageBody* pBody, ISipClientTransaction*& rpTransaction, bool bUseRemoteAddr) override;
    // The report methods share one path, need a REFER already answered with a 2xx, and take
    // pExtraHeaders even on failure. This one, ReportFailure and ReportFinalStatus end the
    // transferee role; ReportPending and ReportProgress keep it.
    QvResult ReportRefusal(void* opq, ISipNotifierSvc::EReason eReason, unsigned int uRetryAfterS,
                           CHeaderList* pExtraHeaders, ISipClientTransaction*& rpTransaction) override;
    QvResult ReportPending(void* opq, unsigned int uExpiresS, CHeaderList* pExtraHeaders,
                           ISipClientTransaction*& rpTransaction) override;
    QvResult ReportFailure(void* opq, CHeaderList* pExtraHeaders, ISipClientTransaction*& rpTransaction) override;
    QvResult ReportProgress(void* opq, unsigned int uExpiresS, const CSipStatusLine& rStatus,
                            CHeaderList* pExtraHeaders, ISipClientTransaction*& rpTransaction) override;
    QvResult ReportFinalStatus(void* opq, const CSipStatusLine& rStatus, CHeaderList* pExtraHeaders,
                               ISipClientTransaction*& rpTransaction) override;
    void ConfigureNotifyIdParameterUsage(ISipRefereeSvc::EIdParameterUsage eUsage) override;

    // ISipCoreSvc
    ISipReqCtxCoreSvc* GetReqCtxCoreSvcInstance(const CSipPacket& rPacket, ISipCoreSvc::EDirection eDirection) override;
    EOwnerConfidenceLevel GetOwnerConfidenceLevel(const CSipPacket& rPacket) override;
    void GetOwnerInstance(const CSipPacket& rPacket, ISipReqCtxCoreSvc*& rpOwner) override;
    // Removes the manager and clears both inner services. The role flags are not touched.
    QvResult ClearCoreSvc() override;

    // ISipReqCtxCoreSvc (joined to received REFERs and final NOTIFYs)
    void OnPacketReceived(ISipRequestContext& rContext, const CSipPacket& rPacket, CSipCoreEventList& rEvents) override;
    // The place where answers change the roles; it reads the packet and does not modify it.
    QvResult UpdatePacket(ISipRequestContext& rContext, CSipPacket& rPacket) override;

    // ISipReferrerMgr
    void EvReferProgress(ISipReferrerSvc* pSvc, ISipClientEventControl* pCtrl, void* opqReferId,
                         const CSipPacket& rResponse) override;
    void EvReferSuccess(ISipReferrerSvc* pSvc, ISipClientEventControl* pCtrl, void* opqReferId,
                        const CSipPacket& rResponse) override;
    void EvReferFailure(ISipReferrerSvc* pSvc, ISipClientEventControl* pCtrl, void* opqReferId,
                        const CSipPacket& rResponse) override;
    // The referrer is used here for Refer alone and is never asked to subscribe, so the SUBSCRIBE
    // events need no handling.
    void EvSubscribeProgress(ISipReferrerSvc*, ISipClientEventControl*, void*, const CSipPacket&) override {}
    void EvSubscribeSuccess(ISipReferrerSvc*, ISipClientEventControl*, void*, const CSipPacket&) override {}
    void EvIntervalTooSmall(ISipReferrerSvc*, ISipClientEventControl*, unsigned int, void*, const CSipPacket&) override
    {
    }
    void EvSubscribeFailure(ISipReferrerSvc*, ISipClientEventControl*, void*, const CSipPacket&) override {}
    void EvReferStatus(ISipReferrerSvc* pSvc, ISipServerEventControl* pCtrl, void* opqReferId,
                       ISipReferrerMgr::EState eState, const CSipStatusLine& rStatus, const CHeaderList* pFragHeaders,
                       const CSipPacket& rNotify) override;
    void EvInvalidNotify(ISipReferrerSvc* pSvc, void* opq, const CSipPacket& rNotify, QvResult nReason) override;
    // A coming expiry changes nothing yet; the role is freed in EvExpired.
    void EvExpiring(ISipReferrerSvc*, void*) override {}
    void EvExpired(ISipReferrerSvc* pSvc, void* opqReferId) override;

    // ISipRefereeMgr
    void EvReferred(ISipRefereeSvc* pSvc, ISipServerEventControl* pCtrl, void* opqReferId, const CNameAddr& rReferTo,
                    const CSipPacket& rRefer) override;
    void EvRefreshed(ISipRefereeSvc* pSvc, ISipServerEventControl* pCtrl, void* opqReferId, unsigned int uExpiresS,
                     const CSipPacket& rSubscribe) override;
    void EvTerminated(ISipRefereeSvc* pSvc, ISipServerEventControl* pCtrl, void* opqReferId,
                      const CSipPacket& rSubscribe) override;
    void EvInvalidRequest(ISipRefereeSvc* pSvc, void* opq, const CSipPacket& rPacket, QvResult nReason) override;
    void EvProgress(ISipRefereeSvc* pSvc, ISipClientEventControl* pCtrl, void* opqReferId,
                    const CSipPacket& rResponse) override;
    void EvSuccess(ISipRefereeSvc* pSvc, ISipClientEventControl* pCtrl, void* opqReferId,
                   const CSipPacket& rResponse) override;
    void EvFailure(ISipRefereeSvc* pSvc, ISipClientEventControl* pCtrl, void* opqReferId,
                   const CSipPacket& rResponse) override;
    void EvExpired(ISipRefereeSvc* pSvc, void* opqReferId) override;

private:
    CSharedPtr<ISipReferrerSvc> Referrer() const;
    CSharedPtr<ISipRefereeSvc> Referee() const;
    static CSharedPtr<ISipCoreSvc> CoreOf(const CSharedPtr<IEComUnknown>& spInner);
    // bFinal selects which arguments count: eReason and uRetryAfterS for a final report, eState
    // and uExpiresS for the others.
    QvResult Report(bool bFinal, void* opq, ISipNotifierSvc::EState eState, unsigned int uExpiresS,
                    ISipNotifierSvc::EReason eReason, unsigned int uRetryAfterS, const CSipStatusLine& rStatus,
                    CHeaderList* pExtraHeaders, ISipClientTransaction*& rpTransaction);

    // A plain pointer that is never released here, so the manager must live until ClearCoreSvc or
    // until another one is set.
    ISipTransferMgr07* m_pMgr;
    // Declared in this order so that they are released after the held REFER's context.
    CSharedPtr<IEComUnknown> m_spRefereeSvc;
    CSharedPtr<IEComUnknown> m_spReferrerSvc;
    // True from Transfer until the REFER fails, reporting expires, or a terminating NOTIFY is
    // answered with a 2xx.
    bool m_bTransferorActive;
    // Set from EvReferred until the REFER gets its final answer. While it is set the transferee
    // role is busy but cannot report yet.
    CSharedPtr<ISipRequestContext> m_spTranfereeReferReqCtx;
    // With the held context this gives the transferee's states: idle (no context, false), waiting
    // for an answer (context, false), reporting (no context, true).
    bool m_bTransfereeActive;
    // Names the accepted REFER to the referee when reporting. It is not reset at the end of a
    // transfer, so it has meaning only while the role is busy.
    void* m_opqCurrentTransfereeReferId;
};
