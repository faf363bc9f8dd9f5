/*
 * Holds one SIP dialog for the services of a context: Call-ID, tags, addresses, route sets, remote
 * target, local Contacts and CSeq numbers. The dialog becomes pending through
 * EstablishForSentRequest and established through Establish or CompleteDialogData, and a usage
 * count keeps it until the last TerminateUsage. While in use it is registered by Call-ID in the
 * dialog matcher list. OnPacketReceived checks a packet against the dialog and the CSeq order,
 * then passes it to the context. CreateBasicRequest writes the dialog's data into requests, and
 * UpdateCurrentContact fills in the Contact. ClearCoreSvc ends the registration for good but
 * leaves the usage count.
 */
#include "SipStack/SipUserAgent/CSipUserAgentSvc.h"

#include <new>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Cap/CBlob.h"
#include "Framework/Crypto/CUuidGeneratorTarvoFw.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "SipStack/SipCore/CSipForkedDialogGrouper.h"
#include "SipStack/SipCore/CSipCoreConfig.h"
#include "SipStack/SipCore/CSipDialogMatcherList.h"
#include "SipStack/SipCore/CSipNetworkInterfaceList.h"
#include "SipStack/SipCore/ISipContext.h"
#include "SipStack/SipParser/CGenParamList.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CRequestLine.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/CSipStatusLine.h"
#include "SipStack/SipParser/CSipUri.h"
#include "SipStack/SipParser/SipMethod.h"
#include "SipStack/SipParser/SipStatusCode.h"
#include "SipStack/SipTransaction/CSipTransactionMgr.h"
#include "SipStack/SipUserAgent/CSipAutomaticAnswererReqCtxSvc.h"
#include "SipStack/SipUserAgent/CSipUaRandom.h"
#include "SipStack/SipUserAgent/SipUserAgentResult.h"
#include "SipStack/SipUserAgent/SipUserAgentTrace.h"

#define TRACE_NODE (&g_stSipUserAgentCSipUserAgentSvc)

namespace
{
// The empty token that GetTag returns for a missing tag, so that it can hand out a reference in
// each case. It exists from InitializeCSipUserAgentSvc to FinalizeCSipUserAgentSvc.
CToken* g_pEmptyTag = nullptr;

// Identifiers are 16 hexadecimal digits (64 bits), the shortest the generator hands out.
const unsigned uIDENTIFIER_LENGTH = 16;
// Every value of a header chain is parsed.
const unsigned uALL_VALUES = 0xFFFFu;

void NewIdentifier(CString& rstrOut)
{
    CUuidGeneratorTarvoFw generator;
    generator.Generate(CHash::eMD5, CString(), uIDENTIFIER_LENGTH, rstrOut);
}

// The header when present and readable, else null.
const CSipHeader* FindPacketHeader(const CSipPacket& rPacket, ESipHeaderType eType, unsigned uCount = 1)
{
    QvResult res = resS_OK;
    const CSipHeader* pHeader = rPacket.GetHeaderList().Get(eType, &res, uCount);
    // A header that is present but cannot be parsed counts as missing, so CheckDialogHeaders
    // refuses a packet whose From or CSeq is unreadable.
    return QV_SUCCEEDED(res) ? pHeader : nullptr;
}

// Callers cast to CSipUri after this test, so it must stay true for no other type than those that
// class represents.
bool IsSipUriType(IUri::EUriType eType)
{
    return eType == IUri::eSIP || eType == IUri::eSIPS;
}

// URI headers of a locally supplied target that never reach our requests: those that name the
// dialog, its routing, its framing or its credentials.
const ESipHeaderType s_aeUnsafeUriHeaders[] = {
    eHDR_FROM,           eHDR_TO,           eHDR_CALL_ID, eHDR_CSEQ,          eHDR_VIA,
    eHDR_ROUTE,          eHDR_RECORD_ROUTE, eHDR_CONTACT, eHDR_AUTHORIZATION, eHDR_PROXY_AUTHORIZATION,
    eHDR_CONTENT_LENGTH, eHDR_MAX_FORWARDS};

// Name-addr headers whose first value is a CNameAddr, for the dialog's parties and routes.
CSipHeader* NewNameAddrHeader(ESipHeaderType eType, const CNameAddr& rAddr, const CGenParamList* pParams)
{
    CSipHeader* pHeader = new (std::nothrow) CSipHeader(eType);
    if (pHeader == nullptr)
    {
        return nullptr;
    }
    pHeader->GetInternalNameAddr() = rAddr;
    // The header takes ownership of its list, so it gets a copy and the list of the dialog or
    // packet stays where it is.
    if (pParams != nullptr)
    {
        // The header type takes parameters, so the list is always taken.
        static_cast<void>(pHeader->SetParamList(new (std::nothrow) CGenParamList(*pParams)));
    }
    return pHeader;
}

// Appends copies of the parameters of rFrom that the target list (fnGet(), made by fnSet when
// there is none) lacks.
template <typename G, typename S>
void AppendMissingParams(const CGenParamList& rFrom, G&& fnGet, S&& fnSet)
{
    // Values already in the target win: from {a=1, b=2} into {a=9} only b is added and a stays 9.
    // The target list is fetched anew for each parameter because an earlier turn may have just
    // created it.
    for (unsigned u = 0; u < rFrom.GetSize(); ++u)
    {
        const CGenericParam* pParam = rFrom.InternalGetAt(u);
        CGenParamList* pTargetList = fnGet();
        // FindIndex gives an index not below GetSize for an unknown name. Without a target list
        // nothing can be present yet, so the parameter is added.
        if (pParam == nullptr ||
            (pTargetList != nullptr && pTargetList->FindIndex(pParam->GetName()) < pTargetList->GetSize()))
        {
            continue;
        }
        if (pTargetList == nullptr)
        {
            fnSet(new (std::nothrow) CGenParamList());
            pTargetList = fnGet();
            if (pTargetList == nullptr)
            {
                return;
            }
        }
        pTargetList->Append(new (std::nothrow) CGenericParam(*pParam));
    }
}

// The packet's Contact URI takes the configured one's address, user, security, headers and
// parameters; no password and no transport parameter go out.
void CopyConfiguredContactUri(const CSipUri& rConfigured, CSipUri& rTarget)
{
    rTarget.GetHostPort() = rConfigured.GetHostPort();
    rTarget.GetUser() = rConfigured.GetUser();
    rTarget.SetPassword(nullptr);
    rTarget.SetSecureFlag(rConfigured.IsSecure());
}

void CopyConfiguredContactUriLists(const CSipUri& rConfigured, CSipUri& rTarget)
{
    if (rConfigured.GetHeaderList() != nullptr)
    {
        // The copy joins the target's list or becomes it; either way it passes to the target, and
        // the configured Contact keeps its own headers for the next packet.
        CHeaderList* pCopy = new (std::nothrow) CHeaderList(*rConfigured.GetHeaderList());
        if (pCopy != nullptr)
        {
            if (rTarget.GetHeaderList() != nullptr)
            {
                rTarget.GetHeaderList()->Append(pCopy);
            }
            else
            {
                rTarget.SetHeaderList(pCopy);
            }
        }
    }
    if (rTarget.GetParamList() != nullptr)
    {
        rTarget.GetParamList()->Remove(CString("transport"));
    }
    if (rConfigured.GetParamList() != nullptr)
    {
        AppendMissingParams(
            *rConfigured.GetParamList(), [&] { return rTarget.GetParamList(); },
            [&](CGenParamList* pList) { rTarget.SetParamList(pList); });
    }
    if (rTarget.GetParamList() != nullptr && rTarget.GetParamList()->IsEmpty())
    {
        rTarget.SetParamList(nullptr);
    }
}
}  // namespace

