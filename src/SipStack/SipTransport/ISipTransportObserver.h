// Receives the packets and connection events of the SIP transport. Observers are kept in a list;
// each received packet goes to every observer in turn.
#pragma once

#include "SipStack/SipParser/CSipTransportTools.h"

class CSipPacket;
class CSocketAddr;

class ISipTransportObserver
{
public:
    enum EClosureType
    {
        eCLOSED_LOCALLY = 0,  // idle management, disconnect, shutdown or error
        eCLOSED_BY_PEER = 1
    };

    // eHIGH_PRIORITY puts an observer first in the list; any other value appends it.
    enum EInsertObserverPriority
    {
        eNORMAL_PRIORITY = 0,
        eHIGH_PRIORITY = 1
    };

    // Exactly 0 means that this observer took the packet; bAlreadyHandled tells whether an
    // observer before it did.
    virtual int EvPacketReceived(const CSipPacket& rPacket, bool bAlreadyHandled) = 0;
    virtual void EvTransportError(int nError, const CSocketAddr& rLocal, const CSocketAddr& rPeer,
                                  ESipTransport eTransport) = 0;
    virtual void EvConnectionClosed(const CSocketAddr& rLocal, const CSocketAddr& rPeer, ESipTransport eTransport,
                                    EClosureType eClosure) = 0;
    virtual void EvConnectionEstablished(const CSocketAddr& rLocal, const CSocketAddr& rPeer,
                                         ESipTransport eTransport) = 0;
    // The observer is out of the list and gets no further call.
    virtual void EvObserverRemoved() = 0;

    virtual ~ISipTransportObserver() {}
};
