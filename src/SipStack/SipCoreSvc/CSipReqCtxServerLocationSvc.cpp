/*
 * Turns a packet's target URI into an ordered tree of targets (NAPTR, then SRV, then addresses)
 * and walks through it as sends fail. UpdatePacket fills m_plstTargets through the locator, and
 * UpdateLocation writes the first target into the packet. The resolution may end at once or later;
 * in the second case the answer is posted from the resolver thread and the context is told through
 * OnPacketUpdated. OnSendFailure reorders or shortens the list and asks for a resend, whose
 * UpdatePacket finds the list filled and does not resolve again.
 */
#include "SipStack/SipCoreSvc/CSipReqCtxServerLocationSvc.h"

#include <string.h>

#include <new>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Cap/CMarshaler.h"
#include "Framework/Cap/CPool.h"
#include "Framework/ServicingThread/EventDrivenPosting.h"
#include "SipStack/SipCore/ISipRequestContext.h"
#include "SipStack/SipCore/SipCoreGlobals.h"
#include "SipStack/SipCore/SipCoreResult.h"
#include "SipStack/SipCoreSvc/CServerLocator.h"
#include "SipStack/SipCoreSvc/SipCoreSvcInternal.h"
#include "SipStack/SipCoreSvc/SipCoreSvcTrace.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CRequestLine.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipTransport/SipTransportResult.h"

// RFC 3261 uses the same 1300-byte limit for requests over UDP when the path MTU is unknown.
unsigned int CSipReqCtxServerLocationSvc::ms_uUdpMaxSizeThreshold = 1300;

namespace
{
using SipCoreSvcInternal::TransportOfServices;

// Walking from the last record to the first: SRV records without address, then NAPTR records
// without SRV record, are removed.
void RemoveEmptyRecords(CList<SNaptrRecord>& rlstRecord)
{
    for (SNaptrRecord* pNaptr = rlstRecord.GetLast(); pNaptr != nullptr;)
    {
        // The previous record is fetched before a possible Erase, after which pNaptr could no
        // longer be used to step back. The inner loop does the same.
        SNaptrRecord* pPrevious = rlstRecord.GetPrevious(pNaptr);
        CList<SSrvRecord>& rlstSrv = pNaptr->lstSrvRecord;
        for (SSrvRecord* pSrv = rlstSrv.GetLast(); pSrv != nullptr;)
        {
            SSrvRecord* pPreviousSrv = rlstSrv.GetPrevious(pSrv);
            if (pSrv->lstSocketAddr.IsEmpty())
            {
                rlstSrv.Erase(pSrv);
            }
            pSrv = pPreviousSrv;
        }
        // Tested after the inner loop, so a NAPTR record whose last SRV record has just been
        // erased goes too. UpdateLocation looks only at the first record of each level and fails
        // if it is empty.
        if (rlstSrv.IsEmpty())
        {
            rlstRecord.Erase(pNaptr);
        }
        pNaptr = pPrevious;
    }
}
}  // namespace

CSipReqCtxServerLocationSvc::CSipReqCtxServerLocationSvc(ISipServerLocationSvc* pOwner,
                                                         ISipTransactionStatistics* pStatistics)
    : m_spOwner(pOwner),
      m_pLocator(new (std::nothrow) CServerLocator(pStatistics)),
      m_plstTargets(new (std::nothrow) CList<SNaptrRecord>()),
      m_bFailover(false),
      m_pfnModifier(nullptr),
      m_pvModifierOpaque(nullptr),
      m_bStateless(false),
      m_bUdpLimitSet(false)
{
    QvAssert(g_pResolverThread != nullptr);
    // Both allocations may fail without the constructor reporting it: UpdatePacket tries the list
    // again, and treats a missing locator as a failed resolution.
    if (m_pLocator != nullptr)
    {
        QvAssertResult(m_pLocator->Activate(g_pResolverThread));
    }
}

CSipReqCtxServerLocationSvc::~CSipReqCtxServerLocationSvc()
{
    if (m_pLocator != nullptr)
    {
        // The locator works on the resolver thread, so it is shut down through its own call and
        // not deleted from here.
        m_pLocator->FinalizeAndReleaseA();
    }
    delete m_plstTargets;
}

void CSipReqCtxServerLocationSvc::ReleaseReqCtxConnectionSvcInstance()
{
    Release();
}

