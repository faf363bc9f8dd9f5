/*
 * Resolves trusted proxy URIs to addresses, puts the preferred identities into outgoing packets
 * and sorts incoming ones by whether their source is trusted. A manager must be set first; the
 * proxy setters then start lookups through a server locator, and the answers end in
 * OnAllTargetsResolvedHelper, which counts them down, fills a list and reports completion to the
 * manager. The static list serves instances that have no list of their own. Incoming packets go
 * from OnPacketReceived, which just queues an event, to CallEvent, which picks the list and tells
 * the manager the outcome or lets the next client event run.
 */
#include "SipStack/SipUserAgent/CSipUaAssertedIdentitySvc.h"

#include <new>

#include "Framework/Basic/QvAssert.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "Framework/ServicingThread/EventDrivenPosting.h"
#include "SipStack/SipCore/CSipCoreEventList.h"
#include "SipStack/SipCore/ISipClientEventControl.h"
#include "SipStack/SipCore/ISipRequestContext.h"
#include "SipStack/SipCore/ISipServerEventControl.h"
#include "SipStack/SipCore/SipCoreGlobals.h"
#include "SipStack/SipCoreSvc/CServerLocator.h"
#include "SipStack/SipParser/CGenParamList.h"
#include "SipStack/SipParser/CGenericParam.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CNameAddr.h"
#include "SipStack/SipParser/CRequestLine.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/CSipUri.h"
#include "SipStack/SipUserAgent/SipUserAgentResult.h"
#include "SipStack/SipUserAgent/SipUserAgentTrace.h"

#define TRACE_NODE (&g_stSipUserAgentCSipUaAssertedIdentitySvc)

// Shared by all instances and owned by the static Initialize and Finalize pair. Null means not
// initialized: shared proxies cannot be set then, and an instance without its own list trusts
// nobody.
CSipUaAssertedIdentitySvc::TrustedList* CSipUaAssertedIdentitySvc::ms_pvecCommonTrustedProxies = nullptr;
// Shared lookups still unanswered; the shared resolution is complete when this gets back to 0.
unsigned int CSipUaAssertedIdentitySvc::ms_uCommonDnsRequestCount = 0;
bool CSipUaAssertedIdentitySvc::ms_bSharedListCurrentlyResolving = false;

namespace
{

// Maps a NAPTR service name to its transport, ignoring case. Any other service, such as SIP+D2S,
// returns false and leaves reTransport untouched, and the caller then skips the whole record.
bool TransportOfService(const CString& rstrServices, ESipTransport& reTransport)
{
    if (rstrServices.CaseInsCmp("SIP+D2U") == 0)
    {
        reTransport = eUDP;
    }
    else if (rstrServices.CaseInsCmp("SIP+D2T") == 0)
    {
        reTransport = eTCP;
    }
    else if (rstrServices.CaseInsCmp("SIPS+D2T") == 0)
    {
        reTransport = eTLS;
    }
    else
    {
        return false;
    }
    return true;
}

// The method of a request, or the CSeq method of a response.
CString MethodTokenOf(const CSipPacket& rPacket)
{
    if (rPacket.GetRequestLine() != nullptr)
    {
        return rPacket.GetRequestLine()->GetMethodToken();
    }
    // A response has no request line, so a 200 with "CSeq: 7 CANCEL" yields CANCEL here. This lets
    // IsAckOrCancel treat a response like the request it answers. Without a CSeq the token is
    // empty and counts as neither ACK nor CANCEL.
    const CSipHeader* pCSeq = rPacket.GetHeaderList().Get(eHDR_CSEQ, nullptr, 1);
    return pCSeq != nullptr ? CString(pCSeq->GetTokenForm().m_tok2) : CString();
}

bool IsAckOrCancel(const CSipPacket& rPacket)
{
    const CString strMethod = MethodTokenOf(rPacket);
    return strMethod == "ACK" || strMethod == "CANCEL";
}
}  // namespace

