// Call transfer with REFER in both roles: the transferor's blind or attended REFER and the
// transferee's reports, one transfer at a time per role.
#pragma once

#include "Framework/ECom/IEComUnknown.h"
#include "SipStack/SipUserAgent/ISipNotifierSvc.h"
#include "SipStack/SipUserAgent/ISipRefereeSvc.h"
#include "SipStack/SipUserAgent/ISipReferrerSvc.h"

class CHeaderList;
class CNameAddr;
class CSipMessageBody;
class CSipPacket;
class CSipStatusLine;
class ISipClientEventControl;
class ISipClientTransaction;
class ISipServerEventControl;
class ISipUserAgentSvc;

inline constexpr SEComGuid IID_ISipTransferSvc07 = MakeEComGuid("ISipTransferSvc07");

class ISipTransferSvc07;

// Implemented by the call; called on the SIP core thread. Requests given with a server event
// control must be answered through it.
class ISipTransferMgr07
{
public:
    virtual void EvReferProgress(ISipTransferSvc07* pSvc, ISipClientEventControl* pCtrl,
                                 const CSipPacket& rResponse) = 0;
    virtual void EvReferSuccess(ISipTransferSvc07* pSvc, ISipClientEventControl* pCtrl,
                                const CSipPacket& rResponse) = 0;
    virtual void EvReferFailure(ISipTransferSvc07* pSvc, ISipClientEventControl* pCtrl,
                                const CSipPacket& rResponse) = 0;
    virtual void EvProgressReport(ISipTransferSvc07* pSvc, ISipServerEventControl* pCtrl,
                                  ISipReferrerMgr::EState eState, const CSipStatusLine& rStatus,
                                  const CHeaderList* pFragHeaders, const CSipPacket& rNotify) = 0;
    virtual void EvFinalReport(ISipTransferSvc07* pSvc, ISipServerEventControl* pCtrl, const CSipStatusLine& rStatus,
                               const CHeaderList* pFragHeaders, const CSipPacket& rNotify) = 0;
    virtual void EvReportingExpired(ISipTransferSvc07* pSvc) = 0;
    // rReferTo keeps of its URI headers only Replaces; following it is the manager's decision.
    virtual void EvTransferred(ISipTransferSvc07* pSvc, ISipServerEventControl* pCtrl, const CNameAddr& rReferTo,
                               const CSipPacket& rRefer) = 0;
    virtual void EvNotifyProgress(ISipTransferSvc07* pSvc, ISipClientEventControl* pCtrl,
                                  const CSipPacket& rResponse) = 0;
    virtual void EvNotifySuccess(ISipTransferSvc07* pSvc, ISipClientEventControl* pCtrl,
                                 const CSipPacket& rResponse) = 0;
    virtual void EvNotifyFailure(ISipTransferSvc07* pSvc, ISipClientEventControl* pCtrl,
                                 const CSipPacket& rResponse) = 0;
    // The transferor ended the reports (pPacket its SUBSCRIBE) or they expired (null).
    virtual void EvFinalStatusRequired(ISipTransferSvc07* pSvc, const CSipPacket* pPacket) = 0;
    virtual void EvInvalidRequest(ISipTransferSvc07* pSvc, void* opq, const CSipPacket& rPacket, QvResult nReason) = 0;

protected:
    virtual ~ISipTransferMgr07() {}
};

class ISipTransferSvc07 : public IEComUnknown
{
public:
    // Not referenced; null is refused.
    [[nodiscard]] virtual QvResult SetManager(ISipTransferMgr07* pMgr) = 0;
    // Headers and bodies given belong to the service from the call on.
    virtual QvResult Transfer(void* opq, const CNameAddr& rReferTo, CHeaderList* pExtraHeaders, CSipMessageBody* pBody,
                              ISipClientTransaction*& rpTransaction) = 0;
    virtual QvResult Transfer(void* opq, const ISipUserAgentSvc* pTargetDialog, CHeaderList* pExtraHeaders,
                              CSipMessageBody* pBody, ISipClientTransaction*& rpTransaction, bool bUseRemoteAddr) = 0;
    virtual QvResult ReportRefusal(void* opq, ISipNotifierSvc::EReason eReason, unsigned int uRetryAfterS,
                                   CHeaderList* pExtraHeaders, ISipClientTransaction*& rpTransaction) = 0;
    virtual QvResult ReportPending(void* opq, unsigned int uExpiresS, CHeaderList* pExtraHeaders,
                                   ISipClientTransaction*& rpTransaction) = 0;
    virtual QvResult ReportFailure(void* opq, CHeaderList* pExtraHeaders, ISipClientTransaction*& rpTransaction) = 0;
    virtual QvResult ReportProgress(void* opq, unsigned int uExpiresS, const CSipStatusLine& rStatus,
                                    CHeaderList* pExtraHeaders, ISipClientTransaction*& rpTransaction) = 0;
    virtual QvResult ReportFinalStatus(void* opq, const CSipStatusLine& rStatus, CHeaderList* pExtraHeaders,
                                       ISipClientTransaction*& rpTransaction) = 0;
    virtual void ConfigureNotifyIdParameterUsage(ISipRefereeSvc::EIdParameterUsage eUsage) = 0;
};
