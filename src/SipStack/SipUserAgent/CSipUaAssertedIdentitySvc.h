// The user agent's side of asserted identity (RFC 3325) for one SIP context: preferred
// identities in every request and response it sends (not ACK or CANCEL); a message whose source
// is a trusted proxy (the exact address, port and transport a proxy URI resolves to) has its
// P-Asserted-Identity headers checked and reported, any other source is reported untrusted and
// stops the preferred identities.
#pragma once

#include <vector>

#include "Framework/ECom/CEComDelegatingUnknown.h"
#include "Framework/Network/CSocketAddr.h"
#include "SipStack/SipCore/CCoreThreadRelease.h"
#include "SipStack/SipCore/ISipCoreSvc.h"
#include "SipStack/SipParser/CSipTransportTools.h"
#include "SipStack/SipUserAgent/CSipReqCtxCoreSvcOf.h"
#include "SipStack/SipUserAgent/CSipTargetListResolver.h"
#include "SipStack/SipUserAgent/ISipUaAssertedIdentitySvc.h"

class CServerLocator;

inline constexpr SEComGuid CLSID_CSipUaAssertedIdentitySvc = MakeEComGuid("CSipUaAssertedIdentitySvc");

class CSipUaAssertedIdentitySvc : public CEComDelegatingUnknown,
                                  public CSipTargetListResolver,
                                  public ISipUaAssertedIdentitySvc,
                                  public ISipCoreSvc,
                                  public CSipReqCtxCoreSvcOf<CSipUaAssertedIdentitySvc>
{
public:
    // One address a trusted proxy is reached at.
    struct STrusted
    {
        CSocketAddr addr;
        ESipTransport eTransport;
    };
    using TrustedList = std::vector<STrusted>;

    static QvResult InitializeCSipUaAssertedIdentitySvc();
    static void FinalizeCSipUaAssertedIdentitySvc();
    [[nodiscard]] static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);
    static bool IsTrusted(const TrustedList& rList, const CSipPacket& rPacket);

    explicit CSipUaAssertedIdentitySvc(IEComUnknown* pOuter);

    ECOM_DELEGATING_UNKNOWN_METHODS
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;
    unsigned NonDelegatingReleaseIfRef() override;

    // ISipUaAssertedIdentitySvc
    [[nodiscard]] QvResult SetManager(ISipUaAssertedIdentityMgr* pMgr) override;
    [[nodiscard]] QvResult SetSharedTrustedProxy(const CSipUri& rUri) override;
    [[nodiscard]] QvResult SetSharedTrustedProxy(const CVector<CSipUri>& rvecUris) override;
    [[nodiscard]] QvResult SetInstanceTrustedProxy(const CSipUri& rUri) override;
    [[nodiscard]] QvResult SetInstanceTrustedProxy(const CVector<CSipUri>& rvecUris) override;
    [[nodiscard]] QvResult SetPreferredIdentities(const CNameAddr* pSipIdentity,
                                                  const CNameAddr* pTelIdentity) override;

    // ISipCoreSvc
    ISipReqCtxCoreSvc* GetReqCtxCoreSvcInstance(const CSipPacket& rPacket, EDirection eDirection) override;
    EOwnerConfidenceLevel GetOwnerConfidenceLevel(const CSipPacket& rPacket) override;
    void GetOwnerInstance(const CSipPacket& rPacket, ISipReqCtxCoreSvc*& rpOwner) override;
    QvResult ClearCoreSvc() override;

    // ISipReqCtxCoreSvc
    QvResult UpdatePacket(ISipRequestContext& rContext, CSipPacket& rPacket) override;
    void OnPacketReceived(ISipRequestContext& rContext, const CSipPacket& rPacket, CSipCoreEventList& rEvents) override;
    void CallEvent(ISipRequestContext& rContext, void* opqEvent, const CSipPacket& rPacket) override;
    void ClearEvent(ISipRequestContext& rContext, void* opqEvent) override;

protected:
    ~CSipUaAssertedIdentitySvc() override;
    void ReleaseInstance() override;

private:
    QvResult StartResolutions(const CVector<CSipUri>& rvecUris, bool bShared);
    void OnAllTargetsResolvedHelper(CList<SNaptrRecord>* plststRecord, bool bShared) override;
    // 0, resFE_SIPUA_BAD_IDENTITY or resFE_FAIL; the identities point into the packet.
    static QvResult CheckAssertedIdentities(const CSipPacket& rPacket, const CNameAddr*& rpSip,
                                            const CNameAddr*& rpTel);
    static bool HasPrivacyId(const CSipPacket& rPacket);

    static TrustedList* ms_pvecCommonTrustedProxies;
    static unsigned int ms_uCommonDnsRequestCount;
    static bool ms_bSharedListCurrentlyResolving;

    ISipUaAssertedIdentityMgr* m_pMgr;
    CNameAddr* m_pPreferredSipIdentity;
    CNameAddr* m_pPreferredTelIdentity;
    TrustedList* m_pvecInstanceTrustedProxies;
    TrustedList* m_pvecPendingTrustedProxies;
    unsigned int m_uInstanceDnsRequestCount;
    CServerLocator* m_pServerLocator;
    CCoreThreadRelease m_release;
};
