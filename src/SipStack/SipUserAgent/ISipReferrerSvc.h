// The sender side of REFER: REFER requests in the context's dialog and the reports of the
// implicit "refer" subscription each one creates at its recipient.
#pragma once

#include "Framework/ECom/IEComUnknown.h"

class CHeaderList;
class CNameAddr;
class CSipMessageBody;
class CSipPacket;
class CSipStatusLine;
class ISipClientEventControl;
class ISipClientTransaction;
class ISipServerEventControl;

inline constexpr SEComGuid IID_ISipReferrerSvc = MakeEComGuid("ISipReferrerSvc");

class ISipReferrerSvc;

// Implemented by the transfer service; called on the SIP core thread. opqReferId names the REFER
// (its index among the REFERs sent from the context).
class ISipReferrerMgr
{
public:
    enum EState
    {
        ePENDING = 0,
        eACTIVE = 1,
        eTERMINATED = 2
    };

    virtual void EvReferProgress(ISipReferrerSvc* pSvc, ISipClientEventControl* pCtrl, void* opqReferId,
                                 const CSipPacket& rResponse) = 0;
    virtual void EvReferSuccess(ISipReferrerSvc* pSvc, ISipClientEventControl* pCtrl, void* opqReferId,
                                const CSipPacket& rResponse) = 0;
    virtual void EvReferFailure(ISipReferrerSvc* pSvc, ISipClientEventControl* pCtrl, void* opqReferId,
                                const CSipPacket& rResponse) = 0;
    virtual void EvSubscribeProgress(ISipReferrerSvc* pSvc, ISipClientEventControl* pCtrl, void* opqReferId,
                                     const CSipPacket& rResponse) = 0;
    virtual void EvSubscribeSuccess(ISipReferrerSvc* pSvc, ISipClientEventControl* pCtrl, void* opqReferId,
                                    const CSipPacket& rResponse) = 0;
    virtual void EvIntervalTooSmall(ISipReferrerSvc* pSvc, ISipClientEventControl* pCtrl, unsigned int uMinExpires,
                                    void* opqReferId, const CSipPacket& rResponse) = 0;
    virtual void EvSubscribeFailure(ISipReferrerSvc* pSvc, ISipClientEventControl* pCtrl, void* opqReferId,
                                    const CSipPacket& rResponse) = 0;
    // An acceptable report: the status line of the sipfrag body and its header lines (null when
    // none). The NOTIFY is answered through pCtrl.
    virtual void EvReferStatus(ISipReferrerSvc* pSvc, ISipServerEventControl* pCtrl, void* opqReferId, EState eState,
                               const CSipStatusLine& rStatus, const CHeaderList* pFragHeaders,
                               const CSipPacket& rNotify) = 0;
    // A NOTIFY already refused.
    virtual void EvInvalidNotify(ISipReferrerSvc* pSvc, void* opq, const CSipPacket& rNotify, QvResult nReason) = 0;
    virtual void EvExpiring(ISipReferrerSvc* pSvc, void* opqReferId) = 0;
    virtual void EvExpired(ISipReferrerSvc* pSvc, void* opqReferId) = 0;

protected:
    virtual ~ISipReferrerMgr() {}
};

class ISipReferrerSvc : public IEComUnknown
{
public:
    // Not referenced; null is refused.
    [[nodiscard]] virtual QvResult SetManager(ISipReferrerMgr* pMgr) = 0;
    virtual void SetExpiringThreshold(unsigned int uThresholdS) = 0;
    // The headers and bodies given belong to the service from the call on.
    virtual QvResult Refer(const CNameAddr& rReferTo, void* opq, CHeaderList* pExtraHeaders, CSipMessageBody* pBody,
                           void*& ropqReferId, ISipClientTransaction*& rpTransaction) = 0;
    virtual QvResult Refresh(void* opqReferId, unsigned int uExpiresS, void* opq, CHeaderList* pExtraHeaders,
                             CSipMessageBody* pBody, ISipClientTransaction*& rpTransaction) = 0;
    virtual QvResult Terminate(void* opqReferId, void* opq, CHeaderList* pExtraHeaders, CSipMessageBody* pBody,
                               ISipClientTransaction*& rpTransaction) = 0;
};