// The modifier runs once for each completed resolution, in OnAllTargetsResolvedHelper. Setting it
// later does not change a list that has already been resolved.
void CSipReqCtxServerLocationSvc::SetServerLocationListModifiers(PFNServerLocationListModifier pfnModifier,
                                                                 void* pvOpaque)
{
    m_pfnModifier = pfnModifier;
    m_pvModifierOpaque = pvOpaque;
}

// ---------------------------------------------------------------------------------------------
// Sending

QvResult CSipReqCtxServerLocationSvc::UpdatePacket(ISipRequestContext& rContext, CSipPacket& rPacket)
{
    if (rPacket.IsRequest())
    {
        // The transport picks the local address that reaches the target.
        rPacket.SetLocalAddr(CSocketAddr());
    }
    // The list is null after a failed resolution, or if the constructor could not allocate it.
    if (m_plstTargets == nullptr)
    {
        m_plstTargets = new (std::nothrow) CList<SNaptrRecord>();
        if (m_plstTargets == nullptr)
        {
            return resFE_SIPCORE_UPDATE_FAILED;
        }
    }
    // Targets left from an earlier resolution mean a resend or a further packet of this context:
    // it takes the current first target, so the progress made by OnSendFailure is kept.
    if (!m_plstTargets->IsEmpty())
    {
        if (QV_FAILED(UpdateLocation(rPacket)))
        {
            QvTrace2(0, &g_stSipCoreSvcCSipServerLocationSvc,
                     "CSipReqCtxServerLocationSvc(%p)::UpdatePacket-Unable to update location of packet %p",
                     static_cast<void*>(this), static_cast<void*>(&rPacket));
            return resFE_SIPCORE_UPDATE_FAILED;
        }
        return resS_OK;
    }
    if (rPacket.GetPeerAddr().IsEqualAddress(*CSocketAddr::ms_pSockInetBroadcastAddress))
    {
        CSocketAddr peer = rPacket.GetPeerAddr();
        peer.SetSinAddress(CSocketAddr::eINET_ADDR_ANY);
        rPacket.SetPeerAddr(peer);
    }
    if (rPacket.IsResponse() && !m_bFailover)
    {
        // A response goes where the request came from; a UDP one without rport may leave from
        // any local port, on a new socket if need be.
        QvResult res = resS_OK;
        const CSipHeader* pVia = rPacket.GetHeaderList().Get(eHDR_VIA, &res, 1);
        // With "rport" the response has to leave from the address and port that received the
        // request (RFC 3581), so the local port is kept in that case.
        if (rPacket.GetTransport() == eUDP && (pVia == nullptr || pVia->GetParam("rport", nullptr) == nullptr))
        {
            CSocketAddr local = rPacket.GetLocalAddr();
            local.SetPort(0);
            rPacket.SetLocalAddr(local);
            rPacket.SetNewConnectionAllowed(true);
        }
        return resS_OK;
    }

    const CSipUri& rTarget = rPacket.GetTargetUri();
    IUri* pCopy = nullptr;
    const CRequestLine* pRequestLine = rPacket.GetRequestLine();
    const IUri* pRequestUri = pRequestLine != nullptr ? pRequestLine->GetRequestUri() : nullptr;
    // An im: or pres: request-URI is not a SIP URI, so the target URI may have no host; the
    // request-URI itself is then resolved.
    if (rTarget.GetHostPort().GetHost().IsEmpty() && pRequestUri != nullptr &&
        (pRequestUri->GetUriType() == IUri::eIM || pRequestUri->GetUriType() == IUri::ePRES))
    {
        pCopy = pRequestUri->GenerateCopy();
    }
    else
    {
        pCopy = rTarget.GenerateCopy();
    }
    CSipPacket* pPacket = &rPacket;
    ISipRequestContext* pContext = &rContext;
    // The resolution's opaque value: the packet and the context, each with a reference.
    CMarshaler* pParameters = pCopy != nullptr ? EventDrivenPosting::Pack(pPacket, pContext) : nullptr;
    if (pParameters == nullptr)
    {
        delete pCopy;
        return resFE_SIPCORE_UPDATE_FAILED;
    }
    // These hold the references that the message needs if the answer comes later. On every other
    // path they are dropped at the end of this method.
    CSharedPtr<CSipPacket, SRefReleasePolicy> spPacket(pPacket);
    CSharedPtr<ISipRequestContext> spContext(pContext);
    CList<SNaptrRecord>* plstResolved = nullptr;
    // The locator fills m_plstTargets itself, not a copy, and takes over pCopy; pParameters comes
    // back as the opaque value of OnAllTargetsResolved.
    QvResult res = m_pLocator != nullptr
                       ? m_pLocator->ResolveUri(pCopy, m_plstTargets, this, pParameters, true, plstResolved)
                       : resFE_OUT_OF_MEMORY;
    if (res == resSW_SIPCORE_WAIT_ASYNC_RESPONSE)
    {
        // The resolution's message carries both references (InternalOnAllTargetsResolved).
        spPacket.Detach();
        spContext.Detach();
        return res;
    }
    if (QV_FAILED(res))
    {
        QvTrace2(0, &g_stSipCoreSvcCSipServerLocationSvc,
                 "CSipReqCtxServerLocationSvc(%p)::UpdatePacket-Unable to resolve uri (%x)", static_cast<void*>(this),
                 res);
        // Without a locator nobody has taken the URI copy, so it is deleted here, and the list is
        // still ours.
        if (m_pLocator == nullptr)
        {
            delete pCopy;
        }
        else
        {
            // The locator disposed of the list.
            m_plstTargets = nullptr;
        }
        res = resFE_SIPCORE_UPDATE_FAILED;
    }
    else
    {
        // An immediate answer goes through the same two steps as InternalOnAllTargetsResolved, but
        // the result is returned and OnPacketUpdated is not called.
        OnAllTargetsResolvedHelper(rPacket, *m_plstTargets);
        res = UpdateLocation(rPacket);
    }
    spPacket.Reset(nullptr);
    spContext.Reset(nullptr);
    EventDrivenPosting::Free(pParameters);
    return res;
}

