// The component base as manager of its services: digest and application challenges,
// redirection, privacy and asserted identity, held packets during a resolution, packet
// observation, unhandled requests and the search for expected message bodies.
#include <new>
#include <utility>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/QvAssert.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/Crypto/QvDigest.h"
#include "Sce/SceCoreComponents/CSceBaseComponent.h"
#include "Sce/SceCoreComponents/CSceServerEventData.h"
#include "Sce/SceCoreComponents/ISceGenericEventInfo.h"
#include "Sce/SceCoreComponents/ISceGruuConfig.h"
#include "Sce/SceCoreComponents/ISceUserConfig.h"
#include "Sce/SceCoreComponents/ISceUserIdentityConfig.h"
#include "Sce/SceCoreComponents/SceCoreComponentsHelpers.h"
#include "Sce/SceCoreComponents/SceCoreComponentsTrace.h"
#include "Sce/SceSipTypes/CSceCallerPreferences.h"
#include "SipStack/SipCore/ISipClientEventControl.h"
#include "SipStack/SipCore/ISipContext.h"
#include "SipStack/SipCore/ISipServerEventControl.h"
#include "SipStack/SipParser/CGenParamList.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CNameAddr.h"
#include "SipStack/SipParser/CRequestLine.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipMessageBody.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/CSipStatusLine.h"
#include "SipStack/SipParser/CSipUri.h"
#include "SipStack/SipParser/SipStatusCode.h"

namespace
{
// Containers nested deeper than this are not searched: received text must not drive the
// recursion arbitrarily deep.
constexpr unsigned int uMAX_BODY_NESTING = 4;

// The 12 status codes RejectRequest chooses from, with the capability headers each carries.
QvResult SendRejection(ISipServerEventControl* pCtrl, unsigned int uCode, CHeaderList* pHeaders)
{
    // The phrase is looked up from the code, so a caller supplies just the number and the headers.
    // SendResponse's own result comes back; RejectRequest turns a failure of it into resFE_FAIL.
    return pCtrl->SendResponse(uCode, QvGetDefaultReasonPhrase(static_cast<uint16_t>(uCode)), pHeaders, nullptr);
}

}  // namespace

// ---- Digest challenges ----

void CSceBaseComponent::GetPrivateAuthHelper(ISipClientEventControl* pClientEventCtrl,
                                             IPrivateSceAuthentication*& rpAuth)
{
    // A null rpAuth on return means there is no interface to ask, and the client event has then
    // already been passed on if a control was given. Callers must simply return in that case:
    // calling CallNextClientEvent again would advance the same event twice.
    rpAuth = nullptr;
    if (m_spUserConfig != nullptr)
    {
        // Detach hands the queried reference to the caller through the raw out parameter. Both
        // callers take it back with AdoptShared, so it is released when their shared pointer goes
        // away.
        rpAuth = QueryShared<IPrivateSceAuthentication>(m_spUserConfig.Get(), IID_IPrivateSceAuthentication).Detach();
        if (rpAuth == nullptr)
        {
            QvTrace2(0, &m_pstTraceNode,
                     "CSceBaseComponent(%p)::GetPrivateAuthHelper-User config does not support mandatory private "
                     "authentication interface",
                     static_cast<void*>(this));
        }
    }
    if (rpAuth == nullptr && pClientEventCtrl != nullptr)
    {
        pClientEventCtrl->CallNextClientEvent();
    }
}

// Turns a digest challenge into a question to the user configuration. The answer may come much
// later, so the service and the control are stored in an open challenge whose address travels as
// the opaque value. The event is finished by SetCredentials or CancelAuthentication, or passed on
// here when the question cannot be asked.
void CSceBaseComponent::EvCredentialsRequired(ISipDigestClientAuthSvc* pSvc, ISipClientEventControl* pCtrl,
                                              const CSipPacket&)
{
    CSharedPtr<IPrivateSceAuthentication> spAuth;
    {
        IPrivateSceAuthentication* pAuth = nullptr;
        GetPrivateAuthHelper(pCtrl, pAuth);
        spAuth = AdoptShared(pAuth);
    }
    if (!spAuth)
    {
        return;
    }
    CString strRealm;
    // The realm reported is that of the first challenge; it stays empty when the service has none.
    // SetCredentials does not read it from here but works with the realm it is given in the
    // answer.
    if (pSvc != nullptr && pSvc->GetChallenges().GetSize() > 0 && pSvc->GetChallenges()[0] != nullptr)
    {
        strRealm = pSvc->GetChallenges()[0]->m_strRealm;
    }
    SOpaqueChallenge* pChallenge = OpenChallenge(pSvc, pCtrl);
    // OpenChallenge yields null for a missing service or control and when memory runs out. Without
    // an opaque value no answer could find its way back, so the response goes on to the next
    // handler.
    if (pChallenge == nullptr)
    {
        spAuth.Reset(nullptr);
        pCtrl->CallNextClientEvent();
        return;
    }
    QvTrace4(
        0, &m_pstTraceNode,
        "CSceBaseComponent(%p)::EvCredentialsRequired- reporting IPrivateSceAuthentication::EvCredentialsRequired(%p, "
        "SIP, %s, %p)",
        static_cast<void*>(this), static_cast<void*>(static_cast<IPrivateSceChallengeSource*>(this)), strRealm.CStr(),
        static_cast<void*>(pChallenge));
    // The application may answer from inside this call, which deletes the challenge. Nothing may
    // therefore use pChallenge after this line.
    spAuth->EvCredentialsRequired(this, CString("SIP"), strRealm, pChallenge);
}

// Credentials for the realm are already known, so nobody is asked and the request is sent again at
// once.
void CSceBaseComponent::EvCredentialsExist(ISipDigestClientAuthSvc*, ISipClientEventControl* pCtrl, const CSipPacket&)
{
    ReIssueRequestHelper(pCtrl);
}

// Works as EvCredentialsRequired does, except that the service names the realm whose credentials
// were refused. A new challenge is opened for each refusal, because the opaque value of the
// previous question was used up by its answer.
void CSceBaseComponent::EvInvalidCredentials(ISipDigestClientAuthSvc* pSvc, ISipClientEventControl* pCtrl,
                                             const CString& rstrRealm, const CSipPacket&)
{
    QvTrace8(0, &m_pstTraceNode, "CSceBaseComponent(%p)::EvInvalidCredentials-rstrRealm = %s", static_cast<void*>(this),
             rstrRealm.CStr());
    CSharedPtr<IPrivateSceAuthentication> spAuth;
    {
        IPrivateSceAuthentication* pAuth = nullptr;
        GetPrivateAuthHelper(pCtrl, pAuth);
        spAuth = AdoptShared(pAuth);
    }
    if (!spAuth)
    {
        return;
    }
    SOpaqueChallenge* pChallenge = OpenChallenge(pSvc, pCtrl);
    if (pChallenge == nullptr)
    {
        spAuth.Reset(nullptr);
        pCtrl->CallNextClientEvent();
        return;
    }
    spAuth->EvInvalidCredentials(this, CString("SIP"), rstrRealm, pChallenge);
}

// Passing the event on instead of re-issuing the request is what ends the loop: the response then
// reaches the next handler as an ordinary failure.
void CSceBaseComponent::EvAuthLoop(ISipDigestClientAuthSvc*, ISipClientEventControl* pCtrl, const CSipPacket&)
{
    if (pCtrl != nullptr)
    {
        pCtrl->CallNextClientEvent();
    }
}

void CSceBaseComponent::EvInvalidResponseCredentials(ISipDigestClientAuthSvc*, ISipClientEventControl* pCtrl,
                                                     CList<int>&, const CSipPacket&)
{
    // Response authentication is never enabled by the engine.
    QvAssert(false);
    // The event is still passed on where the assertion does not stop the program, so that the
    // response is not left waiting on this handler.
    if (pCtrl != nullptr)
    {
        pCtrl->CallNextClientEvent();
    }
}

