/*
 * Receives REFER requests, hands them to a manager and reports the outcome of each referral
 * through NOTIFYs sent by an inner notifier. CallEvent checks a REFER, stores a record under its
 * CSeq number and gives the manager the address of that number as an opaque id. The manager's
 * answer comes back through SendResponse, which creates the subscription on a 2xx or drops the
 * record on a refusal. Status reports then turn the opaque id back into a record, and the
 * notifier's callbacks do the same from the textual id. InitializeInstance must have succeeded
 * first, since it creates the notifier behind all of this.
 */
#include "SipStack/SipUserAgent/CSipRefereeSvc.h"

#include <new>
#include <string>

#include "Framework/Basic/COwned.h"
#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/QvAssert.h"
#include "Framework/Cap/CBlob.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComShared.h"
#include "Framework/ECom/EComUtils.h"
#include "SipStack/SipCore/CSipCoreEventList.h"
#include "SipStack/SipCore/ISipClientEventControl.h"
#include "SipStack/SipCore/ISipContext.h"
#include "SipStack/SipCore/ISipRequestContext.h"
#include "SipStack/SipCore/ISipServerEventControl.h"
#include "SipStack/SipCore/SipCoreResult.h"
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
#include "SipStack/SipParser/CUriFactory.h"
#include "SipStack/SipParser/SipMethod.h"
#include "SipStack/SipParser/SipStatusCode.h"
#include "SipStack/SipUserAgent/CSipClientSvc.h"
#include "SipStack/SipUserAgent/CSipNotifierSvc.h"
#include "SipStack/SipUserAgent/ISipUserAgentSvc.h"
#include "SipStack/SipUserAgent/SipReferEvent.h"
#include "SipStack/SipUserAgent/SipSubscriptionResult.h"
#include "SipStack/SipCore/CSipRequestContext.h"
#include "SipStack/SipUserAgent/SipUserAgentResult.h"
#include "SipStack/SipUserAgent/SipServiceRequestContext.h"
#include "SipStack/SipUserAgent/SipPacketLookup.h"
#include "SipStack/SipUserAgent/SipUserAgentTrace.h"

#define TRACE_NODE (&g_stSipUserAgentCSipRefereeSvc)

namespace
{
using SipPacketLookup::FindHeader;
using SipPacketLookup::IsMethod;

// Text that is not a number gives 0, the same result as "0", so callers cannot tell the two apart.
uint64_t ReadUint64(const CString& rstr)
{
    unsigned long long u = 0;
    const CToken tok(CToken::eCS_SIP_HEADER, rstr);
    return QV_SUCCEEDED(tok.GetUint64(u)) ? u : 0;
}
}  // namespace

// ---- Helpers ----

void CSipRefereeSvc::KeepOnlyReplaces(CNameAddr& rReferTo)
{
    // A Refer-To that holds no SIP URI, or whose SIP URI has no headers, is left untouched.
    CSipUri* pUri = rReferTo.InternalGetSipUri();
    if (pUri == nullptr || pUri->GetHeaderList() == nullptr)
    {
        return;
    }
    // Route, From, Call-ID, Via and the rest would let the sender of the REFER shape the request
    // we send; only Replaces has a meaning here.
    const CSipHeader* pReplaces = FindHeader(*pUri->GetHeaderList(), eHDR_REPLACES);
    CHeaderList* pKept = nullptr;
    if (pReplaces != nullptr)
    {
        // The Replaces header is copied before SetHeaderList below, because pReplaces points into
        // the list being replaced.
        CSipHeader* pCopy = new (std::nothrow) CSipHeader(*pReplaces);
        pKept = pCopy != nullptr ? new (std::nothrow) CHeaderList() : nullptr;
        if (pKept != nullptr)
        {
            // Anything chained behind the copy is cut off and deleted, so exactly one Replaces
            // enters the new list.
            delete pCopy->DetachNextHeaders();
            pKept->Insert(pCopy, CHeaderList::eINSERT_AFTER, false);
        }
        else
        {
            delete pCopy;
        }
    }
    // pKept is null when there was no Replaces or an allocation failed. The URI then ends up
    // without headers rather than with unfiltered ones.
    pUri->SetHeaderList(pKept);
}

