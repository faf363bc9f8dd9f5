// A BYE the session accepted: its server transaction, EvTerminated to the manager, and the
// manager's answer; a 2xx ends the session dialog for good. Every other INVITE or BYE is
// refused while it lives. Stand-alone component.
#pragma once

#include "Framework/ECom/CEComDelegatingUnknown.h"
#include "SipStack/SipUserAgent/CSipSessionTransaction.h"

inline constexpr SEComGuid CLSID_CSipSessionTransactionUasBye = MakeEComGuid("CSipSessionTransactionUasBye");

class CSipSessionTransactionUasBye : public CEComDelegatingUnknown, public CSipSessionTransaction
{
public:
    static QvResult InitializeCSipSessionTransactionUasBye();
    static void FinalizeCSipSessionTransactionUasBye();
    [[nodiscard]] static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);

    CSipSessionTransactionUasBye();

    ECOM_DELEGATING_UNKNOWN_METHODS
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;

    // ISipSessionTransaction
    bool AllowSendingRequest(ESipMethod eMethod) override;
    QvResult AllowReceivingRequest(ESipMethod eMethod, const CSipPacket& rRequest, unsigned short& ruStatus,
                                   CHeaderList** ppExtraHeaders) override;
    void Clear() override;

    // ISipReqCtxCoreSvc
    QvResult HandlePacket(const CSipPacket& rPacket) override;
    void OnPacketReceived(ISipRequestContext& rContext, const CSipPacket& rPacket, CSipCoreEventList& rEvents) override;
    QvResult OnPacketUpdated(ISipRequestContext& rContext, CSipPacket& rPacket) override;
    [[nodiscard]] QvResult SendResponse(ISipRequestContext& rContext, const CSipPacket& rRequest, unsigned int uCode,
                                        const char* pszReason, CHeaderList* pExtraHeaders,
                                        CSipMessageBody* pBody) override;
    void CallEvent(ISipRequestContext& rContext, void* opqEvent, const CSipPacket& rPacket) override;
    void ClearEvent(ISipRequestContext&, void*) override {}

private:
    void End();

    unsigned m_uFinalResponseUpdateState;
    bool m_bEnded;
};
