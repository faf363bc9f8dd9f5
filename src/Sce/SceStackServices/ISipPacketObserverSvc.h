// The engine's packet observer: reports every request and response a request context of its
// SIP context receives.
#pragma once

#include "Framework/ECom/IEComUnknown.h"

class CSipPacket;
class ISipClientEventControl;
class ISipPacketObserverSvc;
class ISipServerEventControl;

inline constexpr SEComGuid IID_ISipPacketObserverSvc = MakeEComGuid("ISipPacketObserverSvc");
inline constexpr SEComGuid CLSID_CSipPacketObserverSvc = MakeEComGuid("CSipPacketObserverSvc");

class ISipPacketObserverSvcMgr
{
public:
    // The control is lent for the call; nothing is required of the manager.
    virtual void EvRequestReceived(ISipPacketObserverSvc* pSvc, ISipServerEventControl* pServerEventCtrl,
                                   const CSipPacket& rRequest) = 0;
    // The manager decides how the response's next events go on (CallNextClientEvent, …).
    virtual void EvResponseReceived(ISipPacketObserverSvc* pSvc, ISipClientEventControl* pClientEventCtrl,
                                    const CSipPacket& rResponse) = 0;

protected:
    virtual ~ISipPacketObserverSvcMgr() {}
};

class ISipPacketObserverSvc : public IEComUnknown
{
public:
    // 0x80000003 for null (the old manager stays).
    [[nodiscard]] virtual QvResult SetManager(ISipPacketObserverSvcMgr* pMgr) = 0;
};
