// The scope in which the stack handles one dialog or one stand-alone request for the layer
// above: an ordered list of services, consulted in attach order.
#pragma once

#include <vector>

#include "Framework/ECom/IEComUnknown.h"
#include "SipStack/SipCore/ISipConnectionSvc.h"
#include "SipStack/SipCore/ISipCoreSvc.h"

class CSipForkedDialogGrouper;
class CSipPacket;
class ISipReqCtxConnectionSvc;
class ISipReqCtxCoreSvc;

inline constexpr SEComGuid IID_ISipContext = MakeEComGuid("ISipContext");
inline constexpr SEComGuid IID_IPrivateSipContext = MakeEComGuid("IPrivateSipContext");

class ISipContext : public IEComUnknown
{
public:
    virtual QvResult AttachService(const SEComGuid* pClsid) = 0;
    virtual QvResult OnPacketReceived(const CSipPacket& rPacket) = 0;
    virtual QvResult Clear() = 0;
    virtual void SetOpaque(void* pOpaque) = 0;
    virtual void* GetOpaque() = 0;
    virtual void SetEntityId(unsigned int uId) = 0;
    virtual unsigned int GetEntityId() = 0;
};

// The stack's own side of a context, used by services and request contexts.
class IPrivateSipContext : public ISipContext
{
public:
    // Chooses the core service that owns a received packet and hands the packet to it.
    virtual QvResult HandlePacket(const CSipPacket& rPacket) = 0;
    // The context holds a reference on the grouper while it is set; null detaches it.
    [[nodiscard]] virtual QvResult SetForkedDialogGrouper(CSipForkedDialogGrouper* pGrouper) = 0;
    // The grouper with a reference added, or null.
    virtual void GetForkedDialogGrouper(CSipForkedDialogGrouper*& rpGrouper) = 0;
    // Append the per-request parts of the services, in attach order.
    virtual void GetReqCtxCoreSvc(const CSipPacket& rPacket, ISipCoreSvc::EDirection eDirection,
                                  std::vector<ISipReqCtxCoreSvc*>& rvecpOut) = 0;
    virtual void GetReqCtxConnectionSvc(const CSipPacket& rPacket, ISipConnectionSvc::EDirection eDirection,
                                        std::vector<ISipReqCtxConnectionSvc*>& rvecpOut) = 0;
};
