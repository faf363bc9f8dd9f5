/*
 * Links send results to the choice of later targets. As a connection service it is told how each
 * send ended and adds the packet's peer to the stack's blacklist or removes it. As a modifier of
 * the server location service it prunes new target lists against that same blacklist.
 * InitializeInstance installs the modifier and remembers the one it replaced, which then runs
 * after the pruning. The blacklist is shared by the stack and fetched anew on each use, because it
 * can be replaced or absent.
 */
#include "SipStack/SipCoreSvc/CSipConnectionBlacklistSvc.h"

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "SipStack/SipCoreSvc/CSipConnectionBlacklist.h"
#include "SipStack/SipCoreSvc/SipCoreSvcInternal.h"
#include "SipStack/SipCoreSvc/SipCoreSvcTrace.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipCore/SipCoreResult.h"
#include "SipStack/SipTransport/SipTransportResult.h"

using SipCoreSvcInternal::TransportOfServices;

QvResult CSipConnectionBlacklistSvc::InitializeCSipConnectionBlacklistSvc()
{
    const QvResult res = RegisterECom(&CLSID_CSipConnectionBlacklistSvc, &CSipConnectionBlacklistSvc::CreateInstance);
    if (QV_FAILED(res))
    {
        QvTrace2(0, &g_stSipCoreSvcCSipConnectionBlacklist,
                 "CSipConnectionBlacklistSvc::InitializeCSipConnectionBlacklistSvc-unable to register to ECOM");
        return resFE_FAIL;
    }
    return resS_OK;
}

void CSipConnectionBlacklistSvc::FinalizeCSipConnectionBlacklistSvc()
{
    UnregisterECom(&CLSID_CSipConnectionBlacklistSvc);
}

QvResult CSipConnectionBlacklistSvc::CreateInstance(IEComUnknown* pOuterIEComUnknown, CEComUnknown** ppCreated)
{
    return CreateAggregatedInstance<CSipConnectionBlacklistSvc>(
        pOuterIEComUnknown, ppCreated, &g_stSipCoreSvcCSipConnectionBlacklist, "CSipConnectionBlacklistSvc");
}

CSipConnectionBlacklist* CSipConnectionBlacklistSvc::GetBlacklist()
{
    return CSipConnectionBlacklist::GetStackInstance();
}

CSipConnectionBlacklistSvc::CSipConnectionBlacklistSvc(IEComUnknown* pOuterIEComUnknown)
    : CEComDelegatingUnknown(pOuterIEComUnknown), m_pfnPreviousModifier(nullptr), m_pvPreviousOpaque(nullptr)
{
}

// Detach leaves the reference taken by the shared pointer with the caller, who must release it.
// Each pointer is built for the exact interface asked for, because with several base classes their
// addresses inside the object can differ.
QvResult CSipConnectionBlacklistSvc::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (ppInterface == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    if (IsEqualSEComGuid(pIid, &IID_ISipConnectionBlacklistSvc))
    {
        *ppInterface = CSharedPtr<ISipConnectionBlacklistSvc>(this).Detach();
    }
    else if (IsEqualSEComGuid(pIid, &IID_ISipConnectionSvc))
    {
        *ppInterface = CSharedPtr<ISipConnectionSvc>(this).Detach();
    }
    else
    {
        return CEComDelegatingUnknown::NonDelegatingQueryIf(pIid, ppInterface);
    }
    return resS_OK;
}