// Runs on the resolver thread, so it touches no member state: it appends the list to the packed
// packet and context and posts all three to this object's own thread. InternalOnAllTargetsResolved
// must extract them in that same order.
void CSipReqCtxServerLocationSvc::OnAllTargetsResolved(CList<SNaptrRecord>* plststRecord, void* opaque)
{
    CMarshaler* pParameters = static_cast<CMarshaler*>(opaque);
    *pParameters << plststRecord;
    QvAssertResult(PostMessage(false, eMSG_ALL_TARGETS_RESOLVED, pParameters));
}

// UpdatePacket starts only ResolveUri, whose answer comes through OnAllTargetsResolved, so this
// and the two overloads below are not expected to be called.
void CSipReqCtxServerLocationSvc::OnTargetResolved(CList<SNaptrRecord>*, void*)
{
    QvAssert(false);
}

void CSipReqCtxServerLocationSvc::OnTargetResolved(CList<SSrvRecord>*, void*)
{
    QvAssert(false);
}

void CSipReqCtxServerLocationSvc::OnTargetResolved(CList<CSocketAddr>*, void*)
{
    QvAssert(false);
}

void CSipReqCtxServerLocationSvc::EvMessageServiceMgrAwaken(bool bPosterWaits, unsigned uMessage,
                                                            CMarshaler* pParameters)
{
    if (uMessage == eMSG_ALL_TARGETS_RESOLVED)
    {
        InternalOnAllTargetsResolved(pParameters);
        return;
    }
    CEventDriven::EvMessageServiceMgrAwaken(bPosterWaits, uMessage, pParameters);
}

void CSipReqCtxServerLocationSvc::InternalOnAllTargetsResolved(CMarshaler* pParameters)
{
    CSipPacket* pPacket = nullptr;
    ISipRequestContext* pContext = nullptr;
    CList<SNaptrRecord>* plstRecord = nullptr;
    EventDrivenPosting::Extract(pParameters, pPacket, pContext, plstRecord);
    // The references UpdatePacket put in the message; the packet goes first.
    const auto spContext = AdoptShared(pContext);
    // Locals are destroyed in reverse order, so declaring the packet second releases it before the
    // context. Both references last until OnPacketUpdated has returned.
    const auto spPacket = AdoptShared<SRefReleasePolicy>(pPacket);
    QvAssert(pPacket != nullptr && pContext != nullptr && plstRecord != nullptr);
    QvAssert(plstRecord == m_plstTargets);
    if (pPacket == nullptr || pContext == nullptr)
    {
        return;
    }
    OnAllTargetsResolvedHelper(*pPacket, *plstRecord);
    const QvResult res = UpdateLocation(*pPacket);
    // A failed UpdateLocation is reported as well, since the context has only been told to wait
    // and has no other result to go on.
    pContext->OnPacketUpdated(static_cast<int>(res), *pPacket);
}

