// The redirection policy of a SIP context: it joins every out-of-dialog request, keeps the
// targets of 3xx answers not yet tried (at most ten, best q first, never plain sip for a sips
// request) and every Request-URI already used, and tells its manager when a failure leaves
// targets to try.
#pragma once

#include <memory>
#include <vector>

#include "Framework/ECom/CEComDelegatingUnknown.h"
#include "SipStack/SipCore/ISipCoreSvc.h"
#include "SipStack/SipUserAgent/CSipReqCtxCoreSvcOf.h"
#include "SipStack/SipUserAgent/ISipRedirectionSvc.h"

class CToken;
class IUri;

inline constexpr SEComGuid CLSID_CSipRedirectionSvc = MakeEComGuid("CSipRedirectionSvc");

class CSipRedirectionSvc : public CEComDelegatingUnknown,
                           public ISipRedirectionSvc,
                           public CSipReqCtxCoreSvcOf<CSipRedirectionSvc>,
                           public ISipCoreSvc
{
public:
    static constexpr uintptr_t opqCSIPREDIRECTIONSVC_EVENT = 0x1111;
    // Targets kept at most; the lowest q go first.
    static constexpr unsigned int uMAX_UNTRIED = 10;

    static QvResult InitializeCSipRedirectionSvc();
    static void FinalizeCSipRedirectionSvc();
    [[nodiscard]] static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);
    // A Contact's q in thousandths: 1000 without one, or for a value that is not a qvalue.
    static unsigned short ReadQ(const CToken* pQ);

    explicit CSipRedirectionSvc(IEComUnknown* pOuter);
    ~CSipRedirectionSvc() override;

    ECOM_DELEGATING_UNKNOWN_METHODS
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;

    // ISipRedirectionSvc
    [[nodiscard]] QvResult SetManager(ISipRedirectionMgr* pMgr) override;
    QvResult UseNextContact() override { return UseContact(0); }
    QvResult UseContact(unsigned int uIndex) override;
    const CSipHeader* GetContacts() override;
    QvResult RemoveContact(unsigned int uIndex) override;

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

private:
    struct SUntried
    {
        CSipHeader* pContact;  // owned, unchained
        unsigned short uQ;
    };

    void RequestUriTried(const IUri& rUri);
    bool IsTried(const IUri& rUri) const;
    void MergeContacts(const CSipPacket& rResponse, bool bSecureOnly);
    void InsertUntried(CSipHeader* pContact, unsigned short uQ);
    void MoveToTried(unsigned int uIndex);
    void ClearContacts();
    void Unchain();

    ISipRedirectionMgr* m_pMgr;
    std::vector<SUntried> m_vecUntried;
    std::vector<std::unique_ptr<IUri>> m_vecpTried;
    // The untried targets linked as one chain for GetContacts; the links are undone before changes.
    bool m_bChained;
};
