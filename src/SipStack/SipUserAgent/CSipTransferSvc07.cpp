/*
 * Runs call transfers on top of two inner services, one that sends REFER and one that receives it,
 * and turns their events into calls on a single manager. Each role allows one transfer at a time,
 * tracked by its own flag. The transferor is busy from Transfer until the REFER fails, reporting
 * expires, or a terminating NOTIFY gets a 2xx. The transferee first holds the REFER's request
 * context, becomes active when UpdatePacket sees a 2xx answer, and is free again once a final
 * report is sent. InitializeInstance and SetManager must both succeed before Transfer can work.
 */
#include "SipStack/SipUserAgent/CSipTransferSvc07.h"

#include <new>

#include "Framework/Basic/COwned.h"
#include "Framework/Basic/QvAssert.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComShared.h"
#include "Framework/ECom/EComUtils.h"
#include "SipStack/SipCore/ISipClientEventControl.h"
#include "SipStack/SipCore/ISipRequestContext.h"
#include "SipStack/SipCore/ISipServerEventControl.h"
#include "SipStack/SipParser/CGenParamList.h"
#include "SipStack/SipParser/CGenericParam.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CNameAddr.h"
#include "SipStack/SipParser/CRequestLine.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipMessageBody.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/CSipStatusLine.h"
#include "SipStack/SipParser/CSipUri.h"
#include "SipStack/SipParser/SipMethod.h"
#include "SipStack/SipParser/SipStatusCode.h"
#include "SipStack/SipUserAgent/CSipRefereeSvc.h"
#include "SipStack/SipUserAgent/CSipReferrerSvc.h"
#include "SipStack/SipUserAgent/ISipUserAgentSvc.h"
#include "SipStack/SipUserAgent/SipSubscriptionResult.h"
#include "SipStack/SipUserAgent/SipUserAgentResult.h"
#include "SipStack/SipUserAgent/SipPacketLookup.h"
#include "SipStack/SipUserAgent/SipUserAgentTrace.h"

#define TRACE_NODE (&g_stSipUserAgentCSipTransferSvc07)

namespace
{
using SipPacketLookup::FindHeader;
using SipPacketLookup::IsMethod;

// A NOTIFY without a Subscription-State header counts as not terminated, so its answer will not
// end the transferor role.
bool IsTerminatedNotify(const CSipPacket& rPacket)
{
    if (!IsMethod(rPacket, eSIP_METHOD_NOTIFY))
    {
        return false;
    }
    const CSipHeader* pState = FindHeader(rPacket.GetHeaderList(), eHDR_SUBSCRIPTION_STATE);
    return pState != nullptr && CToken(CToken::eCS_SIP_HEADER, pState->GetTokenForm().m_tok1) == "terminated";
}

// Builds the status for reports whose code is fixed here: 100 for pending, 603 for a refusal, 503
// for a failure.
CSipStatusLine StatusLine(uint16_t uCode)
{
    CSipStatusLine status;
    status.Set(uCode, CString());
    return status;
}
}  // namespace

bool CSipTransferSvc07::IsSupportedTarget(const CNameAddr& rTarget)
{
    const CSipUri* pUri = rTarget.InternalGetSipUri();
    if (pUri == nullptr)
    {
        return false;
    }
    const CGenParamList* pParams = pUri->GetParamList();
    const CGenericParam* pMethod = pParams != nullptr ? pParams->InternalGetAt(pParams->FindIndex("method")) : nullptr;
    // SIP gives a URI without a "method" parameter the meaning of INVITE, so a null pMethod
    // passes. With ";method=BYE" the value differs from INVITE and the target is refused.
    return pMethod == nullptr || CToken(CToken::eCS_SIP_HEADER, pMethod->GetValue()) == "INVITE";
}

// ---- Class registration and life ----

QvResult CSipTransferSvc07::InitializeCSipTransferSvc07()
{
    if (QV_FAILED(RegisterECom(&CLSID_CSipTransferSvc07, &CSipTransferSvc07::CreateInstance)))
    {
        QvTrace2(0, TRACE_NODE, "CSipTransferSvc07::InitializeCSipTransferSvc07-unable to register to ECOM mechanism");
        return resFE_FAIL;
    }
    return resS_OK;
}

void CSipTransferSvc07::FinalizeCSipTransferSvc07()
{
    UnregisterECom(&CLSID_CSipTransferSvc07);
}

