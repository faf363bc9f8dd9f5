// The one sending path of the services that send requests within a SIP context. A request
// context calls it again to re-issue a request it carried.
#pragma once

#include "Framework/ECom/IEComUnknown.h"

class CHeaderList;
class CSipMessageBody;
class CSipPacket;
class CToken;
class ISipClientTransaction;
class ISipForkedDialogGrouperMgr;

inline constexpr SEComGuid IID_ISipClientSvc = MakeEComGuid("ISipClientSvc");

class ISipClientSvc : public IEComUnknown
{
public:
    // The headers and body pass to the service whatever the outcome. rpClientTransaction gets
    // the new request's handle with a reference; *ppPacket (when asked for) the packet with one.
    [[nodiscard]] virtual QvResult SendRequest(void* opqApplication, const CToken& rMethod, CHeaderList* pExtraHeaders,
                                               CSipMessageBody* pMessageBody, void* opqService,
                                               ISipClientTransaction*& rpClientTransaction, CSipPacket** ppPacket,
                                               ISipForkedDialogGrouperMgr* pGrouperMgr,
                                               const CToken* pGrouperMethod) = 0;
    // A request context drops the re-issue data it stored for this service.
    virtual void ClearReIssueData(void* opqService) = 0;
};
