// The Replaces service of a SIP context: a received INVITE with a Replaces header is matched to
// the one dialog it names, among all dialogs of the dialog matcher list, and reported to the
// manager; a malformed header, or one naming no single dialog, is answered here. Also adds
// "replaces" to Supported of our INVITEs and of our 2xx to INVITE and OPTIONS. It notes which side
// sent its own context's first INVITE and whether a 2xx confirmed it: a dialog is replaced only
// when its context's Replaces service vouches for those facts. Aggregated in its SIP context;
// runs on the SIP core thread.
#pragma once

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/ECom/CEComDelegatingUnknown.h"
#include "SipStack/SipCore/ISipCoreSvc.h"
#include "SipStack/SipUserAgent/CSipReqCtxCoreSvcOf.h"
#include "SipStack/SipUserAgent/ISipReplacesSvc.h"

inline constexpr SEComGuid CLSID_CSipReplacesSvc = MakeEComGuid("CSipReplacesSvc");

class CSipReplacesSvc : public CEComDelegatingUnknown,
                        public ISipCoreSvc,
                        public CSipReqCtxCoreSvcOf<CSipReplacesSvc>,
                        public ISipReplacesSvc
{
public:
    static QvResult InitializeCSipReplacesSvc();
    static void FinalizeCSipReplacesSvc();
    [[nodiscard]] static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);

    explicit CSipReplacesSvc(IEComUnknown* pOuter);
    ~CSipReplacesSvc() override;

    ECOM_DELEGATING_UNKNOWN_METHODS
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;

    // ISipReplacesSvc
    [[nodiscard]] QvResult SetManager(ISipReplacesMgr* pMgr) override;

    // ISipCoreSvc
    ISipReqCtxCoreSvc* GetReqCtxCoreSvcInstance(const CSipPacket& rPacket, ISipCoreSvc::EDirection eDirection) override;
    EOwnerConfidenceLevel GetOwnerConfidenceLevel(const CSipPacket& rPacket) override;
    void GetOwnerInstance(const CSipPacket& rPacket, ISipReqCtxCoreSvc*& rpOwner) override;
    QvResult ClearCoreSvc() override;

    // ISipReqCtxCoreSvc
    void OnPacketReceived(ISipRequestContext& rContext, const CSipPacket& rPacket, CSipCoreEventList& rEvents) override;
    QvResult UpdatePacket(ISipRequestContext& rContext, CSipPacket& rPacket) override;
    void CallEvent(ISipRequestContext& rContext, void* opqEvent, const CSipPacket& rPacket) override;
    void ClearEvent(ISipRequestContext& rContext, void* opqEvent) override;

private:
    QvResult FindDialog(const CSipPacket& rInvite, CSharedPtr<ISipUserAgentSvc>& rspMatch, bool& rbEarlyOnly,
                        SSipReplacesFacts& rFacts);
    static void AddSupportedReplaces(CSipPacket& rPacket);
    void NoteInviteTraffic(const CSipPacket& rPacket, bool bSent);

    ISipReplacesMgr* m_pMgr;
    bool m_bInviteSeen;      // the context's first INVITE went one way or the other
    bool m_bStartedLocally;  // and it was ours
    bool m_bConfirmed;       // a 2xx to an INVITE passed
};