QvResult CSipTransferSvc07::CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
{
    return CreateAggregatedInstance<CSipTransferSvc07>(pOuter, ppCreated, TRACE_NODE, "CSipTransferSvc07");
}

CSipTransferSvc07::CSipTransferSvc07(IEComUnknown* pOuter)
    : CEComDelegatingUnknown(pOuter),
      m_pMgr(nullptr),
      m_bTransferorActive(false),
      m_bTransfereeActive(false),
      m_opqCurrentTransfereeReferId(nullptr)
{
}

// Creates the referee and then the referrer, both aggregated into the same outer object as this
// service. If a creation fails its own result is returned; if both succeed but a working interface
// cannot be obtained, the result is resFE_FAIL. In either case no manager is set on the inner
// services.
QvResult CSipTransferSvc07::InitializeInstance()
{
    QvResult res =
        CreateEComInstance(&CLSID_CSipRefereeSvc, GetOuterIEComUnknown(), &IID_IEComUnknown, m_spRefereeSvc.Receive());
    if (QV_SUCCEEDED(res))
    {
        res = CreateEComInstance(&CLSID_CSipReferrerSvc, GetOuterIEComUnknown(), &IID_IEComUnknown,
                                 m_spReferrerSvc.Receive());
    }
    const CSharedPtr<ISipRefereeSvc> spReferee = QV_SUCCEEDED(res) ? Referee() : CSharedPtr<ISipRefereeSvc>();
    const CSharedPtr<ISipReferrerSvc> spReferrer = QV_SUCCEEDED(res) ? Referrer() : CSharedPtr<ISipReferrerSvc>();
    if (!spReferee || !spReferrer)
    {
        res = QV_FAILED(res) ? res : resFE_FAIL;
    }
    else
    {
        // The inner services report to this object, which turns their events into calls on m_pMgr.
        // That link is separate and is made later through SetManager, so events can arrive while
        // m_pMgr is still null.
        spReferee->SetManager(this);
        spReferrer->SetManager(this);
    }
    return res;
}

// The members release the held REFER's context, then the referrer, then the referee.
CSipTransferSvc07::~CSipTransferSvc07() = default;

// Answers for the two interfaces this service adds and leaves the rest to the base class. Detach
// gives up the temporary pointer's reference without releasing it, so the caller receives it and
// must release it.
QvResult CSipTransferSvc07::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (ppInterface == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (IsEqualSEComGuid(pIid, &IID_ISipTransferSvc07))
    {
        *ppInterface = CSharedPtr<ISipTransferSvc07>(this).Detach();
    }
    else if (IsEqualSEComGuid(pIid, &IID_ISipCoreSvc))
    {
        *ppInterface = CSharedPtr<ISipCoreSvc>(this).Detach();
    }
    else
    {
        return CEComDelegatingUnknown::NonDelegatingQueryIf(pIid, ppInterface);
    }
    return resS_OK;
}

// Asks the inner object for its working interface at each use. The result can be empty, so callers
// test it before calling through it.
CSharedPtr<ISipReferrerSvc> CSipTransferSvc07::Referrer() const
{
    return QueryShared<ISipReferrerSvc>(m_spReferrerSvc.Get(), IID_ISipReferrerSvc);
}

CSharedPtr<ISipRefereeSvc> CSipTransferSvc07::Referee() const
{
    return QueryShared<ISipRefereeSvc>(m_spRefereeSvc.Get(), IID_ISipRefereeSvc);
}

CSharedPtr<ISipCoreSvc> CSipTransferSvc07::CoreOf(const CSharedPtr<IEComUnknown>& spInner)
{
    return QueryShared<ISipCoreSvc>(spInner.Get(), IID_ISipCoreSvc);
}

// ---- Transferor ----

QvResult CSipTransferSvc07::SetManager(ISipTransferMgr07* pMgr)
{
    // Null is refused rather than taken as a way to detach; after construction, ClearCoreSvc is
    // what removes the manager.
    if (pMgr == nullptr)
    {
        QvTrace2(0, TRACE_NODE, "CSipTransferSvc07(%p)::SetManager-manager cannot be NULL", static_cast<void*>(this));
        return resFE_INVALID_ARGUMENT;
    }
    m_pMgr = pMgr;
    return resS_OK;
}

