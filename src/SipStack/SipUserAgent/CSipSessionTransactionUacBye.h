// The BYE the session sends: carried through its client transaction, reported to the manager;
// a 2xx ends the session dialog for good. No INVITE or BYE may be sent while it lives.
// Stand-alone component; the request context it creates owns itself once sent.
#pragma once

#include <stdint.h>

#include "SipStack/SipUserAgent/CSipClientSvc.h"
#include "SipStack/SipUserAgent/CSipSessionTransaction.h"

inline constexpr SEComGuid CLSID_CSipSessionTransactionUacBye = MakeEComGuid("CSipSessionTransactionUacBye");

class CSipSessionTransactionUacBye : public CSipClientSvc, public CSipSessionTransaction
{
public:
    enum EState : uint32_t
    {
        eSTATE_CLEARED = 0x1,
        eSTATE_ENDED = 0x2
    };

    static QvResult InitializeCSipSessionTransactionUacBye();
    static void FinalizeCSipSessionTransactionUacBye();
    [[nodiscard]] static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);

    CSipSessionTransactionUacBye();

    ECOM_DELEGATING_UNKNOWN_METHODS
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;

    // ISipSessionTransaction
    QvResult Bye(void* opqApplication, CHeaderList* pExtraHeaders, CSipMessageBody* pBody,
                 ISipClientTransaction*& rpTransaction) override;
    bool AllowSendingRequest(ESipMethod eMethod) override;
    QvResult AllowReceivingRequest(ESipMethod eMethod, const CSipPacket& rRequest, unsigned short& ruStatus,
                                   CHeaderList** ppExtraHeaders) override;
    void Clear() override;

    // ISipReqCtxCoreSvc
    void OnPacketReceived(ISipRequestContext& rContext, const CSipPacket& rPacket, CSipCoreEventList& rEvents) override;
    QvResult OnPacketUpdated(ISipRequestContext& rContext, CSipPacket& rPacket) override;
    void CallEvent(ISipRequestContext& rContext, void* opqEvent, const CSipPacket& rPacket) override;
    void ClearEvent(ISipRequestContext& rContext, void* opqEvent) override;

    // CSipClientSvc
    void GetRequestContext(void* opqApplication, const CToken& rMethod, ISipRequestContext*& rpRequestContext) override;
    void GetParentSipContext(IPrivateSipContext*& rpContext) override;

private:
    void ProcessEvent(int nClass, ISipRequestContext& rContext);

    uint32_t m_bsState;
};
