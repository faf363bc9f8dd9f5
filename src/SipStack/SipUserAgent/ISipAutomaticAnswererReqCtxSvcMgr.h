// Told whether an automatic answer went out.
#pragma once

class CSipPacket;
class ISipReqCtxCoreSvc;
class ISipRequestContext;

class ISipAutomaticAnswererReqCtxSvcMgr
{
public:
    // The response was handed to the transaction.
    virtual void EvResponseSent(ISipReqCtxCoreSvc* pSvc, ISipRequestContext* pRequestContext,
                                const CSipPacket& rRequest, unsigned short uStatus, const char* pszReason,
                                void* opq) = 0;
    // The request could not be answered; pRequestContext may be null.
    virtual void EvResponseNotSent(ISipReqCtxCoreSvc* pSvc, ISipRequestContext* pRequestContext,
                                   const CSipPacket& rRequest, unsigned short uStatus, const char* pszReason,
                                   void* opq) = 0;

protected:
    virtual ~ISipAutomaticAnswererReqCtxSvcMgr() {}
};