// ---- Component plumbing ----

QvResult CSipUserAgentSvc::InitializeCSipUserAgentSvc()
{
    // A second call without FinalizeCSipUserAgentSvc in between is refused: it would replace the
    // token while references from GetTag may still point to it.
    if (g_pEmptyTag != nullptr)
    {
        QvTrace2(0, TRACE_NODE, "CSipUserAgentSvc::InitializeCSipUserAgentSvc-already initialized");
        return resFE_INVALID_STATE;
    }
    g_pEmptyTag = new (std::nothrow) CToken(CToken::eCS_SIPHEADER_PARAM, "");
    if (g_pEmptyTag == nullptr)
    {
        return resFE_OUT_OF_MEMORY;
    }
    if (QV_FAILED(RegisterECom(&CLSID_CSipUserAgentSvc, &CSipUserAgentSvc::CreateInstance)))
    {
        QvTrace2(0, TRACE_NODE, "CSipUserAgentSvc::InitializeCSipUserAgentSvc-unable to register to ECOM mechanism");
        // The token is taken back so that a later call can try again; as long as it is set, the
        // test at the top refuses.
        delete g_pEmptyTag;
        g_pEmptyTag = nullptr;
        return resFE_FAIL;
    }
    return resS_OK;
}

void CSipUserAgentSvc::FinalizeCSipUserAgentSvc()
{
    // Unregistering comes first, so the factory makes no new service that would need the token
    // once it is gone.
    UnregisterECom(&CLSID_CSipUserAgentSvc);
    delete g_pEmptyTag;
    g_pEmptyTag = nullptr;
}

QvResult CSipUserAgentSvc::CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
{
    return CreateAggregatedInstance<CSipUserAgentSvc>(pOuter, ppCreated, TRACE_NODE, "CSipUserAgentSvc");
}

// The first CSeq number is random and at most 0x7fffffff, which keeps it below 2 to the power of
// 31 as SIP demands. CreateBasicRequest counts on from there.
CSipUserAgentSvc::CSipUserAgentSvc(IEComUnknown* pOuter)
    : CEComDelegatingUnknown(pOuter),
      m_pDialogMatcherList(nullptr),
      m_pCurrentTarget(nullptr),
      m_pHdrEstablishedRoute(nullptr),
      m_pHdrPreloadedRoute(nullptr),
      m_hdrCallId(eHDR_CALL_ID),
      m_pLocalDescriptorParameters(nullptr),
      m_pRemoteDescriptorParameters(nullptr),
      m_uLocalSequenceNumber(CSipUaRandom::Next31()),
      m_uRemoteSequenceNumber(uNO_REMOTE_SEQUENCE),
      m_uUsageCount(0),
      m_bDialogPending(false),
      m_bCleared(false),
      m_bValidationSucceeded(false),
      m_bAcceptOutOfOrderRemoteRequests(false)
{
    // Each service starts with a Call-ID and a local tag of its own, which a first outgoing
    // request needs. A dialog set up from a packet replaces both in CopyDialogData.
    CString strCallId;
    NewIdentifier(strCallId);
    m_hdrCallId.GetTokenForm().m_tok1 = strCallId;
    CString strTag;
    NewIdentifier(strTag);
    SetTag(m_pLocalDescriptorParameters, strTag);
    m_pDialogMatcherList = CSipDialogMatcherList::ms_pDefaultDialogMatcherList;
}

CSipUserAgentSvc::~CSipUserAgentSvc()
{
    // A count above zero means that a TerminateUsage is missing. The destructor does not
    // unregister, so users must end their usages or clear the service first.
    if (m_uUsageCount != 0)
    {
        QvTrace2(0, TRACE_NODE, "CSipUserAgentSvc(%p)::~CSipUserAgentSvc-destroyed while still in a dialog",
                 static_cast<void*>(this));
    }
    // AddLocalContact splits chains, so each element is a single header owned by the vector.
    for (CSipHeader* pContact : m_vecpHdrLocalContact)
    {
        delete pContact;
    }
    delete m_pCurrentTarget;
    delete m_pHdrEstablishedRoute;
    delete m_pHdrPreloadedRoute;
    delete m_pLocalDescriptorParameters;
    delete m_pRemoteDescriptorParameters;
}

QvResult CSipUserAgentSvc::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (ppInterface == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    // Each pointer handed out below carries a reference that the caller must release.
    if (IsEqualSEComGuid(pIid, &IID_ISipUserAgentSvc) || IsEqualSEComGuid(pIid, &IID_IPrivateSipUserAgentSvc))
    {
        *ppInterface = CSharedPtr<IPrivateSipUserAgentSvc>(this).Detach();
    }
    else if (IsEqualSEComGuid(pIid, &IID_ISipCoreSvc))
    {
        *ppInterface = CSharedPtr<ISipCoreSvc>(this).Detach();
    }
    else if (IsEqualSEComGuid(pIid, &IID_ISipDialogMatcher))
    {
        *ppInterface = CSharedPtr<ISipDialogMatcher>(this).Detach();
    }
    else
    {
        return CEComDelegatingUnknown::NonDelegatingQueryIf(pIid, ppInterface);
    }
    return resS_OK;
}

// ---- Tags and descriptor parameters ----

const CToken& CSipUserAgentSvc::GetTag(const CGenParamList* pList)
{
    if (pList != nullptr)
    {
        // For a missing tag the index lies past the end, and InternalGetAt then has to give null.
        const CGenericParam* pTag = pList->InternalGetAt(pList->FindIndex("tag"));
        if (pTag != nullptr)
        {
            // This reference points into the list: SetTag or a new descriptor list can change or
            // free what it refers to, so callers should not keep it.
            return pTag->GetValue();
        }
    }
    QvAssert(g_pEmptyTag != nullptr);
    return *g_pEmptyTag;
}

void CSipUserAgentSvc::SetTag(CGenParamList*& rpList, const CString& rstrTag)
{
    // An empty tag asks for removal, which is how TerminateUsage forgets the remote tag. Other
    // parameters in the list are kept in both cases.
    if (!rstrTag.IsEmpty())
    {
        if (rpList == nullptr)
        {
            rpList = new (std::nothrow) CGenParamList();
            if (rpList == nullptr)
            {
                return;
            }
        }
        // An existing tag is changed in place, so that no second one is added to the list.
        CGenericParam* pTag = rpList->InternalGetAt(rpList->FindIndex("tag"));
        if (pTag != nullptr)
        {
            pTag->GetValue() = rstrTag;
        }
        else
        {
            rpList->Append(new (std::nothrow) CGenericParam(CGenericParam::eCS_SIP_HEADER, CString("tag"), rstrTag));
        }
        return;
    }
    if (rpList != nullptr)
    {
        rpList->Remove(CString("tag"));
        // An emptied list is deleted, so that the From or To header is later built without a
        // parameter list.
        if (rpList->IsEmpty())
        {
            delete rpList;
            rpList = nullptr;
        }
    }
}