// Builds the record behind the opaque value of a digest question. It holds references on the
// component, the service and the control, so all three outlive the event until the answer arrives.
// The record is owned by m_lstpOpenChallenges' bookkeeping until CloseChallenge takes it out; from
// then on the caller must delete it.
CSceBaseComponent::SOpaqueChallenge* CSceBaseComponent::OpenChallenge(ISipDigestClientAuthSvc* pSvc,
                                                                      ISipClientEventControl* pCtrl)
{
    if (pSvc == nullptr || pCtrl == nullptr)
    {
        return nullptr;
    }
    SOpaqueChallenge* pChallenge = new (std::nothrow)
        SOpaqueChallenge{CSharedPtr<ISceBasicExtensionControl>(this), CSharedPtr<ISipDigestClientAuthSvc>(pSvc),
                         CSharedPtr<ISipClientEventControl>(pCtrl)};
    // If the list cannot grow, the record is deleted, which also drops its three references.
    // Deleting null is harmless, so one branch serves both failures.
    if (pChallenge == nullptr || QV_FAILED(m_lstpOpenChallenges.Append(pChallenge)))
    {
        delete pChallenge;
        return nullptr;
    }
    return pChallenge;
}

// Looks the opaque value up in the list of open challenges before anything reads through it. A
// value that is null, unknown or already answered yields null, which makes each answer count once.
// On success the record is no longer listed and the caller has to delete it.
CSceBaseComponent::SOpaqueChallenge* CSceBaseComponent::CloseChallenge(void* pOpaque)
{
    SOpaqueChallenge* pChallenge = static_cast<SOpaqueChallenge*>(pOpaque);
    // For a null pointer the list size stands in for the index, so the range check below rejects
    // it together with a failed search.
    const unsigned int uIndex =
        pChallenge != nullptr ? m_lstpOpenChallenges.Find(0, pChallenge) : m_lstpOpenChallenges.GetSize();
    if (uIndex >= m_lstpOpenChallenges.GetSize())
    {
        return nullptr;
    }
    m_lstpOpenChallenges.Erase(uIndex, 1);
    return pChallenge;
}

