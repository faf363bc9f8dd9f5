// Serial redirection of the out-of-dialog requests of a SIP context: the Contacts of 3xx answers
// become targets to try, best q first, and the layer above picks the next one.
#pragma once

#include "Framework/ECom/IEComUnknown.h"

class CSipHeader;
class CSipPacket;
class ISipClientEventControl;
class ISipRedirectionSvc;

inline constexpr SEComGuid IID_ISipRedirectionSvc = MakeEComGuid("ISipRedirectionSvc");

// Implemented by the layer above; called on the SIP core thread.
class ISipRedirectionMgr
{
public:
    virtual ~ISipRedirectionMgr() {}
    // A failure while untried targets remain: pick one (UseNextContact) and re-issue.
    virtual void EvRedirected(ISipRedirectionSvc* pSvc, ISipClientEventControl* pCtrl, const CSipPacket& rResponse) = 0;
};

class ISipRedirectionSvc : public IEComUnknown
{
public:
    [[nodiscard]] virtual QvResult SetManager(ISipRedirectionMgr* pMgr) = 0;
    virtual QvResult UseNextContact() = 0;
    // Makes the untried target at that position the next Request-URI.
    virtual QvResult UseContact(unsigned int uIndex) = 0;
    // The untried targets, best first; the service keeps them.
    virtual const CSipHeader* GetContacts() = 0;
    virtual QvResult RemoveContact(unsigned int uIndex) = 0;
};