QvResult CSipConnectionBlacklistSvc::InitializeInstance()
{
    CSharedPtr<ISipServerLocationSvc> spLocation;
    // A query that succeeds but yields no pointer counts as a failure too, since the location
    // service is used right below.
    if (QV_FAILED(QueryIf(&IID_ISipServerLocationSvc, spLocation.Receive())) || !spLocation)
    {
        QvTrace2(0, &g_stSipCoreSvcCSipConnectionBlacklist,
                 "CSipConnectionBlacklistSvc(%p)::InitializeInstance-the ISipServerLocationSvc must be attached before "
                 "the ISipConnectionBlacklistSvc",
                 static_cast<void*>(this));
        return resFE_FAIL;
    }
    PFNServerLocationListModifier pfnPrevious = nullptr;
    void* pvPrevious = nullptr;
    // The opaque value is this object as a plain pointer, with no reference taken here;
    // LocationListFilter casts it back to reach the instance.
    spLocation->SetServerLocationListModifier(&CSipConnectionBlacklistSvc::LocationListFilter, this, pfnPrevious,
                                              pvPrevious);
    // A second blacklist service on the same context must not filter twice per pass.
    if (pfnPrevious != &CSipConnectionBlacklistSvc::LocationListFilter)
    {
        m_pfnPreviousModifier = pfnPrevious;
        m_pvPreviousOpaque = pvPrevious;
    }
    return resS_OK;
}

ISipReqCtxConnectionSvc* CSipConnectionBlacklistSvc::GetReqCtxConnectionSvcInstance(const CSipPacket&, EDirection)
{
    // The request context's reference, dropped by ReleaseReqCtxConnectionSvcInstance.
    return static_cast<CSipReqCtxConnectionSvc*>(CSharedPtr<CSipConnectionBlacklistSvc>(this).Detach());
}

void CSipConnectionBlacklistSvc::ReleaseReqCtxConnectionSvcInstance()
{
    ReleaseIfRef();
}

void CSipConnectionBlacklistSvc::OnSendSuccess(ISipRequestContext&, const CSipPacket& rSent)
{
    CSipConnectionBlacklist* pBlacklist = GetBlacklist();
    if (pBlacklist == nullptr)
    {
        QvTrace2(0, &g_stSipCoreSvcCSipConnectionBlacklist,
                 "CSipConnectionBlacklistSvc(%p)::OnSendSuccess-Blacklist is NULL.", static_cast<void*>(this));
        return;
    }
    // The result is ignored on purpose: for a peer that was not blacklisted, the usual case, the
    // removal reports a failure that means nothing here.
    pBlacklist->RemoveFromBlacklist(rSent.GetPeerAddr(), rSent.GetTransport());
}

// Returns resFE_FAIL on every path and leaves the last argument untouched, so recording the peer
// is its only effect.
QvResult CSipConnectionBlacklistSvc::OnSendFailure(ISipRequestContext&, const CSipPacket& rSent, int nResult, bool&)
{
    CSipConnectionBlacklist* pBlacklist = GetBlacklist();
    if (pBlacklist == nullptr)
    {
        QvTrace2(0, &g_stSipCoreSvcCSipConnectionBlacklist,
                 "CSipConnectionBlacklistSvc(%p)::OnSendFailure-Blacklist is NULL.", static_cast<void*>(this));
        return resFE_FAIL;
    }
    const QvResult res = static_cast<QvResult>(nResult);
    // Neither a cancelled request nor one too large for UDP says anything about the peer.
    if (rSent.GetPeerAddr().IsValid() && res != resFE_SIPCORE_REQUEST_CANCELLED &&
        res != resFE_SIPTRANSPORT_PACKET_TOO_LARGE)
    {
        // A peer that is already listed gets its full duration again: failures at 0 and 4 minutes
        // keep it listed until minute 9.
        pBlacklist->AddToBlacklist(rSent.GetPeerAddr(), rSent.GetTransport());
    }
    return resFE_FAIL;
}

void CSipConnectionBlacklistSvc::LocationListFilter(const CHostPort& rHostPort, CList<SNaptrRecord>& rlstRecord,
                                                    void* pvOpaque)
{
    CSipConnectionBlacklistSvc* pThis = static_cast<CSipConnectionBlacklistSvc*>(pvOpaque);
    if (GetBlacklist() == nullptr)
    {
        QvTrace2(0, &g_stSipCoreSvcCSipConnectionBlacklist,
                 "CSipConnectionBlacklistSvc(%p)::LocationListFilter-Blacklist is NULL.", pvOpaque);
        return;
    }
    pThis->Filter(rHostPort, rlstRecord);
}