QvResult CSipUaAssertedIdentitySvc::InitializeCSipUaAssertedIdentitySvc()
{
    if (ms_pvecCommonTrustedProxies != nullptr)
    {
        QvTrace2(0, TRACE_NODE, "CSipUaAssertedIdentitySvc(static)::Initialize-already initialized");
        return resFE_INVALID_STATE;
    }
    // The list is created before the class is registered, because instances can be created from
    // registration on and they read it.
    ms_pvecCommonTrustedProxies = new (std::nothrow) TrustedList();
    if (ms_pvecCommonTrustedProxies == nullptr)
    {
        return resFE_OUT_OF_MEMORY;
    }
    if (QV_FAILED(RegisterECom(&CLSID_CSipUaAssertedIdentitySvc, &CSipUaAssertedIdentitySvc::CreateInstance)))
    {
        // Undone so that a later call is not turned away as already initialized.
        delete ms_pvecCommonTrustedProxies;
        ms_pvecCommonTrustedProxies = nullptr;
        return resFE_FAIL;
    }
    ms_uCommonDnsRequestCount = 0;
    ms_bSharedListCurrentlyResolving = false;
    return resS_OK;
}

void CSipUaAssertedIdentitySvc::FinalizeCSipUaAssertedIdentitySvc()
{
    delete ms_pvecCommonTrustedProxies;
    // Reset to null so that Initialize can run again and an instance still alive sees no shared
    // list instead of a deleted one.
    ms_pvecCommonTrustedProxies = nullptr;
    UnregisterECom(&CLSID_CSipUaAssertedIdentitySvc);
}

QvResult CSipUaAssertedIdentitySvc::CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
{
    return CreateAggregatedInstance<CSipUaAssertedIdentitySvc>(pOuter, ppCreated, TRACE_NODE,
                                                               "CSipUaAssertedIdentitySvc");
}

CSipUaAssertedIdentitySvc::CSipUaAssertedIdentitySvc(IEComUnknown* pOuter)
    : CEComDelegatingUnknown(pOuter),
      m_pMgr(nullptr),
      m_pPreferredSipIdentity(nullptr),
      m_pPreferredTelIdentity(nullptr),
      m_pvecInstanceTrustedProxies(nullptr),
      m_pvecPendingTrustedProxies(nullptr),
      m_uInstanceDnsRequestCount(0),
      m_pServerLocator(nullptr)
{
    // The core thread must be set before the first instance is created, since the object is
    // activated on it.
    QvAssert(g_pCoreThread != nullptr);
    const QvResult res = CEventDriven::Activate(g_pCoreThread);
    QvAssert(QV_SUCCEEDED(res));
    (void)res;
    NonDelegatingAddIfRef();
}

CSipUaAssertedIdentitySvc::~CSipUaAssertedIdentitySvc()
{
    // ReleaseInstance holds back the final step while a locator exists, so none may be left here.
    QvAssert(m_pServerLocator == nullptr);
    delete m_pPreferredSipIdentity;
    delete m_pPreferredTelIdentity;
    delete m_pvecInstanceTrustedProxies;
    delete m_pvecPendingTrustedProxies;
}

unsigned CSipUaAssertedIdentitySvc::NonDelegatingReleaseIfRef()
{
    return m_release.OnReleaseIfRef(CEComDelegatingUnknown::NonDelegatingReleaseIfRef(), *this);
}

// While m_pServerLocator is set, the final step is left waiting in m_release.
// OnAllTargetsResolvedHelper finds it after the last answer, when the locator is gone, and calls
// this method again to carry it out.
void CSipUaAssertedIdentitySvc::ReleaseInstance()
{
    // An answer is still to come to this object: it goes when the last one is in.
    m_release.OnFinalStep(m_pServerLocator != nullptr,
                          [this] { return CEComDelegatingUnknown::NonDelegatingReleaseIfRef(); });
}

