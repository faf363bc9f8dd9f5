// The session service and its session transactions (one INVITE or BYE exchange each, sent or
// received): the transactions vote on new requests and report the dialog's changes to their
// controller, the session service.
#pragma once

#include "Framework/ECom/IEComUnknown.h"
#include "SipStack/SipParser/SipMethod.h"
#include "SipStack/SipUserAgent/ISipUserAgentSvc.h"

class CHeaderList;
class CSipMessageBody;
class CSipPacket;
class ISipClientTransaction;
class ISipForkedDialogGrouperMgr;
class ISipReqCtxCoreSvc;
class ISipSessionMgr;
class ISipSessionTransaction;

inline constexpr SEComGuid IID_ISipSessionTransactionController = MakeEComGuid("ISipSessionTransactionController");
inline constexpr SEComGuid IID_ISipSessionTransaction = MakeEComGuid("ISipSessionTransaction");

class ISipSessionTransactionController : public IEComUnknown
{
public:
    enum ESessionDialogTerminationType
    {
        eREUSABLE_TERMINATION = 0,  // the session may start a new dialog with a new INVITE
        eFINAL_TERMINATION = 1      // the session is over
    };

    virtual ISipSessionMgr* GetSessionMgr() = 0;
    virtual bool AllowSendingRequest(ISipSessionTransaction* pTransaction, ESipMethod eMethod) = 0;
    virtual void EvEstablishSessionDialog(ISipSessionTransaction* pTransaction, const CSipPacket& rPacket,
                                          ISipUserAgentSvc::EPacketDirection eDirection) = 0;
    virtual void EvTerminateSessionDialog(ISipSessionTransaction* pTransaction,
                                          ESessionDialogTerminationType eType) = 0;
    virtual void EvTransactionTerminated(ISipSessionTransaction* pTransaction) = 0;
    virtual void EvNewSessionTransaction(ISipSessionTransaction* pTransaction) = 0;
};

class ISipSessionTransaction : public IEComUnknown
{
public:
    enum ESessionDialogState
    {
        eSESSION_DIALOG_NOT_ESTABLISHED = 0,
        eSESSION_DIALOG_ESTABLISHED = 1
    };

    // A remembered termination type of none.
    static constexpr int m_nESESSIONDIALOGTERMINATIONTYPE_INVALID_VALUE = -1;

    virtual void SetController(ISipSessionTransactionController* pController) = 0;
    virtual void SetSessionDialogState(ESessionDialogState eState) = 0;
    // With a request-context reference for the caller.
    virtual void GetReqCtxCoreSvc(ISipReqCtxCoreSvc*& rpSvc) = 0;
    virtual bool AllowSendingRequest(ESipMethod eMethod) = 0;
    virtual bool CanSendRequest(ESipMethod eMethod) = 0;
    // On refusal: a negative result, the status code and, when ppExtraHeaders is given, the
    // extra headers of the automatic answer (the caller's).
    virtual QvResult AllowReceivingRequest(ESipMethod eMethod, const CSipPacket& rRequest, unsigned short& ruStatus,
                                           CHeaderList** ppExtraHeaders) = 0;
    virtual bool CanHandlePacket(ESipMethod eMethod, const CSipPacket& rPacket) = 0;
    virtual bool IsSessionDialogNeeded(ISipSessionTransactionController::ESessionDialogTerminationType eType) = 0;
    virtual QvResult Invite(ISipForkedDialogGrouperMgr* pGrouperMgr, void* opqApplication, CHeaderList* pExtraHeaders,
                            CSipMessageBody* pBody, ISipClientTransaction*& rpTransaction) = 0;
    virtual QvResult Ack(CHeaderList* pExtraHeaders, CSipMessageBody* pBody) = 0;
    virtual QvResult Bye(void* opqApplication, CHeaderList* pExtraHeaders, CSipMessageBody* pBody,
                         ISipClientTransaction*& rpTransaction) = 0;
    virtual void Clear() = 0;
};
