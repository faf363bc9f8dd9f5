// Event state publication (RFC 3903) for one SIP context: one publication, one PUBLISH at a time.
#pragma once

#include "Framework/Cap/CString.h"
#include "Framework/ECom/IEComUnknown.h"

// Defines how a publication is driven and how its progress is reported. Publish names the event
// and the duration; Modify, Refresh and Remove take neither, so they act on the publication the
// service already holds, which its entity tag identifies to the server. Answers come back through
// the manager with a client event control, while the two expiry callbacks carry no packet.
class CHeaderList;
class CSipMessageBody;
class CSipPacket;
class ISipClientEventControl;
class ISipClientTransaction;
class ISipPublishSvc;

inline constexpr SEComGuid IID_ISipPublishSvc = MakeEComGuid("ISipPublishSvc");

// Implemented by the layer above; called on the SIP core thread.
class ISipPublishMgr
{
public:
    virtual void EvProgress(ISipPublishSvc* pSvc, ISipClientEventControl* pCtrl, const CSipPacket& rResponse) = 0;
    virtual void EvSuccess(ISipPublishSvc* pSvc, ISipClientEventControl* pCtrl, const CSipPacket& rResponse) = 0;
    virtual void EvFailure(ISipPublishSvc* pSvc, ISipClientEventControl* pCtrl, const CSipPacket& rResponse) = 0;
    // Matches a 423 answer: the server found the requested duration too short, so a new attempt
    // needs a longer one.
    virtual void EvExpiresIntervalTooBrief(ISipPublishSvc* pSvc, ISipClientEventControl* pCtrl,
                                           unsigned int uExpiration, const CSipPacket& rResponse) = 0;
    // Matches a 412 answer: the server holds no state for the entity tag sent, so the full state
    // has to be published anew.
    virtual void EvConditionalRequestFailed(ISipPublishSvc* pSvc, ISipClientEventControl* pCtrl,
                                            unsigned int uExpiration, const CSipPacket& rResponse) = 0;
    virtual void EvProtocolError(ISipPublishSvc* pSvc, ISipClientEventControl* pCtrl, const CSipPacket& rResponse) = 0;
    virtual void EvExpiring(ISipPublishSvc* pSvc) = 0;
    virtual void EvExpired(ISipPublishSvc* pSvc) = 0;
    // Public and virtual, so an implementation can be destroyed through a pointer to this
    // interface.
    virtual ~ISipPublishMgr() {}
};

class ISipPublishSvc : public IEComUnknown
{
public:
    [[nodiscard]] virtual QvResult SetManager(ISipPublishMgr* pMgr) = 0;
    [[nodiscard]] virtual QvResult SetExpiringThreshold(unsigned int uSeconds) = 0;
    [[nodiscard]] virtual QvResult SetDefaultExpiration(unsigned int uSeconds) = 0;
    virtual QvResult GetEntityTag(CString& rstrTag) = 0;
    [[nodiscard]] virtual QvResult SetEntityTag(const CString& rstrTag) = 0;
    // The headers and body pass to the service whatever the outcome.
    virtual QvResult Publish(void* opq, unsigned int uExpiration, const CString& rstrEvent, CHeaderList* pExtraHeaders,
                             CSipMessageBody* pBody, ISipClientTransaction*& rpTransaction) = 0;
    virtual QvResult Modify(void* opq, CHeaderList* pExtraHeaders, CSipMessageBody* pBody,
                            ISipClientTransaction*& rpTransaction) = 0;
    // Takes no body, because a refresh only prolongs the state already published, where Modify
    // replaces it.
    virtual QvResult Refresh(void* opq, CHeaderList* pExtraHeaders, ISipClientTransaction*& rpTransaction) = 0;
    virtual QvResult Remove(void* opq, CHeaderList* pExtraHeaders, ISipClientTransaction*& rpTransaction) = 0;
};
