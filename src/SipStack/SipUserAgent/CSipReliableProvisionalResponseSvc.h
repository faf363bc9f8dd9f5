// The reliable-provisional-response service of a SIP context (RFC 3262). As UAC it puts "100rel"
// in the INVITEs it sends, accepts reliable responses one at a time in RSeq order and sends the
// PRACK with the RAck it builds. As UAS it sends provisional responses reliably (Require: 100rel,
// RSeq, retransmitted at T1, 3T1, 7T1 ... until the PRACK), holds a 2xx back until the PRACK is
// answered 2xx, and checks received PRACKs (400 without a readable RAck, 481 when it matches no
// outstanding response). One INVITE at a time per context. Aggregated in its SIP context; runs on
// the SIP core thread.
#pragma once

#include <stdint.h>

#include "Framework/Basic/COwned.h"
#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Cap/CString.h"
#include "Framework/ServicingThread/CEventDriven.h"
#include "SipStack/SipCore/CCoreThreadRelease.h"
#include "SipStack/SipCore/ISipCoreSvc.h"
#include "SipStack/SipCore/ISipServerEventControl.h"
#include "SipStack/SipUserAgent/CSipClientSvc.h"
#include "SipStack/SipUserAgent/CSipReqCtxCoreSvcOf.h"
#include "SipStack/SipUserAgent/ISipReliableProvisionalResponseSvc.h"

inline constexpr SEComGuid CLSID_CSipReliableProvisionalResponseSvc =
    MakeEComGuid("CSipReliableProvisionalResponseSvc");

class CHeaderList;
class CSipMessageBody;

class CSipReliableProvisionalResponseSvc : public CEventDriven,
                                           public CSipClientSvc,
                                           public ISipReliableProvisionalResponseSvc,
                                           public CSipReqCtxCoreSvcOf<CSipReliableProvisionalResponseSvc>,
                                           public ISipServerEventControl,
                                           public ISipCoreSvc
{
public:
    static constexpr unsigned uRELIABLE_RETRANSMISSION_TIMER_ID = 0;
    static constexpr uint64_t uREL_SVC_INVALID_RSEQ = 0;
    static constexpr unsigned uTRYING = 100;
    static constexpr unsigned uOK = 200;

    // To what the outstanding reliable response belongs.
    enum ERelResRelatedInvite
    {
        eNONE = 0,
        eCURRENT_INVITE_UAS = 1,
        ePREVIOUS_INVITE_UAS = 2,
        ePREVIOUS_INVITE_UAC = 3,
        eCURRENT_INVITE_UAC = 4
    };

    // A response kept to be sent (again) later; owns its headers and body.
    struct SReIssueData
    {
        unsigned m_uCode = 0;
        CString m_strReason;
        COwned<CHeaderList> m_pExtraHeaders;
        COwned<CSipMessageBody> m_pBody;
    };

    static QvResult InitializeCSipReliableProvisionalResponseSvc();
    static void FinalizeCSipReliableProvisionalResponseSvc();
    [[nodiscard]] static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);

    explicit CSipReliableProvisionalResponseSvc(IEComUnknown* pOuter);
    ~CSipReliableProvisionalResponseSvc() override;

    ECOM_DELEGATING_UNKNOWN_METHODS
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;
    QvResult InitializeInstance() override;
    void UninitializeInstance(bool* pbDeleteThis) override;

    // ISipReliableProvisionalResponseSvc
    [[nodiscard]] QvResult SetManager(ISipReliableProvisionalResponseMgr* pMgr) override;
    QvResult LocalRequestsRequireReliability(bool bRequired) override;
    QvResult MakeReliableServerEventControl(ISipServerEventControl* pGiven,
                                            ISipServerEventControl*& rpReliable) override;
    QvResult Prack(void* opqApplication, CHeaderList* pExtraHeaders, CSipMessageBody* pBody,
                   ISipClientTransaction*& rpTransaction) override;
    bool IsReliabilitySupportedByPeer() override { return m_ePeerReliabilityLevel > eRELIABILITY_NOT_SUPPORTED; }
    bool IsReliabilityRequiredByPeer() override { return m_ePeerReliabilityLevel == eRELIABILITY_REQUIRED; }

    // ISipServerEventControl: the reliable server event control of the current received INVITE.
    [[nodiscard]] QvResult SendResponse(unsigned int uCode, const char* pszReason, CHeaderList* pExtraHeaders,
                                        CSipMessageBody* pBody) override;
    void* GetOpaque() override;
    void SetOpaque(void* opq) override;

    // CSipClientSvc
    void GetRequestContext(void* opqApplication, const CToken& rMethod, ISipRequestContext*& rpRequestContext) override;
    void RequestContextInError(ISipRequestContext& rRequestContext) override;

    // ISipCoreSvc
    ISipReqCtxCoreSvc* GetReqCtxCoreSvcInstance(const CSipPacket& rPacket, ISipCoreSvc::EDirection eDirection) override;
    EOwnerConfidenceLevel GetOwnerConfidenceLevel(const CSipPacket& rPacket) override;
    void GetOwnerInstance(const CSipPacket& rPacket, ISipReqCtxCoreSvc*& rpOwner) override;
    QvResult ClearCoreSvc() override;

    // ISipReqCtxCoreSvc
    QvResult HandlePacket(const CSipPacket& rPacket) override;
    void OnPacketReceived(ISipRequestContext& rContext, const CSipPacket& rPacket, CSipCoreEventList& rEvents) override;
    QvResult UpdatePacket(ISipRequestContext& rContext, CSipPacket& rPacket) override;
    QvResult OnPacketUpdated(ISipRequestContext& rContext, CSipPacket& rPacket) override;
    [[nodiscard]] QvResult SendResponse(ISipRequestContext& rContext, const CSipPacket& rRequest, unsigned int uCode,
                                        const char* pszReason, CHeaderList* pExtraHeaders,
                                        CSipMessageBody* pBody) override;
    void OnRequestCancelled(ISipRequestContext& rContext, const CSipPacket& rCancel) override;
    void CallEvent(ISipRequestContext& rContext, void* opqEvent, const CSipPacket& rPacket) override;
    void ClearEvent(ISipRequestContext& rContext, void* opqEvent) override;

    // CEventDriven
    void EvTimerServiceMgrAwaken(bool bStopped, unsigned uTimerId, void* pOpaque) override;

    // 2 when a Require header holds "100rel", 1 when a Supported header does, else 0.
    static EReliabilityLevel PeerReliabilityLevelOf(const CSipPacket& rPacket);
    static bool IsReliabilityRequired(const CSipPacket& rPacket);

    uint64_t GetCurrentRSeq() const { return m_uCurrentRSeq; }
    ERelResRelatedInvite GetRelResRelatedInvite() const { return m_eRelResRelatedInvite; }