QvResult CSipUserAgentSvc::SetDescriptorParameters(CGenParamList*& rpList, CGenParamList* pNew, const char* pszListName)
{
    if (pNew != nullptr)
    {
        // The whole list is checked before anything changes. On failure the old list stays and the
        // caller still owns pNew; on success it belongs to this service. A null pNew simply drops
        // the old list.
        for (unsigned u = 0; u < pNew->GetSize(); ++u)
        {
            const CGenericParam* pParam = pNew->InternalGetAt(u);
            if (pParam == nullptr)
            {
                QvTrace2(0, TRACE_NODE,
                         "CSipUserAgentSvc(%p)::SetDescriptorParameters-invalid NULL parameter in %s descriptor "
                         "parameters %p",
                         static_cast<void*>(this), pszListName, static_cast<void*>(pNew));
                return resFE_INVALID_ARGUMENT;
            }
            // CreateBasicRequest writes these parameters into From and To headers, so both name
            // and value must use the character set of header parameters.
            if (pParam->GetName().GetCharSet() != CToken::eCS_SIPHEADER_PARAM ||
                pParam->GetValue().GetCharSet() != CToken::eCS_SIPHEADER_PARAM)
            {
                QvTrace2(0, TRACE_NODE,
                         "CSipUserAgentSvc(%p)::SetDescriptorParameters-parameters in %s descriptor parameters %p must "
                         "be header parameters",
                         static_cast<void*>(this), pszListName, static_cast<void*>(pNew));
                return resFE_INVALID_ARGUMENT;
            }
        }
    }
    delete rpList;
    rpList = pNew;
    return resS_OK;
}

QvResult CSipUserAgentSvc::SetRemoteDescriptorParameters(CGenParamList* pParams)
{
    return SetDescriptorParameters(m_pRemoteDescriptorParameters, pParams, "remote");
}

QvResult CSipUserAgentSvc::SetLocalDescriptorParameters(CGenParamList* pParams)
{
    return SetDescriptorParameters(m_pLocalDescriptorParameters, pParams, "local");
}

// ---- Routes, contacts, target, Call-ID ----

QvResult CSipUserAgentSvc::SetPreloadedRoute(CSipHeader* pRoute)
{
    // Null is accepted and removes the route. A refused header still belongs to the caller, an
    // accepted one to this service.
    if (pRoute != nullptr && pRoute->GetHeaderType() != eHDR_ROUTE)
    {
        QvTrace2(0, TRACE_NODE, "CSipUserAgentSvc(%p)::SetPreloadedRoute-header %p is not a Route header",
                 static_cast<void*>(this), static_cast<void*>(pRoute));
        return resFE_INVALID_ARGUMENT;
    }
    delete m_pHdrPreloadedRoute;
    m_pHdrPreloadedRoute = pRoute;
    return resS_OK;
}

QvResult CSipUserAgentSvc::SetEstablishedRoute(CSipHeader* pRoute)
{
    // Ownership passes as in SetPreloadedRoute. This route serves once the dialog is established,
    // and SetRoute replaces it with one built from a packet.
    if (pRoute != nullptr && pRoute->GetHeaderType() != eHDR_ROUTE)
    {
        QvTrace2(0, TRACE_NODE, "CSipUserAgentSvc(%p)::SetEstablishedRoute-header %p is not a Route header",
                 static_cast<void*>(this), static_cast<void*>(pRoute));
        return resFE_INVALID_ARGUMENT;
    }
    delete m_pHdrEstablishedRoute;
    m_pHdrEstablishedRoute = pRoute;
    return resS_OK;
}

QvResult CSipUserAgentSvc::AddLocalContact(CSipHeader* pContact)
{
    if (pContact == nullptr)
    {
        QvTrace2(0, TRACE_NODE, "CSipUserAgentSvc(%p)::AddLocalContact-NULL parameter.", static_cast<void*>(this));
        return resFE_INVALID_ARGUMENT;
    }
    if (pContact->GetHeaderType() != eHDR_CONTACT)
    {
        QvTrace2(0, TRACE_NODE, "CSipUserAgentSvc(%p)::AddLocalContact-header %p is not a Contact header (%i)",
                 static_cast<void*>(this), static_cast<void*>(pContact), static_cast<int>(pContact->GetHeaderType()));
        return resFE_INVALID_ARGUMENT;
    }
    // A chain is split into single headers because the selection of a Contact swaps whole entries.
    // The order is kept: a chain A, B added to an empty vector gives A at index 0 and B at index
    // 1.
    CSipHeader* pCurrent = pContact;
    while (pCurrent != nullptr)
    {
        CSipHeader* pNext = pCurrent->DetachNextHeaders();
        // A password never travels in a Contact we send: it is not kept.
        CSipUri* pUri = pCurrent->GetInternalNameAddr().InternalGetSipUri();
        if (pUri != nullptr)
        {
            pUri->SetPassword(nullptr);
        }
        m_vecpHdrLocalContact.push_back(pCurrent);
        pCurrent = pNext;
    }
    return resS_OK;
}

const CSipHeader& CSipUserAgentSvc::GetLocalContact() const
{
    // The Contact in use is the one at the front, and MoveContactToFront changes which one that
    // is. There must be at least one, which a successful Validate establishes.
    QvAssert(m_vecpHdrLocalContact.size() > 0);
    return *m_vecpHdrLocalContact[0];
}

QvResult CSipUserAgentSvc::SetCurrentTarget(const IUri* pTarget, ETargetHeaderOption eOption)
{
    if (pTarget == nullptr)
    {
        QvTrace2(0, TRACE_NODE, "CSipUserAgentSvc(%p)::SetCurrentTarget-Cannot set a NULL current target",
                 static_cast<void*>(this));
        return resFE_INVALID_ARGUMENT;
    }
    // The copy is made before the old target is deleted, so passing the present target itself
    // works.
    IUri* pCopy = pTarget->GenerateCopy();
    if (pCopy == nullptr)
    {
        return resFE_OUT_OF_MEMORY;
    }
    // CreateBasicRequest turns headers in the target URI into headers of our requests; with this
    // option a URI taken from the peer brings none along.
    if (eOption == eREMOTE_CONTACT_TARGET && IsSipUriType(pCopy->GetUriType()))
    {
        static_cast<CSipUri*>(pCopy)->SetHeaderList(nullptr);
    }
    // The old target's headers are carried over, placed after any the new one brings. Only SIP and
    // SIPS URIs can take them, so another type is refused when there are headers to keep, and the
    // old target then stays.
    if (eOption == eKEEP_TARGET_HEADERS && m_pCurrentTarget != nullptr && IsSipUriType(m_pCurrentTarget->GetUriType()))
    {
        const CHeaderList* pOldHeaders = static_cast<const CSipUri*>(m_pCurrentTarget)->GetHeaderList();
        if (pOldHeaders != nullptr && !pOldHeaders->IsEmpty())
        {
            if (!IsSipUriType(pCopy->GetUriType()))
            {
                QvTrace2(0, TRACE_NODE,
                         "CSipUserAgentSvc(%p)::SetCurrentTarget-cannot preserve headers when target has %i URI type.",
                         static_cast<void*>(this), static_cast<int>(pCopy->GetUriType()));
                delete pCopy;
                return resFE_INVALID_ARGUMENT;
            }
            CSipUri* pCopySip = static_cast<CSipUri*>(pCopy);
            CHeaderList* pKept = new (std::nothrow) CHeaderList(*pOldHeaders);
            if (pKept != nullptr)
            {
                if (pCopySip->GetHeaderList() != nullptr)
                {
                    pCopySip->GetHeaderList()->Append(pKept);
                }
                else
                {
                    pCopySip->SetHeaderList(pKept);
                }
            }
        }
    }
    delete m_pCurrentTarget;
    m_pCurrentTarget = pCopy;
    return resS_OK;
}

