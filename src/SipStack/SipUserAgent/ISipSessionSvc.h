// One INVITE session of a SIP context, in both directions: the initial INVITE, re-INVITEs, the
// ACK of a 2xx and the BYE. Everything that happens on the session comes back to its manager.
#pragma once

#include "Framework/ECom/IEComUnknown.h"

class CHeaderList;
class CSipMessageBody;
class CSipPacket;
class ISipClientEventControl;
class ISipClientTransaction;
class ISipServerEventControl;
class ISipSessionMgr;

inline constexpr SEComGuid IID_ISipSessionSvc = MakeEComGuid("ISipSessionSvc");

class ISipSessionSvc : public IEComUnknown
{
public:
    [[nodiscard]] virtual QvResult SetManager(ISipSessionMgr* pMgr) = 0;
    // The headers and body belong to the service from the call on, whatever the result.
    // rpTransaction gets the request's handle (to CANCEL it), or null.
    virtual QvResult Invite(void* opqApplication, CHeaderList* pExtraHeaders, CSipMessageBody* pBody,
                            ISipClientTransaction*& rpTransaction) = 0;
    virtual QvResult Ack(CHeaderList* pExtraHeaders, CSipMessageBody* pBody) = 0;
    virtual QvResult Bye(void* opqApplication, CHeaderList* pExtraHeaders, CSipMessageBody* pBody,
                         ISipClientTransaction*& rpTransaction) = 0;
    // After EvNewSessionNeededForOriginalInviteResponse: pNewSession (of a new SIP context) takes
    // over the dialog of the reported response.
    virtual QvResult HandleOriginalInviteResponseNewSession(void* opqApplication, ISipSessionSvc* pNewSession,
                                                            const CSipPacket& rResponse) = 0;
};

// Implemented by the layer above. Received requests are answered through the event control;
// responses are events the manager continues (CallNextClientEvent) or stops (ClearClientEvents).
class ISipSessionMgr
{
public:
    virtual void EvInvited(ISipSessionSvc* pSvc, ISipServerEventControl* pCtrl, const CSipPacket& rInvite) = 0;
    virtual void EvReInvited(ISipSessionSvc* pSvc, ISipServerEventControl* pCtrl, const CSipPacket& rInvite) = 0;
    virtual void EvAcknowledged(ISipSessionSvc* pSvc, void* opqInvite, const CSipPacket& rAck) = 0;
    virtual void EvTerminated(ISipSessionSvc* pSvc, ISipServerEventControl* pCtrl, const CSipPacket& rBye) = 0;
    virtual void EvInviteCancelled(ISipSessionSvc* pSvc, ISipServerEventControl* pInviteCtrl,
                                   const CSipPacket& rCancel) = 0;
    virtual void EvReInviteCancelled(ISipSessionSvc* pSvc, ISipServerEventControl* pInviteCtrl,
                                     const CSipPacket& rCancel) = 0;
    virtual void EvInvalidInvite(ISipSessionSvc* pSvc, void* opqRequest, const CSipPacket& rRequest, int nResult) = 0;
    virtual void EvProgress(ISipSessionSvc* pSvc, ISipClientEventControl* pCtrl, const CSipPacket& rResponse) = 0;
    virtual void EvSuccess(ISipSessionSvc* pSvc, ISipClientEventControl* pCtrl, const CSipPacket& rResponse) = 0;
    virtual void EvFailure(ISipSessionSvc* pSvc, ISipClientEventControl* pCtrl, const CSipPacket& rResponse) = 0;
    virtual void EvTerminationProgress(ISipSessionSvc* pSvc, ISipClientEventControl* pCtrl,
                                       const CSipPacket& rResponse) = 0;
    virtual void EvTerminationSuccess(ISipSessionSvc* pSvc, ISipClientEventControl* pCtrl,
                                      const CSipPacket& rResponse) = 0;
    virtual void EvTerminationFailure(ISipSessionSvc* pSvc, ISipClientEventControl* pCtrl,
                                      const CSipPacket& rResponse) = 0;
    // pCtrl is always null.
    virtual void EvNewSessionNeededForOriginalInviteResponse(ISipSessionSvc* pSvc, ISipClientEventControl* pCtrl,
                                                             const CSipPacket& rResponse) = 0;
    virtual void EvInviteSuccessResponseTimeout(ISipSessionSvc* pSvc, void* opqInvite, const CSipPacket& r2xx) = 0;

    virtual ~ISipSessionMgr() {}
};