QvResult CSipTransferSvc07::Transfer(void* opq, const CNameAddr& rReferTo, CHeaderList* pExtraHeaders,
                                     CSipMessageBody* pBody, ISipClientTransaction*& rpTransaction)
{
    // Ownership is taken before any check, so a refused transfer still deletes the headers and the
    // body. The caller must not use or free them afterwards, whatever the result.
    COwned<CHeaderList> pOwnedExtraHeaders(pExtraHeaders);
    COwned<CSipMessageBody> pOwnedBody(pBody);
    rpTransaction = nullptr;
    QvResult res = resS_OK;
    if (m_pMgr == nullptr)
    {
        QvTrace2(0, TRACE_NODE, "CSipTransferSvc07(%p)::Transfer-REFER cannot be sent when manager was not set",
                 static_cast<void*>(this));
        res = resFE_INVALID_STATE;
    }
    else if (m_bTransferorActive)
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipTransferSvc07(%p)::Transfer-REFER cannot be sent there is already a transfer managed as a "
                 "transferor",
                 static_cast<void*>(this));
        res = resFE_INVALID_STATE;
    }
    else if (!IsSupportedTarget(rReferTo))
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipTransferSvc07(%p)::Transfer-REFER cannot be sent because URI type is not supported.",
                 static_cast<void*>(this));
        res = resFE_INVALID_ARGUMENT;
    }
    // The inner service is fetched only when all checks passed. An empty pointer therefore means
    // either an earlier error, returned as it is, or a missing interface, returned as resFE_FAIL.
    const CSharedPtr<ISipReferrerSvc> spReferrer = QV_SUCCEEDED(res) ? Referrer() : CSharedPtr<ISipReferrerSvc>();
    if (!spReferrer)
    {
        return QV_FAILED(res) ? res : resFE_FAIL;
    }
    // The role is marked busy before the request goes out. If it were marked after Refer, a
    // failure event raised during that call would clear the flag first and the late assignment
    // would block later transfers.
    m_bTransferorActive = true;
    void* opqReferId = nullptr;
    // The refer id is dropped because there is at most one transfer as transferor, so the
    // referrer's events need no id to be matched.
    res =
        spReferrer->Refer(rReferTo, opq, pOwnedExtraHeaders.release(), pOwnedBody.release(), opqReferId, rpTransaction);
    if (QV_FAILED(res))
    {
        // No REFER is under way after a failed call, so the role is given back and Transfer may be
        // tried again with new headers and body.
        m_bTransferorActive = false;
    }
    return res;
}

QvResult CSipTransferSvc07::Transfer(void* opq, const ISipUserAgentSvc* pTargetDialog, CHeaderList* pExtraHeaders,
                                     CSipMessageBody* pBody, ISipClientTransaction*& rpTransaction, bool bUseRemoteAddr)
{
    COwned<CHeaderList> pOwnedExtraHeaders(pExtraHeaders);
    COwned<CSipMessageBody> pOwnedBody(pBody);
    rpTransaction = nullptr;
    // A Replaces header names a dialog by its Call-ID and both tags, so the dialog must be
    // established before it can serve as a transfer target.
    if (pTargetDialog == nullptr || pTargetDialog->GetState() != ISipUserAgentSvc::eDIALOG_ESTABLISHED)
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipTransferSvc07(%p)::Transfer-attended transfer cannot be done because ISipUserAgentSvc to use is "
                 "NULL or is in the wrong state.",
                 static_cast<void*>(this));
        return resFE_INVALID_ARGUMENT;
    }
    // The target is either the remote address of the dialog or its current target. When the latter
    // is missing or is neither SIP nor SIPS, referTo keeps its default value and the URI check
    // that follows decides.
    CNameAddr referTo;
    if (bUseRemoteAddr)
    {
        referTo = pTargetDialog->GetRemoteAddr();
    }
    else if (pTargetDialog->GetCurrentTarget() != nullptr &&
             (pTargetDialog->GetCurrentTarget()->GetUriType() == IUri::eSIP ||
              pTargetDialog->GetCurrentTarget()->GetUriType() == IUri::eSIPS))
    {
        referTo = *pTargetDialog->GetCurrentTarget();
    }
    CSipUri* pUri = referTo.InternalGetSipUri();
    if (pUri == nullptr)
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipTransferSvc07(%p)::Transfer-attended transfer cannot be done because Transfer Target URI type is "
                 "not SIP or SIPS.",
                 static_cast<void*>(this));
        return resFE_INVALID_ARGUMENT;
    }
    // The Replaces header travels inside the Refer-To URI, not in the REFER itself, so that the
    // transferee copies it into the INVITE it sends. A URI without a header list gets one first.
    if (pUri->GetHeaderList() == nullptr)
    {
        pUri->SetHeaderList(new (std::nothrow) CHeaderList());
    }
    CSipHeader* pReplaces = new (std::nothrow) CSipHeader(eHDR_REPLACES);
    // Covers both allocations at once: a failed list allocation shows up as a list that is still
    // null. The body and extra headers are freed by their owners on return.
    if (pUri->GetHeaderList() == nullptr || pReplaces == nullptr)
    {
        delete pReplaces;
        return resFE_OUT_OF_MEMORY;
    }
    // The dialog to replace, named from the side of the one who will receive the INVITE.
    pReplaces->GetTokenForm().m_tok1 = pTargetDialog->GetCallId().GetTokenForm().m_tok1;
    // With Call-ID c1, local tag a and remote tag b, the header reads "c1;to-tag=b;from-tag=a".
    // The receiver compares to-tag with its own local tag, which is the remote tag seen from here;
    // swapping the two would make the match fail.
    if (QV_FAILED(pReplaces->SetParam("to-tag", pTargetDialog->GetRemoteTag())) ||
        QV_FAILED(pReplaces->SetParam("from-tag", pTargetDialog->GetLocalTag())))
    {
        delete pReplaces;
        return resFE_OUT_OF_MEMORY;
    }
    // Any Replaces already in the URI gives way to this one, since an INVITE may name a single
    // dialog to replace. From here on the header is no longer deleted by this method.
    pUri->GetHeaderList()->ReplaceHeaderTypeWith(pReplaces);
    // The other overload makes the remaining checks: manager set, role free, and no "method"
    // parameter other than INVITE in the chosen address.
    return Transfer(opq, referTo, pOwnedExtraHeaders.release(), pOwnedBody.release(), rpTransaction);
}

