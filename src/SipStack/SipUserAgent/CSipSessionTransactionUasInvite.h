// One INVITE the session received (initial INVITE or re-INVITE), from its arrival to the ACK
// of the 2xx that answers it. It reports the INVITE to the manager, sends the manager's
// responses, establishes the session dialog on the first dialog-creating response, reports a
// CANCEL and, since the server transaction ends once a 2xx is handed to it, retransmits the 2xx
// itself until the ACK or the time-out. It is also the first connection service of its request
// context, to learn when the 2xx actually left. Stand-alone component, event driven on the SIP
// core thread.
#pragma once

#include <stdint.h>

#include "Framework/ECom/CEComDelegatingUnknown.h"
#include "Framework/ServicingThread/CEventDriven.h"
#include "SipStack/SipCore/CCoreThreadRelease.h"
#include "SipStack/SipCore/CSipReqCtxConnectionSvc.h"
#include "SipStack/SipUserAgent/CSipSessionTransaction.h"

inline constexpr SEComGuid CLSID_CSipSessionTransactionUasInvite = MakeEComGuid("CSipSessionTransactionUasInvite");

class CSipSessionTransactionUasInvite : public CEComDelegatingUnknown,
                                        public CEventDriven,
                                        public CSipReqCtxConnectionSvc,
                                        public CSipSessionTransaction
{
public:
    enum ETransactionState
    {
        eWAITING_RESPONSE = 0,
        ePROVISIONAL_SENT = 1,
        eSUCCESS_SENT = 2,
        eSUCCESS_RETRANSMITTING = 3,
        eFINISHED = 4
    };

    static constexpr unsigned uTIMER_RETRANSMIT = 0;
    static constexpr unsigned uTIMER_TIMEOUT = 1;

    static QvResult InitializeCSipSessionTransactionUasInvite();
    static void FinalizeCSipSessionTransactionUasInvite();
    [[nodiscard]] static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);

    CSipSessionTransactionUasInvite();

    ECOM_DELEGATING_UNKNOWN_METHODS
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;
    QvResult InitializeInstance() override;
    void UninitializeInstance(bool* pbDeleteThis) override;

    // ISipSessionTransaction
    void SetSessionDialogState(ESessionDialogState eState) override { m_eSessionDialogState = eState; }
    bool AllowSendingRequest(ESipMethod eMethod) override;
    QvResult AllowReceivingRequest(ESipMethod eMethod, const CSipPacket& rRequest, unsigned short& ruStatus,
                                   CHeaderList** ppExtraHeaders) override;
    bool CanHandlePacket(ESipMethod eMethod, const CSipPacket& rPacket) override;
    bool IsSessionDialogNeeded(ISipSessionTransactionController::ESessionDialogTerminationType eType) override;
    void Clear() override;

    // ISipReqCtxCoreSvc (owner of the INVITE's request context)
    QvResult HandlePacket(const CSipPacket& rPacket) override;
    void OnPacketReceived(ISipRequestContext& rContext, const CSipPacket& rPacket, CSipCoreEventList& rEvents) override;
    QvResult OnPacketUpdated(ISipRequestContext& rContext, CSipPacket& rPacket) override;
    [[nodiscard]] QvResult SendResponse(ISipRequestContext& rContext, const CSipPacket& rRequest, unsigned int uCode,
                                        const char* pszReason, CHeaderList* pExtraHeaders,
                                        CSipMessageBody* pBody) override;
    void OnRequestCancelled(ISipRequestContext& rContext, const CSipPacket& rCancel) override;
    void OnPacketReadyToSend(ISipRequestContext& rContext, CSipPacket& rPacket) override;
    void CallEvent(ISipRequestContext& rContext, void* opqEvent, const CSipPacket& rPacket) override;
    void ClearEvent(ISipRequestContext& rContext, void* opqEvent) override;

    // ISipReqCtxConnectionSvc (first connection service of the same context); UpdatePacket is
    // also the core side's, which the context never calls on its owner.
    void OnSendSuccess(ISipRequestContext& rContext, const CSipPacket& rSent) override;
    QvResult OnSendFailure(ISipRequestContext& rContext, const CSipPacket& rSent, int nResult,
                           bool& rbAlreadyHandled) override;
    QvResult UpdatePacket(ISipRequestContext& rContext, CSipPacket& rPacket) override;
    void ReleaseReqCtxConnectionSvcInstance() override;

    // CEventDriven
    void EvTimerServiceMgrAwaken(bool bStopped, unsigned uTimerId, void* pOpaque) override;

    ETransactionState GetTransactionState() const { return m_eState; }

protected:
    ~CSipSessionTransactionUasInvite() override;
    void ReleaseInstance() override;

private:
    void ProcessEvent(ESipMethod eMethod);
    // The steps run while this object holds a reference on itself; the references they take are
    // released before that one.
    void CallEventHeld(ISipRequestContext& rContext, ESipMethod eMethod, const CSipPacket& rRequest);
    void Terminate();
    void TerminateHeld();
    // Answers an INVITE whose Contact cannot become the remote target, without the manager.
    void RejectBadContact(const CSipPacket& rInvite);

    ESessionDialogState m_eSessionDialogState;
    ISipRequestContext* m_pRequestContext;
    ETransactionState m_eState;
    int m_nIsSessionDialogNeededValue;
    unsigned m_uFinalResponseUpdateState;
    CCoreThreadRelease m_release;
};
