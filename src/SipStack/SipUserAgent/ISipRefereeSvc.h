// The recipient side of REFER: REFERs received in the context's confirmed dialog, handed to the
// manager, and the reports of their implicit "refer" subscriptions sent as message/sipfrag
// NOTIFYs.
#pragma once

#include "Framework/ECom/IEComUnknown.h"
#include "SipStack/SipUserAgent/ISipNotifierSvc.h"

class CHeaderList;
class CNameAddr;
class CSipPacket;
class CSipStatusLine;
class ISipClientEventControl;
class ISipClientTransaction;
class ISipServerEventControl;

inline constexpr SEComGuid IID_ISipRefereeSvc = MakeEComGuid("ISipRefereeSvc");

class ISipRefereeSvc;

// Implemented by the transfer service; called on the SIP core thread. opqReferId names a received
// REFER; requests are answered through pCtrl.
class ISipRefereeMgr
{
public:
    // rReferTo keeps of its URI headers only Replaces: following it stays the manager's decision.
    virtual void EvReferred(ISipRefereeSvc* pSvc, ISipServerEventControl* pCtrl, void* opqReferId,
                            const CNameAddr& rReferTo, const CSipPacket& rRefer) = 0;
    virtual void EvRefreshed(ISipRefereeSvc* pSvc, ISipServerEventControl* pCtrl, void* opqReferId,
                             unsigned int uExpiresS, const CSipPacket& rSubscribe) = 0;
    virtual void EvTerminated(ISipRefereeSvc* pSvc, ISipServerEventControl* pCtrl, void* opqReferId,
                              const CSipPacket& rSubscribe) = 0;
    // A REFER or SUBSCRIBE already refused.
    virtual void EvInvalidRequest(ISipRefereeSvc* pSvc, void* opq, const CSipPacket& rPacket, QvResult nReason) = 0;
    virtual void EvProgress(ISipRefereeSvc* pSvc, ISipClientEventControl* pCtrl, void* opqReferId,
                            const CSipPacket& rResponse) = 0;
    virtual void EvSuccess(ISipRefereeSvc* pSvc, ISipClientEventControl* pCtrl, void* opqReferId,
                           const CSipPacket& rResponse) = 0;
    virtual void EvFailure(ISipRefereeSvc* pSvc, ISipClientEventControl* pCtrl, void* opqReferId,
                           const CSipPacket& rResponse) = 0;
    virtual void EvExpired(ISipRefereeSvc* pSvc, void* opqReferId) = 0;

protected:
    virtual ~ISipRefereeMgr() {}
};

class ISipRefereeSvc : public IEComUnknown
{
public:
    enum EIdParameterUsage
    {
        eID_PARAM_ALWAYS_PRESENT = 0,
        eID_PARAM_ABSENT_FOR_FIRST_REFER = 1
    };

    // Not referenced; null is refused.
    [[nodiscard]] virtual QvResult SetManager(ISipRefereeMgr* pMgr) = 0;
    // The extra headers belong to the service from the call on.
    [[nodiscard]] virtual QvResult SendReferralStatus(void* opqReferId, ISipNotifierSvc::EState eState,
                                                      unsigned int uExpiresS, const CSipStatusLine& rStatus,
                                                      const CHeaderList* pFragHeaders, void* opq,
                                                      CHeaderList* pExtraHeaders,
                                                      ISipClientTransaction*& rpTransaction) = 0;
    [[nodiscard]] virtual QvResult SendFinalReferralStatus(void* opqReferId, ISipNotifierSvc::EReason eReason,
                                                           unsigned int uRetryAfterS, const CSipStatusLine& rStatus,
                                                           const CHeaderList* pFragHeaders, void* opq,
                                                           CHeaderList* pExtraHeaders,
                                                           ISipClientTransaction*& rpTransaction) = 0;
    virtual void ConfigureNotifyIdParameterUsage(EIdParameterUsage eUsage) = 0;
};