QvResult CSipUserAgentSvc::SetCallId(const CSipHeader& rCallId)
{
    if (rCallId.GetHeaderType() != eHDR_CALL_ID)
    {
        QvTrace2(0, TRACE_NODE, "CSipUserAgentSvc(%p)::SetCallId-header %p is not a Call-ID header",
                 static_cast<void*>(this), static_cast<const void*>(&rCallId));
        return resFE_INVALID_ARGUMENT;
    }
    QvResult res = resS_OK;
    if (m_uUsageCount != 0)
    {
        QvAssert(m_pDialogMatcherList != nullptr);
        // After ClearCoreSvc the dialog is no longer in the list. The Call-ID is still changed
        // below, and the result tells that the registration was left out.
        if (m_bCleared)
        {
            res = resSW_SIPUA_REGISTRATION_SKIPPED;
        }
        else if (m_pDialogMatcherList != nullptr)
        {
            // The matcher list knows the dialog by its Call-ID, so it must leave under the old
            // value and come back under the new one. Changing m_hdrCallId first would make
            // Unregister look for a key that was not registered.
            Unregister();
            m_hdrCallId = rCallId;
            // The copied header can bring a chain along; a dialog has a single Call-ID, so the
            // rest is dropped.
            delete m_hdrCallId.DetachNextHeaders();
            Register();
            return resS_OK;
        }
    }
    m_hdrCallId = rCallId;
    delete m_hdrCallId.DetachNextHeaders();
    return res;
}

void CSipUserAgentSvc::Register()
{
    if (m_pDialogMatcherList != nullptr)
    {
        m_pDialogMatcherList->RegisterSipDialogMatcher(*this, m_hdrCallId.GetTokenForm().m_tok1);
        NoteDialogToTransactions(true);
    }
}

void CSipUserAgentSvc::Unregister()
{
    if (m_pDialogMatcherList != nullptr)
    {
        // Call-ID and tags are what the dialog is known by on the other side, so they must not be
        // cleared before this call.
        m_pDialogMatcherList->UnregisterSipDialogMatcher(*this, m_hdrCallId.GetTokenForm().m_tok1);
        NoteDialogToTransactions(false);
    }
}

void CSipUserAgentSvc::NoteDialogToTransactions(bool bLive) const
{
    // Requests inside this dialog pass the bounds set against floods; a stranger's do not.
    ISipDialogRegistry* pRegistry = CSipCoreConfig::ms_pTransactionMgr;
    if (pRegistry == nullptr)
    {
        return;
    }
    const auto text = [](const CToken& rtok) { return std::string(rtok.CStr(), rtok.GetSize()); };
    // The remote tag can still be empty while the dialog is pending, which is why Establish and
    // CompleteDialogData report the dialog again once the tag is known.
    pRegistry->NoteDialog(text(m_hdrCallId.GetTokenForm().m_tok1), text(GetLocalTag()), text(GetRemoteTag()), bLive);
}

// ---- Dialog establishment ----

void CSipUserAgentSvc::SetRoute(const CSipPacket& rPacket, EPacketDirection eDirection)
{
    // The route must run from us to the peer. Record-Route values A, B, C become C, B, A when read
    // from a received response, and stay A, B, C when read from a received request or from our
    // response to it.
    const bool bPutBefore = rPacket.IsResponse() && eDirection == ISipUserAgentSvc::eRECEIVED;
    QvAssert(bPutBefore || (rPacket.IsRequest() && eDirection == ISipUserAgentSvc::eRECEIVED) ||
             (rPacket.IsResponse() && eDirection == ISipUserAgentSvc::eSENT));
    // The old route goes even when the packet has no Record-Route. The dialog then has no route
    // set, and CreateBasicRequest adds no Route header once it is established.
    delete m_pHdrEstablishedRoute;
    m_pHdrEstablishedRoute = nullptr;
    for (const CSipHeader* pRecordRoute = FindPacketHeader(rPacket, eHDR_RECORD_ROUTE, uALL_VALUES);
         pRecordRoute != nullptr; pRecordRoute = pRecordRoute->InternalGetNextHeader(0))
    {
        CSipHeader* pRoute = NewNameAddrHeader(eHDR_ROUTE, pRecordRoute->GetInternalNameAddr(),
                                               pRecordRoute->InternalGetParamList(nullptr));
        if (pRoute == nullptr)
        {
            continue;
        }
        if (m_pHdrEstablishedRoute == nullptr)
        {
            m_pHdrEstablishedRoute = pRoute;
        }
        else if (bPutBefore)
        {
            // The new header becomes the head of the chain: with B, A built so far, C takes them
            // as its followers and the chain reads C, B, A.
            pRoute->AppendNextHeader(m_pHdrEstablishedRoute, false);
            m_pHdrEstablishedRoute = pRoute;
        }
        else
        {
            m_pHdrEstablishedRoute->AppendNextHeader(pRoute, false);
        }
    }
}

QvResult CSipUserAgentSvc::CheckDialogHeaders(const CSipPacket& rPacket) const
{
    // CopyDialogData uses these four headers without null tests, so this check has to come before
    // it.
    static const struct
    {
        ESipHeaderType eType;
        const char* pszName;
    } s_astRequired[] = {{eHDR_CALL_ID, "Call-ID"}, {eHDR_FROM, "From"}, {eHDR_TO, "To"}, {eHDR_CSEQ, "CSeq"}};
    for (const auto& rstRequired : s_astRequired)
    {
        if (FindPacketHeader(rPacket, rstRequired.eType) == nullptr)
        {
            QvTrace2(
                0, TRACE_NODE,
                "CSipUserAgentSvc(%p)::CheckDialogHeaders-cannot establish dialog with packet %p because %s header is "
                "missing",
                static_cast<const void*>(this), static_cast<const void*>(&rPacket), rstRequired.pszName);
            return resFE_FAIL;
        }
    }
    return resS_OK;
}

void CSipUserAgentSvc::CopyDialogData(const CSipPacket& rPacket, EPacketDirection eDirection)
{
    SetRoute(rPacket, eDirection);
    // A pending dialog is registered already; SetCallId then moves its registration to the
    // packet's Call-ID.
    SetCallId(*FindPacketHeader(rPacket, eHDR_CALL_ID));
    // From names the sender of the request and is repeated in the response. In a response we
    // received, the request was ours, so From is our side; in the peer's request or our response
    // to it, To is.
    const bool bReceivedResponse = rPacket.IsResponse() && eDirection == ISipUserAgentSvc::eRECEIVED;
    const CSipHeader* pLocal = FindPacketHeader(rPacket, bReceivedResponse ? eHDR_FROM : eHDR_TO);
    const CSipHeader* pRemote = FindPacketHeader(rPacket, bReceivedResponse ? eHDR_TO : eHDR_FROM);
    SetLocalAddr(pLocal->GetInternalNameAddr());
    const CGenParamList* pLocalParams = pLocal->InternalGetParamList(nullptr);
    // The tags are part of these parameters, so the local tag now becomes the one in the packet.
    // The setter takes ownership and is therefore given a copy.
    SetLocalDescriptorParameters(pLocalParams != nullptr ? new (std::nothrow) CGenParamList(*pLocalParams) : nullptr);
    SetRemoteAddr(pRemote->GetInternalNameAddr());
    const CGenParamList* pRemoteParams = pRemote->InternalGetParamList(nullptr);
    SetRemoteDescriptorParameters(pRemoteParams != nullptr ? new (std::nothrow) CGenParamList(*pRemoteParams)
                                                           : nullptr);
    // In these cases the CSeq carries the peer's number. A received response repeats our own
    // number, which says nothing about the peer's, so the stored one stays as it is.
    if (rPacket.IsRequest() || eDirection == ISipUserAgentSvc::eSENT)
    {
        unsigned long long uSeq = 0;
        if (QV_SUCCEEDED(FindPacketHeader(rPacket, eHDR_CSEQ)->GetTokenForm().m_tok1.GetUint64(uSeq)))
        {
            m_uRemoteSequenceNumber = uSeq;
        }
    }
}