// ---- Transferee ----

QvResult CSipTransferSvc07::Report(bool bFinal, void* opq, ISipNotifierSvc::EState eState, unsigned int uExpiresS,
                                   ISipNotifierSvc::EReason eReason, unsigned int uRetryAfterS,
                                   const CSipStatusLine& rStatus, CHeaderList* pExtraHeaders,
                                   ISipClientTransaction*& rpTransaction)
{
    // As in Transfer, the extra headers are consumed even when the report is refused.
    COwned<CHeaderList> pOwnedExtraHeaders(pExtraHeaders);
    rpTransaction = nullptr;
    // The transferee role becomes active with the 2xx answer to the REFER, not with EvReferred. A
    // report attempted from EvTransferred before that answer therefore ends with
    // resFE_INVALID_STATE.
    if (!m_bTransfereeActive || m_pMgr == nullptr)
    {
        QvTrace2(0, TRACE_NODE, "CSipTransferSvc07(%p)::Report-NOTIFY cannot be sent when %s", static_cast<void*>(this),
                 m_bTransfereeActive ? "manager is not set" : "there is no transfer");
        return resFE_INVALID_STATE;
    }
    const CSharedPtr<ISipRefereeSvc> spReferee = Referee();
    if (!spReferee)
    {
        return resFE_FAIL;
    }
    QvResult res = resS_OK;
    if (bFinal)
    {
        // A final report ends the subscription, so it uses the reason and retry delay and ignores
        // eState and uExpiresS. The other branch does the opposite.
        res = spReferee->SendFinalReferralStatus(m_opqCurrentTransfereeReferId, eReason, uRetryAfterS, rStatus, nullptr,
                                                 opq, pOwnedExtraHeaders.release(), rpTransaction);
        // The test is for resS_OK exactly: a failure, or any other success code, keeps the role
        // active so that the final report can be made again. Once cleared, further reports are
        // refused and a new REFER can be taken.
        if (res == resS_OK)
        {
            m_bTransfereeActive = false;
        }
    }
    else
    {
        res = spReferee->SendReferralStatus(m_opqCurrentTransfereeReferId, eState, uExpiresS, rStatus, nullptr, opq,
                                            pOwnedExtraHeaders.release(), rpTransaction);
    }
    return res;
}

QvResult CSipTransferSvc07::ReportRefusal(void* opq, ISipNotifierSvc::EReason eReason, unsigned int uRetryAfterS,
                                          CHeaderList* pExtraHeaders, ISipClientTransaction*& rpTransaction)
{
    // eACTIVE and 0 are fillers that a final report does not read; the caller's reason and retry
    // delay are what reach the NOTIFY.
    return Report(true, opq, ISipNotifierSvc::eACTIVE, 0, eReason, uRetryAfterS, StatusLine(603), pExtraHeaders,
                  rpTransaction);
}