CSipMessageBody* CSipRefereeSvc::NewSipFragBody(const CSipStatusLine& rStatus, const CHeaderList* pFragHeaders)
{
    CBlob* pContent = new (std::nothrow) CBlob();
    CSipHeader* pType = new (std::nothrow) CSipHeader(eHDR_CONTENT_TYPE);
    CSipMessageBody* pBody = new (std::nothrow) CSipMessageBody();
    if (pContent == nullptr || pType == nullptr || pBody == nullptr)
    {
        // The three allocations are checked together. Deleting a null pointer does nothing, so
        // whichever ones succeeded are freed.
        delete pContent;
        delete pType;
        delete pBody;
        return nullptr;
    }
    rStatus.Serialize(*pContent);
    if (pFragHeaders != nullptr && !pFragHeaders->IsEmpty())
    {
        // The header lines follow the status line, and the CRLF after them is the empty line that
        // ends a SIP header section. Without headers the fragment is the status line alone.
        pFragHeaders->Serialize(IUri::eABSOLUTE, *pContent);
        const unsigned char auCrLf[] = {'\r', '\n'};
        pContent->Insert(pContent->GetSize(), auCrLf, 2);
    }
    pType->GetTokenForm().m_tok1 = "message";
    pType->GetTokenForm().m_tok2 = "sipfrag";
    if (QV_FAILED(pBody->AddBody(pContent, pType, nullptr)))
    {
        delete pBody;
        return nullptr;
    }
    return pBody;
}

// The number part of the CSeq identifies the REFER: "CSeq: 93 REFER" gives 93. A missing or
// unreadable header gives 0.
uint64_t CSipRefereeSvc::CSeqOf(const CSipPacket& rPacket)
{
    const CSipHeader* pCSeq = FindHeader(rPacket.GetHeaderList(), eHDR_CSEQ);
    unsigned long long u = 0;
    return pCSeq != nullptr && QV_SUCCEEDED(pCSeq->GetTokenForm().m_tok1.GetUint64(u)) ? u : 0;
}

// ---- Class registration and life ----

QvResult CSipRefereeSvc::InitializeCSipRefereeSvc()
{
    return RegisterSvcClass(&CLSID_CSipRefereeSvc, &CSipRefereeSvc::CreateInstance, "CSipRefereeSvc", TRACE_NODE);
}

void CSipRefereeSvc::FinalizeCSipRefereeSvc()
{
    UnregisterECom(&CLSID_CSipRefereeSvc);
}

QvResult CSipRefereeSvc::CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
{
    return CreateAggregatedInstance<CSipRefereeSvc>(pOuter, ppCreated, TRACE_NODE, "CSipRefereeSvc");
}

// Only fields are set here. Creating the notifier can fail and a constructor returns no result, so
// that work is left to InitializeInstance.
CSipRefereeSvc::CSipRefereeSvc(IEComUnknown* pOuter)
    : CEComDelegatingUnknown(pOuter),
      CSipEventCoreSvc("CSipRefereeSvc", TRACE_NODE),
      m_pMgr(nullptr),
      m_eIdParamUsage(eID_PARAM_ALWAYS_PRESENT),
      m_ullFirstReferId(0)
{
}

// The notifier is created with this service's own outer object as its outer, so both belong to the
// same context. It must then learn the "refer" event and get this object as manager, or no Ev
// callback would arrive here. The first step that fails ends the sequence and its result is
// returned.
QvResult CSipRefereeSvc::InitializeInstance()
{
    QvResult res = CreateEComInstance(&CLSID_CSipNotifierSvc, GetOuterIEComUnknown(), &IID_IEComUnknown,
                                      m_spNotifierSvc.Receive());
    if (QV_FAILED(res) || m_spNotifierSvc == nullptr)
    {
        m_spNotifierSvc.Detach();  // a failed creation hands over nothing
        return QV_FAILED(res) ? res : resFE_FAIL;
    }
    const CSharedPtr<ISipNotifierSvc> spNotifier = Notifier();
    if (!spNotifier)
    {
        return resFE_FAIL;
    }
    res = spNotifier->AddEvent(CString(pszSIP_EVENT_REFER), uSIP_REFER_EXPIRES_S);
    if (QV_SUCCEEDED(res))
    {
        res = spNotifier->SetManager(this);
    }
    return res;
}

// The vector holds plain pointers, so the records are deleted by hand, newest first, before the
// notifier is released.
CSipRefereeSvc::~CSipRefereeSvc()
{
    for (auto it = m_vecpstReferIdInformation.rbegin(); it != m_vecpstReferIdInformation.rend(); ++it)
    {
        delete *it;
    }
    m_spNotifierSvc.Reset(nullptr);
}

