// Reliable provisional responses (RFC 3262, option tag "100rel") of a SIP context's INVITE
// session, on both sides: as UAC it offers or requires 100rel, accepts reliable responses in RSeq
// order and sends the PRACKs the manager asks for; as UAS it sends provisional responses reliably
// through its own server event control, holds a 2xx back until the PRACK is answered and checks
// the received PRACKs.
#pragma once

#include "Framework/ECom/IEComUnknown.h"

class CHeaderList;
class CSipMessageBody;
class CSipPacket;
class ISipClientEventControl;
class ISipClientTransaction;
class ISipReliableProvisionalResponseSvc;
class ISipServerEventControl;

inline constexpr SEComGuid IID_ISipReliableProvisionalResponseSvc = MakeEComGuid("ISipReliableProvisionalResponseSvc");

// Implemented by the layer above; called on the SIP core thread.
class ISipReliableProvisionalResponseMgr
{
public:
    // A new reliable provisional response to the current INVITE. The manager continues or stops
    // its events through pCtrl and may call Prack.
    virtual void EvReliableResponseReceived(ISipReliableProvisionalResponseSvc* pSvc, ISipClientEventControl* pCtrl,
                                            const CSipPacket& rResponse) = 0;
    // A PRACK matching the outstanding reliable response, to answer through pCtrl (a 2xx
    // acknowledges the response).
    virtual void EvResponseAcknowledged(ISipReliableProvisionalResponseSvc* pSvc, ISipServerEventControl* pCtrl,
                                        const CSipPacket& rPrack) = 0;
    // A PRACK the service answered itself: 400 (nResult 0x8002C407, RAck missing or unreadable)
    // or 481 (0x8002C402, no outstanding response matches). opq is the PRACK's request context's.
    virtual void EvInvalidPrack(ISipReliableProvisionalResponseSvc* pSvc, void* opq, const CSipPacket& rPrack,
                                int nResult) = 0;
    // No PRACK came before the retransmissions ended; opq is the INVITE request context's at the
    // time the response was sent.
    virtual void EvReliableProvisionalResponseTimeout(ISipReliableProvisionalResponseSvc* pSvc, void* opq) = 0;
    // Responses to the PRACK sent by Prack.
    virtual void EvPrackProgress(ISipReliableProvisionalResponseSvc* pSvc, ISipClientEventControl* pCtrl,
                                 const CSipPacket& rResponse) = 0;
    virtual void EvPrackSuccess(ISipReliableProvisionalResponseSvc* pSvc, ISipClientEventControl* pCtrl,
                                const CSipPacket& rResponse) = 0;
    virtual void EvPrackFailure(ISipReliableProvisionalResponseSvc* pSvc, ISipClientEventControl* pCtrl,
                                const CSipPacket& rResponse) = 0;

    virtual ~ISipReliableProvisionalResponseMgr() {}
};

class ISipReliableProvisionalResponseSvc : public IEComUnknown
{
public:
    enum EReliabilityLevel
    {
        eRELIABILITY_NOT_SUPPORTED = 0,
        eRELIABILITY_SUPPORTED = 1,
        eRELIABILITY_REQUIRED = 2
    };

    // Not referenced; null is refused. Every other operation needs a manager.
    [[nodiscard]] virtual QvResult SetManager(ISipReliableProvisionalResponseMgr* pMgr) = 0;
    // Before sending the INVITE: "100rel" in Require (true) or in Supported (false, the default).
    virtual QvResult LocalRequestsRequireReliability(bool bRequired) = 0;
    // The control through which every response to the current received INVITE is sent, in place
    // of pGiven (which must be that INVITE's own control); rpReliable holds a reference.
    virtual QvResult MakeReliableServerEventControl(ISipServerEventControl* pGiven,
                                                    ISipServerEventControl*& rpReliable) = 0;
    // Acknowledges the last accepted reliable response. The headers and body pass to the service
    // whatever the result.
    virtual QvResult Prack(void* opqApplication, CHeaderList* pExtraHeaders, CSipMessageBody* pBody,
                           ISipClientTransaction*& rpTransaction) = 0;
    virtual bool IsReliabilitySupportedByPeer() = 0;
    virtual bool IsReliabilityRequiredByPeer() = 0;
};
