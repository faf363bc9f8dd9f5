/*
 * Turns a configured privacy service URI into a list of socket addresses, edits packets to match
 * the privacy settings, and compares the source of received requests with that list. A setter
 * starts a CServerLocator; its answer, immediate or later, ends in OnAllTargetsResolvedHelper,
 * which fills either the list common to all instances or the instance's own and then tells the
 * manager. OnPacketReceived queues an event for a request, and CallEvent later does the source
 * check. The manager must be set before the setters that need one will work, and an object
 * released during a resolution stays alive until the answer is in.
 */
#include "SipStack/SipUserAgent/CSipPrivacySvc.h"

#include <new>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Cap/CBlob.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "Framework/ServicingThread/EventDrivenPosting.h"
#include "SipStack/SipCore/CSipCoreEventList.h"
#include "SipStack/SipCore/ISipRequestContext.h"
#include "SipStack/SipCore/ISipServerEventControl.h"
#include "SipStack/SipCore/SipCoreGlobals.h"
#include "SipStack/SipCoreSvc/CServerLocator.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/CSipUri.h"
#include "SipStack/SipUserAgent/SipUserAgentTrace.h"

#define TRACE_NODE (&g_stSipUserAgentCSipPrivacySvc)

std::vector<CSocketAddr>* CSipPrivacySvc::ms_pvecCommonPrivacyServices = nullptr;
bool CSipPrivacySvc::ms_bSharedListCurrentlyResolving = false;

namespace
{

// Pairs one bit of the privacy mask with the word written for it in the Privacy header.
struct SPrivToken
{
    unsigned int uBit;
    const char* pszToken;
};
// The order the values are written in.
const SPrivToken gs_astTOKENS[] = {{ISipPrivacySvc::ePRIV_HEADER, "header"},
                                   {ISipPrivacySvc::ePRIV_SESSION, "session"},
                                   {ISipPrivacySvc::ePRIV_USER, "user"},
                                   {ISipPrivacySvc::ePRIV_CRITICAL, "critical"},
                                   {ISipPrivacySvc::ePRIV_ID, "id"}};
}  // namespace

// Must succeed before a shared resolution can start, since SetSharedPrivacyService refuses to run
// without the common list. A second call without a finalize in between fails and leaves the
// existing list untouched.
QvResult CSipPrivacySvc::InitializeCSipPrivacySvc()
{
    if (ms_pvecCommonPrivacyServices != nullptr)
    {
        QvTrace2(0, TRACE_NODE, "CSipPrivacySvc(static)::Initialize-already initialized");
        return resFE_INVALID_STATE;
    }
    ms_pvecCommonPrivacyServices = new (std::nothrow) std::vector<CSocketAddr>();
    if (ms_pvecCommonPrivacyServices == nullptr)
    {
        return resFE_OUT_OF_MEMORY;
    }
    if (QV_FAILED(RegisterECom(&CLSID_CSipPrivacySvc, &CSipPrivacySvc::CreateInstance)))
    {
        // Undoes the allocation, so a failed registration leaves the null state that lets
        // initialization be tried again.
        delete ms_pvecCommonPrivacyServices;
        ms_pvecCommonPrivacyServices = nullptr;
        return resFE_FAIL;
    }
    ms_bSharedListCurrentlyResolving = false;
    return resS_OK;
}

// Once the common list is null, a shared answer that still arrives finds no target and its
// addresses are dropped.
void CSipPrivacySvc::FinalizeCSipPrivacySvc()
{
    delete ms_pvecCommonPrivacyServices;
    ms_pvecCommonPrivacyServices = nullptr;
    UnregisterECom(&CLSID_CSipPrivacySvc);
}

QvResult CSipPrivacySvc::CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
{
    return CreateAggregatedInstance<CSipPrivacySvc>(pOuter, ppCreated, TRACE_NODE, "CSipPrivacySvc");
}

// Accepts "none" only as the whole value, or a combination of the five other bits. "critical" only
// qualifies other values: ePRIV_ID | ePRIV_CRITICAL passes, ePRIV_CRITICAL by itself does not.
bool CSipPrivacySvc::IsValidPrivacyType(unsigned int uValues)
{
    if (uValues == ePRIV_NONE)
    {
        return true;
    }
    const unsigned int uOthers = ePRIV_HEADER | ePRIV_SESSION | ePRIV_USER | ePRIV_CRITICAL | ePRIV_ID;
    return uValues != 0 && (uValues & ~uOthers) == 0 && uValues != ePRIV_CRITICAL;
}