QvResult CSipUaAssertedIdentitySvc::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (ppInterface == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (IsEqualSEComGuid(pIid, &IID_ISipUaAssertedIdentitySvc))
    {
        *ppInterface = CSharedPtr<ISipUaAssertedIdentitySvc>(this).Detach();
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

// Keeps a plain pointer that the destructor does not release, so the manager has to stay alive
// until ClearCoreSvc drops it. Null is refused here; ClearCoreSvc is the way to detach.
QvResult CSipUaAssertedIdentitySvc::SetManager(ISipUaAssertedIdentityMgr* pMgr)
{
    if (pMgr == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    m_pMgr = pMgr;
    return resS_OK;
}

QvResult CSipUaAssertedIdentitySvc::SetSharedTrustedProxy(const CSipUri& rUri)
{
    CVector<CSipUri> vec;
    vec.Append(rUri);
    return SetSharedTrustedProxy(vec);
}

QvResult CSipUaAssertedIdentitySvc::SetInstanceTrustedProxy(const CSipUri& rUri)
{
    CVector<CSipUri> vec;
    vec.Append(rUri);
    return SetInstanceTrustedProxy(vec);
}

QvResult CSipUaAssertedIdentitySvc::SetSharedTrustedProxy(const CVector<CSipUri>& rvecUris)
{
    // Refused when there is no manager to report to, when this instance has its own list (which
    // would hide the shared one), or when a lookup of this instance or a shared lookup of another
    // one is running. A second shared run would clear the list the first is still filling.
    if (m_pMgr == nullptr || m_pvecInstanceTrustedProxies != nullptr || m_pServerLocator != nullptr ||
        ms_bSharedListCurrentlyResolving || ms_pvecCommonTrustedProxies == nullptr)
    {
        return resFE_INVALID_STATE;
    }
    return StartResolutions(rvecUris, true);
}

QvResult CSipUaAssertedIdentitySvc::SetInstanceTrustedProxy(const CVector<CSipUri>& rvecUris)
{
    // The locator and the pending list both mark a running resolution, and a second one would mix
    // its answers into the same pending list.
    if (m_pMgr == nullptr || m_pServerLocator != nullptr || m_pvecPendingTrustedProxies != nullptr)
    {
        return resFE_INVALID_STATE;
    }
    if (rvecUris.GetSize() == 0)
    {
        // Nothing to resolve: the instance trusts no proxy from now on.
        if (m_pvecInstanceTrustedProxies == nullptr)
        {
            m_pvecInstanceTrustedProxies = new (std::nothrow) TrustedList();
            if (m_pvecInstanceTrustedProxies == nullptr)
            {
                return resFE_OUT_OF_MEMORY;
            }
        }
        // The list is emptied but kept: CallEvent prefers any non-null instance list, so an empty
        // one trusts nobody, while a null one would fall back to the shared list. No completion
        // event is raised on this path.
        m_pvecInstanceTrustedProxies->clear();
        return resS_OK;
    }
    return StartResolutions(rvecUris, false);
}

// Starts one lookup per URI and counts all of them before the first is sent. Answers may come back
// inside the loop: with three URIs the count starts at 3, so an immediate first answer lowers it
// to 2 and the run goes on. Counting one by one would reach 0 after that first answer, release the
// locator and report completion too early.
QvResult CSipUaAssertedIdentitySvc::StartResolutions(const CVector<CSipUri>& rvecUris, bool bShared)
{
    if (bShared)
    {
        // The shared list is emptied at once and refilled answer by answer, so shared proxies are
        // untrusted until their addresses arrive. An instance list is instead built aside and
        // swapped in at the end.
        ms_pvecCommonTrustedProxies->clear();
        ms_uCommonDnsRequestCount += rvecUris.GetSize();
    }
    else
    {
        m_pvecPendingTrustedProxies = new (std::nothrow) TrustedList();
        if (m_pvecPendingTrustedProxies == nullptr)
        {
            return resFE_OUT_OF_MEMORY;
        }
        m_uInstanceDnsRequestCount += rvecUris.GetSize();
    }
    for (unsigned int i = 0; i < rvecUris.GetSize(); ++i)
    {
        if (bShared)
        {
            // Set inside the loop so that an empty vector leaves it clear. With no answer to come,
            // nothing would reset it and later shared calls would be refused.
            ms_bSharedListCurrentlyResolving = true;
        }
        QvAssert(g_pResolverThread != nullptr);
        // Created on the first pass and reused for the other URIs; it lives until the last answer
        // is counted.
        if (m_pServerLocator == nullptr)
        {
            m_pServerLocator = new (std::nothrow) CServerLocator(nullptr);
            if (m_pServerLocator == nullptr || QV_FAILED(m_pServerLocator->Activate(g_pResolverThread)))
            {
                QvTrace2(0, TRACE_NODE, "CSipUaAssertedIdentitySvc(%p)::StartResolutions-no server locator",
                         static_cast<void*>(this));
            }
        }
        CList<SNaptrRecord>* pList = new (std::nothrow) CList<SNaptrRecord>();
        IUri* pCopy = rvecUris[i].GenerateCopy();
        CList<SNaptrRecord>* pResolved = nullptr;
        // The tag travels with the lookup and tells a later answer which of the two lists it
        // belongs to.
        const void* opq = reinterpret_cast<void*>(bShared ? opqCOMMON_LIST : opqINSTANCE_LIST);
        const QvResult res =
            m_pServerLocator != nullptr
                ? m_pServerLocator->ResolveUri(pCopy, pList, this, const_cast<void*>(opq), true, pResolved)
                : resFE_FAIL;
        // The result was available at once, so it is handled here. A success without a list leaves
        // the count as it is, to be lowered when the answer arrives.
        if (res == resS_OK && pResolved != nullptr)
        {
            OnAllTargetsResolvedHelper(pResolved, bShared);
        }
        else if (QV_FAILED(res))
        {
            // No answer will come for this one: count it as answered with nothing.
            if (res == resFE_INVALID_ARGUMENT || m_pServerLocator == nullptr)
            {
                delete pCopy;
                delete pList;
            }
            CList<SNaptrRecord>* pEmpty = new (std::nothrow) CList<SNaptrRecord>();
            if (pEmpty != nullptr)
            {
                // An empty list adds no address but still lowers the count. Without this call one
                // failed URI would keep the run from ever completing, and the locator with it.
                OnAllTargetsResolvedHelper(pEmpty, bShared);
            }
        }
    }
    return resS_OK;
}

// Takes one answer, deletes its list and, once the count is 0, ends the run. The order at the end
// matters: locator, shared flag, waiting release, list swap, manager event.
void CSipUaAssertedIdentitySvc::OnAllTargetsResolvedHelper(CList<SNaptrRecord>* plststRecord, bool bShared)
{
    QvAssert(plststRecord != nullptr);
    TrustedList* pTarget = nullptr;
    unsigned int* puCount = nullptr;
    if (bShared)
    {
        pTarget = ms_pvecCommonTrustedProxies;
        puCount = &ms_uCommonDnsRequestCount;
    }
    else
    {
        if (m_pvecPendingTrustedProxies == nullptr)
        {
            m_pvecPendingTrustedProxies = new (std::nothrow) TrustedList();
        }
        pTarget = m_pvecPendingTrustedProxies;
        puCount = &m_uInstanceDnsRequestCount;
    }
    // The count is unsigned, so lowering it at 0 would wrap round to a huge value and the run
    // would never end.
    if (*puCount != 0)
    {
        --*puCount;
    }
    // The target is null when the shared list was finalized during the lookup or memory ran out.
    // The answer has been counted by then, so the run still ends.
    if (plststRecord != nullptr && pTarget != nullptr)
    {
        for (const SNaptrRecord* pNaptr = plststRecord->GetFirst(); pNaptr != nullptr;
             pNaptr = plststRecord->GetNext(pNaptr))
        {
            ESipTransport eTransport = eUDP;
            if (!TransportOfService(pNaptr->strServices, eTransport))
            {
                continue;
            }
            for (const SSrvRecord* pSrv = pNaptr->lstSrvRecord.GetFirst(); pSrv != nullptr;
                 pSrv = pNaptr->lstSrvRecord.GetNext(pSrv))
            {
                for (const CSocketAddr* pAddr = pSrv->lstSocketAddr.GetFirst(); pAddr != nullptr;
                     pAddr = pSrv->lstSocketAddr.GetNext(pAddr))
                {
                    if (!pAddr->IsValidAddress())
                    {
                        continue;
                    }
                    // Addresses may come without the port, which their SRV record holds.
                    CSocketAddr addr = *pAddr;
                    // An address with port 0 under an SRV record with port 5070 is stored with
                    // port 5070. IsTrusted compares the port too, so an entry left at 0 would not
                    // match the proxy's packets.
                    if (addr.GetPort() == 0)
                    {
                        addr.SetPort(pSrv->uPort);
                    }
                    bool bKnown = false;
                    for (const STrusted& r : *pTarget)
                    {
                        // Only address and transport together make a duplicate. One address found
                        // under both SIP+D2U and SIP+D2T gives two entries, while two SRV records
                        // leading to the same address over UDP give one.
                        bKnown = bKnown || (r.addr == addr && r.eTransport == eTransport);
                    }
                    if (!bKnown)
                    {
                        pTarget->push_back(STrusted{addr, eTransport});
                    }
                }
            }
        }
    }
    delete plststRecord;
    if (*puCount != 0)
    {
        return;
    }
    // One kind of resolution runs per instance at a time: its locator is done.
    if (m_pServerLocator != nullptr)
    {
        m_pServerLocator->FinalizeAndReleaseA();
        // A null locator is what marks the instance as idle, both for the setters and for
        // ReleaseInstance.
        m_pServerLocator = nullptr;
    }
    if (bShared)
    {
        // Cleared before a waiting release is handled, since the flag is static and outlives this
        // object. Left set, it would block shared calls from every instance.
        ms_bSharedListCurrentlyResolving = false;
    }
    if (m_release.IsFinalStepWaiting())
    {
        if (m_pServerLocator == nullptr)
        {
            m_release.TakeWaitingFinalStep();
            // This may destroy the object, so the method returns without touching a member again,
            // and the manager gets no event.
            ReleaseInstance();
        }
        return;
    }
    if (!bShared && m_pvecPendingTrustedProxies != nullptr)
    {
        // The earlier instance list stayed in use up to here, so CallEvent never works with a
        // half-filled one.
        delete m_pvecInstanceTrustedProxies;
        m_pvecInstanceTrustedProxies = m_pvecPendingTrustedProxies;
        m_pvecPendingTrustedProxies = nullptr;
    }
    // Comes last, when locator, pending list and shared flag are reset, so a proxy setter called
    // from within the event is not refused for a running resolution. After ClearCoreSvc there is
    // no manager and the run ends silently.
    if (m_pMgr != nullptr)
    {
        m_pMgr->EvTrustedProxyDnsResolutionCompleted(this, bShared);
    }
}

QvResult CSipUaAssertedIdentitySvc::SetPreferredIdentities(const CNameAddr* pSipIdentity, const CNameAddr* pTelIdentity)
{
    if (m_pMgr == nullptr)
    {
        return resFE_INVALID_STATE;
    }
    // Both arguments are checked before anything is replaced, so a refused call leaves the
    // previous identities in force. A null argument is valid and removes that identity.
    if (pSipIdentity != nullptr &&
        (pSipIdentity->GetUri() == nullptr ||
         (pSipIdentity->GetUri()->GetUriType() != IUri::eSIP && pSipIdentity->GetUri()->GetUriType() != IUri::eSIPS)))
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipUaAssertedIdentitySvc(%p)::SetPreferredIdentities-the first CNameAddr is not a "
                 "valid SIP or SIPS URI",
                 static_cast<void*>(this));
        return resFE_INVALID_ARGUMENT;
    }
    if (pTelIdentity != nullptr &&
        (pTelIdentity->GetUri() == nullptr || pTelIdentity->GetUri()->GetUriType() != IUri::eTEL))
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipUaAssertedIdentitySvc(%p)::SetPreferredIdentities-the second CNameAddr is not a "
                 "valid telephone URI",
                 static_cast<void*>(this));
        return resFE_INVALID_ARGUMENT;
    }
    delete m_pPreferredSipIdentity;
    delete m_pPreferredTelIdentity;
    // The instance keeps its own copies, so the caller's objects need not outlive the call.
    m_pPreferredSipIdentity = pSipIdentity != nullptr ? new (std::nothrow) CNameAddr(*pSipIdentity) : nullptr;
    m_pPreferredTelIdentity = pTelIdentity != nullptr ? new (std::nothrow) CNameAddr(*pTelIdentity) : nullptr;
    return resS_OK;
}

