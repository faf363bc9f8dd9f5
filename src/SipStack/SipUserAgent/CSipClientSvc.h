// Base of every service that sends requests within a SIP context: the one sending path from a
// request context supplied by the derived service, through the dialog state of the context's
// user-agent service and the per-request services, to the client transaction. Always a base of a
// service aggregated in its SIP context; keeps no state of its own.
#pragma once

#include "Framework/ECom/CEComDelegatingUnknown.h"
#include "SipStack/SipCore/ISipClientSvc.h"

class CHeaderList;
class IPrivateSipContext;
class ISipRequestContext;

class CSipClientSvc : public CEComDelegatingUnknown, public ISipClientSvc
{
public:
    // Every Contact of the list becomes one Contact <sip:uri.invalid>, completed from the chosen
    // local Contact when the packet is ready to be sent.
    static void ReplaceContactWithDummy(CHeaderList& rHeaders);

    explicit CSipClientSvc(IEComUnknown* pOuter);

    // The request context for a new request, holding the application's opaque value, with a
    // reference for the caller; null when none can be had.
    virtual void GetRequestContext(void* opqApplication, const CToken& rMethod,
                                   ISipRequestContext*& rpRequestContext) = 0;
    // The request could not be sent: the derived service drops the context. By default it clears
    // the owner: a context whose request failed no longer names its owner.
    virtual void RequestContextInError(ISipRequestContext& rRequestContext);
    // The outer object's IPrivateSipContext, with a reference.
    virtual void GetParentSipContext(IPrivateSipContext*& rpContext);

    ECOM_DELEGATING_UNKNOWN_METHODS

    // ISipClientSvc
    [[nodiscard]] QvResult SendRequest(void* opqApplication, const CToken& rMethod, CHeaderList* pExtraHeaders,
                                       CSipMessageBody* pMessageBody, void* opqService,
                                       ISipClientTransaction*& rpClientTransaction, CSipPacket** ppPacket,
                                       ISipForkedDialogGrouperMgr* pGrouperMgr, const CToken* pGrouperMethod) override;
    void ClearReIssueData(void* opqService) override;
};