// Detach leaves the caller holding the reference that the temporary pointer had. Interfaces not
// listed here are left to the base class.
QvResult CSipRefereeSvc::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (ppInterface == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (IsEqualSEComGuid(pIid, &IID_ISipRefereeSvc))
    {
        *ppInterface = CSharedPtr<ISipRefereeSvc>(this).Detach();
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

// The notifier is stored as a plain IEComUnknown, so each use queries it for ISipNotifierSvc. The
// result can be null, and callers have to test it.
CSharedPtr<ISipNotifierSvc> CSipRefereeSvc::Notifier() const
{
    return QueryShared<ISipNotifierSvc>(m_spNotifierSvc.Get(), IID_ISipNotifierSvc);
}

// Records are searched in order of arrival, so with equal ids the oldest one is returned.
CSipRefereeSvc::SReferIdInformation* CSipRefereeSvc::GetReferState(uint64_t ullReferId) const
{
    for (SReferIdInformation* p : m_vecpstReferIdInformation)
    {
        if (p->m_ullReferId == ullReferId)
        {
            return p;
        }
    }
    return nullptr;
}

// The pointer is only compared, never dereferenced, so an id whose record has been deleted is not
// read through.
CSipRefereeSvc::SReferIdInformation* CSipRefereeSvc::GetReferState(void* opqReferId) const
{
    // The identifier is the address of a record's id: only a record still held is accepted.
    for (SReferIdInformation* p : m_vecpstReferIdInformation)
    {
        if (static_cast<void*>(&p->m_ullReferId) == opqReferId)
        {
            return p;
        }
    }
    return nullptr;
}

// Reverses IdOf. Say the first REFER had CSeq 5 and its id is left out: an empty id finds record
// 5, and "7" finds record 7. When ids are always present, an empty one matches nothing.
CSipRefereeSvc::SReferIdInformation* CSipRefereeSvc::GetReferStateFromId(const CString& rstrId) const
{
    if (rstrId.IsEmpty())
    {
        return m_eIdParamUsage == eID_PARAM_ABSENT_FOR_FIRST_REFER ? GetReferState(m_ullFirstReferId) : nullptr;
    }
    return GetReferState(ReadUint64(rstrId));
}

// The text must equal the id that SendResponse gave to CreateSubscription, as the notifier is
// addressed with it. With first REFER 5 and its id left out, record 5 gives an empty string and
// record 7 gives "7"; when ids are always present, record 5 gives "5".
CString CSipRefereeSvc::IdOf(const SReferIdInformation& rInfo) const
{
    if (m_eIdParamUsage == eID_PARAM_ABSENT_FOR_FIRST_REFER && rInfo.m_ullReferId == m_ullFirstReferId)
    {
        return CString();
    }
    return CString(std::to_string(rInfo.m_ullReferId).c_str());
}

// Deletes the first record with this number and does nothing if there is none. The opaque id
// handed out for it must not be used afterwards. The loop has to stop after the erase, which
// invalidates the iterator.
void CSipRefereeSvc::RemoveReferState(uint64_t ullReferId)
{
    for (auto it = m_vecpstReferIdInformation.begin(); it != m_vecpstReferIdInformation.end(); ++it)
    {
        if ((*it)->m_ullReferId == ullReferId)
        {
            delete *it;
            m_vecpstReferIdInformation.erase(it);
            return;
        }
    }
}

// ---- Operations ----

QvResult CSipRefereeSvc::SendReferralStatus(void* opqReferId, ISipNotifierSvc::EState eState, unsigned int uExpiresS,
                                            const CSipStatusLine& rStatus, const CHeaderList* pFragHeaders, void* opq,
                                            CHeaderList* pExtraHeaders, ISipClientTransaction*& rpTransaction)
{
    // The extra headers are taken over at once, so the early return below frees them too.
    COwned<CHeaderList> pOwnedExtraHeaders(pExtraHeaders);
    rpTransaction = nullptr;
    SReferIdInformation* pInfo = GetReferState(opqReferId);
    // The notifier is only looked up when the record exists. One null test then covers both an
    // unknown id and an unavailable notifier, and both return the same error.
    const CSharedPtr<ISipNotifierSvc> spNotifier = pInfo != nullptr ? Notifier() : CSharedPtr<ISipNotifierSvc>();
    if (!spNotifier)
    {
        QvTrace2(0, TRACE_NODE, "CSipRefereeSvc(%p)::SendReferralStatus-No-received REFER corresponds to id %p",
                 static_cast<void*>(this), opqReferId);
        return resFE_INVALID_ARGUMENT;
    }
    return spNotifier->Notify(CString(pszSIP_EVENT_REFER), IdOf(*pInfo), eState, uExpiresS, opq,
                              pOwnedExtraHeaders.release(), NewSipFragBody(rStatus, pFragHeaders), nullptr,
                              rpTransaction);
}

QvResult CSipRefereeSvc::SendFinalReferralStatus(void* opqReferId, ISipNotifierSvc::EReason eReason,
                                                 unsigned int uRetryAfterS, const CSipStatusLine& rStatus,
                                                 const CHeaderList* pFragHeaders, void* opq, CHeaderList* pExtraHeaders,
                                                 ISipClientTransaction*& rpTransaction)
{
    COwned<CHeaderList> pOwnedExtraHeaders(pExtraHeaders);
    rpTransaction = nullptr;
    IPrivateSipUserAgentSvc* pUa = nullptr;
    // res carries the first failure through the steps below. Each later lookup is skipped once it
    // is set, and the single exit before the flag is set returns it.
    QvResult res = resS_OK;
    if (QV_FAILED(QueryIf(&IID_IPrivateSipUserAgentSvc, reinterpret_cast<void**>(&pUa))) || pUa == nullptr)
    {
        QvTrace2(0, TRACE_NODE, "CSipRefereeSvc(%p)::SendFinalReferralStatus-can't get UserAgentSvc from the context.",
                 static_cast<void*>(this));
        res = resFE_FAIL;
    }
    else
    {
        // AdoptShared takes over the reference that QueryIf put in the raw pointer, so it is
        // released as soon as Validate returns.
        res = AdoptShared(pUa)->Validate();
    }
    SReferIdInformation* pInfo = QV_SUCCEEDED(res) ? GetReferState(opqReferId) : nullptr;
    if (QV_SUCCEEDED(res) && pInfo == nullptr)
    {
        QvTrace2(0, TRACE_NODE, "CSipRefereeSvc(%p)::SendFinalReferralStatus-No-received REFER corresponds to id %p",
                 static_cast<void*>(this), opqReferId);
        res = resFE_INVALID_ARGUMENT;
    }
    const CSharedPtr<ISipNotifierSvc> spNotifier = QV_SUCCEEDED(res) ? Notifier() : CSharedPtr<ISipNotifierSvc>();
    if (!spNotifier)
    {
        return QV_FAILED(res) ? res : resFE_FAIL;
    }
    // pInfo cannot be null here, because the notifier was only fetched after the record was found.
    // The flag is set before Terminate so that EvSuccess finds it set, whenever the answer to this
    // NOTIFY comes.
    pInfo->m_bFinalNotifySent = true;
    return spNotifier->Terminate(CString(pszSIP_EVENT_REFER), IdOf(*pInfo), eReason, uRetryAfterS, opq,
                                 pOwnedExtraHeaders.release(), NewSipFragBody(rStatus, pFragHeaders), nullptr,
                                 rpTransaction);
}

// ---- Ownership of received requests ----

ISipCoreSvc::EOwnerConfidenceLevel CSipRefereeSvc::GetOwnerConfidenceLevel(const CSipPacket& rPacket)
{
    // Every REFER is claimed, even outside a dialog. CallEvent makes the dialog check, so that
    // such a request gets a proper refusal.
    if (IsMethod(rPacket, eSIP_METHOD_REFER))
    {
        return eEXPECTED;
    }
    // Besides REFER only SUBSCRIBE can belong here, and that needs the inner notifier to judge it.
    if (!IsMethod(rPacket, eSIP_METHOD_SUBSCRIBE) || m_spNotifierSvc == nullptr)
    {
        return eCANNOT_HANDLE;
    }
    EOwnerConfidenceLevel eLevel = eCANNOT_HANDLE;
    {
        // The notifier is not attached to the context itself, so this service asks it and answers
        // on its behalf. The braces release the queried interface before the records are searched.
        CSharedPtr<ISipCoreSvc> spCore;
        if (QV_FAILED(m_spNotifierSvc->QueryIf(&IID_ISipCoreSvc, spCore.Receive())) || !spCore)
        {
            return eCANNOT_HANDLE;
        }
        eLevel = spCore->GetOwnerConfidenceLevel(rPacket);
    }
    const CSipHeader* pEvent = FindHeader(rPacket.GetHeaderList(), eHDR_EVENT);
    // A SUBSCRIBE the notifier expects must also name a REFER still on record. "Event: refer;id=7"
    // stays expected while record 7 exists and is lowered to unexpected otherwise.
    if (eLevel == eEXPECTED && pEvent != nullptr)
    {
        const CGenParamList* pParams = pEvent->InternalGetParamList(nullptr);
        const CGenericParam* pId = pParams != nullptr ? pParams->InternalGetAt(pParams->FindIndex("id")) : nullptr;
        eLevel = GetReferState(pId != nullptr ? ReadUint64(pId->GetValue()) : 0) != nullptr ? eEXPECTED : eUNEXPECTED;
    }
    return eLevel;
}

void CSipRefereeSvc::GetOwnerInstance(const CSipPacket& rPacket, ISipReqCtxCoreSvc*& rpOwner)
{
    // The result stays null unless this service takes the REFER or the notifier sets an owner for
    // another request.
    rpOwner = nullptr;
    if (IsMethod(rPacket, eSIP_METHOD_REFER))
    {
        rpOwner = CSharedPtr<ISipReqCtxCoreSvc, SRcsRefPolicy>(this).Detach();
        return;
    }
    CSharedPtr<ISipCoreSvc> spCore;
    if (m_spNotifierSvc != nullptr && QV_SUCCEEDED(m_spNotifierSvc->QueryIf(&IID_ISipCoreSvc, spCore.Receive())) &&
        spCore)
    {
        spCore->GetOwnerInstance(rPacket, rpOwner);
    }
}

QvResult CSipRefereeSvc::ClearCoreSvc()
{
    // From here on CallEvent answers a REFER with 500, and the notifier callbacks take the
    // branches meant for a missing manager.
    m_pMgr = nullptr;
    return resS_OK;
}

QvResult CSipRefereeSvc::HandlePacket(const CSipPacket& rRefer)
{
    QvAssert(IsMethod(rRefer, eSIP_METHOD_REFER));
    // Each REFER gets a request context of its own with this object as owner. If none can be
    // created, the error is returned and nothing is answered from here.
    const CSharedPtr<ISipRequestContext> spReqCtx =
        AdoptShared(QvCreateServiceRequestContext(static_cast<ISipRefereeSvc*>(this), this, nullptr));
    if (!spReqCtx)
    {
        return resFE_FAIL;
    }
    return QvServeReceivedRequest(*spReqCtx, rRefer, static_cast<ISipRefereeSvc&>(*this), TRACE_NODE, "CSipRefereeSvc",
                                  static_cast<void*>(this), true);
}

void CSipRefereeSvc::OnPacketReceived(ISipRequestContext&, const CSipPacket&, CSipCoreEventList& rEvents)
{
    // The REFER is only queued here; the manager is called later from CallEvent. The opaque value
    // is null because CallEvent ignores it.
    rEvents.AddEvent(nullptr, this, false);
}

// The queued event carries no data, so there is nothing to free.
void CSipRefereeSvc::ClearEvent(ISipRequestContext&, void*)
{
}

// A cancel changes nothing: the REFER's record stays until SendResponse gives a final answer.
void CSipRefereeSvc::OnRequestCancelled(ISipRequestContext&, const CSipPacket&)
{
}

void CSipRefereeSvc::CallEvent(ISipRequestContext& rContext, void*, const CSipPacket& rRefer)
{
    if (!IsMethod(rRefer, eSIP_METHOD_REFER))
    {
        return;
    }
    // Every answer goes through this interface, so without it the REFER can be neither refused nor
    // passed on.
    CSharedPtr<ISipServerEventControl> spCtrl;
    rContext.QueryIf(&IID_ISipServerEventControl, spCtrl.Receive());
    if (!spCtrl)
    {
        return;
    }
    // The manager may release this service from inside a callback, so a reference is held until
    // the method returns.
    const CSharedPtr<CSipRefereeSvc> spSelf(this);
    ISipServerEventControl* const pCtrl = spCtrl.Get();
    bool bConfirmed = false;
    {
        // The scope drops the user agent reference before any manager callback runs. Without a
        // user agent the dialog counts as not established.
        CSharedPtr<ISipUserAgentSvc> spUa;
        QueryIf(&IID_ISipUserAgentSvc, spUa.Receive());
        bConfirmed = spUa && spUa->GetState() == ISipUserAgentSvc::eDIALOG_ESTABLISHED;
    }
    const CSipHeader* pReferTo = FindHeader(rRefer.GetHeaderList(), eHDR_REFER_TO);
    // The manager is tested first because the refusals below report to it.
    if (m_pMgr == nullptr)
    {
        pCtrl->SendResponse(500, "Internal Server Error", nullptr, nullptr);
    }
    else if (!bConfirmed)
    {
        // A REFER makes us send a request on the sender's behalf: only inside a confirmed dialog.
        pCtrl->SendResponse(481, nullptr, nullptr, nullptr);
        // The response has already gone out, so the manager gets the opaque value of the request
        // and not the control object to answer with.
        m_pMgr->EvInvalidRequest(this, pCtrl->GetOpaque(), rRefer, resFE_SIPUA_NO_MATCH);
    }
    else if (pReferTo == nullptr)
    {
        pCtrl->SendResponse(400, "Bad Request", nullptr, nullptr);
        m_pMgr->EvInvalidRequest(this, pCtrl->GetOpaque(), rRefer, resFE_SIPUA_MISSING_HEADER);
    }
    else
    {
        // The filter and the second parse work on a copy, so the packet passed to the manager
        // still shows the Refer-To as received.
        CNameAddr referTo(pReferTo->GetInternalNameAddr());
        if (referTo.InternalGetSipUri() == nullptr && pReferTo->GetRawHeader() != nullptr)
        {
            // Another scheme: the value read again as a URI of any scheme.
            const CString& rstrRaw = pReferTo->GetRawHeader()->GetValue();
            std::string strValue(rstrRaw.CStr(), rstrRaw.GetSize());
            // The closing bracket is searched from the opening one on. For "<tel:123>" the
            // positions are 0 and 8, so the seven characters from index 1, "tel:123", are kept. A
            // value without a bracket pair is parsed whole.
            const size_t uOpen = strValue.find('<');
            const size_t uClose = strValue.find('>', uOpen == std::string::npos ? 0 : uOpen);
            if (uOpen != std::string::npos && uClose != std::string::npos)
            {
                strValue = strValue.substr(uOpen + 1, uClose - uOpen - 1);
            }
            IUri* pUri = nullptr;
            const char* pc = strValue.c_str();
            // If the parse fails, referTo stays as it was and the manager is still called. It has
            // to cope with a target that has no usable URI.
            if (QV_SUCCEEDED(CUriFactory::ParseUri(IUri::eSPECIAL_CHARACTERS_ALLOWED, pc, pUri)) && pUri != nullptr)
            {
                referTo.SetUri(pUri, CString());
            }
        }
        // This has to run before the manager sees the target. A URI of another scheme passes
        // through unchanged.
        KeepOnlyReplaces(referTo);
        SReferIdInformation* pInfo = new (std::nothrow) SReferIdInformation();
        if (pInfo != nullptr)
        {
            // The record is stored before EvReferred because the manager may answer from inside
            // that call, and SendResponse counts and removes records.
            pInfo->m_ullReferId = CSeqOf(rRefer);
            m_vecpstReferIdInformation.push_back(pInfo);
        }
        // The id points into a separately allocated record, so it stays valid when the vector
        // grows; it is null if the allocation failed. A refusal from inside the call deletes the
        // record, so pInfo must not be used after it.
        m_pMgr->EvReferred(this, pCtrl, pInfo != nullptr ? static_cast<void*>(&pInfo->m_ullReferId) : nullptr, referTo,
                           rRefer);
    }
}

QvResult CSipRefereeSvc::SendResponse(ISipRequestContext& rContext, const CSipPacket& rRefer, unsigned int uCode,
                                      const char* pszReason, CHeaderList* pExtraHeaders, CSipMessageBody* pBody)
{
    QvAssert(IsMethod(rRefer, eSIP_METHOD_REFER));
    const ESipStatusClass eClass = QvGetSipStatusClass(static_cast<uint16_t>(uCode));
    // Everything but a 1xx counts as final.
    const bool bFinal = eClass != eSIP_STATUS_CLASS_PROVISIONAL;
    CSharedPtr<IPrivateSipUserAgentSvc> spUa;
    if (eClass == eSIP_STATUS_CLASS_SUCCESS)
    {
        // A 2xx needs a header list even if the caller gave none, so that ReplaceContactWithDummy
        // has somewhere to put the Contact.
        if (pExtraHeaders == nullptr)
        {
            pExtraHeaders = new (std::nothrow) CHeaderList();
        }
        if (QV_FAILED(QueryIf(&IID_IPrivateSipUserAgentSvc, spUa.Receive())))
        {
            spUa.Detach();  // a failed query leaves nothing held
        }
        if (spUa && pExtraHeaders != nullptr)
        {
            CSipClientSvc::ReplaceContactWithDummy(*pExtraHeaders);
        }
    }
    IPrivateSipUserAgentSvc* const pUa = spUa.Get();
    const auto spResponse =
        AdoptShared<SRefReleasePolicy>(NewResponse(rRefer, uCode, pszReason, pUa, pExtraHeaders, pBody));
    CSipPacket* const pResponse = spResponse.Get();
    if (pResponse == nullptr)
    {
        return resFE_OUT_OF_MEMORY;
    }
    // The result picks the path: a failure is traced and returned, a wait for an asynchronous
    // response leaves the sending for later, and resS_OK sends the response now.
    QvResult res = rContext.UpdatePacket(*pResponse);
    bool bAsync = false;
    if (QV_FAILED(res))
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipRefereeSvc(%p)::SendResponse-Unable to update (%x) response %p to request %p through request "
                 "context %p",
                 static_cast<void*>(this), static_cast<unsigned>(res), static_cast<void*>(pResponse),
                 static_cast<const void*>(&rRefer), static_cast<void*>(&rContext));
    }
    else if (res == resSW_SIPCORE_WAIT_ASYNC_RESPONSE)
    {
        bAsync = true;
        // Waiting counts as success, so a 2xx still creates its subscription below while the
        // response is pending.
        res = resS_OK;
        if (bFinal)
        {
            KeepForAsyncResponse(this);
        }
    }
    else if (res == resS_OK)
    {
        res = rContext.SendPacketThroughTransaction(*pResponse);
        if (QV_FAILED(res))
        {
            QvTrace2(0, TRACE_NODE,
                     "CSipRefereeSvc(%p)::SendResponse-Unable to send (%x) response %p to request %p with request "
                     "context %p",
                     static_cast<void*>(this), static_cast<unsigned>(res), static_cast<void*>(pResponse),
                     static_cast<const void*>(&rRefer), static_cast<void*>(&rContext));
        }
    }
    // After a final response the context no longer needs this owner, even if sending failed. While
    // an asynchronous response is pending, the owner stays.
    if (bFinal && !bAsync)
    {
        rContext.SetOwner(nullptr);
    }
    const uint64_t ullReferId = CSeqOf(rRefer);
    // A subscription needs a 2xx that did not fail, a user agent, and a CSeq in the REFER to name
    // it by.
    if (eClass == eSIP_STATUS_CLASS_SUCCESS && pUa != nullptr && QV_SUCCEEDED(res) &&
        FindHeader(rRefer.GetHeaderList(), eHDR_CSEQ) != nullptr)
    {
        CString strId(std::to_string(ullReferId).c_str());
        // The current REFER is already on record, so a count of 1 means it is the only one. With
        // CSeq 5 it becomes the first and gets an empty id; a second with CSeq 7 makes the count 2
        // and gets "7". A refused REFER leaves no record, so the next one can still be the first.
        if (m_eIdParamUsage == eID_PARAM_ABSENT_FOR_FIRST_REFER && m_vecpstReferIdInformation.size() <= 1)
        {
            m_ullFirstReferId = ullReferId;
            strId = CString();
        }
        {
            const CSharedPtr<ISipNotifierSvc> spNotifier = Notifier();
            QvAssert(spNotifier != nullptr);
            // The package's duration: a subscription that nobody ends must still run out, and its
            // expiry sends the final NOTIFY.
            if (spNotifier &&
                QV_FAILED(spNotifier->CreateSubscription(CString(pszSIP_EVENT_REFER), strId, uSIP_REFER_EXPIRES_S,
                                                         ISipNotifierSvc::eEXPLICIT)))
            {
                QvTrace2(0, TRACE_NODE, "CSipRefereeSvc(%p)::SendResponse-Unable to create subscription for id \"%s\"",
                         static_cast<void*>(this), strId.CStr());
            }
        }
        // The sent response sets up the usage in the user agent. The target is set afterwards from
        // the REFER's own Contact, and is left alone if the REFER has none with a URI.
        pUa->Establish(*pResponse, ISipUserAgentSvc::eSENT);
        const CSipHeader* pContact = FindHeader(rRefer.GetHeaderList(), eHDR_CONTACT);
        if (pContact != nullptr && pContact->GetInternalNameAddr().GetUri() != nullptr)
        {
            pUa->SetCurrentTarget(pContact->GetInternalNameAddr().GetUri(), ISipUserAgentSvc::eREMOTE_CONTACT_TARGET);
        }
    }
    else if (bFinal)
    {
        // A refusal, or a 2xx that did not meet the conditions above, ends the referral, so its
        // opaque id is no longer accepted. A provisional response keeps the record.
        RemoveReferState(ullReferId);
    }
    return res;
}