QvResult CSipTransferSvc07::ReportPending(void* opq, unsigned int uExpiresS, CHeaderList* pExtraHeaders,
                                          ISipClientTransaction*& rpTransaction)
{
    // This is not a final report, so the role stays active, and eNORESOURCE and the 0 retry delay
    // are not read.
    return Report(false, opq, ISipNotifierSvc::ePENDING, uExpiresS, ISipNotifierSvc::eNORESOURCE, 0, StatusLine(100),
                  pExtraHeaders, rpTransaction);
}

QvResult CSipTransferSvc07::ReportFailure(void* opq, CHeaderList* pExtraHeaders, ISipClientTransaction*& rpTransaction)
{
    // Ends the transferee role like any final status. Use it when no better status from the
    // transfer target is at hand.
    return ReportFinalStatus(opq, StatusLine(503), pExtraHeaders, rpTransaction);
}

QvResult CSipTransferSvc07::ReportProgress(void* opq, unsigned int uExpiresS, const CSipStatusLine& rStatus,
                                           CHeaderList* pExtraHeaders, ISipClientTransaction*& rpTransaction)
{
    // A final status code passed here, such as 200, does not end the role by itself; that takes
    // ReportFinalStatus.
    return Report(false, opq, ISipNotifierSvc::eACTIVE, uExpiresS, ISipNotifierSvc::eNORESOURCE, 0, rStatus,
                  pExtraHeaders, rpTransaction);
}

QvResult CSipTransferSvc07::ReportFinalStatus(void* opq, const CSipStatusLine& rStatus, CHeaderList* pExtraHeaders,
                                              ISipClientTransaction*& rpTransaction)
{
    return Report(true, opq, ISipNotifierSvc::eACTIVE, 0, ISipNotifierSvc::eNORESOURCE, 0, rStatus, pExtraHeaders,
                  rpTransaction);
}

void CSipTransferSvc07::ConfigureNotifyIdParameterUsage(ISipRefereeSvc::EIdParameterUsage eUsage)
{
    if (const CSharedPtr<ISipRefereeSvc> spReferee = Referee())
    {
        spReferee->ConfigureNotifyIdParameterUsage(eUsage);
    }
}

// ---- Ownership of received requests ----

ISipReqCtxCoreSvc* CSipTransferSvc07::GetReqCtxCoreSvcInstance(const CSipPacket& rPacket,
                                                               ISipCoreSvc::EDirection eDirection)
{
    // Joins the contexts whose answers change a role. A REFER's answer decides the transferee
    // role, and a 2xx to a terminating NOTIFY ends the transferor role. A NOTIFY that is still
    // "active" is left out, otherwise the 200 to a mere progress report would free the transferor
    // too early in UpdatePacket.
    if (eDirection != ISipCoreSvc::eRECEIVED || !(IsMethod(rPacket, eSIP_METHOD_REFER) || IsTerminatedNotify(rPacket)))
    {
        return nullptr;
    }
    // The SIP context adds the request context's reference.
    return this;
}

// Lets the inner service that would handle the packet judge it first: the referee for SUBSCRIBE
// and REFER, the referrer for NOTIFY. Other methods give eCANNOT_HANDLE. For a REFER that the
// referee expects, the transfer rules are then applied on top.
ISipCoreSvc::EOwnerConfidenceLevel CSipTransferSvc07::GetOwnerConfidenceLevel(const CSipPacket& rPacket)
{
    CSharedPtr<ISipCoreSvc> spCore;
    if (IsMethod(rPacket, eSIP_METHOD_SUBSCRIBE) || IsMethod(rPacket, eSIP_METHOD_REFER))
    {
        spCore = CoreOf(m_spRefereeSvc);
    }
    else if (IsMethod(rPacket, eSIP_METHOD_NOTIFY))
    {
        spCore = CoreOf(m_spReferrerSvc);
    }
    if (!spCore)
    {
        return eCANNOT_HANDLE;
    }
    EOwnerConfidenceLevel eLevel = spCore->GetOwnerConfidenceLevel(rPacket);
    spCore.Reset(nullptr);
    if (IsMethod(rPacket, eSIP_METHOD_REFER) && eLevel == eEXPECTED)
    {
        const CSipHeader* pReferTo = FindHeader(rPacket.GetHeaderList(), eHDR_REFER_TO);
        // A held REFER counts as busy although m_bTransfereeActive is still false, because its
        // final answer may yet make it active. A missing Refer-To, an unsupported target or a busy
        // role lowers the level to eUNEXPECTED. EvReferred repeats the target and busy tests for a
        // REFER that reaches it.
        const bool bFree = pReferTo != nullptr && IsSupportedTarget(pReferTo->GetInternalNameAddr()) &&
                           !m_bTransfereeActive && m_spTranfereeReferReqCtx == nullptr;
        eLevel = bFree ? static_cast<EOwnerConfidenceLevel>(0) : eUNEXPECTED;
    }
    return eLevel;
}