// Finishes an open digest question with credentials. The password is not handed to the service: it
// is reduced to the digest hash HA1 first. Whatever the outcome, the client event is completed
// exactly once, by a re-issue or by passing it on, and the challenge is deleted.
QvResult CSceBaseComponent::SetCredentials(const CString& rstrRealm, const CString& rstrUserName,
                                           const CString& rstrPassword, void* pOpaque)
{
    // The user authentication may answer again after a failed answer: only the first counts.
    SOpaqueChallenge* pChallenge = CloseChallenge(pOpaque);
    if (pChallenge == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    CString strHashA1;
    // HA1 is the MD5 of user name, realm and password joined by colons, so for user "bob", realm
    // "example" and password "pw" the input is "bob:example:pw". The realm must be the one of the
    // challenge, or the server computes a different hash.
    QvResult res = QvGetMd5HashA1(rstrUserName, rstrRealm, rstrPassword, strHashA1);
    if (QV_SUCCEEDED(res))
    {
        res = pChallenge->m_spSvc->Authenticate(rstrRealm, rstrUserName, strHashA1);
    }
    // resFE_DUPLICATE means the service already holds such an entry, so the request can be sent
    // again all the same. The code is returned unchanged: a caller can receive resFE_DUPLICATE
    // although the request was re-issued.
    if (QV_SUCCEEDED(res) || res == resFE_DUPLICATE)
    {
        ReIssueRequestHelper(pChallenge->m_spCtrl.Get());
    }
    else
    {
        QvTrace2(0, &g_stSceAuthentication, "CSceBaseComponent(%p)::SetCredentials-Unable to authenticate",
                 static_cast<void*>(this));
        // The failed answer has already used up the challenge, so the event must be passed on
        // here; the user authentication can no longer do it with the same opaque value.
        pChallenge->m_spCtrl->CallNextClientEvent();
    }
    // May drop the last reference on the component: nothing of it is used after it.
    delete pChallenge;
    return res;
}

// Declines an open question: the response continues to the next handler and the challenge is
// dropped. A value that SetCredentials or an earlier cancel already consumed is ignored.
void CSceBaseComponent::CancelAuthentication(const CString&, void* pOpaque)
{
    SOpaqueChallenge* pChallenge = CloseChallenge(pOpaque);
    if (pChallenge == nullptr)
    {
        return;
    }
    // The control is reached through the challenge's reference, so the challenge must be deleted
    // after this call and not before.
    pChallenge->m_spCtrl->CallNextClientEvent();
    delete pChallenge;
}

// ---- Application challenges ----

void CSceBaseComponent::EnableAuthenticationCallback(bool bEnable, unsigned int uFlags)
{
    // The flags change only on enabling; switching the callback off leaves the last ones in place.
    m_bAuthenticationCallback = bEnable;
    if (bEnable)
    {
        m_uAuthenticationCallbackFlags = uFlags;
    }
}

// Hands a 401 or 407 to the extension manager instead of the digest service. This path needs both
// the enabled callback and a manager. The opaque value is the client event control itself,
// carrying one reference, and not a listed record as in OpenChallenge.
void CSceBaseComponent::EvChallenged(ISipGenericClientAuthenticationSvc*, ISipClientEventControl* pClientEventCtrl,
                                     const CSipPacket& rChallenge)
{
    if (!m_bAuthenticationCallback || m_pBasicExtensionMgr == nullptr)
    {
        // Nobody will answer: let the 401 or 407 reach the service that sent the request.
        if (pClientEventCtrl != nullptr)
        {
            pClientEventCtrl->CallNextClientEvent();
        }
        return;
    }
    // The manager's reference, carried by the opaque value until AcceptChallenge or RejectChallenge.
    CSharedPtr<ISipClientEventControl> spHandedOut(pClientEventCtrl);
    ISceBasicExtensionControl* pControl = this;
    QvTrace4(0, &m_pstTraceNode, "CSceBaseComponent(%p)::EvChallenged-Reporting EvChallenged(%p, %p, %p)",
             static_cast<void*>(this), static_cast<void*>(pControl), static_cast<const void*>(&rChallenge),
             static_cast<void*>(pClientEventCtrl));
    // Detach keeps the reference alive beyond this method. The manager has to give it back through
    // exactly one call of AcceptChallenge or RejectChallenge, otherwise the control is not
    // released.
    m_pBasicExtensionMgr->EvChallenged(pControl, rChallenge, spHandedOut.Detach());
}

// Sends the challenged request again. The opaque value is cast straight back to the control, with
// no list to compare it to, so it must be the value from EvChallenged and must be used once: this
// call consumes its reference.
void CSceBaseComponent::AcceptChallenge(void* opqChallenge)
{
    QvAssert(opqChallenge != nullptr);
    if (opqChallenge == nullptr)
    {
        return;
    }
    // The reference EvChallenged handed out with the opaque value.
    const CSharedPtr<ISipClientEventControl> spCtrl = AdoptShared(static_cast<ISipClientEventControl*>(opqChallenge));
    ReIssueRequestHelper(spCtrl.Get());
}

void CSceBaseComponent::RejectChallenge(void* opqChallenge)
{
    QvAssert(opqChallenge != nullptr);
    if (opqChallenge == nullptr)
    {
        return;
    }
    // Adopting takes over the existing reference without adding one, so the control is released
    // when this method ends, after the event has been passed on.
    const CSharedPtr<ISipClientEventControl> spCtrl = AdoptShared(static_cast<ISipClientEventControl*>(opqChallenge));
    spCtrl->CallNextClientEvent();
}

// ---- Redirection ----

void CSceBaseComponent::EvRedirected(ISipRedirectionSvc* pSvc, ISipClientEventControl* pCtrl, const CSipPacket&)
{
    // A redirection loop (or a hostile redirector) ends after a few re-issues.
    if (m_uRedirectionsInRow > uSCE_MAX_REDIRECTIONS)
    {
        QvTrace2(0, &m_pstTraceNode, "CSceBaseComponent(%p)::EvRedirected-Too many redirections (%u)",
                 static_cast<void*>(this), m_uRedirectionsInRow);
        // The count restarts before the event is passed on, so that a later request gets the full
        // allowance again.
        m_uRedirectionsInRow = 0;
        pCtrl->CallNextClientEvent();
        return;
    }
    // UseNextContact selects the target for the retry, so it must succeed before the request is
    // re-issued. When it fails, for example because no Contact is left to try, the 3xx goes on to
    // the next handler.
    if (pSvc == nullptr || QV_FAILED(pSvc->UseNextContact()))
    {
        QvTrace2(0, &m_pstTraceNode, "CSceBaseComponent(%p)::EvRedirected-Unable to use the next Contact",
                 static_cast<void*>(this));
        pCtrl->CallNextClientEvent();
        return;
    }
    ReIssueRequestHelper(pCtrl);
}

// ---- Privacy and asserted identity of received requests ----

CSceServerEventData* CSceBaseComponent::TakeServerEventData(void*& ropq)
{
    CSceServerEventData* pData = static_cast<CSceServerEventData*>(ropq);
    if (pData == nullptr)
    {
        pData = new (std::nothrow) CSceServerEventData();
        ropq = pData;
    }
    return pData;
}

// Only records the fact; no response is sent from here. HandlePrivacyServerEventData reads the
// flag later and answers with a 302.
void CSceBaseComponent::EvUncertifiedPrivacy(ISipPrivacySvc*, const CSipPacket&, void*& ropq)
{
    QvTrace8(0, &m_pstTraceNode, "CSceBaseComponent(%p)::EvUncertifiedPrivacy-ropqApplicationData = %p",
             static_cast<void*>(this), ropq);
    CSceServerEventData* pData = TakeServerEventData(ropq);
    if (pData != nullptr)
    {
        pData->m_bUncertifiedPrivacy = true;
    }
}

void CSceBaseComponent::EvPrivacyDnsResolutionCompleted(ISipPrivacySvc* pSvc, bool bShared)
{
    // The pending flag must be cleared before the helper at the end runs, because the helper
    // releases held packets only once both flags are down.
    m_bPrivacyResolutionPending = false;
    const unsigned int uMode = GetUserIdentityPrivacyMode();
    // The server counts as missing only if four things agree: the result is not a shared one, the
    // service exists, it has no privacy server of its own, and the user's mode is one of the two
    // that need such a server. In other modes an empty result is harmless and requests leave
    // normally.
    if (!bShared && pSvc != nullptr && pSvc->GetInstancePrivacyServiceCount() == 0 &&
        (uMode == ISceUserIdentityConfig::ePRIVACY_HEADER_ID ||
         uMode == ISceUserIdentityConfig::ePRIVACY_HEADER_SESSION_ID))
    {
        QvTrace2(0, &m_pstTraceNode,
                 "CSceBaseComponent(%p)::EvPrivacyDnsResolutionCompleted-The privacy server could not be resolved; "
                 "requests will fail.",
                 static_cast<void*>(this));
        // Must be set before held packets are released: ReleaseHeldPackets reads it to fail held
        // requests, and EvUpdatePacket reads it to fail new ones.
        m_bPrivacyServerMissing = true;
    }
    PrivacyAssertedIdDnsResolutionCompletedHelper();
}

// Variant for received requests. The record is flagged only when the user's asserted identity mode
// is 2; in other modes the request continues as if nothing had been reported.
// HandleAssertedIdentityServerEventData answers a flagged request with a 305.
void CSceBaseComponent::EvUntrustedProxy(ISipUaAssertedIdentitySvc*, const CSipPacket&, void*& ropq)
{
    QvTrace8(0, &m_pstTraceNode, "CSceBaseComponent(%p)::EvUntrustedProxy-IN rApplicationData = %p",
             static_cast<void*>(this), ropq);
    {
        const CSharedPtr<ISceUserIdentityConfig> spIdConfig =
            QueryShared<ISceUserIdentityConfig>(m_spUserConfig.Get(), IID_ISceUserIdentityConfig);
        QvAssert(spIdConfig.Get() != nullptr);
        if (spIdConfig && static_cast<unsigned int>(spIdConfig->GetNetworkAssertedIdentityMode()) == 2)
        {
            CSceServerEventData* pData = TakeServerEventData(ropq);
            if (pData != nullptr)
            {
                pData->m_bUntrustedProxy = true;
            }
        }
    }
    QvTrace8(0, &m_pstTraceNode, "CSceBaseComponent(%p)::EvUntrustedProxy-OUT rApplicationData = %p",
             static_cast<void*>(this), ropq);
}

void CSceBaseComponent::EvUntrustedProxy(ISipUaAssertedIdentitySvc*, ISipClientEventControl* pCtrl, const CSipPacket&)
{
    QvTrace2(0, &m_pstTraceNode, "CSceBaseComponent(%p)::EvUntrustedProxy-Response-Should never happen!",
             static_cast<void*>(this));
    // This overload belongs to responses. There is no record to fill, so the response merely moves
    // on to the next handler.
    pCtrl->CallNextClientEvent();
}

void CSceBaseComponent::EvAssertedIdentity(ISipUaAssertedIdentitySvc*, const CNameAddr* pSipIdentity,
                                           const CNameAddr* pTelIdentity, bool, const CSipPacket&, void*& ropq)
{
    CSceServerEventData* pData = TakeServerEventData(ropq);
    if (pData == nullptr)
    {
        return;
    }
    // The addresses belong to the service that reports them, so copies are made that can outlive
    // this event. Either may be missing: a caller known just by a telephone number gives a null
    // pSip and a copied pTel. A failed copy looks the same as an address that was not asserted.
    CNameAddr* pSip = pSipIdentity != nullptr ? new (std::nothrow) CNameAddr(*pSipIdentity) : nullptr;
    CNameAddr* pTel = pTelIdentity != nullptr ? new (std::nothrow) CNameAddr(*pTelIdentity) : nullptr;
    pData->StoreEvAssertedIdentityParam(pSip, pTel);
}

void CSceBaseComponent::EvAssertedIdentity(ISipUaAssertedIdentitySvc*, const CNameAddr*, const CNameAddr*, bool,
                                           ISipClientEventControl* pCtrl, const CSipPacket&)
{
    pCtrl->CallNextClientEvent();
}

void CSceBaseComponent::EvInvalidAssertedIdentity(ISipUaAssertedIdentitySvc*, const CSipPacket&, void* opq, int)
{
    // The request is not processed further with this data, so whatever earlier events gathered for
    // it is freed here.
    DeleteServerEventData(opq);
}

void CSceBaseComponent::EvInvalidAssertedIdentity(ISipUaAssertedIdentitySvc*, ISipClientEventControl* pCtrl,
                                                  const CSipPacket&, int)
{
    QvTrace2(0, &m_pstTraceNode,
             "CSceBaseComponent(%p)::EvInvalidAssertedIdentity-Response-Could happen, but not handled yet.",
             static_cast<void*>(this));
    pCtrl->CallNextClientEvent();
}

void CSceBaseComponent::EvTrustedProxyDnsResolutionCompleted(ISipUaAssertedIdentitySvc*, bool)
{
    // Same order as for privacy: clear this flag first, then let the helper see whether the other
    // resolution is still running.
    m_bTrustedProxyResolutionPending = false;
    PrivacyAssertedIdDnsResolutionCompletedHelper();
}

// Frees a record made by TakeServerEventData when HandleServerEventData will not consume it. The
// cast back to the real type is needed for its destructor to run. Null is allowed, and the pointer
// must not be used afterwards.
void CSceBaseComponent::DeleteServerEventData(void* opqServerEventData)
{
    delete static_cast<CSceServerEventData*>(opqServerEventData);
}

// Picks the address a redirected caller should use next: the temporary GRUU first, then the public
// GRUU, then the user's own address. The last is taken only with a sip or sips scheme, so a user
// known by a tel address alone gets no Contact. The caller owns the new header; null means nothing
// suitable was found or memory ran out.
CSipHeader* CSceBaseComponent::BuildRedirectionContact() const
{
    if (m_spUserConfig == nullptr)
    {
        return nullptr;
    }
    const IUri* pUri = nullptr;
    const CSharedPtr<ISceGruuConfig> spGruu = QueryShared<ISceGruuConfig>(m_spUserConfig.Get(), IID_ISceGruuConfig);
    if (spGruu)
    {
        pUri = spGruu->GetTempGruu();
        if (pUri == nullptr)
        {
            pUri = spGruu->GetPublicGruu();
        }
    }
    if (pUri == nullptr)
    {
        const IUri* pAddress = m_spUserConfig->GetUserAddress().GetUri();
        if (pAddress != nullptr && (pAddress->GetUriType() == IUri::eSIP || pAddress->GetUriType() == IUri::eSIPS))
        {
            pUri = pAddress;
        }
    }
    CSipHeader* pContact = nullptr;
    if (pUri != nullptr)
    {
        pContact = new (std::nothrow) CSipHeader(eHDR_CONTACT);
        if (pContact != nullptr)
        {
            pContact->GetInternalNameAddr() = *pUri;
        }
    }
    return pContact;
}

// Answers a request that was flagged by EvUncertifiedPrivacy with a 302, whose Contact tells the
// caller where to try again. An unflagged request gets resS_OK and no response.
QvResult CSceBaseComponent::HandlePrivacyServerEventData(CSceServerEventData* pServerEventData,
                                                         ISipServerEventControl* pServerEventCtrl)
{
    if (!pServerEventData->m_bUncertifiedPrivacy)
    {
        return resS_OK;
    }
    CHeaderList* pHeaders = new (std::nothrow) CHeaderList();
    if (pHeaders != nullptr)
    {
        pHeaders->Insert(BuildRedirectionContact(), CHeaderList::eINSERT_AFTER, false);
    }
    const QvResult res = pServerEventCtrl->SendResponse(302, QvGetDefaultReasonPhrase(302), pHeaders, nullptr);
    // A response sent successfully is reported as a failure code on purpose: HandleServerEventData
    // tests for failure to know that the request needs no further processing.
    return QV_SUCCEEDED(res) ? resFE_SCE_REQUEST_ANSWERED : res;
}

// Either answers a flagged request with a 305, or moves the asserted identities into the generic
// event info for the application. With neither a flag nor an identity it returns resS_OK and
// creates no info object.
QvResult CSceBaseComponent::HandleAssertedIdentityServerEventData(CSceServerEventData* pServerEventData,
                                                                  ISipServerEventControl* pServerEventCtrl,
                                                                  ISceGenericEventInfo** ppGenericEventInfo)
{
    if (pServerEventData->m_bUntrustedProxy)
    {
        CHeaderList* pHeaders = new (std::nothrow) CHeaderList();
        if (pHeaders != nullptr)
        {
            pHeaders->Insert(BuildRedirectionContact(), CHeaderList::eINSERT_AFTER, false);
        }
        const QvResult res = pServerEventCtrl->SendResponse(305, QvGetDefaultReasonPhrase(305), pHeaders, nullptr);
        return QV_SUCCEEDED(res) ? resFE_SCE_REQUEST_ANSWERED : res;
    }
    CNameAddr* pSip = nullptr;
    CNameAddr* pTel = nullptr;
    // The two addresses leave the record here and are this method's to pass on or delete, which is
    // why the error path below deletes both.
    pServerEventData->RetrieveEvAssertedIdentityParam(pSip, pTel);
    if (pSip == nullptr && pTel == nullptr)
    {
        return resS_OK;
    }
    CSharedPtr<ISceGenericEventInfo> spInfo;
    // An info object the caller already has is extended, not replaced, so that details set by
    // others before this call stay in it.
    if (ppGenericEventInfo != nullptr && *ppGenericEventInfo != nullptr)
    {
        spInfo.Reset(*ppGenericEventInfo);
    }
    else
    {
        const QvResult res =
            CreateEComInstance(&CLSID_CSceGenericEventInfo, nullptr, &IID_ISceGenericEventInfo, spInfo.Receive());
        if (QV_FAILED(res) || !spInfo)
        {
            delete pSip;
            delete pTel;
            return QV_FAILED(res) ? res : resFE_FAIL;
        }
    }
    spInfo->SetNetworkAssertedIdentity(pSip, pTel);
    if (ppGenericEventInfo != nullptr && *ppGenericEventInfo == nullptr)
    {
        *ppGenericEventInfo = spInfo.Detach();  // the caller's reference
    }
    return resS_OK;
}

// Evaluates what the services recorded about a request, then attaches the caller preferences. A
// failing result tells the caller to stop handling the request. The preferences step runs whatever
// the result, so the preferences of one request cannot linger until the next.
QvResult CSceBaseComponent::HandleServerEventData(CSceServerEventData* pServerEventData,
                                                  ISipServerEventControl* pServerEventCtrl,
                                                  ISceGenericEventInfo** ppGenericEventInfo)
{
    QvResult res = resS_OK;
    if (pServerEventData == nullptr)
    {
        QvTrace4(0, &m_pstTraceNode, "CSceBaseComponent(%p)::HandleServerEventData-pServerEventData is NULL.",
                 static_cast<void*>(this));
    }
    else if (pServerEventCtrl != nullptr)
    {
        // Privacy comes first, and the identity step runs only if it passes. Both may send a final
        // response, and a request can have just one: a request flagged for both gets the 302 and
        // not the 305.
        res = HandlePrivacyServerEventData(pServerEventData, pServerEventCtrl);
        if (QV_FAILED(res))
        {
            QvTrace2(0, &m_pstTraceNode,
                     "CSceBaseComponent(%p)::HandleServerEventData-Error while handling Privacy data.",
                     static_cast<void*>(this));
            // Every failure is reported under this single code, whether a redirection was sent or
            // an error occurred, so callers have one value to test for.
            res = resFE_SCE_REQUEST_ANSWERED;
        }
        else
        {
            res = HandleAssertedIdentityServerEventData(pServerEventData, pServerEventCtrl, ppGenericEventInfo);
            if (QV_FAILED(res))
            {
                QvTrace2(0, &m_pstTraceNode,
                         "CSceBaseComponent(%p)::HandleServerEventData-Error while handling UA-Asserted Identity data.",
                         static_cast<void*>(this));
                res = resFE_SCE_REQUEST_ANSWERED;
            }
        }
    }

    // HandleCallerPreferencesHelper left these when the request arrived. They are either given to
    // the event info or deleted, and in both cases the member is cleared, since this object no
    // longer owns them.
    if (m_pReceivedCallerPrefs != nullptr)
    {
        if (ppGenericEventInfo != nullptr)
        {
            if (*ppGenericEventInfo == nullptr)
            {
                CreateEComInstance(&CLSID_CSceGenericEventInfo, nullptr, &IID_ISceGenericEventInfo,
                                   reinterpret_cast<void**>(ppGenericEventInfo));
                QvAssert(*ppGenericEventInfo != nullptr);
            }
            if (*ppGenericEventInfo != nullptr)
            {
                (*ppGenericEventInfo)->SetCallerPreferences(m_pReceivedCallerPrefs);
            }
            else
            {
                delete m_pReceivedCallerPrefs;
            }
        }
        else
        {
            QvTrace2(0, &m_pstTraceNode,
                     "CSceBaseComponent(%p)::HandleServerEventData-No Generic event info pointer, discarding caller "
                     "preferences.",
                     static_cast<void*>(this));
            delete m_pReceivedCallerPrefs;
        }
        m_pReceivedCallerPrefs = nullptr;
    }
    return res;
}

// Entry point for the stack's untyped pointer. It consumes the record: after the call the pointer
// is invalid, so it must be called at most once for a request.
QvResult CSceBaseComponent::HandleServerEventData(void* opqServerEventData, ISipServerEventControl* pServerEventCtrl,
                                                  ISceGenericEventInfo** ppGenericEventInfo)
{
    CSceServerEventData* pData = static_cast<CSceServerEventData*>(opqServerEventData);
    const QvResult res = HandleServerEventData(pData, pServerEventCtrl, ppGenericEventInfo);
    if (pData != nullptr)
    {
        delete pData;
        if (pServerEventCtrl != nullptr)
        {
            // The control would otherwise keep pointing to the deleted record, and a later event
            // on the same request would take it for a live one.
            pServerEventCtrl->SetOpaque(nullptr);
        }
    }
    return res;
}

// ---- Initial requests and held packets ----

void CSceBaseComponent::HandleCallerPreferencesHelper(const CSipPacket& rRequest)
{
    CSceCallerPreferences* pPrefs = new (std::nothrow) CSceCallerPreferences();
    if (pPrefs == nullptr)
    {
        return;
    }
    // Import also fails when the request simply carries no preferences, so this is an ordinary
    // outcome: the new object is dropped and nothing is stored.
    if (QV_FAILED(pPrefs->ImportPreferences(rRequest)))
    {
        QvTrace4(0, &m_pstTraceNode,
                 "CSceBaseComponent(%p)::HandleServerEventData-Error while handling caller preferences, either there "
                 "is no data or the data is invalid.",
                 static_cast<void*>(this));
        delete pPrefs;
        return;
    }
    // Preferences that nobody collected are replaced. The old object is deleted only after the new
    // one has been imported, so a failed import leaves the member as it was.
    delete m_pReceivedCallerPrefs;
    m_pReceivedCallerPrefs = pPrefs;
}

// Gives an initial request to the SIP context, either directly or when it leaves the queue. The
// context must exist. The extension manager is told of the context first, so that it can attach
// its services before the packet is processed.
QvResult CSceBaseComponent::HandOverInitialRequest(const CSipPacket& rRequest)
{
    NotifyExtensionMgrOfCreatedSipContext();
    const QvResult res = m_spContext->OnPacketReceived(rRequest);
    // resFE_DUPLICATE is singled out because the component has its own handling for a server
    // transaction that could not be set up; the code is still returned to the caller.
    if (res == resFE_DUPLICATE)
    {
        OnInitialServerTransactionError();
    }
    return res;
}

// First stop for a request that opens a context. While either DNS resolution is running it cannot
// be judged for privacy or trusted proxies, so it is held and ReleaseHeldPackets hands it over
// later.
QvResult CSceBaseComponent::HandleInitialServerRequest(const CSipPacket& rRequest)
{
    HandleCallerPreferencesHelper(rRequest);
    if (m_spContext == nullptr)
    {
        QvTrace2(0, &m_pstTraceNode,
                 "CSceBaseComponent(%p)::HandleInitialServerRequest-m_pContext is NULL, cannot proceed. Packet "
                 "dropped.",
                 static_cast<void*>(this));
        return resFE_INVALID_STATE;
    }
    if (m_bPrivacyResolutionPending || m_bTrustedProxyResolutionPending)
    {
        // Later requests queue behind the first and are handed over in order.
        if (m_spBufferedIncomingPacket)
        {
            QvTrace4(0, &m_pstTraceNode,
                     "CSceBaseComponent(%p)::HandleInitialServerRequest-Server resolution in progress, request "
                     "queued.",
                     static_cast<void*>(this));
            // The packet is kept by reference and not copied. The const_cast is needed only
            // because the shared pointer holds a non-const packet.
            const CPacketRef spHeld(const_cast<CSipPacket*>(&rRequest));
            return QV_FAILED(m_lstHeldIncomingPackets.Append(spHeld)) ? resFE_OUT_OF_MEMORY : resS_OK;
        }
        m_spBufferedIncomingPacket.Reset(const_cast<CSipPacket*>(&rRequest));
        // Success here means "held", not "processed": the result of the later hand-over does not
        // reach this caller.
        return resS_OK;
    }
    return HandOverInitialRequest(rRequest);
}

// Last look at an outgoing packet before it leaves. The observer sees it first, then it is let
// through, failed or held. Asynchronous tells the stack to wait for PacketAsynchronouslyUpdated,
// which ReleaseHeldPackets calls with the same request context.
void CSceBaseComponent::EvUpdatePacket(ISipCoreOutputControllingSvc*, void*, void* pvRequestContext,
                                       CSipPacket& rPacket, EUpdatingSynchronization& reSynchronization, int& rnResult)
{
    reSynchronization = eSYNCHRONOUS;
    rnResult = 0;
    if (m_pPacketObserver != nullptr)
    {
        if (rPacket.IsRequest())
        {
            m_pPacketObserver->EvOutgoingRequest(this, rPacket);
        }
        else
        {
            m_pPacketObserver->EvOutgoingResponse(this, rPacket);
        }
    }
    // Checked before the pending flags, so a request that cannot get privacy fails at once instead
    // of waiting for the other resolution. Responses are not affected and take the branch below.
    if (m_bPrivacyServerMissing && rPacket.IsRequest())
    {
        QvTrace2(0, &m_pstTraceNode,
                 "CSceBaseComponent(%p)::EvUpdatePacket-Privacy requires a sip or sips preloaded Route whose privacy "
                 "server resolves; the request fails.",
                 static_cast<void*>(this));
        rnResult = static_cast<int>(resFE_INVALID_STATE);
    }
    else if (m_bPrivacyResolutionPending || m_bTrustedProxyResolutionPending)
    {
        if (!m_spBufferedOutgoingPacket)
        {
            // The stack's request context is stored beside the packet because it must be given
            // back with it to identify the update.
            reSynchronization = eASYNCHRONOUS;
            m_opqBufferedOutgoingPacket = pvRequestContext;
            m_spBufferedOutgoingPacket.Reset(&rPacket);
        }
        else
        {
            // Later packets queue behind the first so that they leave in the order they were made.
            const SHeldPacket stHeld{pvRequestContext, CPacketRef(&rPacket)};
            if (QV_SUCCEEDED(m_lstHeldOutgoingPackets.Append(stHeld)))
            {
                reSynchronization = eASYNCHRONOUS;
            }
            else
            {
                // The packet could not be queued. The answer stays synchronous and carries the
                // error, since announcing an asynchronous update would promise a call that does
                // not come.
                rnResult = static_cast<int>(resFE_OUT_OF_MEMORY);
            }
        }
    }
    QvTrace8(0, &m_pstTraceNode, "CSceBaseComponent(%p)::EvUpdatePacket-reSynchronization = %i",
             static_cast<void*>(this), static_cast<int>(reSynchronization));
    QvTrace8(0, &m_pstTraceNode, "CSceBaseComponent(%p)::EvUpdatePacket-rresUpdate = %x", static_cast<void*>(this),
             static_cast<unsigned>(rnResult));
}

void CSceBaseComponent::PrivacyAssertedIdDnsResolutionCompletedHelper()
{
    // The two resolutions finish in either order. The first one to finish stops here, and the last
    // one releases the packets.
    if (m_bTrustedProxyResolutionPending || m_bPrivacyResolutionPending)
    {
        QvTrace4(0, &m_pstTraceNode,
                 "CSceBaseComponent(%p)::PrivacyAssertedIdDnsResolutionCompletedHelper-still waiting for resolving "
                 "(%i, %i).",
                 static_cast<void*>(this), static_cast<int>(m_bTrustedProxyResolutionPending),
                 static_cast<int>(m_bPrivacyResolutionPending));
        return;
    }
    // A resolution can finish before any packet was held; then there is nothing to release.
    // Testing the two members is enough, because the lists are filled only while the matching
    // member is occupied.
    if (!m_spBufferedOutgoingPacket && !m_spBufferedIncomingPacket)
    {
        QvTrace2(0, &m_pstTraceNode,
                 "CSceBaseComponent(%p)::PrivacyAssertedIdDnsResolutionCompletedHelper-Invalid state - Cannot process "
                 "information further.",
                 static_cast<void*>(this));
        return;
    }
    ReleaseHeldPackets();
}

// Empties both queues in arrival order, outgoing packets before incoming requests. It must run
// only when both pending flags are clear, otherwise released requests would be held again by
// nobody's wish but the flags'.
void CSceBaseComponent::ReleaseHeldPackets()
{
    // Keep the component alive: handing a packet over may report to the application.
    const CSharedPtr<ISceBasicExtensionControl> spSelf(this);
    CSharedPtr<ISipCoreOutputControllingSvc> spSvc =
        QueryShared<ISipCoreOutputControllingSvc>(m_spContext.Get(), IID_ISipCoreOutputControllingSvc);
    while (m_spBufferedOutgoingPacket)
    {
        // The packet is moved to a local and the next one is promoted before any outside call, so
        // code that re-enters this object finds a consistent queue. With A in the member and B, C
        // in the list, the first pass sends A and leaves B in the member and C in the list. The
        // loop relies on the move leaving the member empty when nothing follows.
        const CPacketRef spPacket = std::move(m_spBufferedOutgoingPacket);
        void* pvRequestContext = m_opqBufferedOutgoingPacket;
        m_opqBufferedOutgoingPacket = nullptr;
        SHeldPacket* pstNext = m_lstHeldOutgoingPackets.GetFirst();
        if (pstNext != nullptr)
        {
            m_spBufferedOutgoingPacket = std::move(pstNext->m_spPacket);
            m_opqBufferedOutgoingPacket = pstNext->m_opqRequestContext;
            m_lstHeldOutgoingPackets.Erase(0, 1);
        }
        if (spSvc)
        {
            // Repeats the rule of EvUpdatePacket for packets that were held before the result was
            // known: without a privacy server, requests fail and responses leave.
            const bool bFail = m_bPrivacyServerMissing && spPacket->IsRequest();
            spSvc->PacketAsynchronouslyUpdated(pvRequestContext, spPacket.Get(),
                                               bFail ? static_cast<int>(resFE_INVALID_STATE) : 0);
        }
    }
    spSvc.Reset(nullptr);
    while (m_spBufferedIncomingPacket)
    {
        const CPacketRef spPacket = std::move(m_spBufferedIncomingPacket);
        CPacketRef* pspNext = m_lstHeldIncomingPackets.GetFirst();
        if (pspNext != nullptr)
        {
            m_spBufferedIncomingPacket = std::move(*pspNext);
            m_lstHeldIncomingPackets.Erase(0, 1);
        }
        // Tested again on every pass, because handing over one request may report to the
        // application and the context may be gone afterwards. The remaining requests are then
        // dropped one by one.
        if (m_spContext != nullptr)
        {
            HandOverInitialRequest(*spPacket);
        }
    }
}

// ---- Packet observation ----

void CSceBaseComponent::EvRequestReceived(ISipPacketObserverSvc*, ISipServerEventControl*, const CSipPacket& rRequest)
{
    QvAssert(rRequest.IsRequest());
    // Holding a reference keeps the packet available after the event, until the next request or
    // response replaces it.
    m_spLastReceivedPacket.Reset(const_cast<CSipPacket*>(&rRequest));
    if (m_pPacketObserver != nullptr)
    {
        m_pPacketObserver->EvIncomingRequest(this, rRequest);
    }
}

void CSceBaseComponent::EvResponseReceived(ISipPacketObserverSvc*, ISipClientEventControl* pClientEventCtrl,
                                           const CSipPacket& rResponse)
{
    QvAssert(rResponse.IsResponse());
    m_spLastReceivedPacket.Reset(const_cast<CSipPacket*>(&rResponse));
    // A response without a status line is treated as provisional, which leaves the redirection
    // count untouched.
    const ESipStatusClass eClass =
        rResponse.GetStatusLine() != nullptr ? rResponse.GetStatusLine()->GetClass() : eSIP_STATUS_CLASS_PROVISIONAL;
    // Counts redirections that follow each other. A provisional response in between does not break
    // the series: 302, 100, 302 gives 2. Any other final response, such as 200 or 401, sets the
    // count back to 0.
    if (eClass == eSIP_STATUS_CLASS_REDIRECTION)
    {
        m_uRedirectionsInRow++;
    }
    else if (eClass != eSIP_STATUS_CLASS_PROVISIONAL)
    {
        m_uRedirectionsInRow = 0;
    }
    if (m_pPacketObserver != nullptr)
    {
        m_pPacketObserver->EvIncomingResponse(this, rResponse);
    }
    // Observing must not consume the response: passing the event on lets the services behind the
    // observer handle it.
    if (pClientEventCtrl != nullptr)
    {
        pClientEventCtrl->CallNextClientEvent();
    }
}

// ---- Generic requests and rejection ----

void CSceBaseComponent::EvRequest(ISipGenericSvc*, ISipServerEventControl* pServerEventCtrl, const CSipPacket& rRequest)
{
    UnhandledRequestHelper(pServerEventCtrl, rRequest);
}

void CSceBaseComponent::EvProgress(ISipGenericSvc*, ISipClientEventControl* pClientEventCtrl,
                                   const CSipPacket& rResponse)
{
    ReceiveResponseHelper(pClientEventCtrl, rResponse);
}

void CSceBaseComponent::EvSuccess(ISipGenericSvc*, ISipClientEventControl* pClientEventCtrl,
                                  const CSipPacket& rResponse)
{
    ReceiveResponseHelper(pClientEventCtrl, rResponse);
}

void CSceBaseComponent::EvFailure(ISipGenericSvc*, ISipClientEventControl* pClientEventCtrl,
                                  const CSipPacket& rResponse)
{
    ReceiveResponseHelper(pClientEventCtrl, rResponse);
}

void CSceBaseComponent::UnhandledRequestHelper(ISipServerEventControl* pServerEventCtrl, const CSipPacket& rRequest)
{
    // The manager takes over the decision and the duty to answer, so nothing may be sent here as
    // well. Without a manager the component rejects the request itself.
    if (m_pBasicExtensionMgr != nullptr)
    {
        ISceBasicExtensionControl* pControl = this;
        QvTrace4(
            0, &m_pstTraceNode,
            "CSceBaseComponent(%p)::UnhandledRequestHelper- reporting ISceBasicExtensionMgr::EvUnhandledRequest(%p, "
            "%p, %p, %p, %p)",
            static_cast<void*>(this), static_cast<void*>(pControl), static_cast<void*>(m_spUserConfig.Get()),
            static_cast<void*>(pServerEventCtrl), static_cast<const void*>(&rRequest), nullptr);
        m_pBasicExtensionMgr->EvUnhandledRequest(pControl, m_spUserConfig.Get(), pServerEventCtrl, rRequest, nullptr);
        return;
    }
    RejectRequest(m_spUserConfig.Get(), pServerEventCtrl, rRequest);
}

// Chooses the most fitting error response for a request nobody handled. The tests run from general
// to specific and the first match decides, so their order matters: an unknown method gives 501
// even if the URI scheme is also unsupported. Returns resFE_INVALID_ARGUMENT without sending
// anything when the control is missing or the packet is no request.
QvResult CSceBaseComponent::RejectRequest(ISceUserConfig* pUserConfig, ISipServerEventControl* pServerEventCtrl,
                                          const CSipPacket& rRequest)
{
    if (pServerEventCtrl == nullptr)
    {
        QvTrace2(0, &m_pstTraceNode, "CSceBaseComponent(%p)::RejectRequest-pServerEventCtrl must not be NULL",
                 static_cast<void*>(this));
        return resFE_INVALID_ARGUMENT;
    }
    const CRequestLine* pLine = rRequest.GetRequestLine();
    if (pLine == nullptr)
    {
        QvTrace2(0, &m_pstTraceNode, "CSceBaseComponent(%p)::RejectRequest-rRequest must be a request",
                 static_cast<void*>(this));
        return resFE_INVALID_ARGUMENT;
    }

    const ESipMethodType eMethod = GetMethodType(pLine->GetMethodToken().CStr());
    const IUri* pRequestUri = pLine->GetRequestUri();
    const CHeaderList& rHeaders = rRequest.GetHeaderList();
    // Defaults for a request that passes every test below, such as a supported INVITE with an
    // acceptable body: it is valid, yet nobody took it, so 500 with an Allow header goes out.
    unsigned int uCode = 500;
    unsigned int uCapabilities = CSceSipCapabilities::uHEADER_ALLOW;
    CSipHeader* pUnsupported = nullptr;
    bool bAcceptEncoding = false;
    QvResult resGet = resS_OK;

    if (eMethod == eSIPMETHODTYPE_UNKNOWN)
    {
        uCode = 501;
    }
    else if (pRequestUri == nullptr ||
             (pRequestUri->GetUriType() != IUri::eSIP && pRequestUri->GetUriType() != IUri::eSIPS))
    {
        // A user agent here registers only sip and sips Contacts: any other Request-URI scheme is
        // unsupported.
        uCode = 416;
        uCapabilities = 0;
    }
    else if (pUserConfig == nullptr)
    {
        // Without a user configuration no user here matches the request. Capability headers are
        // left out because they would describe a user who does not exist.
        uCode = 404;
        uCapabilities = 0;
    }
    else if ((m_capabilities.m_uMethods & static_cast<uint32_t>(eMethod)) == 0)
    {
        uCode = 405;
    }
    else if (eMethod == eSIPMETHODTYPE_SUBSCRIBE && [&]() {
                 const CSipHeader* pEvent = rHeaders.Get(eHDR_EVENT, &resGet, 0);
                 return pEvent == nullptr ||
                        (m_capabilities.m_uEvents &
                         static_cast<uint32_t>(GetEventType(pEvent->GetTokenForm().m_tok1.CStr()))) == 0;
             }())
    {
        uCode = 489;
        uCapabilities = CSceSipCapabilities::uHEADER_ALLOW_EVENTS;
    }
    else if ((eMethod & (eSIPMETHODTYPE_CANCEL | eSIPMETHODTYPE_BYE | eSIPMETHODTYPE_PRACK | eSIPMETHODTYPE_NOTIFY |
                         eSIPMETHODTYPE_UPDATE)) != 0)
    {
        uCode = 481;
        uCapabilities = 0;
    }
    else
    {
        const CSipHeader* pRequire = rHeaders.Get(eHDR_REQUIRE, &resGet, 0);
        CSipMessageBody* pBody = nullptr;
        if (pRequire != nullptr && QV_FAILED(m_capabilities.SetPeerRequiredExtension(pRequire, pUnsupported)))
        {
            // A named unsupported extension gives 420, and the header naming it goes into the
            // response. A failure without such a header means the Require header could not be used
            // at all, hence 400.
            uCode = pUnsupported != nullptr ? 420 : 400;
            uCapabilities = 0;
        }
        else if ((pBody = rRequest.CreateSipMessageBody()) != nullptr && !AreSupportedMediaTypes(pBody))
        {
            uCode = 415;
            uCapabilities = CSceSipCapabilities::uHEADER_ACCEPT;
            bAcceptEncoding = true;
        }
    }

    // If the list cannot be allocated, the response still goes out with its code and no extra
    // headers.
    CHeaderList* pHeaders = new (std::nothrow) CHeaderList();
    if (pHeaders != nullptr)
    {
        if (uCapabilities != 0)
        {
            m_capabilities.GetCapabilitiesHeaders(uCapabilities, *pHeaders);
        }
        if (pUnsupported != nullptr)
        {
            pHeaders->Insert(pUnsupported, CHeaderList::eINSERT_AFTER, false);
            // Insert has taken the header, so the pointer is cleared to keep the delete below from
            // freeing it a second time. That delete covers the case in which no list could be
            // allocated.
            pUnsupported = nullptr;
        }
        if (bAcceptEncoding)
        {
            CSipHeader* pEncoding = new (std::nothrow) CSipHeader(eHDR_ACCEPT_ENCODING);
            if (pEncoding != nullptr)
            {
                // Matches what GetBodiesNested accepts: "identity" is the one Content-Encoding it
                // does not refuse.
                pEncoding->GetTokenForm().m_tok1 = "identity";
                pHeaders->Insert(pEncoding, CHeaderList::eINSERT_AFTER, false);
            }
        }
    }
    delete pUnsupported;
    if (QV_FAILED(SendRejection(pServerEventCtrl, uCode, pHeaders)))
    {
        QvTrace2(0, &m_pstTraceNode, "CSceBaseComponent(%p)::RejectRequest-Unable to send response",
                 static_cast<void*>(this));
        return resFE_FAIL;
    }
    return resS_OK;
}

// ---- Bodies ----

int CSceBaseComponent::AreSupportedMediaTypes(const CSipMessageBody* pBody)
{
    if (pBody == nullptr)
    {
        return 1;
    }
    CVector<SSearchedBody> vecSearched;
    for (unsigned int uRow = 0; uRow < uSIPMEDIATYPE_ROWS; uRow++)
    {
        // Each table row corresponds to one bit in m_uPayloads: row 0 is bit value 1, row 3 is bit
        // value 8.
        const uint32_t uBit = 1u << uRow;
        if ((m_capabilities.m_uPayloads & uBit) == 0)
        {
            continue;
        }
        const ESipMediaType eMedia = static_cast<ESipMediaType>(uBit);
        // The two null pointers mean "any disposition" and "do not return the payload". An entry
        // without a payload target is not removed on a match, so several parts of the same type
        // are accepted.
        SSearchedBody stEntry{GetMediaMType(eMedia).CStr(), GetMediaMSubType(eMedia).CStr(), nullptr, nullptr};
        vecSearched.Append(stEntry);
    }
    if (QV_FAILED(GetBodies(*pBody, m_pstTraceNode, vecSearched)))
    {
        QvTrace2(0, &m_pstTraceNode,
                 "CSceBaseComponent(%p)::AreSupportedMediaTypes- some unsupported payload has been received.",
                 static_cast<void*>(this));
        return 0;
    }
    return 1;
}

// Starts the search at depth 0. An entry that is found and has a payload target is removed from
// rvecSearched, so afterwards the vector lists what is still missing.
QvResult CSceBaseComponent::GetBodies(const CSipMessageBody& rBody, STraceNode& rTraceNode,
                                      CVector<SSearchedBody>& rvecSearched)
{
    return GetBodiesNested(rBody, rTraceNode, rvecSearched, 0);
}

// Walks a body tree and checks that each part is either expected or marked optional. Containers
// recurse, and tips are compared with the searched entries. On failure, entries found earlier stay
// removed and their payload pointers stay set, so the result must be checked before they are used.
QvResult CSceBaseComponent::GetBodiesNested(const CSipMessageBody& rBody, STraceNode& rTraceNode,
                                            CVector<SSearchedBody>& rvecSearched, unsigned int uDepth)
{
    const CHeaderList* pMime = rBody.GetExternalMimeHeaders();
    const CSipHeader* pContentType = rBody.GetContentType();
    QvResult resGet = resS_OK;
    const CSipHeader* pDisposition = pMime != nullptr ? pMime->Get(eHDR_CONTENT_DISPOSITION, &resGet, 0) : nullptr;

    // A part is required unless its Content-Disposition says handling=optional. A missing header
    // or a missing parameter therefore means required.
    bool bRequired = true;
    const char* pszDisposition = nullptr;
    if (pDisposition != nullptr)
    {
        pszDisposition = pDisposition->GetTokenForm().m_tok1.CStr();
        const CToken* pHandling = pDisposition->GetParam("handling", nullptr);
        bRequired = pHandling == nullptr || pHandling->CaseInsCmp("optional") != 0;
    }
    else if (pContentType != nullptr)
    {
        const bool bSdp = pContentType->GetTokenForm().m_tok1.CaseInsCmp("application") == 0 &&
                          pContentType->GetTokenForm().m_tok2.CaseInsCmp("sdp") == 0;
        // Default disposition when the header is absent: SIP treats application/sdp as "session"
        // and other types as "render".
        pszDisposition = bSdp ? "session" : "render";
    }

    bool bProcessed = false;
    bool bEncodingOk = true;
    if (pMime != nullptr)
    {
        // Two loops are needed because encodings can be spread over several header lines and also
        // chained within one. The outer loop steps through the lines, the inner one through the
        // values of a line. One value other than "identity" makes the part unreadable here.
        for (unsigned int uIndex = 0;; uIndex++)
        {
            resGet = resS_OK;
            const CSipHeader* pEncoding = pMime->Get(eHDR_CONTENT_ENCODING, &resGet, uIndex);
            if (pEncoding == nullptr)
            {
                break;
            }
            for (const CSipHeader* p = pEncoding; p != nullptr; p = p->InternalGetNextHeader(0))
            {
                if (p->GetTokenForm().m_tok1.CaseInsCmp("identity") != 0)
                {
                    QvTrace4(0, &rTraceNode,
                             "CSceBaseComponent(static)::GetBodies- unsupported Content-Encoding value \"%s\"",
                             p->GetTokenForm().m_tok1.CStr());
                    bEncodingOk = false;
                    break;
                }
            }
            if (!bEncodingOk)
            {
                break;
            }
        }
    }

    // With a refused encoding neither this branch nor the next runs, so the handling parameter
    // alone decides at the end whether the part may be skipped.
    if (bEncodingOk && rBody.GetNbSipMessageBodies() > 0)
    {
        // Only the subtype is compared, and a container without a Content-Type is accepted too.
        // Any other container, such as multipart/alternative, is not opened; it fails if required
        // and is skipped if optional.
        const bool bKnownContainer = pContentType == nullptr ||
                                     pContentType->GetTokenForm().m_tok2.CaseInsCmp("mixed") == 0 ||
                                     pContentType->GetTokenForm().m_tok2.CaseInsCmp("related") == 0;
        if (!bKnownContainer)
        {
            QvTrace2(0, &rTraceNode, "CSceBaseComponent(static)::GetBodies- unsupported Content-Type in container.");
        }
        else if (uDepth >= uMAX_BODY_NESTING)
        {
            QvTrace2(0, &rTraceNode, "CSceBaseComponent(static)::GetBodies- container nested too deep in %p.",
                     static_cast<const void*>(&rBody));
            return resFE_FAIL;
        }
        else
        {
            // Assumed true until a part fails. A single failing part spoils the whole container,
            // whose own handling parameter then decides, so a container marked optional hides a
            // required part that is not supported.
            bProcessed = true;
            for (unsigned int uPart = 0; uPart < rBody.GetNbSipMessageBodies(); uPart++)
            {
                const CSipMessageBody* pPart = rBody.GetSipMessageBody(uPart);
                if (pPart == nullptr)
                {
                    QvTrace2(0, &rTraceNode, "CSceBaseComponent(static)::GetBodies- no body in %p at %u.",
                             static_cast<const void*>(&rBody), uPart);
                    bProcessed = false;
                    break;
                }
                if (QV_FAILED(GetBodiesNested(*pPart, rTraceNode, rvecSearched, uDepth + 1)))
                {
                    QvTrace2(0, &rTraceNode,
                             "CSceBaseComponent(static)::GetBodies- failed to get expected bodies in %p at %u.",
                             static_cast<const void*>(&rBody), uPart);
                    bProcessed = false;
                    break;
                }
            }
        }
    }
    else if (bEncodingOk)
    {
        const CBlob* pContent = rBody.GetContent();
        if (pContentType == nullptr)
        {
            // Content without a type cannot be matched to anything, so it fails at once, whatever
            // the handling parameter says.
            if (pContent != nullptr && pContent->GetSize() > 0)
            {
                QvTrace2(0, &rTraceNode,
                         "CSceBaseComponent(static)::GetBodies- no Content-Type and body not empty in %p (tip).",
                         static_cast<const void*>(&rBody));
                return resFE_FAIL;
            }
            QvTrace4(0, &rTraceNode, "CSceBaseComponent(static)::GetBodies- no Content-Type and no body in %p (tip).",
                     static_cast<const void*>(&rBody));
        }
        else
        {
            const CToken& rType = pContentType->GetTokenForm().m_tok1;
            const CToken& rSubType = pContentType->GetTokenForm().m_tok2;
            for (unsigned int u = 0; u < rvecSearched.GetSize(); u++)
            {
                const SSearchedBody& rstEntry = rvecSearched[u];
                // Type and subtype must match without regard to case. The disposition is compared
                // only if the entry asks for one; an entry asking for "session" matches an SDP
                // part with no Content-Disposition because of the default set above.
                if (rType.CaseInsCmp(rstEntry.m_pszContentTypeMType) != 0 ||
                    rSubType.CaseInsCmp(rstEntry.m_pszContentTypeMSubType) != 0 ||
                    (rstEntry.m_pszContentDisposition != nullptr &&
                     (pszDisposition == nullptr ||
                      QvStringCaseCompare(pszDisposition, rstEntry.m_pszContentDisposition) != 0)))
                {
                    continue;
                }
                QvTrace4(0, &rTraceNode, "CSceBaseComponent(static)::GetBodies- searched body at %i found in %p (tip).",
                         static_cast<int>(u), static_cast<const void*>(&rBody));
                // The entry is removed so that a second part of the same type needs a second
                // entry. The payload is written first because rstEntry refers into the vector, and
                // the loop is left right after, so the shifted indexes do no harm. The pointer is
                // the body's own content, not a copy made here: the body must outlive its use.
                if (rstEntry.m_ppPayload != nullptr)
                {
                    *rstEntry.m_ppPayload = pContent;
                    rvecSearched.Erase(u, 1);
                }
                return resS_OK;
            }
            QvTrace4(0, &rTraceNode, "CSceBaseComponent(static)::GetBodies- body is not expected in %p at tip.",
                     static_cast<const void*>(&rBody));
        }
    }

    if (bProcessed)
    {
        return resS_OK;
    }
    // Reached by parts that were not handled. A required one makes the search fail, while an
    // optional one is ignored and the search goes on with its neighbours.
    if (bRequired)
    {
        QvTrace2(0, &rTraceNode, "CSceBaseComponent(static)::GetBodies- cannot process required payload.");
        return resFE_FAIL;
    }
    return resS_OK;
}