void CSipReqCtxServerLocationSvc::OnAllTargetsResolvedHelper(CSipPacket& rPacket, CList<SNaptrRecord>& rlstRecord)
{
    // A stateless element remembers nothing between retransmissions, so it needs an order that
    // comes out the same each time for the same records.
    if (m_bStateless)
    {
        for (SNaptrRecord* p = rlstRecord.GetFirst(); p != nullptr; p = rlstRecord.GetNext(p))
        {
            SortSrvRecords(p->lstSrvRecord);
        }
    }
    if (m_pfnModifier != nullptr)
    {
        m_pfnModifier(rPacket.GetTargetUri().GetHostPort(), rlstRecord, m_pvModifierOpaque);
    }
    // This comes last because the modifier may empty records as well as the resolution.
    RemoveEmptyRecords(rlstRecord);
}

// An exchange sort that compares only records of equal priority, so different priorities are not
// reordered against each other. Priorities and names (10 c), (10 a), (20 b) become (10 a), (10 c),
// (20 b).
void CSipReqCtxServerLocationSvc::SortSrvRecords(CList<SSrvRecord>& rlstSrv)
{
    const unsigned uSize = rlstSrv.GetSize();
    for (unsigned i = 0; i < uSize; ++i)
    {
        for (unsigned j = i + 1; j < uSize; ++j)
        {
            // Looked up again on each pass, because a Swap changes which record stands at position
            // i.
            const SSrvRecord& rI = *rlstSrv.Find(i);
            const SSrvRecord& rJ = *rlstSrv.Find(j);
            if (rI.uPriority == rJ.uPriority && strcmp(rJ.strTarget.CStr(), rI.strTarget.CStr()) < 0)
            {
                rlstSrv.Swap(i, j);
            }
        }
    }
}

QvResult CSipReqCtxServerLocationSvc::UpdateLocation(CSipPacket& rPacket)
{
    if (m_plstTargets->IsEmpty())
    {
        QvTrace2(0, &g_stSipCoreSvcCSipServerLocationSvc,
                 "CSipReqCtxServerLocationSvc(%p)::UpdateLocation-no NAPTR records available",
                 static_cast<void*>(this));
        return resFE_FAIL;
    }
    const SNaptrRecord& rNaptr = *m_plstTargets->GetFirst();
    const SSrvRecord* pSrv = rNaptr.lstSrvRecord.GetFirst();
    if (pSrv == nullptr || pSrv->lstSocketAddr.IsEmpty())
    {
        QvTrace2(0, &g_stSipCoreSvcCSipServerLocationSvc,
                 "CSipReqCtxServerLocationSvc(%p)::UpdateLocation-no SRV records available", static_cast<void*>(this));
        return resFE_FAIL;
    }
    CSocketAddr peer = *pSrv->lstSocketAddr.GetFirst();
    // An address resolved without a port takes the port of its SRV record.
    if (peer.GetPort() == 0)
    {
        peer.SetPort(pSrv->uPort);
    }
    rPacket.SetPeerAddr(peer);
    // Clears the limit that an earlier UDP target may have left on the packet.
    rPacket.SetMaxSize(-1);
    if (rPacket.IsRequest())
    {
        rPacket.SetNewConnectionAllowed(true);
    }
    const ESipTransport eTransport = TransportOfServices(rNaptr.strServices);
    rPacket.SetTransport(eTransport);
    // The limit applies to one UDP attempt per context. Take a 1500-byte request with UDP and TCP
    // targets: UDP is refused as too large, TCP is tried next, and if TCP fails too, UDP is used
    // without the limit.
    if (eTransport == eUDP && rPacket.IsRequest() && !m_bUdpLimitSet)
    {
        m_bUdpLimitSet = true;
        rPacket.SetMaxSize(static_cast<int32_t>(ms_uUdpMaxSizeThreshold));
    }
    return resS_OK;
}

// ---------------------------------------------------------------------------------------------
// Failover