void CSipTransferSvc07::GetOwnerInstance(const CSipPacket& rPacket, ISipReqCtxCoreSvc*& rpOwner)
{
    rpOwner = nullptr;
    // Anything but a NOTIFY goes to the referee without a further test, so call this for packets
    // that GetOwnerConfidenceLevel did not answer with eCANNOT_HANDLE. The owner handed out is the
    // inner service's, not this object.
    if (const CSharedPtr<ISipCoreSvc> spCore =
            CoreOf(IsMethod(rPacket, eSIP_METHOD_NOTIFY) ? m_spReferrerSvc : m_spRefereeSvc))
    {
        spCore->GetOwnerInstance(rPacket, rpOwner);
    }
    QvAssert(rpOwner != nullptr);
}

QvResult CSipTransferSvc07::ClearCoreSvc()
{
    // The manager goes first, so events raised while the inner services are being cleared take the
    // branches without a manager and do not call back into it.
    m_pMgr = nullptr;
    // The inner services are nobody else's to clear.
    for (const CSharedPtr<IEComUnknown>* pInner : {&m_spReferrerSvc, &m_spRefereeSvc})
    {
        if (const CSharedPtr<ISipCoreSvc> spCore = CoreOf(*pInner))
        {
            // The result of each inner service is not looked at, so one that fails does not keep
            // the other from being cleared.
            spCore->ClearCoreSvc();
        }
    }
    return resS_OK;
}

// Nothing is needed when the request arrives: the inner services deliver it through the Ev
// methods, and the roles depend on the answer seen in UpdatePacket.
void CSipTransferSvc07::OnPacketReceived(ISipRequestContext&, const CSipPacket&, CSipCoreEventList&)
{
}

// Watches the answers: a final answer to the held REFER decides the transferee role, a 2xx to a
// final report ends the transferor role.
QvResult CSipTransferSvc07::UpdatePacket(ISipRequestContext& rContext, CSipPacket& rPacket)
{
    if (!rPacket.IsResponse())
    {
        return resS_OK;
    }
    const ESipStatusClass eClass = QvGetSipStatusClass(rPacket.GetStatusLine()->GetStatusCode());
    // A 1xx settles nothing: the REFER stays held and the roles stay as they are until a final
    // answer.
    if (eClass == eSIP_STATUS_CLASS_PROVISIONAL)
    {
        return resS_OK;
    }
    // The method in CSeq tells which kind of request is being answered, as a response has no
    // request line of its own.
    const CSipHeader* pCSeq = FindHeader(rPacket.GetHeaderList(), eHDR_CSEQ);
    const CToken* ptokMethod = pCSeq != nullptr ? &pCSeq->GetTokenForm().m_tok2 : nullptr;
    // The context must be the held one. A second REFER refused with 491 passes through here too,
    // and without this comparison its answer would drop the first REFER and mark the role
    // inactive.
    if (ptokMethod != nullptr && *ptokMethod == "REFER" && &rContext == m_spTranfereeReferReqCtx.Get())
    {
        // A 202 makes the role active and opens the Report methods; a 603 leaves it inactive. In
        // both cases the held context is released, so the flag alone then tells whether the role
        // is busy.
        m_bTransfereeActive = eClass == eSIP_STATUS_CLASS_SUCCESS;
        m_spTranfereeReferReqCtx.Reset(nullptr);
    }
    else if (ptokMethod != nullptr && *ptokMethod == "NOTIFY" && eClass == eSIP_STATUS_CLASS_SUCCESS)
    {
        // Reached for terminating NOTIFYs, the ones this service joins. If the final report is
        // answered with an error, the transferor role stays busy.
        m_bTransferorActive = false;
    }
    return resS_OK;
}

