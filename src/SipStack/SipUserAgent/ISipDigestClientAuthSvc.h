// Digest access authentication of the requests of a SIP context: the service reads the
// challenges of 401 and 407 answers, keeps one record per realm and, once the layer above gave
// the credentials (as H(A1), never a password), answers every later request of the context.
#pragma once

#include "Framework/Cap/CList.h"
#include "Framework/Cap/CString.h"
#include "Framework/Cap/CVector.h"
#include "Framework/ECom/IEComUnknown.h"
#include "Framework/Network/CSocketAddr.h"
#include "SipStack/SipParser/CSipTransportTools.h"

class CSipPacket;
class ISipClientEventControl;
class ISipDigestClientAuthSvc;

inline constexpr SEComGuid IID_ISipDigestClientAuthSvc = MakeEComGuid("ISipDigestClientAuthSvc");

// Implemented by the layer above; called on the SIP core thread with the request's event control.
class ISipDigestClientAuthMgr
{
public:
    // A challenged realm has no credentials yet: Authenticate, then re-issue the request.
    virtual void EvCredentialsRequired(ISipDigestClientAuthSvc* pSvc, ISipClientEventControl* pCtrl,
                                       const CSipPacket& rResponse) = 0;
    // Every challenged realm has credentials still taken as good: re-issue only.
    virtual void EvCredentialsExist(ISipDigestClientAuthSvc* pSvc, ISipClientEventControl* pCtrl,
                                    const CSipPacket& rResponse) = 0;
    virtual void EvInvalidCredentials(ISipDigestClientAuthSvc* pSvc, ISipClientEventControl* pCtrl,
                                      const CString& rstrRealm, const CSipPacket& rResponse) = 0;
    virtual void EvAuthLoop(ISipDigestClientAuthSvc* pSvc, ISipClientEventControl* pCtrl,
                            const CSipPacket& rResponse) = 0;
    // One result per checked Authentication-Info header.
    virtual void EvInvalidResponseCredentials(ISipDigestClientAuthSvc* pSvc, ISipClientEventControl* pCtrl,
                                              CList<int>& rlstResults, const CSipPacket& rResponse) = 0;

protected:
    virtual ~ISipDigestClientAuthMgr() {}
};

class ISipDigestClientAuthSvc : public IEComUnknown
{
public:
    enum EUnknownQopBehavior
    {
        // A challenge offering no usable qop is ignored.
        eIGNORE_CHALLENGE = 0,
        // It is answered without qop.
        eANSWER_WITHOUT_QOP = 1
    };

    // One realm's challenge and credentials.
    struct SChallengeData
    {
        CString m_strRealm;
        CString m_strOpaque;
        CString m_strNonce;
        CString m_strAlgorithm;
        CString m_strQop;
        CString m_strUsername;
        // The user's H(A1); for MD5-sess the session H(A1) is derived from it per nonce and cnonce.
        CString m_strHashA1;
        CString m_strCnonce;
        CString m_strInviteParams;
        unsigned int m_uNonceCount = 0;
        int m_nChallengeCode = -1;
        bool m_bAuthOffered = false;
        bool m_bAuthIntOffered = false;
        bool m_bAccepted = false;
        // The credentials went out once more on a new nonce (stale, or after an acceptance): a
        // further challenge to them means they are wrong.
        bool m_bRenewed = false;
        // The realm refused these credentials: they are not taken again for the request, only
        // for a later one.
        bool m_bRefused = false;
        // The peer that challenged: credentials go only to it.
        CSocketAddr m_peerAddr;
        ESipTransport m_eTransport = eUDP;
    };

    [[nodiscard]] virtual QvResult SetManager(ISipDigestClientAuthMgr* pMgr) = 0;
    [[nodiscard]] virtual QvResult SetLoopThreshold(unsigned int uThreshold) = 0;
    virtual QvResult Authenticate(const CString& rstrRealm, const CString& rstrUsername, const CString& rstrHashA1) = 0;
    virtual const CVector<SChallengeData*>& GetChallenges() const = 0;
    virtual void Reset() = 0;
    virtual void SetRouteUriAuthentication(bool bEnable) = 0;
    virtual void EnableQualityOfProtectionAuthInt(bool bEnable) = 0;
    virtual void EnableResponseAuthentication(bool bEnable) = 0;
};
