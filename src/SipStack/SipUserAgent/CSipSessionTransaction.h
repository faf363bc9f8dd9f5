// Base of the four session transactions: the controller reference, the per-request core
// service part counted by the component's own count, and the defaults of the votes.
#pragma once

#include "Framework/Basic/CSharedPtr.h"
#include "SipStack/SipCore/CSipReqCtxCoreSvc.h"
#include "SipStack/SipUserAgent/ISipSessionTransaction.h"

class IPrivateSipUserAgentSvc;
class ISipSessionSvc;

class CSipSessionTransaction : public CSipReqCtxCoreSvc, public ISipSessionTransaction
{
public:
    CSipSessionTransaction();
    CSipSessionTransaction(const CSipSessionTransaction&) = delete;
    CSipSessionTransaction& operator=(const CSipSessionTransaction&) = delete;

    // A request context's reference is an ordinary interface reference.
    unsigned int AddRcsRef() override { return static_cast<ISipSessionTransaction*>(this)->AddIfRef(); }
    unsigned int ReleaseRcsRef() override { return static_cast<ISipSessionTransaction*>(this)->ReleaseIfRef(); }

    // ISipSessionTransaction defaults
    void SetController(ISipSessionTransactionController* pController) override;
    void SetSessionDialogState(ESessionDialogState) override {}
    void GetReqCtxCoreSvc(ISipReqCtxCoreSvc*& rpSvc) override;
    bool CanSendRequest(ESipMethod) override { return false; }
    bool CanHandlePacket(ESipMethod, const CSipPacket&) override { return false; }
    bool IsSessionDialogNeeded(ISipSessionTransactionController::ESessionDialogTerminationType) override
    {
        return false;
    }
    QvResult Invite(ISipForkedDialogGrouperMgr* pGrouperMgr, void* opqApplication, CHeaderList* pExtraHeaders,
                    CSipMessageBody* pBody, ISipClientTransaction*& rpTransaction) override;
    QvResult Ack(CHeaderList* pExtraHeaders, CSipMessageBody* pBody) override;
    QvResult Bye(void* opqApplication, CHeaderList* pExtraHeaders, CSipMessageBody* pBody,
                 ISipClientTransaction*& rpTransaction) override;

    // Live session transactions of every class, for leak checks.
    static unsigned int GetInstanceCount();

protected:
    ~CSipSessionTransaction() override;

    // Each gives the interface with a reference, or null.
    IPrivateSipUserAgentSvc* GetUserAgentSvc();
    ISipSessionSvc* GetSessionSvc();
    ISipSessionMgr* GetSessionMgr();
    // Detaches the controller (for a re-issue); the caller gets its reference.
    ISipSessionTransactionController* DetachController();

    CSharedPtr<ISipSessionTransactionController> m_spSessionTransactionController;
};