// Starts with header removal and Proxy-Require on and with "header" and "id" as privacy values, so
// UpdatePacket has a complete policy before any setter is called. The core thread must already
// exist, because the object is activated on it here.
CSipPrivacySvc::CSipPrivacySvc(IEComUnknown* pOuter)
    : CEComDelegatingUnknown(pOuter),
      m_pMgr(nullptr),
      m_bAddProxyRequire(true),
      m_bHeaderRemoval(true),
      m_uPrivacyHeaderValues(ePRIV_HEADER | ePRIV_ID),
      m_pvecInstancePrivacyServices(nullptr),
      m_pServerLocator(nullptr)
{
    QvAssert(g_pCoreThread != nullptr);
    const QvResult res = CEventDriven::Activate(g_pCoreThread);
    QvAssert(QV_SUCCEEDED(res));
    (void)res;
    // The object holds a reference on itself, so that the last outside release does not destroy it
    // directly and ReleaseInstance can decide when it goes.
    NonDelegatingAddIfRef();
}

CSipPrivacySvc::~CSipPrivacySvc()
{
    // A locator still running here would answer to a destroyed object; ReleaseInstance holds back
    // the final release to prevent that.
    QvAssert(m_pServerLocator == nullptr);
    delete m_pvecInstancePrivacyServices;
}

// Drops the reference through the base class, then lets m_release act on the count that is left.
unsigned CSipPrivacySvc::NonDelegatingReleaseIfRef()
{
    return m_release.OnReleaseIfRef(CEComDelegatingUnknown::NonDelegatingReleaseIfRef(), *this);
}

// Calls the base release and not this class's override, which would lead back into m_release.
// While a locator is present the step is put off, and OnAllTargetsResolvedHelper comes back here
// once it has cleared the locator.
void CSipPrivacySvc::ReleaseInstance()
{
    // The answer still comes to this object: it goes once the answer is in.
    m_release.OnFinalStep(m_pServerLocator != nullptr,
                          [this] { return CEComDelegatingUnknown::NonDelegatingReleaseIfRef(); });
}