// ---- Events of the REFER sender ----

void CSipTransferSvc07::EvReferProgress(ISipReferrerSvc*, ISipClientEventControl* pCtrl, void*,
                                        const CSipPacket& rResponse)
{
    if (m_pMgr != nullptr)
    {
        m_pMgr->EvReferProgress(this, pCtrl, rResponse);
    }
    else
    {
        // With no manager to take the control and finish with it, the events are cleared here. The
        // other client event methods follow the same pattern.
        pCtrl->ClearClientEvents();
    }
}

// The role stays busy: a 2xx means that the REFER was accepted, and the outcome of the transfer
// follows in NOTIFYs.
void CSipTransferSvc07::EvReferSuccess(ISipReferrerSvc*, ISipClientEventControl* pCtrl, void*,
                                       const CSipPacket& rResponse)
{
    if (m_pMgr != nullptr)
    {
        m_pMgr->EvReferSuccess(this, pCtrl, rResponse);
    }
    else
    {
        pCtrl->ClearClientEvents();
    }
}

void CSipTransferSvc07::EvReferFailure(ISipReferrerSvc*, ISipClientEventControl* pCtrl, void*,
                                       const CSipPacket& rResponse)
{
    // Cleared before the manager is told, so that it may start another Transfer from within
    // EvReferFailure.
    m_bTransferorActive = false;
    if (m_pMgr != nullptr)
    {
        m_pMgr->EvReferFailure(this, pCtrl, rResponse);
    }
    else
    {
        pCtrl->ClearClientEvents();
    }
}

void CSipTransferSvc07::EvReferStatus(ISipReferrerSvc*, ISipServerEventControl* pCtrl, void*,
                                      ISipReferrerMgr::EState eState, const CSipStatusLine& rStatus,
                                      const CHeaderList* pFragHeaders, const CSipPacket& rNotify)
{
    if (m_pMgr == nullptr)
    {
        pCtrl->SendResponse(500, "Internal Server Error", nullptr, nullptr);
    }
    else if (eState == ISipReferrerMgr::eTERMINATED)
    {
        // The transferor role is still busy during this call. It ends when the manager answers the
        // NOTIFY with a 2xx, so a new Transfer asked for before that answer is refused.
        m_pMgr->EvFinalReport(this, pCtrl, rStatus, pFragHeaders, rNotify);
    }
    else
    {
        m_pMgr->EvProgressReport(this, pCtrl, eState, rStatus, pFragHeaders, rNotify);
    }
}

// This event brings no control, so there is nothing to answer and, without a manager, nothing to
// do.
void CSipTransferSvc07::EvInvalidNotify(ISipReferrerSvc*, void* opq, const CSipPacket& rNotify, QvResult nReason)
{
    if (m_pMgr != nullptr)
    {
        m_pMgr->EvInvalidRequest(this, opq, rNotify, nReason);
    }
}

void CSipTransferSvc07::EvExpired(ISipReferrerSvc*, void*)
{
    // The transfer ended without its outcome: another may be asked for.
    m_bTransferorActive = false;
    // The manager can call Transfer again from within this callback, since the flag is already
    // down.
    if (m_pMgr != nullptr)
    {
        m_pMgr->EvReportingExpired(this);
    }
}

// ---- Events of the REFER recipient ----

