// The per-request context that runs one packet through the services of a SIP context: the core
// services first, then the connection services, then a transaction or the transport. It also
// turns the packets received for the request into events.
#pragma once

#include <vector>

#include "Framework/ECom/IEComUnknown.h"
#include "SipStack/SipTransaction/ISipTransactionMgr.h"

class CHeaderList;
class CSipMessageBody;
class CSipPacket;
class CToken;
class IPrivateSipContext;
class ISipClientSvc;
class ISipForkedDialogGrouperMgr;
class ISipReqCtxConnectionSvc;
class ISipReqCtxCoreSvc;
class ISipTransactionStatistics;

inline constexpr SEComGuid IID_ISipRequestContext = MakeEComGuid("ISipRequestContext");

class ISipRequestContext : public IEComUnknown
{
public:
    virtual QvResult Initialize(IEComUnknown* pUnknown) = 0;
    // 0: the caller sends the packet now; resSW_SIPCORE_WAIT_ASYNC_RESPONSE: the context sends it
    // (through the owner's OnPacketUpdated) once the waiting service is done.
    virtual QvResult UpdatePacket(CSipPacket& rPacket) = 0;
    // Called once by a service that answered resSW_SIPCORE_WAIT_ASYNC_RESPONSE to UpdatePacket.
    virtual void OnPacketUpdated(int nResult, CSipPacket& rPacket) = 0;
    virtual QvResult EnableForkedDialogGrouper(ISipForkedDialogGrouperMgr& rMgr, IPrivateSipContext& rContext,
                                               const CToken* pMethod) = 0;
    [[nodiscard]] virtual QvResult SendPacketThroughTransaction(CSipPacket& rPacket) = 0;
    [[nodiscard]] virtual QvResult SendPacketThroughTransport(CSipPacket& rPacket) = 0;
    // The transport route without the connection services' updates.
    [[nodiscard]] virtual QvResult SendRetransmissionThroughTransport(CSipPacket& rPacket) = 0;
    virtual void ProcessEvents(const CSipPacket& rPacket) = 0;
    [[nodiscard]] virtual QvResult CreateServerTransaction(ISipTransactionMgr::ETransactionRole eRole,
                                                           const CSipPacket& rRequest) = 0;
    // Null: the owner is done with the context.
    virtual void SetOwner(ISipReqCtxCoreSvc* pOwner) = 0;
    // Copies of the method, headers and body are kept; the service is kept with a reference.
    virtual void StoreReIssueData(ISipClientSvc& rClientSvc, const CToken& rMethod, CHeaderList* pExtraHeaders,
                                  CSipMessageBody* pBody, void* opqService) = 0;
    // Filled by the creator (through the SIP context) before the first packet; each entry holds
    // a request-context reference, or the connection service's instance reference.
    virtual std::vector<ISipReqCtxCoreSvc*>& GetCoreSvcVector() = 0;
    virtual std::vector<ISipReqCtxConnectionSvc*>& GetConnectionSvcVector() = 0;
    virtual void ClearEvents() = 0;
    virtual void MuteIncomingCancel(bool bMute) = 0;
    virtual void* GetOpaque() = 0;
    virtual void SetOpaque(void* opq) = 0;
    virtual void SetTransactionStatistics(ISipTransactionStatistics* pStatistics) = 0;
    virtual QvResult Terminate() = 0;
    // Both add a packet reference for the caller; null when there is none.
    virtual const CSipPacket* GetLastPacketSent() = 0;
    virtual void GetLastPacketReceived(const CSipPacket*& rpPacket) = 0;
};