// ---- Events of the inner notifier ----

void CSipRefereeSvc::EvSubscribed(ISipNotifierSvc*, ISipServerEventControl* pCtrl, const CString&, const CString&,
                                  unsigned int, const CSipPacket& rSubscribe)
{
    // A "refer" subscription only ever comes from a REFER.
    pCtrl->SendResponse(481, "Subscription Does Not Exist", nullptr, nullptr);
    if (m_pMgr != nullptr)
    {
        m_pMgr->EvInvalidRequest(this, pCtrl->GetOpaque(), rSubscribe, resFE_SIPUA_NO_SUBSCRIPTION);
    }
}

void CSipRefereeSvc::EvFetched(ISipNotifierSvc* pSvc, ISipServerEventControl* pCtrl, const CString& rstrEvent,
                               const CString& rstrId, const CSipPacket& rSubscribe)
{
    // A fetch is refused in the same way as a subscription; the expiry of 0 is not read there.
    EvSubscribed(pSvc, pCtrl, rstrEvent, rstrId, 0, rSubscribe);
}

void CSipRefereeSvc::EvRefreshed(ISipNotifierSvc*, ISipServerEventControl* pCtrl, const CString&, const CString& rstrId,
                                 unsigned int uExpiresS, const CSipPacket& rSubscribe)
{
    // The id text leads back to the record, so the manager sees the same opaque value it got in
    // EvReferred. Without a record or manager the 500 keeps the SUBSCRIBE from going unanswered.
    SReferIdInformation* pInfo = GetReferStateFromId(rstrId);
    if (m_pMgr != nullptr && pInfo != nullptr)
    {
        m_pMgr->EvRefreshed(this, pCtrl, &pInfo->m_ullReferId, uExpiresS, rSubscribe);
    }
    else
    {
        pCtrl->SendResponse(500, "Internal Server Error", nullptr, nullptr);
    }
}