// Removes blacklisted addresses from the NAPTR, SRV and address levels, walking each from last to
// first. If no usable address was met by the time the very first one is reached, that one stays
// although blacklisted, so there is still a target to try. With A, B and C in one SRV record and
// all blacklisted, C and B are erased and A stays. With only B usable, C is erased, B sets the
// flag and A is erased, which leaves B.
void CSipConnectionBlacklistSvc::Filter(const CHostPort& rHostPort, CList<SNaptrRecord>& rlstRecord)
{
    const CSipConnectionBlacklist* pBlacklist = GetBlacklist();
    // The first elements are visited last, so this pointer and its SRV and address counterparts
    // still refer to listed elements whenever they are compared.
    const SNaptrRecord* pFirstNaptr = rlstRecord.GetFirst();
    // Shared by all records and never reset: one usable address anywhere later in the list is
    // enough to let the first one go.
    bool bUsable = false;
    for (SNaptrRecord* pNaptr = rlstRecord.GetLast(); pNaptr != nullptr;)
    {
        // Read before the body runs, because the current element may be erased at its end; the SRV
        // and address loops do the same.
        SNaptrRecord* pPreviousNaptr = rlstRecord.GetPrevious(pNaptr);
        // Blacklist entries are kept per transport and the transport comes from the NAPTR record,
        // so one address can be dropped under one record and kept under another.
        const ESipTransport eTransport = TransportOfServices(pNaptr->strServices);
        CList<SSrvRecord>& rlstSrv = pNaptr->lstSrvRecord;
        const SSrvRecord* pFirstSrv = rlstSrv.GetFirst();
        for (SSrvRecord* pSrv = rlstSrv.GetLast(); pSrv != nullptr;)
        {
            SSrvRecord* pPreviousSrv = rlstSrv.GetPrevious(pSrv);
            CList<CSocketAddr>& rlstAddress = pSrv->lstSocketAddr;
            const CSocketAddr* pFirstAddress = rlstAddress.GetFirst();
            for (CSocketAddr* pAddress = rlstAddress.GetLast(); pAddress != nullptr;)
            {
                CSocketAddr* pPreviousAddress = rlstAddress.GetPrevious(pAddress);
                // A zero port is filled in from the SRV record before the lookup, so the address
                // is compared with the port it would be sent to. Under an SRV port of 5060, port 0
                // becomes 5060, and the change stays in the list.
                if (pAddress->GetPort() == 0)
                {
                    pAddress->SetPort(pSrv->uPort);
                }
                if (!pBlacklist->IsBlacklisted(*pAddress, eTransport))
                {
                    bUsable = true;
                }
                else if (bUsable || pNaptr != pFirstNaptr || pSrv != pFirstSrv || pAddress != pFirstAddress)
                {
                    rlstAddress.Erase(pAddress);
                }
                pAddress = pPreviousAddress;
            }
            // Emptiness moves upwards: an SRV record without addresses goes, and then a NAPTR
            // record without SRV records. This also drops records that arrived empty.
            if (rlstAddress.IsEmpty())
            {
                rlstSrv.Erase(pSrv);
            }
            pSrv = pPreviousSrv;
        }
        if (rlstSrv.IsEmpty())
        {
            rlstRecord.Erase(pNaptr);
        }
        pNaptr = pPreviousNaptr;
    }
    // The replaced modifier gets the list already pruned, along with its own opaque value, so
    // several modifiers can be chained.
    if (m_pfnPreviousModifier != nullptr)
    {
        m_pfnPreviousModifier(rHostPort, rlstRecord, m_pvPreviousOpaque);
    }
}