protected:
    void ReleaseInstance() override;

private:
    bool IsReadyToFollowInvite() const { return m_spInviteReqCtx == nullptr && m_pstDelayed2xxResponse == nullptr; }
    CSharedPtr<ISipServerEventControl> GetInviteServerEventControl();
    void ForgetOutstandingResponse();
    [[nodiscard]] QvResult SendOriginalReliableResponse(unsigned uCode, const char* pszReason,
                                                        COwned<CHeaderList> pExtraHeaders,
                                                        COwned<CSipMessageBody> pBody);
    QvResult SaveReIssueData(unsigned uCode, const char* pszReason, COwned<CHeaderList> pExtraHeaders,
                             COwned<CSipMessageBody> pBody);
    [[nodiscard]] QvResult SendReliableResponse();
    void ReliableResponseTerminated(bool bStopTimer);
    void TerminateLastReliableResponseHelper();
    void ProcessEvent(ISipRequestContext& rContext, void* opqEvent, const CSipPacket* pPacket);
    void ProcessPrackRequest(ISipRequestContext& rContext, const CSipPacket& rPrack);
    void ReleaseInviteContext();

    ISipReliableProvisionalResponseMgr* m_pMgr;
    COwned<SReIssueData> m_pstDelayed2xxResponse;
    COwned<SReIssueData> m_pstReIssueData;
    EReliabilityLevel m_eLocalReliabilityLevel;
    CSharedPtr<ISipRequestContext> m_spPrackRequestContext;
    EReliabilityLevel m_ePeerReliabilityLevel;
    CSharedPtr<ISipRequestContext> m_spInviteReqCtx;
    uint64_t m_uInviteCSeq;
    uint64_t m_uCurrentRSeq;
    ERelResRelatedInvite m_eRelResRelatedInvite;
    uint64_t m_uRAckCSeq;
    unsigned m_uPrackFinalResponseState;
    // Keeps the service until the PRACK's final response, updated asynchronously, is sent.
    CSharedPtr<CSipReliableProvisionalResponseSvc, SRcsRefPolicy> m_spFinalResponseHold;
    CCoreThreadRelease m_release;
};
