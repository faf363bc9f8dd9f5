// The part a core service plays in one request: it sees every packet the request context sends
// or receives, adds the events it wants reported, and (as the owner) sends and answers.
#pragma once

#include "Framework/Basic/Result.h"

class CHeaderList;
class CSipCoreEventList;
class CSipMessageBody;
class CSipPacket;
class ISipRequestContext;

class ISipReqCtxCoreSvc
{
public:
    virtual QvResult HandlePacket(const CSipPacket& rPacket) = 0;
    virtual void OnPacketReceived(ISipRequestContext& rContext, const CSipPacket& rPacket,
                                  CSipCoreEventList& rEvents) = 0;
    virtual QvResult UpdatePacket(ISipRequestContext& rContext, CSipPacket& rPacket) = 0;
    virtual QvResult OnPacketUpdated(ISipRequestContext& rContext, CSipPacket& rPacket) = 0;
    [[nodiscard]] virtual QvResult SendResponse(ISipRequestContext& rContext, const CSipPacket& rRequest,
                                                unsigned int uCode, const char* pszReason, CHeaderList* pExtraHeaders,
                                                CSipMessageBody* pBody) = 0;
    virtual void OnRequestCancelled(ISipRequestContext& rContext, const CSipPacket& rCancel) = 0;
    virtual void OnPacketReadyToSend(ISipRequestContext& rContext, CSipPacket& rPacket) = 0;
    virtual void CallEvent(ISipRequestContext& rContext, void* opqEvent, const CSipPacket& rPacket) = 0;
    virtual void ClearEvent(ISipRequestContext& rContext, void* opqEvent) = 0;
    // The request-context count, apart from any component count of the service.
    virtual unsigned int AddRcsRef() = 0;
    virtual unsigned int ReleaseRcsRef() = 0;

    virtual ~ISipReqCtxCoreSvc() {}
};