QvResult CSipUserAgentSvc::Establish(const CSipPacket& rPacket, EPacketDirection eDirection)
{
    if (m_pDialogMatcherList == nullptr)
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipUserAgentSvc(%p)::Establish-cannot establish dialog because dialog matcher list is uninitialized",
                 static_cast<void*>(this));
        return resFE_FAIL;
    }
    // A request we send does not yet bring the peer's answer with its tag; EstablishForSentRequest
    // handles that stage and leaves the dialog pending.
    if (rPacket.IsRequest() && eDirection == ISipUserAgentSvc::eSENT)
    {
        QvTrace2(0, TRACE_NODE, "CSipUserAgentSvc(%p)::Establish-cannot establish a dialog with sent request %p",
                 static_cast<void*>(this), static_cast<const void*>(&rPacket));
        return resFE_FAIL;
    }
    if (rPacket.IsResponse())
    {
        const uint16_t uCode = rPacket.GetStatusLine()->GetStatusCode();
        // A 100 Trying comes from the next hop and need not carry the peer's tag. Other codes up
        // to 299 go on, so a 180 or a 200 can establish the dialog.
        if (uCode == 100)
        {
            QvTrace2(0, TRACE_NODE,
                     "CSipUserAgentSvc(%p)::Establish-Cannot establish a dialog with a 100 Trying response (packet %p)",
                     static_cast<void*>(this), static_cast<const void*>(&rPacket));
            return resFE_FAIL;
        }
        if (QvGetSipStatusClass(uCode) > eSIP_STATUS_CLASS_SUCCESS)
        {
            QvTrace2(0, TRACE_NODE,
                     "CSipUserAgentSvc(%p)::Establish-Cannot establish a dialog with a >=300 response (packet %p)",
                     static_cast<void*>(this), static_cast<const void*>(&rPacket));
            return resFE_FAIL;
        }
    }
    else if (!rPacket.IsRequest())
    {
        return resFE_FAIL;
    }
    // Without a dialog MatchDialog accepts the packet, so this test matters for a pending dialog
    // or a further usage.
    if (!MatchDialog(rPacket, eDirection))
    {
        QvTrace2(
            0, TRACE_NODE,
            "CSipUserAgentSvc(%p)::Establish-trying to establish a new dialog usage with %s packet %p that does not "
            "match this dialog",
            static_cast<void*>(this), eDirection == ISipUserAgentSvc::eSENT ? "sent" : "received",
            static_cast<const void*>(&rPacket));
        return resFE_FAIL;
    }
    if (QV_FAILED(CheckDialogHeaders(rPacket)))
    {
        return resFE_FAIL;
    }
    // A further usage, such as a subscription beside a call, only raises the count; the dialog's
    // data stays as it is.
    if (m_uUsageCount != 0 && !m_bDialogPending)
    {
        ++m_uUsageCount;
        return resS_OK;
    }
    CopyDialogData(rPacket, eDirection);
    m_bDialogPending = false;
    QvResult res = resS_OK;
    if (m_bCleared)
    {
        res = resSW_SIPUA_REGISTRATION_SKIPPED;
    }
    else if (m_uUsageCount != 0)
    {
        QvTrace4(0, TRACE_NODE,
                 "CSipUserAgentSvc(%p)::Establish-No need to register dialog in the dialog matcher list because it is "
                 "already registered",
                 static_cast<void*>(this));
        // Its remote tag is known now.
        NoteDialogToTransactions(true);
    }
    else
    {
        Register();
    }
    // EstablishForSentRequest has already counted one usage, so after it this makes two, and two
    // calls of TerminateUsage are needed. CompleteDialogData is the way to complete a pending
    // dialog without counting another.
    ++m_uUsageCount;
    return res;
}

QvResult CSipUserAgentSvc::EstablishForSentRequest()
{
    if (m_pDialogMatcherList == nullptr)
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipUserAgentSvc(%p)::EstablishForSentRequest-cannot establish dialog because dialog matcher list is "
                 "uninitialized",
                 static_cast<void*>(this));
        return resFE_FAIL;
    }
    QvResult res = resS_OK;
    // If a dialog exists already, the request is one more usage of it: the count rises, and
    // neither the state nor the sequence number changes.
    if (m_uUsageCount == 0)
    {
        if (m_bCleared)
        {
            res = resSW_SIPUA_REGISTRATION_SKIPPED;
        }
        else
        {
            // The dialog is registered before any answer arrives, so that the first response can
            // already be found by its Call-ID.
            Register();
        }
        // The peer's numbering is unknown until its first request, and OnPacketReceived then
        // accepts whatever number that carries as the start.
        m_uRemoteSequenceNumber = uNO_REMOTE_SEQUENCE;
        m_bDialogPending = true;
    }
    ++m_uUsageCount;
    return res;
}

QvResult CSipUserAgentSvc::CompleteDialogData(const CSipPacket& rPacket)
{
    if (m_pDialogMatcherList == nullptr)
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipUserAgentSvc(%p)::CompleteDialogData-cannot establish dialog because dialog matcher list is "
                 "uninitialized",
                 static_cast<void*>(this));
        return resFE_FAIL;
    }
    if (!MatchDialog(rPacket, ISipUserAgentSvc::eRECEIVED))
    {
        QvTrace2(
            0, TRACE_NODE,
            "CSipUserAgentSvc(%p)::CompleteDialogData-trying to establish a new dialog usage with received packet %p "
            "that does not match this dialog",
            static_cast<void*>(this), static_cast<const void*>(&rPacket));
        return resFE_FAIL;
    }
    if (QV_FAILED(CheckDialogHeaders(rPacket)))
    {
        return resFE_FAIL;
    }
    // The data is taken once. For a dialog already established, a later matching packet, such as a
    // 200 after a 183, succeeds without changing anything; UpdateRoute exists for the route alone.
    if (!m_bDialogPending)
    {
        return resS_OK;
    }
    CopyDialogData(rPacket, ISipUserAgentSvc::eRECEIVED);
    m_bDialogPending = false;
    if (m_uUsageCount != 0 && !m_bCleared)
    {
        // Its remote tag is known now.
        NoteDialogToTransactions(true);
    }
    return resS_OK;
}

QvResult CSipUserAgentSvc::UpdateRoute(const CSipPacket& rPacket)
{
    if (GetState() != eDIALOG_ESTABLISHED)
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipUserAgentSvc(%p)::UpdateRoute-cannot update route because the dialog is not established",
                 static_cast<void*>(this));
        return resFE_INVALID_STATE;
    }
    const CSipHeader* pCSeq = rPacket.IsResponse() ? FindPacketHeader(rPacket, eHDR_CSEQ) : nullptr;
    // The second token of a CSeq is the method, which tells what the response answers. The 2xx to
    // an INVITE may bring another route set than the provisional response that established the
    // dialog; other packets may not change it here.
    if (pCSeq == nullptr ||
        QvGetSipStatusClass(rPacket.GetStatusLine()->GetStatusCode()) != eSIP_STATUS_CLASS_SUCCESS ||
        !(pCSeq->GetTokenForm().m_tok2 == "INVITE"))
    {
        QvTrace2(
            0, TRACE_NODE,
            "CSipUserAgentSvc(%p)::UpdateRoute-cannot update route because packet %p is not a valid 2xx response to an "
            "INVITE",
            static_cast<void*>(this), static_cast<const void*>(&rPacket));
        return resFE_INVALID_ARGUMENT;
    }
    SetRoute(rPacket, ISipUserAgentSvc::eRECEIVED);
    return resS_OK;
}

