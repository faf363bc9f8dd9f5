// The TLS side of a TLS socket: its context, the session offered for resumption, its manager
// and the user's verdict on the peer.
#pragma once

#include "Framework/ECom/IEComUnknown.h"

class CTlsContext;
class CTlsSession;
class IAsyncTlsSocketMgr;

inline constexpr SEComGuid IID_IAsyncTlsSocket = MakeEComGuid("IAsyncTlsSocket");

class IAsyncTlsSocket : public IEComUnknown
{
public:
    // Assigns the held context to *pContext; resFE_INVALID_STATE when none is held.
    virtual QvResult GetTlsContext(CTlsContext* pContext) const = 0;
    // Keeps a copy; applied to the live connection in the connected states.
    virtual QvResult SetTlsContext(const CTlsContext* pContext) = 0;
    // Keeps a copy, offered for resumption by the next connection.
    virtual QvResult SetTlsSession(const CTlsSession* pSession) = 0;
    virtual QvResult SetAsyncTlsSocketMgr(IAsyncTlsSocketMgr* pMgr) = 0;
    // 0 (or any success) approves the peer, a failure refuses it.
    virtual QvResult TlsHandshakingApprovalCompletedA(QvResult resVerdict) = 0;
};
