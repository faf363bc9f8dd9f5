// Digest client authentication of a SIP context: a request policy that joins every request the
// context sends, reads the 401/407 challenges of the peer the request went to, and adds the
// Authorization or Proxy-Authorization header of each known realm to later requests, only
// toward the peer that challenged.
#pragma once

#include "Framework/Cap/CList.h"
#include "Framework/Cap/CVector.h"
#include "Framework/ECom/CEComDelegatingUnknown.h"
#include "SipStack/SipCore/ISipCoreSvc.h"
#include "SipStack/SipParser/CHeaderDefinition.h"
#include "SipStack/SipUserAgent/CSipReqCtxCoreSvcOf.h"
#include "SipStack/SipUserAgent/ISipDigestClientAuthSvc.h"

class CBlob;
class CGenParamList;
class CSipHeader;
struct SDigestChallenge;

inline constexpr SEComGuid CLSID_CSipDigestClientAuthSvc = MakeEComGuid("CSipDigestClientAuthSvc");

class CSipDigestClientAuthSvc : public CEComDelegatingUnknown,
                                public ISipCoreSvc,
                                public CSipReqCtxCoreSvcOf<CSipDigestClientAuthSvc>,
                                public ISipDigestClientAuthSvc
{
public:
    enum EEvent
    {
        eEV_AUTH_LOOP = 0,
        eEV_CREDENTIALS_REQUIRED = 1,
        eEV_INVALID_CREDENTIALS = 2,
        eEV_CREDENTIALS_EXIST = 3,
        eEV_INVALID_RESPONSE_CREDENTIALS = 4
    };

    static QvResult InitializeCSipDigestClientAuthSvc();
    static void FinalizeCSipDigestClientAuthSvc();
    [[nodiscard]] static QvResult CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated);
    static void SetClientAuthUnknownQopBehavior(EUnknownQopBehavior eBehavior);
    static EUnknownQopBehavior m_seUnknownQopBehavior;

    explicit CSipDigestClientAuthSvc(IEComUnknown* pOuter);
    ~CSipDigestClientAuthSvc() override;

    ECOM_DELEGATING_UNKNOWN_METHODS
    QvResult NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface) override;

    // ISipDigestClientAuthSvc
    [[nodiscard]] QvResult SetManager(ISipDigestClientAuthMgr* pMgr) override;
    [[nodiscard]] QvResult SetLoopThreshold(unsigned int uThreshold) override;
    QvResult Authenticate(const CString& rstrRealm, const CString& rstrUsername, const CString& rstrHashA1) override;
    const CVector<SChallengeData*>& GetChallenges() const override { return m_vecpstCurrentChallenges; }
    void Reset() override;
    void SetRouteUriAuthentication(bool bEnable) override { m_bRouteUriAuthentication = bEnable; }
    void EnableQualityOfProtectionAuthInt(bool bEnable) override { m_bAuthIntEnabled = bEnable; }
    void EnableResponseAuthentication(bool bEnable) override { m_bResponseAuthentication = bEnable; }

    // ISipCoreSvc
    ISipReqCtxCoreSvc* GetReqCtxCoreSvcInstance(const CSipPacket& rPacket, EDirection eDirection) override;
    EOwnerConfidenceLevel GetOwnerConfidenceLevel(const CSipPacket& rPacket) override;
    void GetOwnerInstance(const CSipPacket& rPacket, ISipReqCtxCoreSvc*& rpOwner) override;
    QvResult ClearCoreSvc() override;

    // ISipReqCtxCoreSvc
    void OnPacketReceived(ISipRequestContext& rContext, const CSipPacket& rPacket, CSipCoreEventList& rEvents) override;
    QvResult UpdatePacket(ISipRequestContext& rContext, CSipPacket& rPacket) override;
    void OnPacketReadyToSend(ISipRequestContext& rContext, CSipPacket& rPacket) override;
    void CallEvent(ISipRequestContext& rContext, void* opqEvent, const CSipPacket& rPacket) override;
    void ClearEvent(ISipRequestContext& rContext, void* opqEvent) override;

private:
    // True when the response came back from where the request was sent: same address, port and
    // transport (a stream response to a request sent there comes on that connection).
    static bool IsFromRequestPeer(const CSipPacket& rSent, const CSipPacket& rResponse);
    // True when the request went with an Authorization (or Proxy-) header of the realm.
    static bool CarriesCredentials(const CSipPacket& rSent, ESipHeaderType eType, const CString& rstrRealm);
    static bool IsSamePeer(const SChallengeData& rstRecord, const CSipPacket& rPacket);

    void ReadChallenges(const CSipPacket& rResponse, const CSipPacket& rSent, CSipCoreEventList& rEvents);
    SChallengeData* UpdateRecord(const SDigestChallenge& rstChallenge, const CSipPacket& rResponse, int nCode);
    SChallengeData* FindRecord(const CString& rstrRealm) const;
    // The H(A1) of the response hash: the user's, or for MD5-sess the session one.
    QvResult GetEffectiveHashA1(const SChallengeData& rstRecord, CString& rstrHashA1) const;
    QvResult ComputeResponse(const SChallengeData& rstRecord, const CString& rstrMethod, const CString& rstrUri,
                             const CBlob* pBody, unsigned int uNonceCount, CString& rstrResponse) const;
    CGenParamList* BuildParams(SChallengeData& rstRecord, const CString& rstrUri, const CString& rstrResponse) const;
    QvResult AddHeaderFor(SChallengeData& rstRecord, CSipPacket& rRequest, bool bAck, bool bInvite, const CBlob* pBody);
    // The worst result of the response's Authentication-Info checks; 0 when none.
    QvResult CheckResponseAuthentication(ISipRequestContext& rContext, const CSipPacket& rResponse);
    QvResult CheckOneInfo(const CGenParamList& rInfo, int nCode, const CSipPacket& rRequest,
                          const CSipPacket& rResponse) const;
    void MarkAllAccepted();

    CVector<SChallengeData*> m_vecpstChallenges;
    CVector<SChallengeData*> m_vecpstCurrentChallenges;
    ISipDigestClientAuthMgr* m_pMgr;
    unsigned int m_uLoopThreshold;
    unsigned int m_uChallengeCount;
    CString m_strInvalidRealm;
    bool m_bRouteUriAuthentication;
    bool m_bAuthIntEnabled;
    bool m_bResponseAuthentication;
    CList<int> m_lstResponseCheckResults;
};