QvResult CSipUserAgentSvc::TerminateUsage()
{
    if (m_uUsageCount == 0)
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipUserAgentSvc(%p)::TerminateUsage-cannot terminate a dialog usage because there is no dialog",
                 static_cast<void*>(this));
        return resFE_INVALID_STATE;
    }
    --m_uUsageCount;
    // Registration and remote tag last until the final usage ends. With a count of 2, the first
    // call lowers it to 1 and stops here.
    if (m_uUsageCount != 0)
    {
        return resS_OK;
    }
    QvAssert(m_pDialogMatcherList != nullptr);
    QvResult res = resS_OK;
    // ClearCoreSvc has already taken the dialog out of the matcher list, so there is nothing left
    // to unregister.
    if (m_bCleared)
    {
        res = resSW_SIPUA_UNREGISTRATION_SKIPPED;
    }
    else
    {
        Unregister();
    }
    // This has to follow Unregister, which reports the dialog by its remote tag. Call-ID and local
    // tag are kept, while the peer's tag is forgotten so that it does not carry over into the next
    // dialog.
    SetRemoteTag(CString());
    m_bDialogPending = false;
    return res;
}

ISipUserAgentSvc::EState CSipUserAgentSvc::GetState() const
{
    // The state is derived from the count and the pending flag rather than stored. The flag has a
    // meaning only while the count is above zero.
    if (m_uUsageCount == 0)
    {
        return eNO_DIALOG;
    }
    return m_bDialogPending ? eDIALOG_PENDING : eDIALOG_ESTABLISHED;
}

// ---- Matching and received packets ----

bool CSipUserAgentSvc::MatchDialog(const CSipPacket& rPacket, EPacketDirection eDirection)
{
    const EState eState = GetState();
    // With no dialog there is nothing the packet could contradict. Establish relies on this for
    // its first packet.
    if (eState == eNO_DIALOG)
    {
        return true;
    }
    const CSipHeader* pCallId = FindPacketHeader(rPacket, eHDR_CALL_ID);
    if (pCallId == nullptr || !pCallId->IsSingleHdrEquivalent(m_hdrCallId))
    {
        return false;
    }
    // To is our side in requests we receive and in responses we send; in the other two cases it is
    // From.
    const bool bLocalIsTo = (rPacket.IsRequest() && eDirection == ISipUserAgentSvc::eRECEIVED) ||
                            (rPacket.IsResponse() && eDirection == ISipUserAgentSvc::eSENT);
    const CSipHeader* pLocal = FindPacketHeader(rPacket, bLocalIsTo ? eHDR_TO : eHDR_FROM);
    const CSipHeader* pRemote = FindPacketHeader(rPacket, bLocalIsTo ? eHDR_FROM : eHDR_TO);
    // GetTag gives an empty token for a missing tag, so a packet without our tag matches only if
    // our own tag is empty too.
    if (pLocal == nullptr || !(GetTag(pLocal->InternalGetParamList(nullptr)) == GetLocalTag()))
    {
        return false;
    }
    const CToken& rtokRemoteTag = GetRemoteTag();
    // A dialog whose remote tag is not known yet accepts any: only while it is pending.
    if (rtokRemoteTag.IsEmpty() && eState == eDIALOG_PENDING)
    {
        return true;
    }
    if (pRemote == nullptr)
    {
        return false;
    }
    // If the peer of an established dialog never gave a tag, a packet without one reads as empty
    // here too and matches.
    if (GetTag(pRemote->InternalGetParamList(nullptr)) == rtokRemoteTag)
    {
        return true;
    }
    // Another fork of the request that created the dialog: the SIP context's forked-dialog grouper
    // decides whether it belongs to the group.
    CSipForkedDialogGrouper* pGrouper = nullptr;
    {
        CSharedPtr<IPrivateSipContext> spContext;
        QueryIf(&IID_IPrivateSipContext, spContext.Receive());
        QvAssert(spContext != nullptr);
        if (!spContext)
        {
            return false;
        }
        spContext->GetForkedDialogGrouper(pGrouper);
    }
    const auto spGrouper = AdoptShared<SRefPolicy>(pGrouper);  // the getter hands a reference
    return spGrouper && spGrouper->MatchPacket(rPacket);
}

QvResult CSipUserAgentSvc::OnPacketReceived(const CSipPacket& rPacket)
{
    if (!MatchDialog(rPacket, ISipUserAgentSvc::eRECEIVED))
    {
        return resFE_INVALID_STATE;
    }
    // ACK is left out because it repeats the number of its INVITE and would look old each time.
    // The order is checked only once the dialog is established.
    if (GetState() == eDIALOG_ESTABLISHED && rPacket.IsRequest() &&
        rPacket.GetRequestLine()->GetMethod() != eSIP_METHOD_ACK)
    {
        const CSipHeader* pCSeq = FindPacketHeader(rPacket, eHDR_CSEQ);
        if (pCSeq == nullptr)
        {
            QvTrace2(0, TRACE_NODE,
                     "CSipUserAgentSvc(%p)::OnPacketReceived-cannot handle packet %p because it is missing CSeq header",
                     static_cast<void*>(this), static_cast<const void*>(&rPacket));
            return resFE_FAIL;
        }
        unsigned long long uSeq = 0;
        // Gaps are allowed, repeats are not: with 5 stored, 8 is accepted and stored, after which
        // 8 or 6 is refused. When out-of-order requests are accepted, a lower number passes and
        // becomes the stored one. A number that cannot be read is refused in either mode.
        const bool bNumber = QV_SUCCEEDED(pCSeq->GetTokenForm().m_tok1.GetUint64(uSeq));
        if (bNumber && (m_uRemoteSequenceNumber == uNO_REMOTE_SEQUENCE || uSeq > m_uRemoteSequenceNumber ||
                        m_bAcceptOutOfOrderRemoteRequests))
        {
            // The number is stored before the context sees the packet and is not taken back if the
            // context then fails.
            m_uRemoteSequenceNumber = uSeq;
        }
        else
        {
            AnswerOldCSeq(rPacket);
            // Success tells the caller that the packet has been dealt with here; the context does
            // not get to see it.
            return resS_OK;
        }
    }
    CSharedPtr<ISipContext> spContext;
    if (QV_FAILED(QueryIf(&IID_ISipContext, spContext.Receive())) || !spContext)
    {
        QvTrace2(0, TRACE_NODE, "CSipUserAgentSvc(%p)::OnPacketReceived-unable to obtain the ISipContext interface",
                 static_cast<void*>(this));
        return resFE_FAIL;
    }
    const QvResult res = spContext->OnPacketReceived(rPacket);
    // A duplicate is no error for the caller. Other failures are reduced to one code, so the exact
    // reason stays with the context.
    return (QV_SUCCEEDED(res) || res == resFE_DUPLICATE) ? resS_OK : resFE_FAIL;
}

