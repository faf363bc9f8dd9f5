// Handles the Replaces header of a received INVITE: finds the one dialog it names and hands it to
// the layer above, or answers the INVITE itself when the header is wrong or names no dialog.
#pragma once

#include "Framework/ECom/IEComUnknown.h"
#include "Framework/Network/CSocketAddr.h"

class CSipPacket;
class ISipUserAgentSvc;

inline constexpr SEComGuid IID_ISipReplacesSvc = MakeEComGuid("ISipReplacesSvc");

// "early-only" named a confirmed dialog (answered 486).
constexpr QvResult resFE_SIPUA_REPLACES_CONFIRMED_DIALOG = 0x8002C410u;

class ISipReplacesSvc;

// What the layer above needs to decide whether to let the INVITE take the dialog over.
struct SSipReplacesFacts
{
    // No 2xx has confirmed the named dialog yet (only early dialogs this user agent started get
    // this far: the others are answered 481).
    bool bEarly = false;
    // Where the INVITE came from, and whether its connection was authenticated (TLS with a
    // verified peer).
    CSocketAddr peerAddr;
    bool bAuthenticatedConnection = false;
};

// Implemented by the layer above; called on the SIP core thread.
class ISipReplacesMgr
{
public:
    // The INVITE names exactly one dialog. pDialog is valid during the call only; rOpaque holds the
    // INVITE request context's opaque value and what is left in it becomes that value. The
    // service sends no response.
    virtual void EvReplaces(ISipReplacesSvc* pSvc, ISipUserAgentSvc* pDialog, bool bEarlyOnly,
                            const CSipPacket& rInvite, void*& rOpaque, const SSipReplacesFacts& rFacts) = 0;
    // The service answered the INVITE with an error: nResult resFE_INVALID_ARGUMENT (400),
    // resFE_FAIL (481), resFE_INVALID_STATE (500) or resFE_SIPUA_REPLACES_CONFIRMED_DIALOG (486).
    virtual void EvInvalidReplaces(ISipReplacesSvc* pSvc, void* opq, const CSipPacket& rInvite, int nResult) = 0;

    virtual ~ISipReplacesMgr() {}
};

class ISipReplacesSvc : public IEComUnknown
{
public:
    // Not referenced; null is refused.
    [[nodiscard]] virtual QvResult SetManager(ISipReplacesMgr* pMgr) = 0;
};
