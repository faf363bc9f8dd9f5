// The generic service of a SIP context: sends requests of any method for the layer above and
// owns, with the weakest confidence, every received packet no other service claims (never an
// ACK). Each request, sent or received, gets its own per-request component.
#pragma once

#include "Framework/Basic/CSharedPtr.h"
#include "SipStack/SipCore/ISipCoreSvc.h"
#include "SipStack/SipUserAgent/CSipClientSvc.h"
#include "SipStack/SipUserAgent/ISipGenericSvc.h"

inline constexpr SEComGuid CLSID_CSipGenericSvc = MakeEComGuid("CSipGenericSvc");

class IPrivateSipGenericReqCtxSvc;

class CSipGenericSvc : public CSipClientSvc, public ISipCoreSvc, public ISipGenericSvc
{
public:
    static QvResult InitializeCSipGenericSvc();
    static void FinalizeCSipGenericSvc();
    [[nodiscard]] static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);

    explicit CSipGenericSvc(IEComUnknown* pOuter);

    ECOM_DELEGATING_UNKNOWN_METHODS
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;

    // ISipGenericSvc
    [[nodiscard]] QvResult SetManager(ISipGenericMgr* pMgr) override;
    [[nodiscard]] QvResult SendRequest(const char* pszMethod, void* opqApplication, CHeaderList* pExtraHeaders,
                                       CSipMessageBody* pMessageBody,
                                       ISipClientTransaction*& rpClientTransaction) override;
    using CSipClientSvc::SendRequest;

    // ISipCoreSvc
    ISipReqCtxCoreSvc* GetReqCtxCoreSvcInstance(const CSipPacket& rPacket, ISipCoreSvc::EDirection eDirection) override;
    EOwnerConfidenceLevel GetOwnerConfidenceLevel(const CSipPacket& rPacket) override;
    void GetOwnerInstance(const CSipPacket& rPacket, ISipReqCtxCoreSvc*& rpOwner) override;
    QvResult ClearCoreSvc() override;

    // CSipClientSvc
    void GetRequestContext(void* opqApplication, const CToken& rMethod, ISipRequestContext*& rpRequestContext) override;

    ISipGenericMgr* GetManager() const { return m_pMgr; }

private:
    // A new per-request component, with the creation reference; null on failure.
    CSharedPtr<IPrivateSipGenericReqCtxSvc> NewComponent();

    ISipGenericMgr* m_pMgr;
};