void CSipUserAgentSvc::AnswerOldCSeq(const CSipPacket& rRequest)
{
    CSharedPtr<IPrivateSipContext> spContext;
    QueryIf(&IID_IPrivateSipContext, spContext.Receive());
    QvAssert(spContext != nullptr);
    if (!spContext)
    {
        return;
    }
    // A CANCEL repeats the CSeq number of the request it is meant to cancel, so an old number
    // there is answered as an unknown transaction with 481. Other methods get 500.
    const bool bCancel = rRequest.GetRequestLine()->GetMethod() == eSIP_METHOD_CANCEL;
    // Made with its one reference.
    if (const auto spAnswerer = AdoptShared<SRcsRefPolicy>(new (std::nothrow) CSipAutomaticAnswererReqCtxSvc(
            spContext.Get(), bCancel ? 481 : 500,
            bCancel ? "Call Leg/Transaction Does Not Exist" : "CSeq Number Out of order", nullptr, nullptr, nullptr)))
    {
        spAnswerer->HandlePacket(rRequest);
    }
}

// ---- ISipCoreSvc ----

ISipReqCtxCoreSvc* CSipUserAgentSvc::GetReqCtxCoreSvcInstance(const CSipPacket&, ISipCoreSvc::EDirection)
{
    return nullptr;
}

ISipCoreSvc::EOwnerConfidenceLevel CSipUserAgentSvc::GetOwnerConfidenceLevel(const CSipPacket&)
{
    // This service keeps the dialog but never claims a packet, so GetOwnerInstance is not expected
    // to be called and asserts.
    return eCANNOT_HANDLE;
}

void CSipUserAgentSvc::GetOwnerInstance(const CSipPacket&, ISipReqCtxCoreSvc*& rpOwner)
{
    QvAssert(false);
    rpOwner = nullptr;
}

QvResult CSipUserAgentSvc::ClearCoreSvc()
{
    QvResult res = resS_OK;
    // The count is left alone: users still have to call TerminateUsage, which then skips the
    // unregistration. The result tells the caller that a dialog was still in use.
    if (m_uUsageCount != 0)
    {
        QvAssert(m_pDialogMatcherList != nullptr);
        // Registered only until the first clear.
        if (!m_bCleared)
        {
            Unregister();
        }
        QvTrace4(0, TRACE_NODE, "CSipUserAgentSvc(%p)::ClearCoreSvc-Clear was called when a dialog was still active",
                 static_cast<void*>(this));
        res = resSW_SIPUA_CLEARED_ACTIVE_DIALOG;
    }
    // From now on Establish, EstablishForSentRequest and SetCallId leave the matcher list alone.
    // The flag is set even when there was no dialog, so one set up later is not registered either.
    m_bCleared = true;
    return res;
}

// ---- Request creation ----

QvResult CSipUserAgentSvc::CreateBasicRequest(CSipPacket& rRequest)
{
    // Each check comes before the first change, so a refused packet stays as it was passed in and
    // no CSeq number is used up.
    CRequestLine* pRequestLine = rRequest.GetRequestLine();
    if (pRequestLine == nullptr)
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipUserAgentSvc(%p)::CreateBasicRequest-cannot create a request with packet %p because it is not a "
                 "request",
                 static_cast<void*>(this), static_cast<void*>(&rRequest));
        return resFE_FAIL;
    }
    if (m_pCurrentTarget == nullptr)
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipUserAgentSvc(%p)::CreateBasicRequest-cannot create request %p because there is no valid current "
                 "target",
                 static_cast<void*>(this), static_cast<void*>(&rRequest));
        return resFE_FAIL;
    }
    CSipNetworkInterfaceList* pInterfaces = CSipCoreConfig::ms_pNetworkInterfaceList;
    QvAssert(pInterfaces != nullptr);
    bool bHasLocalAddress = false;
    if (pInterfaces != nullptr)
    {
        CVector<CSipNetworkInterfaceList::SNetworkIf> vecInterfaces;
        pInterfaces->GetNetworkInterfaceList(vecInterfaces);
        bHasLocalAddress = vecInterfaces.GetSize() != 0;
    }
    if (!bHasLocalAddress)
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipUserAgentSvc(%p)::CreateBasicRequest-Cannot create request %p because there is no Local Address "
                 "configured.",
                 static_cast<void*>(this), static_cast<void*>(&rRequest));
        return resFE_FAIL;
    }
    CHeaderList& rHeaders = rRequest.GetHeaderList();
    const EState eState = GetState();
    // Until the dialog is established no route has been learned from the peer, so the preloaded
    // one serves. A pending dialog counts as not established here.
    const CSipHeader* pRouteSet = eState == eDIALOG_ESTABLISHED ? m_pHdrEstablishedRoute : m_pHdrPreloadedRoute;
    if (pRouteSet != nullptr)
    {
        rHeaders.ReplaceHeaderTypeWith(new (std::nothrow) CSipHeader(*pRouteSet));
    }
    rHeaders.ReplaceHeaderTypeWith(NewNameAddrHeader(eHDR_FROM, m_localAddr, m_pLocalDescriptorParameters));
    rHeaders.ReplaceHeaderTypeWith(NewNameAddrHeader(eHDR_TO, m_remoteAddr, m_pRemoteDescriptorParameters));
    rHeaders.ReplaceHeaderTypeWith(new (std::nothrow) CSipHeader(m_hdrCallId));
    CSipHeader* pCSeq = new (std::nothrow) CSipHeader(eHDR_CSEQ);
    if (pCSeq != nullptr)
    {
        pCSeq->GetTokenForm().m_tok2 = pRequestLine->GetMethodToken();
        // An ACK must carry the number of its INVITE, so it takes no new one and does not move the
        // counter; its number is left unset here. For another method with the counter at 41, the
        // request carries 41 and the next one 42.
        if (pRequestLine->GetMethod() != eSIP_METHOD_ACK)
        {
            pCSeq->GetTokenForm().m_tok1 = m_uLocalSequenceNumber;
            ++m_uLocalSequenceNumber;
        }
        rHeaders.ReplaceHeaderTypeWith(pCSeq);
    }
    IUri* pRequestUri = m_pCurrentTarget->GenerateCopy();
    if (pRequestUri != nullptr && IsSipUriType(pRequestUri->GetUriType()))
    {
        CSipUri* pSipUri = static_cast<CSipUri*>(pRequestUri);
        // Headers inside a SIP URI ask to be put into the request made from it and have no place
        // in the Request-URI itself. They are therefore moved into the packet and then removed
        // from the URI.
        const CHeaderList* pUriHeaders = pSipUri->GetHeaderList();
        if (pUriHeaders != nullptr && !pUriHeaders->IsEmpty())
        {
            // The filter has to run before ReplaceHeaders, or a From, To, Call-ID or CSeq in the
            // URI would take the place of those written above. It works on a copy of the list.
            CHeaderList harmless(*pUriHeaders);
            for (ESipHeaderType eType : s_aeUnsafeUriHeaders)
            {
                // A type can occur more than once, so the removal is repeated until the list
                // reports that it failed.
                while (QV_SUCCEEDED(harmless.RemoveHeaderType(eType, nullptr)))
                {
                }
            }
            rHeaders.ReplaceHeaders(harmless);
        }
        pSipUri->SetHeaderList(nullptr);
    }
    pRequestLine->SetRequestUri(pRequestUri);
    return resS_OK;
}

// ---- Local Contact ----

