// UPDATE requests (RFC 3311) inside a SIP context's dialog, one at a time in either direction.
// The body is the layer above's: it gets the requests and responses and builds the answers.
#pragma once

#include "Framework/ECom/IEComUnknown.h"

class CHeaderList;
class CSipMessageBody;
class CSipPacket;
class ISipClientEventControl;
class ISipClientTransaction;
class ISipServerEventControl;
class ISipUpdateSvc;

inline constexpr SEComGuid IID_ISipUpdateSvc = MakeEComGuid("ISipUpdateSvc");

// Implemented by the layer above; called on the SIP core thread.
class ISipUpdateMgr
{
public:
    // An UPDATE to answer through pCtrl.
    virtual void EvUpdated(ISipUpdateSvc* pSvc, ISipServerEventControl* pCtrl, const CSipPacket& rUpdate) = 0;
    // An UPDATE the service answered itself (400, 481, 491, 500); nResult says why.
    virtual void EvInvalidUpdate(ISipUpdateSvc* pSvc, void* opq, const CSipPacket& rUpdate, int nResult) = 0;
    virtual void EvProgress(ISipUpdateSvc* pSvc, ISipClientEventControl* pCtrl, const CSipPacket& rResponse) = 0;
    virtual void EvSuccess(ISipUpdateSvc* pSvc, ISipClientEventControl* pCtrl, const CSipPacket& rResponse) = 0;
    virtual void EvFailure(ISipUpdateSvc* pSvc, ISipClientEventControl* pCtrl, const CSipPacket& rResponse) = 0;

    virtual ~ISipUpdateMgr() {}
};

class ISipUpdateSvc : public IEComUnknown
{
public:
    // Not referenced; null is refused.
    [[nodiscard]] virtual QvResult SetManager(ISipUpdateMgr* pMgr) = 0;
    // The headers and body pass to the service whatever the result.
    virtual QvResult Update(void* opqApplication, CHeaderList* pExtraHeaders, CSipMessageBody* pBody,
                            ISipClientTransaction*& rpTransaction) = 0;
};
