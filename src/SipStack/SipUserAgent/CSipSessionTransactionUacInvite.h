// One INVITE the session sends (initial INVITE or re-INVITE), from the send through its
// responses to the ACK of a 2xx; it lingers after the 2xx to absorb retransmissions, sending the
// same ACK again for each. It also takes over a forked initial INVITE's response in a new
// session. Stand-alone component, event driven on the SIP core thread for its linger timer.
#pragma once

#include <stdint.h>

#include "Framework/Cap/CString.h"
#include "Framework/ServicingThread/CEventDriven.h"
#include "SipStack/SipCore/CCoreThreadRelease.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipUserAgent/CSipClientSvc.h"
#include "SipStack/SipUserAgent/CSipSessionTransaction.h"

inline constexpr SEComGuid CLSID_CSipSessionTransactionUacInvite = MakeEComGuid("CSipSessionTransactionUacInvite");

class CSipSessionTransactionUacInvite : public CSipSessionTransaction, public CSipClientSvc, public CEventDriven
{
public:
    enum EState : uint32_t
    {
        eSTATE_CREATES_DIALOG = 0x1,
        eSTATE_DIALOG_ESTABLISHED = 0x2,
        eSTATE_DIALOG_RELEASED = 0x4,
        eSTATE_TERMINATED = 0x8
    };

    static constexpr unsigned uTIMER_LINGER = 200;

    static QvResult InitializeCSipSessionTransactionUacInvite();
    static void FinalizeCSipSessionTransactionUacInvite();
    [[nodiscard]] static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);

    CSipSessionTransactionUacInvite();

    ECOM_DELEGATING_UNKNOWN_METHODS
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;
    QvResult InitializeInstance() override;
    void UninitializeInstance(bool* pbDeleteThis) override;

    // ISipSessionTransaction
    QvResult Invite(ISipForkedDialogGrouperMgr* pGrouperMgr, void* opqApplication, CHeaderList* pExtraHeaders,
                    CSipMessageBody* pBody, ISipClientTransaction*& rpTransaction) override;
    QvResult Ack(CHeaderList* pExtraHeaders, CSipMessageBody* pBody) override;
    bool CanSendRequest(ESipMethod eMethod) override;
    bool AllowSendingRequest(ESipMethod eMethod) override;
    QvResult AllowReceivingRequest(ESipMethod eMethod, const CSipPacket& rRequest, unsigned short& ruStatus,
                                   CHeaderList** ppExtraHeaders) override;
    bool CanHandlePacket(ESipMethod eMethod, const CSipPacket& rPacket) override;
    bool IsSessionDialogNeeded(ISipSessionTransactionController::ESessionDialogTerminationType eType) override;
    void SetSessionDialogState(ESessionDialogState eState) override;
    void Clear() override;

    // ISipReqCtxCoreSvc (owner of its request context)
    QvResult HandlePacket(const CSipPacket& rPacket) override;
    void OnPacketReceived(ISipRequestContext& rContext, const CSipPacket& rPacket, CSipCoreEventList& rEvents) override;
    QvResult OnPacketUpdated(ISipRequestContext& rContext, CSipPacket& rPacket) override;
    void OnPacketReadyToSend(ISipRequestContext& rContext, CSipPacket& rPacket) override;
    void CallEvent(ISipRequestContext& rContext, void* opqEvent, const CSipPacket& rPacket) override;
    void ClearEvent(ISipRequestContext& rContext, void* opqEvent) override;

    // CSipClientSvc
    void GetRequestContext(void* opqApplication, const CToken& rMethod, ISipRequestContext*& rpRequestContext) override;
    void RequestContextInError(ISipRequestContext& rRequestContext) override;
    void GetParentSipContext(IPrivateSipContext*& rpContext) override;

    // CEventDriven
    void EvTimerServiceMgrAwaken(bool bStopped, unsigned uTimerId, void* pOpaque) override;

    uint32_t GetStateBits() const { return m_bsState; }

protected:
    ~CSipSessionTransactionUacInvite() override;
    void ReleaseInstance() override;

private:
    void CreateRequestContext(void* opqApplication);
    [[nodiscard]] QvResult SendUpdatedFirstAck(CSipPacket& rAck);
    void ProcessEvent(int nClass);
    void Terminate();
    static void DropContext(ISipRequestContext* pContext);
    // Sends the ACK through a request context of its own; m_pRequestContext becomes that context.
    [[nodiscard]] QvResult SendAckInNewContext(CSipPacket& rAck);
    // The request context's last received packet, held, or null.
    CSipPacketHold LastReceived();
    // The request context's (which must exist) last sent packet, held, or null.
    CSipPacketHold LastSent();

    uint32_t m_bsState;
    int m_nIsSessionDialogNeededValue;
    CString* m_pstrInviteBranchValue;
    ISipRequestContext* m_pRequestContext;
    CCoreThreadRelease m_release;
};