QvResult CSipUserAgentSvc::Validate()
{
    // One local Contact is enough. After the first success the answer stays positive without
    // another look at the vector.
    if (m_bValidationSucceeded)
    {
        return resS_OK;
    }
    if (m_vecpHdrLocalContact.empty())
    {
        return resFE_INVALID_STATE;
    }
    m_bValidationSucceeded = true;
    return resS_OK;
}

QvResult CSipUserAgentSvc::UpdateCurrentContact(CSipPacket& rPacket)
{
    const QvResult res = Validate();
    if (QV_FAILED(res))
    {
        return res;
    }
    // A match by name wins over one by address. Both searches move the chosen Contact to the
    // front, so the choice also holds for later calls of GetLocalContact until another packet
    // changes it.
    if (!SelectContactByName(rPacket))
    {
        SelectContactByIpv4Address(rPacket);
    }
    // The packet must already hold a Contact to write into, which is why callers put in a dummy
    // first. Without one nothing is written, yet the result is still success.
    CSipHeader* pPacketContact = rPacket.GetHeaderList().Get(eHDR_CONTACT, nullptr, 1);
    QvAssert(pPacketContact != nullptr);
    if (pPacketContact == nullptr)
    {
        return res;
    }
    CSipUri* pPacketContactUri = pPacketContact->GetInternalNameAddr().InternalGetSipUri();
    const CSipHeader& rConfigured = GetLocalContact();
    const CSipUri* pConfiguredSipUri = rConfigured.GetInternalNameAddr().InternalGetSipUri();
    QvAssert(pPacketContactUri != nullptr);
    QvAssert(pConfiguredSipUri != nullptr);
    if (pPacketContactUri == nullptr || pConfiguredSipUri == nullptr)
    {
        return res;
    }
    CopyConfiguredContactUri(*pConfiguredSipUri, *pPacketContactUri);
    // The packet's URI object stays the same and is set again so that the configured display name
    // goes in with it.
    pPacketContact->GetInternalNameAddr().SetUri(pPacketContactUri, rConfigured.GetInternalNameAddr().GetDisplayName());
    CopyConfiguredContactUriLists(*pConfiguredSipUri, *pPacketContactUri);
    const CGenParamList* pConfiguredHeaderParams = rConfigured.InternalGetParamList(nullptr);
    // A header parameter that the packet's Contact already has wins over a configured one of the
    // same name.
    if (pConfiguredHeaderParams != nullptr)
    {
        AppendMissingParams(
            *pConfiguredHeaderParams, [&] { return pPacketContact->InternalGetParamList(nullptr); },
            // A Contact takes parameters, so the list is always taken.
            [&](CGenParamList* pList) { static_cast<void>(pPacketContact->SetParamList(pList)); });
    }
    // The packet's Contact is written from its values from now on.
    // Clearing the received text cannot fail.
    static_cast<void>(pPacketContact->SetRawHeader(nullptr));
    // The header is serialized here for the trace alone; the packet itself does not use this text.
    CBlob blob;
    pPacketContact->Serialize(blob);
    CString strContact;
    strContact.Assign(reinterpret_cast<const char*>(blob.GetData()), blob.GetSize());
    QvTrace4(0, TRACE_NODE, "CSipUserAgentSvc(%p)::UpdateCurrentContact- Contact: %s", static_cast<void*>(this),
             strContact.CStr());
    return res;
}

bool CSipUserAgentSvc::ContactFitsTransport(const CSipUri& rUri, ESipTransport eTransport)
{
    // A URI whose transport reads as 0 fits any packet; otherwise it must equal the transport the
    // packet uses.
    const ESipTransport eUriTransport = rUri.GetParamTransport();
    return eUriTransport == static_cast<ESipTransport>(0) || eUriTransport == eTransport;
}

void CSipUserAgentSvc::MoveContactToFront(size_t uIndex)
{
    // This is a swap, not a rotation: A, B, C with index 2 becomes C, B, A. The others can change
    // their order too, and with it the Contact that a later search meets first.
    if (uIndex != 0)
    {
        std::swap(m_vecpHdrLocalContact[0], m_vecpHdrLocalContact[uIndex]);
    }
}

// The first Contact (in the order of the local address's names) whose host is one of the names
// of the packet's local address.
bool CSipUserAgentSvc::SelectContactByName(const CSipPacket& rPacket)
{
    CSipNetworkInterfaceList* pNILst = CSipCoreConfig::ms_pNetworkInterfaceList;
    QvAssert(pNILst != nullptr);
    const CVector<CString>* pvecFqdns = pNILst != nullptr ? pNILst->GetFqdnVector(rPacket.GetLocalAddr()) : nullptr;
    // No names for the local address is a normal case; UpdateCurrentContact then goes on to the
    // search by address.
    if (pvecFqdns == nullptr)
    {
        return false;
    }
    // The names form the outer loop, so their order decides before that of the Contacts. With
    // names n1, n2 and Contacts for n2 and n1 in that order, the Contact for n1 is chosen.
    for (unsigned uName = 0; uName < pvecFqdns->GetSize(); ++uName)
    {
        const CString& rstrName = (*pvecFqdns)[uName];
        for (size_t u = 0; u < m_vecpHdrLocalContact.size(); ++u)
        {
            const CSipUri* pUri = m_vecpHdrLocalContact[u]->GetInternalNameAddr().InternalGetSipUri();
            if (pUri != nullptr && pUri->GetHostPort().GetHost() == rstrName &&
                ContactFitsTransport(*pUri, rPacket.GetTransport()))
            {
                MoveContactToFront(u);
                return true;
            }
        }
    }
    return false;
}

// Over IPv4, the Contact with the packet's local address, else the first with an IPv4 address;
// the first Contact stays when there is none.
void CSipUserAgentSvc::SelectContactByIpv4Address(const CSipPacket& rPacket)
{
    std::vector<size_t> vecCandidates;
    // For another address family the candidate list stays empty, and the Contact at the front is
    // used as it is.
    if (rPacket.GetLocalAddr().GetFamily() == CSocketAddr::eINET)
    {
        for (size_t u = 0; u < m_vecpHdrLocalContact.size(); ++u)
        {
            const CSipUri* pUri = m_vecpHdrLocalContact[u]->GetInternalNameAddr().InternalGetSipUri();
            if (pUri != nullptr && pUri->GetHostPort().IsIpv4Address() &&
                ContactFitsTransport(*pUri, rPacket.GetTransport()))
            {
                vecCandidates.push_back(u);
            }
        }
    }
    if (vecCandidates.empty())
    {
        QvTrace4(0, TRACE_NODE, "CSipUserAgentSvc(%p)::UpdateCurrentContact- no Contact found; using first Contact.",
                 static_cast<void*>(this));
        return;
    }
    // A single candidate is taken even if its address is not the packet's. With Contacts holding a
    // name, address X and address Y, the candidates are 1 and 2: a packet leaving from Y picks 2,
    // while one from Z matches neither and keeps 1.
    size_t uChosen = vecCandidates[0];
    if (vecCandidates.size() > 1)
    {
        const CString strLocal = rPacket.GetLocalAddr().GetAddress(false);
        for (size_t uCandidate : vecCandidates)
        {
            // Candidates were added only after a null test on their URI, so none is needed here.
            const CSipUri* pUri = m_vecpHdrLocalContact[uCandidate]->GetInternalNameAddr().InternalGetSipUri();
            if (pUri->GetHostPort().GetHost().CaseInsCmp(strLocal.CStr()) == 0)
            {
                uChosen = uCandidate;
                break;
            }
        }
    }
    MoveContactToFront(uChosen);
}