void CSipReqCtxServerLocationSvc::MoveUdpRecordsLast(CList<SNaptrRecord>& rlstRecord)
{
    // On an empty list, the unsigned GetSize() - 1 below would wrap around.
    if (rlstRecord.IsEmpty())
    {
        return;
    }
    unsigned i = 0;
    unsigned uLast = rlstRecord.GetSize() - 1;
    while (i < uLast)
    {
        if (rlstRecord.Find(i)->strServices == "SIP+D2U")
        {
            // The record swapped in has not been looked at yet, so i stays put. With UDP, TCP, TLS
            // the first swap gives TLS, TCP, UDP and uLast becomes 1; TLS is then passed and the
            // loop ends. The other records may change their relative order.
            rlstRecord.Swap(i, uLast);
            --uLast;
        }
        else
        {
            ++i;
        }
    }
}

// Works from the address upwards, so a record that loses its last entry goes with it. With one SRV
// record holding addresses A and B, the first call leaves B; the second removes B, the SRV record
// and its NAPTR record.
void CSipReqCtxServerLocationSvc::DropFirstTarget(CList<SNaptrRecord>& rlstRecord)
{
    SNaptrRecord* pNaptr = rlstRecord.GetFirst();
    if (pNaptr == nullptr)
    {
        return;
    }
    SSrvRecord* pSrv = pNaptr->lstSrvRecord.GetFirst();
    if (pSrv != nullptr)
    {
        if (!pSrv->lstSocketAddr.IsEmpty())
        {
            pSrv->lstSocketAddr.Erase(0, 1);
        }
        if (pSrv->lstSocketAddr.IsEmpty())
        {
            pNaptr->lstSrvRecord.Erase(pSrv);
        }
    }
    if (pNaptr->lstSrvRecord.IsEmpty())
    {
        rlstRecord.Erase(pNaptr);
    }
}

QvResult CSipReqCtxServerLocationSvc::OnSendFailure(ISipRequestContext&, const CSipPacket& rSent, int nResult,
                                                    bool& rbAlreadyHandled)
{
    QvAssert(!rbAlreadyHandled);
    // Set whichever way this method returns; CSipReqCtxDestinationSelectionSvc, for one, does not
    // ask for a resend once the flag is set.
    rbAlreadyHandled = true;
    QvAssert(m_plstTargets != nullptr);
    if (m_plstTargets == nullptr)
    {
        return resFE_FAIL;
    }
    if (rSent.GetPeerAddr().IsEqualAddress(*CSocketAddr::ms_pSockInetBroadcastAddress))
    {
        // With the list empty and failover off, the next UpdatePacket starts afresh: a request is
        // resolved again, and a response goes to its packet's peer.
        m_plstTargets->Erase(0, m_plstTargets->GetSize());
        m_bFailover = false;
        return resSW_SIPCORE_SEND_AGAIN;
    }
    // Must be read before m_bFailover is set, or it would be false every time.
    const bool bFirstResponseFailure = !m_bFailover && rSent.IsResponse();
    m_bFailover = true;
    if (m_plstTargets->IsEmpty())
    {
        // The first send of a response used no resolved target, so an empty list does not mean
        // that all were tried. With failover now on, the next UpdatePacket resolves the target
        // URI.
        if (bFirstResponseFailure)
        {
            return resSW_SIPCORE_SEND_AGAIN;
        }
        QvTrace4(0, &g_stSipCoreSvcCSipServerLocationSvc,
                 "CSipReqCtxServerLocationSvc(%p)::OnSendFailure-No more target to try.", static_cast<void*>(this));
        return resFE_FAIL;
    }
    // The size was the problem, not the target, so nothing is dropped: the other transports just
    // move ahead of UDP.
    if (static_cast<QvResult>(nResult) == resFE_SIPTRANSPORT_PACKET_TOO_LARGE)
    {
        MoveUdpRecordsLast(*m_plstTargets);
        return resSW_SIPCORE_SEND_AGAIN;
    }
    DropFirstTarget(*m_plstTargets);
    if (m_plstTargets->IsEmpty())
    {
        QvTrace4(0, &g_stSipCoreSvcCSipServerLocationSvc,
                 "CSipReqCtxServerLocationSvc(%p)::OnSendFailure-All target tried", static_cast<void*>(this));
        return resFE_FAIL;
    }
    return resSW_SIPCORE_SEND_AGAIN;
}