// The record is kept when the subscriber ends the subscription, so the manager can still pass its
// id to SendFinalReferralStatus.
void CSipRefereeSvc::EvTerminated(ISipNotifierSvc*, ISipServerEventControl* pCtrl, const CString&,
                                  const CString& rstrId, const CSipPacket& rSubscribe)
{
    SReferIdInformation* pInfo = GetReferStateFromId(rstrId);
    if (m_pMgr != nullptr && pInfo != nullptr)
    {
        m_pMgr->EvTerminated(this, pCtrl, &pInfo->m_ullReferId, rSubscribe);
    }
    else
    {
        pCtrl->SendResponse(500, "Internal Server Error", nullptr, nullptr);
    }
}

void CSipRefereeSvc::EvInvalidSubscribe(ISipNotifierSvc*, void* opqSubscribe, const CSipPacket& rSubscribe,
                                        QvResult nResult)
{
    // Nothing is answered from here; the manager is only told of the request and the reason.
    if (m_pMgr != nullptr)
    {
        m_pMgr->EvInvalidRequest(this, opqSubscribe, rSubscribe, nResult);
    }
}

void CSipRefereeSvc::EvProgress(ISipNotifierSvc*, ISipClientEventControl* pCtrl, const CString&, const CString& rstrId,
                                const CSipPacket& rResponse)
{
    SReferIdInformation* pInfo = GetReferStateFromId(rstrId);
    if (m_pMgr != nullptr && pInfo != nullptr)
    {
        m_pMgr->EvProgress(this, pCtrl, &pInfo->m_ullReferId, rResponse);
    }
    else
    {
        // With nobody to pass the event to, it is cleared here instead of being left with the
        // control object.
        pCtrl->ClearClientEvents();
    }
}

