/*
 * Takes packets from the transport, queues them for the core thread and passes them to the one
 * shared core user there. EvPacketReceived claims a waiting place, either with the transaction
 * manager or in this class's own counters, and posts the packet; EvMessageServiceMgrAwaken gives
 * that same place back and reports the packet. A claim must be matched by one release, whether the
 * packet is delivered, ignored after Shutdown or fails to be posted, or the bound would shrink for
 * good. The flag bHeld travels with the message to tell which of the two accounts to settle.
 */
#include "SipStack/SipCore/CSipEntity.h"

#include "Framework/Basic/QvAssert.h"
#include "Framework/Cap/CMarshaler.h"
#include "Framework/Cap/CPool.h"
#include "Framework/ServicingThread/EventDrivenPosting.h"
#include "SipStack/SipCore/CSipCoreConfig.h"
#include "SipStack/SipCore/ISipCoreUser.h"
#include "SipStack/SipCore/SipCoreGlobals.h"
#include "SipStack/SipCore/SipCoreTrace.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipTransaction/CSipTransactionMgr.h"

#define TRACE_NODE (&g_stSipStackSipCore)

ISipCoreUser* CSipEntity::ms_pCoreUser = nullptr;

QvResult CSipEntity::InitializeCSipEntity()
{
    ms_pCoreUser = nullptr;
    return resS_OK;
}

void CSipEntity::FinalizeCSipEntity()
{
    ms_pCoreUser = nullptr;
}

CSipEntity::CSipEntity() : m_bIsShuttingDown(false), m_uOthersWaiting(0), m_uOthersWaitingBytes(0), m_uDropped(0)
{
    if (g_pCoreThread != nullptr)
    {
        CEventDriven::Activate(g_pCoreThread);
    }
}

void CSipEntity::Shutdown()
{
    QvAssert(!m_bIsShuttingDown);
    m_bIsShuttingDown = true;
}

// Returns 0 in every case, so the caller does not learn of a drop. Only a full bound raises
// m_uDropped; a failed post is just traced.
int CSipEntity::EvPacketReceived(const CSipPacket& rPacket, bool bAlreadyHandled)
{
    if (bAlreadyHandled)
    {
        return 0;
    }
    // The posted message holds a reference on the packet, which its handler adopts. A new request
    // waiting in the queue counts against its source's bound, as a transaction would.
    CSipPacketHold spPacket(&rPacket);
    CSipTransactionMgr* const pTransactions = CSipCoreConfig::ms_pTransactionMgr;
    const bool bHeld = pTransactions != nullptr && pTransactions->HoldPendingRequest(rPacket);
    if (!bHeld && !TakeOthersPlace(rPacket, pTransactions))
    {
        m_uDropped.fetch_add(1, std::memory_order_relaxed);
        QvTrace4(0, TRACE_NODE, "CSipEntity(%p)::EvPacketReceived-Too many packets waiting; dropped.",
                 static_cast<void*>(this));
        return 0;
    }
    if (QV_FAILED(EventDrivenPosting::Post(*this, false, uMESSAGE_EVPACKETRECEIVED, spPacket.Get(), bHeld)))
    {
        QvTrace4(0, TRACE_NODE, "CSipEntity(%p)::EvPacketReceived-Unable to post the packet; dropped.",
                 static_cast<void*>(this));
        if (bHeld)
        {
            pTransactions->ReleasePendingRequest(rPacket);
        }
        else
        {
            GiveOthersPlaceBack(rPacket.GetReceivedSize());
        }
        return 0;
    }
    // The queued message now owns this reference. Without the detach, spPacket would release it
    // here and the handler would release it again.
    spPacket.Detach();
    return 0;
}

