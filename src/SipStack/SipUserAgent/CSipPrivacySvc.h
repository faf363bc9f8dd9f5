// The privacy policy (RFC 3323, "id" of RFC 3325) of one SIP context: outgoing requests and
// responses lose the headers that reveal the user and state the wanted privacy; received requests
// that do not come from a known privacy service are reported.
#pragma once

#include <vector>

#include "Framework/ECom/CEComDelegatingUnknown.h"
#include "Framework/Network/CSocketAddr.h"
#include "SipStack/SipCore/CCoreThreadRelease.h"
#include "SipStack/SipCore/ISipCoreSvc.h"
#include "SipStack/SipUserAgent/CSipReqCtxCoreSvcOf.h"
#include "SipStack/SipUserAgent/CSipTargetListResolver.h"
#include "SipStack/SipUserAgent/ISipPrivacySvc.h"

class CServerLocator;

inline constexpr SEComGuid CLSID_CSipPrivacySvc = MakeEComGuid("CSipPrivacySvc");

class CSipPrivacySvc : public CEComDelegatingUnknown,
                       public CSipTargetListResolver,
                       public ISipPrivacySvc,
                       public ISipCoreSvc,
                       public CSipReqCtxCoreSvcOf<CSipPrivacySvc>
{
public:
    static QvResult InitializeCSipPrivacySvc();
    static void FinalizeCSipPrivacySvc();
    [[nodiscard]] static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);
    static bool IsValidPrivacyType(unsigned int uValues);

    explicit CSipPrivacySvc(IEComUnknown* pOuter);

    ECOM_DELEGATING_UNKNOWN_METHODS
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;
    // Overridden so that the last outside release passes through m_release, which can delay
    // destruction.
    unsigned NonDelegatingReleaseIfRef() override;

    // ISipPrivacySvc
    [[nodiscard]] QvResult SetManager(ISipPrivacyMgr* pMgr) override;
    [[nodiscard]] QvResult SetSharedPrivacyService(const CSipUri& rUri) override;
    [[nodiscard]] QvResult SetInstancePrivacyService(const CSipUri& rUri) override;
    QvResult AddProxyRequire(bool bAdd) override;
    [[nodiscard]] QvResult SetPrivacyType(unsigned int uValues) override;
    // Unlike the neighbouring setters it needs no manager, and it applies from the next
    // UpdatePacket.
    void EnableHeaderRemoval(bool bEnable) override { m_bHeaderRemoval = bEnable; }
    // Counts the instance list only. Zero means either that no instance resolution has finished or
    // that the last one found no usable address.
    unsigned int GetInstancePrivacyServiceCount() const override
    {
        return m_pvecInstancePrivacyServices != nullptr
                   ? static_cast<unsigned int>(m_pvecInstancePrivacyServices->size())
                   : 0;
    }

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
    // Protected because lifetime is governed by the reference count, not by delete from outside.
    ~CSipPrivacySvc() override;
    void ReleaseInstance() override;

private:
    QvResult StartResolution(const CSipUri& rUri, bool bShared);
    void OnAllTargetsResolvedHelper(CList<SNaptrRecord>* plststRecord, bool bShared) override;
    void UpdatePrivacyHeader(CSipPacket& rPacket) const;

    // Used by every instance without a list of its own. It exists only between initialization and
    // finalization and is null otherwise.
    static std::vector<CSocketAddr>* ms_pvecCommonPrivacyServices;
    // True from the start of a shared resolution until its answer, so that two instances cannot
    // fill the common list at once.
    static bool ms_bSharedListCurrentlyResolving;

    // Held without taking a reference, so the manager must stay alive until ClearCoreSvc clears
    // the pointer or another one is set.
    ISipPrivacyMgr* m_pMgr;
    bool m_bAddProxyRequire;
    bool m_bHeaderRemoval;
    // Mask of ISipPrivacySvc values, never zero: SetPrivacyType stores only what
    // IsValidPrivacyType accepts, and UpdatePrivacyHeader asserts it.
    unsigned int m_uPrivacyHeaderValues;
    // Owned. Created when the first instance resolution ends and then kept until destruction, so
    // the instance does not return to the common list.
    std::vector<CSocketAddr>* m_pvecInstancePrivacyServices;
    // Non-null only while a resolution is in progress. It limits the object to one resolution at a
    // time, shared or instance, and holds back its destruction.
    CServerLocator* m_pServerLocator;
    // Remembers a final release that had to wait for the locator, until OnAllTargetsResolvedHelper
    // collects it.
    CCoreThreadRelease m_release;
};