void CSipRefereeSvc::EvSuccess(ISipNotifierSvc*, ISipClientEventControl* pCtrl, const CString&, const CString& rstrId,
                               const CSipPacket& rResponse)
{
    SReferIdInformation* pInfo = GetReferStateFromId(rstrId);
    if (m_pMgr != nullptr && pInfo != nullptr)
    {
        // Once the final NOTIFY has been sent, a success ends the usage that SendResponse
        // established. This happens before the manager is told, so the manager already finds the
        // usage ended in its callback.
        if (pInfo->m_bFinalNotifySent)
        {
            CSharedPtr<ISipUserAgentSvc> spUa;
            QueryIf(&IID_ISipUserAgentSvc, spUa.Receive());
            if (spUa)
            {
                spUa->TerminateUsage();
            }
        }
        m_pMgr->EvSuccess(this, pCtrl, &pInfo->m_ullReferId, rResponse);
    }
    else
    {
        pCtrl->ClearClientEvents();
    }
}

// Only reports the failed NOTIFY. The record stays, so the id remains valid for the manager.
void CSipRefereeSvc::EvFailure(ISipNotifierSvc*, ISipClientEventControl* pCtrl, const CString&, const CString& rstrId,
                               const CSipPacket& rResponse)
{
    SReferIdInformation* pInfo = GetReferStateFromId(rstrId);
    if (m_pMgr != nullptr && pInfo != nullptr)
    {
        m_pMgr->EvFailure(this, pCtrl, &pInfo->m_ullReferId, rResponse);
    }
    else
    {
        pCtrl->ClearClientEvents();
    }
}

// An expiry comes from no request, so there is nothing to answer or clear, and without a manager
// or record it is dropped.
void CSipRefereeSvc::EvExpired(ISipNotifierSvc*, const CString&, const CString& rstrId)
{
    SReferIdInformation* pInfo = GetReferStateFromId(rstrId);
    if (m_pMgr != nullptr && pInfo != nullptr)
    {
        m_pMgr->EvExpired(this, &pInfo->m_ullReferId);
    }
}