void CSipTransferSvc07::EvReferred(ISipRefereeSvc*, ISipServerEventControl* pCtrl, void* opqReferId,
                                   const CNameAddr& rReferTo, const CSipPacket& rRefer)
{
    // Each REFER gets an answer on every path: here for the refused cases, in the order no
    // manager, busy, unsupported target, and by the manager for the accepted one.
    if (m_pMgr == nullptr)
    {
        QvTrace2(0, TRACE_NODE, "CSipTransferSvc07(%p)::EvReferred-REFER received while there is no manager",
                 static_cast<void*>(this));
        pCtrl->SendResponse(500, "Internal Server Error", nullptr, nullptr);
    }
    else if (m_bTransfereeActive || m_spTranfereeReferReqCtx != nullptr)
    {
        QvTrace2(0, TRACE_NODE, "CSipTransferSvc07(%p)::EvReferred-REFER received while there is a transfer",
                 static_cast<void*>(this));
        pCtrl->SendResponse(491, "Request Pending", nullptr, nullptr);
        // The manager is informed after the answer has been given and receives the opaque value
        // instead of the control, so it has no second answer to send.
        m_pMgr->EvInvalidRequest(this, pCtrl->GetOpaque(), rRefer, resFE_SIPUA_REQUEST_PENDING);
    }
    else if (!IsSupportedTarget(rReferTo))
    {
        QvTrace2(0, TRACE_NODE, "CSipTransferSvc07(%p)::EvReferred-REFER received with an unsupported URI type",
                 static_cast<void*>(this));
        pCtrl->SendResponse(488, "Unsupported Refer-To URI Scheme", nullptr, nullptr);
        m_pMgr->EvInvalidRequest(this, pCtrl->GetOpaque(), rRefer, resFE_SIPUA_UNSUPPORTED_URI);
    }
    else
    {
        // The id and the context are stored before the manager is called, because it may answer at
        // once from EvTransferred. UpdatePacket recognises that answer by the held context, and
        // later reports need the id.
        m_opqCurrentTransfereeReferId = opqReferId;
        pCtrl->QueryIf(&IID_ISipRequestContext, m_spTranfereeReferReqCtx.Receive());
        QvAssert(m_spTranfereeReferReqCtx != nullptr);
        m_pMgr->EvTransferred(this, pCtrl, rReferTo, rRefer);
    }
}

void CSipTransferSvc07::EvRefreshed(ISipRefereeSvc*, ISipServerEventControl* pCtrl, void*, unsigned int,
                                    const CSipPacket&)
{
    if (m_pMgr != nullptr)
    {
        // A refresh is accepted here without telling the manager, as it changes neither the role
        // nor the transfer.
        pCtrl->SendResponse(200, "OK", nullptr, nullptr);
    }
    else
    {
        pCtrl->SendResponse(500, "Internal Server Error", nullptr, nullptr);
    }
}

void CSipTransferSvc07::EvTerminated(ISipRefereeSvc*, ISipServerEventControl* pCtrl, void*,
                                     const CSipPacket& rSubscribe)
{
    if (m_pMgr != nullptr)
    {
        pCtrl->SendResponse(200, "OK", nullptr, nullptr);
        // The SUBSCRIBE is answered before the manager is asked for the final status. The role
        // remains active, so the manager can send that status through ReportFinalStatus from
        // within this call.
        m_pMgr->EvFinalStatusRequired(this, &rSubscribe);
    }
    else
    {
        pCtrl->SendResponse(500, "Internal Server Error", nullptr, nullptr);
    }
}

void CSipTransferSvc07::EvInvalidRequest(ISipRefereeSvc*, void* opq, const CSipPacket& rPacket, QvResult nReason)
{
    if (m_pMgr != nullptr)
    {
        m_pMgr->EvInvalidRequest(this, opq, rPacket, nReason);
    }
}

// This and the next two events concern the NOTIFYs sent by Report. They leave the role alone:
// Report already freed it when a final one was sent, and a failed NOTIFY does not bring it back.
void CSipTransferSvc07::EvProgress(ISipRefereeSvc*, ISipClientEventControl* pCtrl, void*, const CSipPacket& rResponse)
{
    if (m_pMgr != nullptr)
    {
        m_pMgr->EvNotifyProgress(this, pCtrl, rResponse);
    }
    else
    {
        pCtrl->ClearClientEvents();
    }
}

void CSipTransferSvc07::EvSuccess(ISipRefereeSvc*, ISipClientEventControl* pCtrl, void*, const CSipPacket& rResponse)
{
    if (m_pMgr != nullptr)
    {
        m_pMgr->EvNotifySuccess(this, pCtrl, rResponse);
    }
    else
    {
        pCtrl->ClearClientEvents();
    }
}

void CSipTransferSvc07::EvFailure(ISipRefereeSvc*, ISipClientEventControl* pCtrl, void*, const CSipPacket& rResponse)
{
    if (m_pMgr != nullptr)
    {
        m_pMgr->EvNotifyFailure(this, pCtrl, rResponse);
    }
    else
    {
        pCtrl->ClearClientEvents();
    }
}

void CSipTransferSvc07::EvExpired(ISipRefereeSvc*, void*)
{
    if (m_pMgr != nullptr)
    {
        // Null tells the manager that the subscription ran out by itself, whereas EvTerminated
        // passes the SUBSCRIBE that ended it. The role stays active until a final report is sent.
        m_pMgr->EvFinalStatusRequired(this, nullptr);
    }
}
