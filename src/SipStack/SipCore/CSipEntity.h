// Hands every received packet that the transaction layer left alone to the core user, on the
// core thread. The new requests waiting for it count against the transaction layer's bounds; the
// other packets waiting (ACKs and responses no transaction took) are bounded here, in number and
// in bytes: beyond, a packet is dropped, so that a flood of them cannot fill the memory. Strays
// fill three quarters of the bound; the rest is for the packets of our dialogs (a call's ACK), so
// that a flood of strays cannot crowd a call out.
#pragma once

#include <stddef.h>

#include <atomic>

#include "Framework/ServicingThread/CEventDriven.h"
#include "SipStack/SipTransport/ISipTransportObserver.h"

class CSipTransactionMgr;
class ISipCoreUser;

class CSipEntity : public ISipTransportObserver, public CEventDriven
{
public:
    static constexpr unsigned uMESSAGE_EVPACKETRECEIVED = 0;
    // Packets waiting that no bound of the transaction layer counts, at most, and their bytes;
    // those of no dialog of ours, at most.
    static constexpr unsigned uMAX_OTHERS_WAITING = 1024;
    static constexpr size_t uMAX_OTHERS_WAITING_BYTES = 4u << 20;
    static constexpr unsigned uMAX_STRAYS_WAITING = uMAX_OTHERS_WAITING - uMAX_OTHERS_WAITING / 4;
    static constexpr size_t uMAX_STRAYS_WAITING_BYTES = uMAX_OTHERS_WAITING_BYTES - uMAX_OTHERS_WAITING_BYTES / 4;

    static ISipCoreUser* ms_pCoreUser;
    static QvResult InitializeCSipEntity();
    static void FinalizeCSipEntity();

    // Activated on the core thread.
    CSipEntity();

    // From now on received packets are dropped.
    void Shutdown();

    int EvPacketReceived(const CSipPacket& rPacket, bool bAlreadyHandled) override;
    void EvTransportError(int nError, const CSocketAddr& rLocal, const CSocketAddr& rPeer,
                          ESipTransport eTransport) override;
    void EvConnectionClosed(const CSocketAddr& rLocal, const CSocketAddr& rPeer, ESipTransport eTransport,
                            EClosureType eClosure) override;
    void EvConnectionEstablished(const CSocketAddr& rLocal, const CSocketAddr& rPeer,
                                 ESipTransport eTransport) override;
    void EvObserverRemoved() override;

    void EvMessageServiceMgrAwaken(bool bPosterWaits, unsigned uMessage, CMarshaler* pParameters) override;

    // Packets dropped so far because the others waiting filled their bound.
    unsigned GetDroppedCount() const { return m_uDropped.load(std::memory_order_relaxed); }

private:
    // Takes a waiting place for the packet; false when the bound is full, or the strays' part of it
    // and the packet names no dialog of ours (asked of pTransactions only then).
    bool TakeOthersPlace(const CSipPacket& rPacket, CSipTransactionMgr* pTransactions);
    void GiveOthersPlaceBack(size_t uBytes);

    bool m_bIsShuttingDown;
    std::atomic<unsigned> m_uOthersWaiting;
    std::atomic<size_t> m_uOthersWaitingBytes;
    std::atomic<unsigned> m_uDropped;
};