// One object serves all request contexts, so nothing about a single request may be kept in
// members; the manager's per-request value lives in the context's opaque.
ISipReqCtxCoreSvc* CSipUaAssertedIdentitySvc::GetReqCtxCoreSvcInstance(const CSipPacket&, EDirection)
{
    return this;
}

// This service never claims a packet, which is why GetOwnerInstance asserts that it is not called.
ISipCoreSvc::EOwnerConfidenceLevel CSipUaAssertedIdentitySvc::GetOwnerConfidenceLevel(const CSipPacket&)
{
    return eCANNOT_HANDLE;
}

void CSipUaAssertedIdentitySvc::GetOwnerInstance(const CSipPacket&, ISipReqCtxCoreSvc*& rpOwner)
{
    QvAssert(false);
    rpOwner = nullptr;
}

QvResult CSipUaAssertedIdentitySvc::ClearCoreSvc()
{
    m_pMgr = nullptr;
    return resS_OK;
}

QvResult CSipUaAssertedIdentitySvc::UpdatePacket(ISipRequestContext&, CSipPacket& rPacket)
{
    if (IsAckOrCancel(rPacket))
    {
        return resS_OK;
    }
    // Old headers go first, so a packet that passes through here twice does not collect
    // duplicates. With both identities null the packet ends up with no such header at all.
    rPacket.GetHeaderList().RemoveHeaderType(eHDR_P_PREFERRED_IDENTITY, nullptr);
    const CNameAddr* apIdentities[] = {m_pPreferredSipIdentity, m_pPreferredTelIdentity};
    for (const CNameAddr* pIdentity : apIdentities)
    {
        if (pIdentity == nullptr)
        {
            continue;
        }
        CSipHeader* pHeader = new (std::nothrow) CSipHeader(eHDR_P_PREFERRED_IDENTITY);
        if (pHeader == nullptr)
        {
            continue;
        }
        pHeader->GetInternalNameAddr() = *pIdentity;
        const QvResult res = rPacket.GetHeaderList().Insert(pHeader, CHeaderList::eINSERT_AFTER, false);
        QvAssert(QV_SUCCEEDED(res));
        (void)res;
    }
    return resS_OK;
}

