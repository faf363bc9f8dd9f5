// A SIP context: creates and keeps its services (aggregated ECom components) in attach order,
// answers their interfaces, chooses the owner of a received packet and hands request contexts
// the per-request parts of its services. Lives on the SIP core thread; takes no lock.
#pragma once

#include <vector>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/ECom/CEComUnknown.h"
#include "SipStack/SipCore/ISipContext.h"

inline constexpr SEComGuid CLSID_CSipContext = MakeEComGuid("CSipContext");

class CSipContext : public IPrivateSipContext, public CEComUnknown
{
public:
    static QvResult InitializeCSipContext();
    static void FinalizeCSipContext();
    [[nodiscard]] static QvResult CreateInstance(IEComUnknown* pOuterIEComUnknown, CEComUnknown** ppCreated);

    CSipContext();
    ~CSipContext() override;

    ECOM_OWN_UNKNOWN_METHODS
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;

    // ISipContext
    QvResult AttachService(const SEComGuid* pClsid) override;
    QvResult OnPacketReceived(const CSipPacket& rPacket) override;
    QvResult Clear() override;
    void SetOpaque(void* pOpaque) override { m_pOpaque = pOpaque; }
    void* GetOpaque() override { return m_pOpaque; }
    void SetEntityId(unsigned int uId) override { m_uEntityId = uId; }
    unsigned int GetEntityId() override { return m_uEntityId; }

    // IPrivateSipContext
    QvResult HandlePacket(const CSipPacket& rPacket) override;
    [[nodiscard]] QvResult SetForkedDialogGrouper(CSipForkedDialogGrouper* pGrouper) override;
    void GetForkedDialogGrouper(CSipForkedDialogGrouper*& rpGrouper) override;
    void GetReqCtxCoreSvc(const CSipPacket& rPacket, ISipCoreSvc::EDirection eDirection,
                          std::vector<ISipReqCtxCoreSvc*>& rvecpOut) override;
    void GetReqCtxConnectionSvc(const CSipPacket& rPacket, ISipConnectionSvc::EDirection eDirection,
                                std::vector<ISipReqCtxConnectionSvc*>& rvecpOut) override;

private:
    // The service's interface without a reference kept (the context holds the service), or null.
    template <typename I>
    I* Find(IEComUnknown* pService, const SEComGuid& rIid);

    CSharedPtr<CSipForkedDialogGrouper, SRefPolicy> m_spForkedDialogGrouper;
    std::vector<IEComUnknown*> m_vecpServices;
    void* m_pOpaque;
    unsigned int m_uEntityId;
};