QvResult CSipPrivacySvc::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (ppInterface == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (IsEqualSEComGuid(pIid, &IID_ISipPrivacySvc))
    {
        *ppInterface = CSharedPtr<ISipPrivacySvc>(this).Detach();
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

QvResult CSipPrivacySvc::SetManager(ISipPrivacyMgr* pMgr)
{
    if (pMgr == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    m_pMgr = pMgr;
    return resS_OK;
}

// Refused while any instance is resolving the common list, while this one has a locator running,
// or once this one has its own list, which would take precedence over the common one anyway.
QvResult CSipPrivacySvc::SetSharedPrivacyService(const CSipUri& rUri)
{
    if (m_pMgr == nullptr || m_pvecInstancePrivacyServices != nullptr || m_pServerLocator != nullptr ||
        ms_bSharedListCurrentlyResolving || ms_pvecCommonPrivacyServices == nullptr)
    {
        return resFE_INVALID_STATE;
    }
    return StartResolution(rUri, true);
}

// May be called again after an earlier resolution has finished; the new answer then replaces the
// old addresses.
QvResult CSipPrivacySvc::SetInstancePrivacyService(const CSipUri& rUri)
{
    if (m_pMgr == nullptr || m_pServerLocator != nullptr)
    {
        return resFE_INVALID_STATE;
    }
    return StartResolution(rUri, false);
}

QvResult CSipPrivacySvc::AddProxyRequire(bool bAdd)
{
    if (m_pMgr == nullptr)
    {
        return resFE_INVALID_STATE;
    }
    m_bAddProxyRequire = bAdd;
    return resS_OK;
}

QvResult CSipPrivacySvc::SetPrivacyType(unsigned int uValues)
{
    if (m_pMgr == nullptr)
    {
        return resFE_INVALID_STATE;
    }
    if (!IsValidPrivacyType(uValues))
    {
        return resFE_INVALID_ARGUMENT;
    }
    m_uPrivacyHeaderValues = uValues;
    return resS_OK;
}

// Runs one resolution for either list. The manager's completion event can fire before this
// returns, when the locator answers at once or fails. Apart from running out of memory for the
// locator, a failure is reported as success here and shows up as an empty list.
QvResult CSipPrivacySvc::StartResolution(const CSipUri& rUri, bool bShared)
{
    if (bShared)
    {
        ms_bSharedListCurrentlyResolving = true;
    }
    QvAssert(g_pResolverThread != nullptr);
    m_pServerLocator = new (std::nothrow) CServerLocator(nullptr);
    if (m_pServerLocator == nullptr)
    {
        // Clears the flag only if this call set it: a failed instance resolution must not end a
        // shared one that another object has running.
        ms_bSharedListCurrentlyResolving = ms_bSharedListCurrentlyResolving && !bShared;
        return resFE_OUT_OF_MEMORY;
    }
    m_pServerLocator->Activate(g_pResolverThread);
    CList<SNaptrRecord>* pList = new (std::nothrow) CList<SNaptrRecord>();
    IUri* pCopy = rUri.GenerateCopy();
    CList<SNaptrRecord>* pResolved = nullptr;
    // Travels with the request so that the later answer can be matched to the common or the
    // instance list.
    void* opq = reinterpret_cast<void*>(bShared ? opqCOMMON_LIST : opqINSTANCE_LIST);
    const QvResult res = m_pServerLocator->ResolveUri(pCopy, pList, this, opq, true, pResolved);
    // Three outcomes: a result at hand is processed now, a failure ends with an empty list, and
    // any other success leaves the locator in place until the answer comes.
    if (res == resS_OK && pResolved != nullptr)
    {
        OnAllTargetsResolvedHelper(pResolved, bShared);
    }
    else if (QV_FAILED(res))
    {
        if (res == resFE_INVALID_ARGUMENT)
        {
            // With an invalid argument the URI copy and the list are still owned here; after other
            // results they must not be deleted.
            delete pCopy;
            delete pList;
        }
        // No answer will come: an empty one ends the resolution.
        OnAllTargetsResolvedHelper(new (std::nothrow) CList<SNaptrRecord>(), bShared);
    }
    return resS_OK;
}

// Ends a resolution, whether it is called from StartResolution or with a later answer. It takes
// ownership of the record list, flattens its NAPTR, SRV and address levels into one vector in
// record order, and frees the locator.
void CSipPrivacySvc::OnAllTargetsResolvedHelper(CList<SNaptrRecord>* plststRecord, bool bShared)
{
    QvAssert(plststRecord != nullptr);
    std::vector<CSocketAddr>* pTarget = nullptr;
    if (bShared)
    {
        pTarget = ms_pvecCommonPrivacyServices;
        // Reopens the common list for resolution by any instance.
        ms_bSharedListCurrentlyResolving = false;
    }
    else
    {
        if (m_pvecInstancePrivacyServices == nullptr)
        {
            m_pvecInstancePrivacyServices = new (std::nothrow) std::vector<CSocketAddr>();
        }
        pTarget = m_pvecInstancePrivacyServices;
    }
    if (pTarget != nullptr)
    {
        // The previous addresses go even if the new answer is empty, so a failed resolution leaves
        // no known service in this list.
        pTarget->clear();
        for (const SNaptrRecord* pNaptr = plststRecord != nullptr ? plststRecord->GetFirst() : nullptr;
             pNaptr != nullptr; pNaptr = plststRecord->GetNext(pNaptr))
        {
            for (const SSrvRecord* pSrv = pNaptr->lstSrvRecord.GetFirst(); pSrv != nullptr;
                 pSrv = pNaptr->lstSrvRecord.GetNext(pSrv))
            {
                for (const CSocketAddr* pAddr = pSrv->lstSocketAddr.GetFirst(); pAddr != nullptr;
                     pAddr = pSrv->lstSocketAddr.GetNext(pAddr))
                {
                    // Addresses may come without the port, which their SRV record holds.
                    CSocketAddr addr = *pAddr;
                    if (addr.GetPort() == 0)
                    {
                        addr.SetPort(pSrv->uPort);
                    }
                    if (addr.IsValid())
                    {
                        pTarget->push_back(addr);
                    }
                }
            }
        }
    }
    delete plststRecord;
    if (m_pServerLocator != nullptr)
    {
        // The pointer is cleared before the two steps below: ReleaseInstance would otherwise wait
        // again, and a manager starting a new resolution from its event would be refused.
        m_pServerLocator->FinalizeAndReleaseA();
        m_pServerLocator = nullptr;
    }
    if (m_release.TakeWaitingFinalStep())
    {
        // The object may be gone after this call, so no member is touched and the manager gets no
        // event.
        ReleaseInstance();
        return;
    }
    if (m_pMgr != nullptr)
    {
        m_pMgr->EvPrivacyDnsResolutionCompleted(this, bShared);
    }
}

// Takes part in requests only, whichever direction they travel; a response gets no service from
// here.
ISipReqCtxCoreSvc* CSipPrivacySvc::GetReqCtxCoreSvcInstance(const CSipPacket& rPacket, EDirection)
{
    return rPacket.IsRequest() ? this : nullptr;
}

// Never claims a packet, which is why GetOwnerInstance is not expected to be called and asserts.
ISipCoreSvc::EOwnerConfidenceLevel CSipPrivacySvc::GetOwnerConfidenceLevel(const CSipPacket&)
{
    return eCANNOT_HANDLE;
}

void CSipPrivacySvc::GetOwnerInstance(const CSipPacket&, ISipReqCtxCoreSvc*& rpOwner)
{
    QvAssert(false);
    rpOwner = nullptr;
}

// From here on the setters that need a manager fail, a finished resolution is not reported, and
// CallEvent answers requests with a 500.
QvResult CSipPrivacySvc::ClearCoreSvc()
{
    m_pMgr = nullptr;
    return resS_OK;
}

// Adds the configured values to a Privacy header already in the packet, or creates one. With
// "header" and "id" configured, a packet without the header gets "header;id", and one holding
// "session" gets "session;header;id". If no header can be allocated, the packet is left without
// one.
void CSipPrivacySvc::UpdatePrivacyHeader(CSipPacket& rPacket) const
{
    QvAssert(m_uPrivacyHeaderValues != 0);
    QvResult res = resS_OK;
    CSipHeader* pPrivacy = rPacket.GetHeaderList().Get(eHDR_PRIVACY, &res, 1);
    CSipHeader* pNew = nullptr;
    CString strValue;
    if (pPrivacy == nullptr)
    {
        pNew = new (std::nothrow) CSipHeader(eHDR_PRIVACY);
        if (pNew == nullptr)
        {
            return;
        }
        pPrivacy = pNew;
    }
    else
    {
        CSipHeader copy(*pPrivacy);
        // Only the first header's own value is wanted, so whatever is chained to the copy is
        // dropped before serializing. Working on a copy leaves the packet's header intact.
        delete copy.DetachNextHeaders();
        CBlob blob;
        copy.Serialize(blob);
        if (blob.GetSize() != 0)
        {
            strValue.Insert(0, 1, reinterpret_cast<const char*>(blob.GetData()), blob.GetSize());
        }
    }
    if (m_uPrivacyHeaderValues == ePRIV_NONE)
    {
        if (!strValue.IsEmpty())
        {
            QvTrace2(0, TRACE_NODE,
                     "CSipPrivacySvc(%p)::UpdatePacket-configuration mismatch : privacy type added while "
                     "'none' configured in ISipPrivacySvc",
                     static_cast<const void*>(this));
        }
        // "none" cannot be combined with other values, so it replaces what the packet already
        // held.
        strValue = "none";
    }
    else
    {
        for (const SPrivToken& r : gs_astTOKENS)
        {
            if ((m_uPrivacyHeaderValues & r.uBit) != 0)
            {
                strValue = strValue.IsEmpty() ? CString(r.pszToken) : strValue + ";" + r.pszToken;
            }
        }
    }
    // Written from the new value: the received text and its parameters go. Dropping a list
    // cannot fail.
    static_cast<void>(pPrivacy->SetParamList(nullptr));
    pPrivacy->GetTokenForm().m_tok1 = strValue;
    // Clearing the received text cannot fail.
    static_cast<void>(pPrivacy->SetRawHeader(nullptr));
    // An existing header was changed in place; only a new one still has to be handed to the
    // packet.
    if (pNew != nullptr)
    {
        res = rPacket.GetHeaderList().Insert(pNew, CHeaderList::eINSERT_AFTER, false);
        QvAssert(QV_SUCCEEDED(res));
    }
}

// Removes the identifying headers common to both kinds of packet, then those specific to requests
// or responses. The Privacy header is written in every case, even with header removal and
// Proxy-Require both off.
QvResult CSipPrivacySvc::UpdatePacket(ISipRequestContext&, CSipPacket& rPacket)
{
    CHeaderList& rHeaders = rPacket.GetHeaderList();
    if (m_bHeaderRemoval)
    {
        for (ESipHeaderType eType : {eHDR_CALL_INFO, eHDR_ORGANIZATION, eHDR_REPLY_TO, eHDR_USER_AGENT})
        {
            rHeaders.RemoveHeaderType(eType, nullptr);
        }
    }
    if (rPacket.IsRequest())
    {
        if (m_bHeaderRemoval)
        {
            rHeaders.RemoveHeaderType(eHDR_IN_REPLY_TO, nullptr);
            rHeaders.RemoveHeaderType(eHDR_SUBJECT, nullptr);
        }
        // Proxy-Require makes a proxy that does not support the "privacy" extension reject the
        // request instead of forwarding it without the service. If allocation fails, the request
        // goes on without the header.
        if (m_bAddProxyRequire)
        {
            CSipHeader* pRequire = new (std::nothrow) CSipHeader(eHDR_PROXY_REQUIRE);
            if (pRequire != nullptr)
            {
                pRequire->GetTokenForm().m_tok1 = "privacy";
                rHeaders.Insert(pRequire, CHeaderList::eINSERT_AFTER, false);
            }
        }
    }
    else if (m_bHeaderRemoval)
    {
        rHeaders.RemoveHeaderType(eHDR_SERVER, nullptr);
        rHeaders.RemoveHeaderType(eHDR_WARNING, nullptr);
    }
    UpdatePrivacyHeader(rPacket);
    return resS_OK;
}

void CSipPrivacySvc::OnPacketReceived(ISipRequestContext&, const CSipPacket& rPacket, CSipCoreEventList& rEvents)
{
    if (rPacket.IsRequest())
    {
        // The event carries no opaque data, so CallEvent ignores that argument and ClearEvent has
        // nothing to free.
        rEvents.AddEvent(nullptr, this, false);
    }
}

void CSipPrivacySvc::ClearEvent(ISipRequestContext&, void*)
{
}

void CSipPrivacySvc::CallEvent(ISipRequestContext& rContext, void*, const CSipPacket& rPacket)
{
    QvAssert(rPacket.IsRequest());
    if (m_pMgr == nullptr)
    {
        QvTrace2(0, TRACE_NODE, "CSipPrivacySvc(%p)::CallEvent-received request while manager was NULL",
                 static_cast<void*>(this));
        // The request still needs a final answer, but only a context that offers the server
        // control can send one.
        CSharedPtr<ISipServerEventControl> spServerCtrl;
        rContext.QueryIf(&IID_ISipServerEventControl, spServerCtrl.Receive());
        if (spServerCtrl)
        {
            spServerCtrl->SendResponse(500, "Missing manager: ISipPrivacySvc", nullptr, nullptr);
        }
        return;
    }
    // An instance list wins as soon as it exists, even when empty; the common list is then not
    // consulted.
    const std::vector<CSocketAddr>* pList =
        m_pvecInstancePrivacyServices != nullptr ? m_pvecInstancePrivacyServices : ms_pvecCommonPrivacyServices;
    const CString strSource = rPacket.GetPeerAddr().GetAddress(true);
    bool bCertified = false;
    for (size_t i = 0; pList != nullptr && i < pList->size() && !bCertified; ++i)
    {
        bCertified = (*pList)[i].GetAddress(true) == strSource;
    }
    // With no list or an empty one nothing can match, so each request is reported. The event is
    // only a notice: no response is sent from here.
    if (!bCertified)
    {
        void* opq = rContext.GetOpaque();
        m_pMgr->EvUncertifiedPrivacy(this, rPacket, opq);
        // Stores the opaque value back, so a change the manager makes to it during the event is
        // kept in the context.
        rContext.SetOpaque(opq);
    }
}