void CSipUaAssertedIdentitySvc::OnPacketReceived(ISipRequestContext&, const CSipPacket&, CSipCoreEventList& rEvents)
{
    // The null opaque is what CallEvent and ClearEvent assert; the packet itself is examined in
    // CallEvent.
    rEvents.AddEvent(nullptr, this, false);
}

void CSipUaAssertedIdentitySvc::ClearEvent(ISipRequestContext&, void* opqEvent)
{
    QvAssert(opqEvent == nullptr);
}

bool CSipUaAssertedIdentitySvc::IsTrusted(const TrustedList& rList, const CSipPacket& rPacket)
{
    // The exact address, port and transport: another port of the proxy's host may be anyone.
    for (const STrusted& r : rList)
    {
        // An entry for port 5060 over UDP matches neither the same address and port over TCP nor
        // port 5061 of that host. An empty list trusts nothing.
        if (r.addr == rPacket.GetPeerAddr() && r.eTransport == rPacket.GetTransport())
        {
            return true;
        }
    }
    return false;
}

// Accepts at most one SIP or SIPS identity and one telephone identity. SIP and SIPS share a slot,
// so one of each gives resFE_FAIL, whereas one SIP and one tel pass. After a failure an output may
// already hold the first identity found, so use them only on success, and only while the packet
// lives.
QvResult CSipUaAssertedIdentitySvc::CheckAssertedIdentities(const CSipPacket& rPacket, const CNameAddr*& rpSip,
                                                            const CNameAddr*& rpTel)
{
    rpSip = nullptr;
    rpTel = nullptr;
    QvResult res = resS_OK;
    for (const CSipHeader* p = rPacket.GetHeaderList().Get(eHDR_P_ASSERTED_IDENTITY, &res, 0xFFFF); p != nullptr;
         p = p->InternalGetNextHeader(0))
    {
        const CNameAddr& rAddr = p->GetInternalNameAddr();
        // Checked first because the URI type is read through this pointer below.
        if (!p->IsParsedDataAvailable() || rAddr.GetUri() == nullptr)
        {
            QvTrace2(0, TRACE_NODE,
                     "CSipUaAssertedIdentitySvc(static)::Check-P-Asserted-Identity does not contain URI");
            return resFE_SIPUA_BAD_IDENTITY;
        }
        const IUri::EUriType eType = rAddr.GetUri()->GetUriType();
        if (eType == IUri::eSIP || eType == IUri::eSIPS)
        {
            if (rpSip != nullptr)
            {
                QvTrace2(0, TRACE_NODE,
                         "CSipUaAssertedIdentitySvc(static)::Check-received multiple SIP or SIPS "
                         "identities");
                return resFE_FAIL;
            }
            rpSip = &rAddr;
        }
        else if (eType == IUri::eTEL)
        {
            if (rpTel != nullptr)
            {
                QvTrace2(0, TRACE_NODE,
                         "CSipUaAssertedIdentitySvc(static)::Check-received multiple telephone "
                         "identities");
                return resFE_FAIL;
            }
            rpTel = &rAddr;
        }
        else
        {
            QvTrace2(0, TRACE_NODE,
                     "CSipUaAssertedIdentitySvc(static)::Check-received invalid identity (not SIP, SIPS "
                     "or telephone URI)");
            return resFE_SIPUA_BAD_IDENTITY;
        }
    }
    return resS_OK;
}