void CSipEntity::EvMessageServiceMgrAwaken(bool bPosterWaits, unsigned uMessage, CMarshaler* pParameters)
{
    if (uMessage != uMESSAGE_EVPACKETRECEIVED || pParameters == nullptr)
    {
        CEventDriven::EvMessageServiceMgrAwaken(bPosterWaits, uMessage, pParameters);
        return;
    }
    const CSipPacket* pPacket = nullptr;
    bool bHeld = false;
    // The values must come out in the order and with the types Post was given: packet pointer
    // first, then bHeld.
    EventDrivenPosting::Extract(pParameters, pPacket, bHeld);
    const CSipPacketHold spPacket = AdoptShared<SRefReleasePolicy>(pPacket);
    if (!bHeld)
    {
        // This place is free before the core user runs, while a held request keeps its place until
        // the user has returned.
        GiveOthersPlaceBack(pPacket->GetReceivedSize());
    }
    if (ms_pCoreUser == nullptr || m_bIsShuttingDown)
    {
        QvTrace4(0, TRACE_NODE,
                 "CSipEntity(%p)::EvMessageServiceMgrAwaken-ISipCoreUser not initialized (%p) or CSipEntity shutting "
                 "down (%d). Packet ignored.",
                 static_cast<void*>(this), static_cast<void*>(ms_pCoreUser), m_bIsShuttingDown ? 1 : 0);
    }
    else
    {
        QvTrace4(0, TRACE_NODE, "CSipEntity(%p)::EvMessageServiceMgrAwaken-Reporting EvOnPacketReceived(%p)",
                 static_cast<void*>(this), static_cast<const void*>(pPacket));
        ms_pCoreUser->EvOnPacketReceived(*pPacket);
    }
    // The manager is read again because it may have gone since the packet was posted.
    if (bHeld && CSipCoreConfig::ms_pTransactionMgr != nullptr)
    {
        CSipCoreConfig::ms_pTransactionMgr->ReleasePendingRequest(*pPacket);
    }
}

bool CSipEntity::TakeOthersPlace(const CSipPacket& rPacket, CSipTransactionMgr* pTransactions)
{
    const size_t uBytes = rPacket.GetReceivedSize();
    // Taken first and given back when over: two transport threads never both pass the last place.
    const unsigned uWaiting = m_uOthersWaiting.fetch_add(1, std::memory_order_relaxed);
    const size_t uWaitingBytes = m_uOthersWaitingBytes.fetch_add(uBytes, std::memory_order_relaxed);
    // uWaiting is the count before this packet. The strays' part is 1024 - 256 = 768 places and 4
    // MiB - 1 MiB = 3 MiB: a packet that finds 767 waiting passes here if its bytes fit, one that
    // finds 768 has to belong to a dialog.
    if (uWaiting < uMAX_STRAYS_WAITING && uWaitingBytes + uBytes <= uMAX_STRAYS_WAITING_BYTES)
    {
        return true;
    }
    // Only a full strays' part costs the dialog lookup.
    if (uWaiting < uMAX_OTHERS_WAITING && uWaitingBytes + uBytes <= uMAX_OTHERS_WAITING_BYTES &&
        pTransactions != nullptr && pTransactions->IsOfOurDialog(rPacket))
    {
        return true;
    }
    GiveOthersPlaceBack(uBytes);
    return false;
}

// Must be given the same size that TakeOthersPlace added, which holds because both sides read
// GetReceivedSize of the same packet. Relaxed order is enough: the counters guard no other data.
void CSipEntity::GiveOthersPlaceBack(size_t uBytes)
{
    m_uOthersWaiting.fetch_sub(1, std::memory_order_relaxed);
    m_uOthersWaitingBytes.fetch_sub(uBytes, std::memory_order_relaxed);
}

void CSipEntity::EvTransportError(int nError, const CSocketAddr&, const CSocketAddr&, ESipTransport)
{
    QvTrace4(0, TRACE_NODE, "CSipEntity(%p)::EvTransportError(%x)", static_cast<void*>(this),
             static_cast<unsigned>(nError));
}

void CSipEntity::EvConnectionClosed(const CSocketAddr&, const CSocketAddr&, ESipTransport, EClosureType)
{
    QvTrace4(0, TRACE_NODE, "CSipEntity(%p)::EvConnectionClosed()", static_cast<void*>(this));
}

void CSipEntity::EvConnectionEstablished(const CSocketAddr&, const CSocketAddr&, ESipTransport)
{
    QvTrace4(0, TRACE_NODE, "CSipEntity(%p)::EvConnectionEstablished()", static_cast<void*>(this));
}

void CSipEntity::EvObserverRemoved()
{
    QvTrace4(0, TRACE_NODE, "CSipEntity(%p)::EvObserverRemoved()", static_cast<void*>(this));
}
