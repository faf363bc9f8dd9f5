// Requests of any method that no specialised service handles, sent and received for the layer
// above, which hears of them through its ISipGenericMgr.
#pragma once

#include "Framework/ECom/IEComUnknown.h"

class CHeaderList;
class CSipMessageBody;
class CSipPacket;
class ISipClientEventControl;
class ISipClientTransaction;
class ISipServerEventControl;

inline constexpr SEComGuid IID_ISipGenericSvc = MakeEComGuid("ISipGenericSvc");

class ISipGenericSvc;

// Implemented by the layer above; called on the SIP core thread.
class ISipGenericMgr
{
public:
    // A request was received; it is answered through pServerEventCtrl (or, to establish a
    // dialog, through the ISipDialogServerEventCtrl it gives).
    virtual void EvRequest(ISipGenericSvc* pSvc, ISipServerEventControl* pServerEventCtrl,
                           const CSipPacket& rRequest) = 0;
    virtual void EvProgress(ISipGenericSvc* pSvc, ISipClientEventControl* pClientEventCtrl,
                            const CSipPacket& rResponse) = 0;
    virtual void EvSuccess(ISipGenericSvc* pSvc, ISipClientEventControl* pClientEventCtrl,
                           const CSipPacket& rResponse) = 0;
    // Any other final response.
    virtual void EvFailure(ISipGenericSvc* pSvc, ISipClientEventControl* pClientEventCtrl,
                           const CSipPacket& rResponse) = 0;

protected:
    virtual ~ISipGenericMgr() {}
};

class ISipGenericSvc : public IEComUnknown
{
public:
    // Not referenced; null is refused.
    [[nodiscard]] virtual QvResult SetManager(ISipGenericMgr* pMgr) = 0;
    // The headers and body pass to the service whatever the outcome.
    [[nodiscard]] virtual QvResult SendRequest(const char* pszMethod, void* opqApplication, CHeaderList* pExtraHeaders,
                                               CSipMessageBody* pMessageBody,
                                               ISipClientTransaction*& rpClientTransaction) = 0;
};