// Looks for the "id" value in any position, ignoring case. In "Privacy: header;id" the first value
// is the header's token and "id" is found among the parameters, whereas in "Privacy: id" the token
// alone decides.
bool CSipUaAssertedIdentitySvc::HasPrivacyId(const CSipPacket& rPacket)
{
    const CSipHeader* pPrivacy = rPacket.GetHeaderList().Get(eHDR_PRIVACY, nullptr, 1);
    if (pPrivacy == nullptr)
    {
        return false;
    }
    if (pPrivacy->IsParsedDataAvailable() && pPrivacy->GetTokenForm().m_tok1.CaseInsCmp("id") == 0)
    {
        return true;
    }
    QvResult res = resS_OK;
    const CGenParamList* pList = pPrivacy->InternalGetParamList(&res);
    for (unsigned int i = 0; pList != nullptr && i < pList->GetSize(); ++i)
    {
        if (pList->InternalGetAt(i)->GetName().CaseInsCmp("id") == 0)
        {
            return true;
        }
    }
    return false;
}

void CSipUaAssertedIdentitySvc::CallEvent(ISipRequestContext& rContext, void* opqEvent, const CSipPacket& rPacket)
{
    QvAssert(opqEvent == nullptr);
    // Released server control first, then client control.
    CSharedPtr<ISipClientEventControl> spCtrl;
    rContext.QueryIf(&IID_ISipClientEventControl, spCtrl.Receive());
    CSharedPtr<ISipServerEventControl> spServerCtrl;
    if (rPacket.IsRequest())
    {
        // Queried for requests only, so a non-null server control below also means that there is a
        // request to answer.
        rContext.QueryIf(&IID_ISipServerEventControl, spServerCtrl.Receive());
    }
    ISipClientEventControl* const pCtrl = spCtrl.Get();
    ISipServerEventControl* const pServerCtrl = spServerCtrl.Get();
    if (m_pMgr == nullptr)
    {
        QvTrace2(0, TRACE_NODE, "CSipUaAssertedIdentitySvc(%p)::CallEvent-Received packet while manager is NULL",
                 static_cast<void*>(this));
        if (pServerCtrl != nullptr)
        {
            // Nobody is there to handle the request, so it is answered here; a response is just
            // passed on to the next client event.
            pServerCtrl->SendResponse(500, nullptr, nullptr, nullptr);
        }
        else if (pCtrl != nullptr)
        {
            pCtrl->CallNextClientEvent();
        }
    }
    else
    {
        // The instance list replaces the shared one and is not merged with it, even when it is
        // empty.
        const TrustedList* pList =
            m_pvecInstanceTrustedProxies != nullptr ? m_pvecInstanceTrustedProxies : ms_pvecCommonTrustedProxies;
        if (pList == nullptr || !IsTrusted(*pList, rPacket))
        {
            // Dropped before the manager is told, so identities it sets from within the event
            // survive. UpdatePacket adds none until SetPreferredIdentities is called again. This
            // check precedes the ACK and CANCEL test, so those trigger it as well.
            delete m_pPreferredSipIdentity;
            delete m_pPreferredTelIdentity;
            m_pPreferredSipIdentity = nullptr;
            m_pPreferredTelIdentity = nullptr;
            if (rPacket.IsRequest())
            {
                void* opq = rContext.GetOpaque();
                m_pMgr->EvUntrustedProxy(this, rPacket, opq);
                // Written back so that a value the manager assigns during the event is kept with
                // this request.
                rContext.SetOpaque(opq);
            }
            else
            {
                // The control goes along because nothing here calls CallNextClientEvent on this
                // path; continuing is up to the manager.
                m_pMgr->EvUntrustedProxy(this, pCtrl, rPacket);
            }
        }
        else if (rPacket.GetHeaderList().Get(eHDR_P_ASSERTED_IDENTITY, nullptr, 1) != nullptr &&
                 !IsAckOrCancel(rPacket))
        {
            const CNameAddr* pSip = nullptr;
            const CNameAddr* pTel = nullptr;
            const QvResult res = CheckAssertedIdentities(rPacket, pSip, pTel);
            if (QV_SUCCEEDED(res))
            {
                const bool bPrivacyId = HasPrivacyId(rPacket);
                if (rPacket.IsRequest())
                {
                    void* opq = rContext.GetOpaque();
                    m_pMgr->EvAssertedIdentity(this, pSip, pTel, bPrivacyId, rPacket, opq);
                    rContext.SetOpaque(opq);
                }
                else
                {
                    m_pMgr->EvAssertedIdentity(this, pSip, pTel, bPrivacyId, pCtrl, rPacket);
                }
            }
            else if (rPacket.IsRequest())
            {
                if (pServerCtrl != nullptr)
                {
                    // Two SIP identities, for example, give resFE_FAIL and so this 400. It is sent
                    // before the manager is told, which then only learns of the rejection.
                    pServerCtrl->SendResponse(400, "Too many or erroneous P-Asserted-Identity header(s)", nullptr,
                                              nullptr);
                }
                m_pMgr->EvInvalidAssertedIdentity(
                    this, rPacket, pServerCtrl != nullptr ? pServerCtrl->GetOpaque() : rContext.GetOpaque(),
                    static_cast<int>(res));
            }
            else
            {
                m_pMgr->EvInvalidAssertedIdentity(this, pCtrl, rPacket, static_cast<int>(res));
            }
        }
        else if (rPacket.IsResponse() && pCtrl != nullptr)
        {
            pCtrl->CallNextClientEvent();
        }
    }
}
