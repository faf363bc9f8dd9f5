/*
 * Answers SIP digest challenges on the client side. A 401 or 407 response is parsed into one
 * record per realm and raises an event; the manager then supplies credentials through
 * Authenticate, and UpdatePacket adds an authorization header per usable record to later requests.
 * OnPacketReadyToSend takes out credentials whose challenge came from another peer than the one
 * the packet is leaving for. The records outlive a single request, so nonce counts, the challenge
 * counter and the accepted or refused marks carry over from one request to the next until Reset.
 * Optionally the server's own proof in successful responses is checked against the credentials
 * that were sent.
 */
#include "SipStack/SipUserAgent/CSipDigestClientAuthSvc.h"

#include <stdio.h>

#include <new>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Cap/CBlob.h"
#include "Framework/Crypto/CUuidGeneratorTarvoFw.h"
#include "Framework/Crypto/QvDigest.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "SipStack/SipCore/CSipCoreConfig.h"
#include "SipStack/SipCore/CSipCoreEventList.h"
#include "SipStack/SipCore/ISipClientEventControl.h"
#include "SipStack/SipCore/ISipRequestContext.h"
#include "SipStack/SipParser/CGenParamList.h"
#include "SipStack/SipParser/CGenericParam.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CRequestLine.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipMessageBody.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "SipStack/SipParser/CSipStatusLine.h"
#include "SipStack/SipParser/IUri.h"
#include "SipStack/SipUserAgent/SipDigestChallenge.h"
#include "SipStack/SipUserAgent/SipUserAgentResult.h"
#include "SipStack/SipUserAgent/SipUserAgentTrace.h"

#define TRACE_NODE (&g_stSipUserAgentCSipDigestClientAuthSvc)

// Static, so one setting governs all instances; ReadChallenges reads it for each challenge, and a
// change takes effect from the next one.
ISipDigestClientAuthSvc::EUnknownQopBehavior CSipDigestClientAuthSvc::m_seUnknownQopBehavior =
    ISipDigestClientAuthSvc::eIGNORE_CHALLENGE;

namespace
{
const char* const gs_pszPROXY_AUTHENTICATION_INFO = "Proxy-Authentication-Info";

void SetBehaviorFromConfig(int nBehavior)
{
    CSipDigestClientAuthSvc::SetClientAuthUnknownQopBehavior(
        static_cast<ISipDigestClientAuthSvc::EUnknownQopBehavior>(nBehavior));
}

CString ToString(const CBlob& rBlob)
{
    CString str;
    // An empty blob gives an empty string without touching its data pointer. The size is passed
    // along with the bytes, so they need no terminator.
    if (rBlob.GetSize() != 0)
    {
        str.Insert(0, 1, reinterpret_cast<const char*>(rBlob.GetData()), rBlob.GetSize());
    }
    return str;
}

CString SerializeUri(const IUri& rUri)
{
    CBlob blob;
    rUri.Serialize(blob);
    return ToString(blob);
}

CString Quoted(const CString& rstr)
{
    CString str;
    str.Format(0, "\"%s\"", rstr.CStr());
    return str;
}

bool IsMd5Sess(const CString& rstrAlgorithm)
{
    // A missing algorithm counts as plain MD5, as does "md5" in any case; any other name takes the
    // session form, whose H(A1) also depends on nonce and cnonce.
    return !rstrAlgorithm.IsEmpty() && rstrAlgorithm.CaseInsCmp("MD5") != 0;
}

unsigned int StatusCode(const CSipPacket& rPacket)
{
    // A packet without a status line gives 0, which matches none of the code ranges tested by the
    // callers.
    return rPacket.GetStatusLine() != nullptr ? rPacket.GetStatusLine()->GetStatusCode() : 0;
}

// The bytes digested for auth-int: the raw payload, else the body's content or serialization.
const CBlob* BodyBytes(const CSipPacket& rPacket, CBlob& rScratch)
{
    if (rPacket.GetPayload() != nullptr)
    {
        return rPacket.GetPayload();
    }
    CSipMessageBody* pBody = rPacket.GetSipMessageBody();
    if (pBody == nullptr)
    {
        // Null means that there is no body at all.
        return nullptr;
    }
    if (pBody->GetContent() != nullptr)
    {
        return pBody->GetContent();
    }
    // The result points into the caller's scratch blob, which must therefore live as long as the
    // returned pointer is used.
    pBody->Serialize(rScratch);
    return &rScratch;
}

// Every parameter of every header of a chain, in one list (Authentication-Info comes split).
void CollectParams(const CSipHeader* pChain, CGenParamList& rOut)
{
    for (const CSipHeader* p = pChain; p != nullptr; p = p->InternalGetNextHeader(0))
    {
        if (p->GetHeaderType() == eHDR_AUTHENTICATION_INFO)
        {
            // Headers whose parsed data is not available are passed over rather than failing the
            // whole chain.
            if (p->IsParsedDataAvailable())
            {
                rOut.Append(new (std::nothrow) CGenericParam(p->GetParameter()));
            }
        }
    }
}
}  // namespace

QvResult CSipDigestClientAuthSvc::InitializeCSipDigestClientAuthSvc()
{
    if (QV_FAILED(RegisterECom(&CLSID_CSipDigestClientAuthSvc, &CSipDigestClientAuthSvc::CreateInstance)))
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipDigestClientAuthSvc::InitializeCSipDigestClientAuthSvc-unable to register to ECOM mechanism");
        return resFE_FAIL;
    }
    // The configuration reaches this class through a function pointer, set only once registration
    // has succeeded.
    CSipCoreConfig::ms_pfnSetClientAuthUnknownQopBehavior = &SetBehaviorFromConfig;
    return resS_OK;
}

void CSipDigestClientAuthSvc::FinalizeCSipDigestClientAuthSvc()
{
    // The hook is cleared first, undoing the steps of the initialization in reverse order.
    CSipCoreConfig::ms_pfnSetClientAuthUnknownQopBehavior = nullptr;
    UnregisterECom(&CLSID_CSipDigestClientAuthSvc);
}

QvResult CSipDigestClientAuthSvc::CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
{
    return CreateAggregatedInstance<CSipDigestClientAuthSvc>(pOuter, ppCreated, TRACE_NODE, "CSipDigestClientAuthSvc");
}

void CSipDigestClientAuthSvc::SetClientAuthUnknownQopBehavior(EUnknownQopBehavior eBehavior)
{
    m_seUnknownQopBehavior = eBehavior;
}

CSipDigestClientAuthSvc::CSipDigestClientAuthSvc(IEComUnknown* pOuter)
    : CEComDelegatingUnknown(pOuter),
      m_pMgr(nullptr),
      m_uLoopThreshold(10),
      m_uChallengeCount(0),
      m_bRouteUriAuthentication(false),
      m_bAuthIntEnabled(true),
      m_bResponseAuthentication(false)
{
}

// The records are owned through raw pointers, so the vector's own destruction would not free them.
CSipDigestClientAuthSvc::~CSipDigestClientAuthSvc()
{
    Reset();
}

QvResult CSipDigestClientAuthSvc::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (ppInterface == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    // The pointer is converted to the requested interface before it is stored as void*, since each
    // base of the object may lie at a different address. Detaching the shared pointer leaves its
    // reference with the caller.
    if (IsEqualSEComGuid(pIid, &IID_ISipDigestClientAuthSvc))
    {
        *ppInterface = CSharedPtr<ISipDigestClientAuthSvc>(this).Detach();
    }
    else if (IsEqualSEComGuid(pIid, &IID_ISipCoreSvc))
    {
        *ppInterface = CSharedPtr<ISipCoreSvc>(this).Detach();
    }
    else
    {
        return CEComDelegatingUnknown::NonDelegatingQueryIf(pIid, ppInterface);
    }
    return resS_OK;
}

QvResult CSipDigestClientAuthSvc::SetManager(ISipDigestClientAuthMgr* pMgr)
{
    if (pMgr == nullptr)
    {
        QvTrace2(0, TRACE_NODE, "CSipDigestClientAuthSvc(%p)::SetManager-manager cannot be NULL",
                 static_cast<void*>(this));
        return resFE_INVALID_ARGUMENT;
    }
    m_pMgr = pMgr;
    return resS_OK;
}

QvResult CSipDigestClientAuthSvc::SetLoopThreshold(unsigned int uThreshold)
{
    // The counter is raised before it is compared, so a threshold of 1 would report the very first
    // challenge as a loop. With 2, the first challenge is handled normally and the second in a row
    // is a loop.
    if (uThreshold < 2)
    {
        return resFE_FAIL;
    }
    m_uLoopThreshold = uThreshold;
    return resS_OK;
}

// Stores credentials for a realm of the latest set of usable challenges; any other realm gives
// resFE_FAIL. The record found here is the same object that m_vecpstChallenges owns, so
// UpdatePacket sees the change. rstrHashA1 is the H(A1) of user name, realm and password, not the
// password, and must have been made for this realm.
QvResult CSipDigestClientAuthSvc::Authenticate(const CString& rstrRealm, const CString& rstrUsername,
                                               const CString& rstrHashA1)
{
    // The credentials themselves are never traced.
    QvTrace6(0, TRACE_NODE, "CSipDigestClientAuthSvc(%p)::Authenticate(%s, %s)", static_cast<void*>(this),
             rstrRealm.CStr(), rstrUsername.CStr());
    SChallengeData* pstRecord = nullptr;
    for (unsigned int i = 0; i < m_vecpstCurrentChallenges.GetSize(); ++i)
    {
        if (m_vecpstCurrentChallenges[i]->m_strRealm == rstrRealm)
        {
            pstRecord = m_vecpstCurrentChallenges[i];
            break;
        }
    }
    if (pstRecord == nullptr)
    {
        return resFE_FAIL;
    }
    if (!pstRecord->m_strUsername.IsEmpty() && pstRecord->m_strUsername == rstrUsername &&
        pstRecord->m_strHashA1 == rstrHashA1)
    {
        if (pstRecord->m_bRefused)
        {
            // Sending them again would only be refused again.
            QvTrace4(0, TRACE_NODE,
                     "CSipDigestClientAuthSvc(%p)::Authenticate-the credentials of realm %s were just refused",
                     static_cast<void*>(this), rstrRealm.CStr());
            return resFE_SIPUA_REFUSED_CREDENTIALS;
        }
        // The same credentials are already stored and have not been refused, so nothing changes
        // and the nonce count keeps running.
        return resFE_DUPLICATE;
    }
    pstRecord->m_strUsername = rstrUsername;
    pstRecord->m_strHashA1 = rstrHashA1;
    // The marks belong to the old credentials. Left in place, m_bAccepted would make a refusal of
    // the new ones look like an expired nonce.
    pstRecord->m_bAccepted = false;
    pstRecord->m_bRenewed = false;
    pstRecord->m_bRefused = false;
    // Only these two forms use a client nonce. The count starts at 1 because the first request
    // sent with it must carry nc=00000001.
    if (!pstRecord->m_strQop.IsEmpty() || IsMd5Sess(pstRecord->m_strAlgorithm))
    {
        pstRecord->m_uNonceCount = 1;
        CUuidGeneratorTarvoFw generator;
        generator.Generate(CHash::eMD5, CString(), 8, pstRecord->m_strCnonce);
    }
    return resS_OK;
}

void CSipDigestClientAuthSvc::Reset()
{
    for (unsigned int i = 0; i < m_vecpstChallenges.GetSize(); ++i)
    {
        delete m_vecpstChallenges[i];
    }
    m_vecpstChallenges.Erase(0, m_vecpstChallenges.GetSize());
    // This vector only borrows pointers into the one above, so its entries are dropped without a
    // delete; left in place, they would dangle and Authenticate would follow them.
    m_vecpstCurrentChallenges.Erase(0, m_vecpstCurrentChallenges.GetSize());
    m_uChallengeCount = 0;
}

ISipReqCtxCoreSvc* CSipDigestClientAuthSvc::GetReqCtxCoreSvcInstance(const CSipPacket& rPacket, EDirection eDirection)
{
    // Requests going out need credentials and responses coming in may hold challenges; the other
    // two combinations get null. The same object is returned for each request, which is why its
    // records and counters are shared between them.
    if ((eDirection == eTO_SEND && rPacket.IsRequest()) || (eDirection == eRECEIVED && rPacket.IsResponse()))
    {
        return this;
    }
    return nullptr;
}

ISipCoreSvc::EOwnerConfidenceLevel CSipDigestClientAuthSvc::GetOwnerConfidenceLevel(const CSipPacket&)
{
    return eCANNOT_HANDLE;
}

void CSipDigestClientAuthSvc::GetOwnerInstance(const CSipPacket&, ISipReqCtxCoreSvc*& rpOwner)
{
    // GetOwnerConfidenceLevel answers eCANNOT_HANDLE for each packet, so this service should not
    // be asked to own one.
    QvAssert(false);
    rpOwner = nullptr;
}

QvResult CSipDigestClientAuthSvc::ClearCoreSvc()
{
    // From now on CallEvent finds no manager and passes its events on.
    m_pMgr = nullptr;
    return resS_OK;
}

// Both address and transport must match, so a challenge that arrives from elsewhere can neither
// alter a record nor raise the challenge counter.
bool CSipDigestClientAuthSvc::IsFromRequestPeer(const CSipPacket& rSent, const CSipPacket& rResponse)
{
    return rSent.GetPeerAddr() == rResponse.GetPeerAddr() && rSent.GetTransport() == rResponse.GetTransport();
}

// Tells credentials that were sent and challenged again from credentials that are held but were
// not in this request. Only the first case may count as a refusal.
bool CSipDigestClientAuthSvc::CarriesCredentials(const CSipPacket& rSent, ESipHeaderType eType,
                                                 const CString& rstrRealm)
{
    QvResult res = resS_OK;
    for (const CSipHeader* p = rSent.GetHeaderList().Get(eType, &res, 0xFFFF); p != nullptr;
         p = p->InternalGetNextHeader(0))
    {
        CString strRealm;
        if (GetUnquotedParam(p->InternalGetParamList(&res), "realm", strRealm) && strRealm == rstrRealm)
        {
            return true;
        }
    }
    return false;
}

// Compares with the peer of the realm's latest challenge, as UpdateRecord stored it.
bool CSipDigestClientAuthSvc::IsSamePeer(const SChallengeData& rstRecord, const CSipPacket& rPacket)
{
    return rstRecord.m_peerAddr == rPacket.GetPeerAddr() && rstRecord.m_eTransport == rPacket.GetTransport();
}

void CSipDigestClientAuthSvc::OnPacketReceived(ISipRequestContext& rContext, const CSipPacket& rPacket,
                                               CSipCoreEventList& rEvents)
{
    if (!rPacket.IsResponse())
    {
        QvTrace4(0, TRACE_NODE, "CSipDigestClientAuthSvc(%p)::OnPacketReceived-Incoming packet is not a response",
                 static_cast<void*>(this));
        return;
    }
    const unsigned int uCode = StatusCode(rPacket);
    if (uCode == 401 || uCode == 407)
    {
        // The packet is adopted with its reference and stays alive until ReadChallenges has looked
        // through its headers.
        const auto spSent = AdoptShared<SRefReleasePolicy>(rContext.GetLastPacketSent());
        const CSipPacket* const pSent = spSent.Get();
        if (pSent == nullptr || !IsFromRequestPeer(*pSent, rPacket))
        {
            QvTrace4(0, TRACE_NODE,
                     "CSipDigestClientAuthSvc(%p)::OnPacketReceived-challenge from %s, not the peer the request was "
                     "sent to; ignored",
                     static_cast<void*>(this), rPacket.GetPeerAddr().GetAddress(true).CStr());
            return;
        }
        // Counted per response, not per header: a 401 with three challenges adds 1. It must come
        // before ReadChallenges, which compares the new value with the threshold.
        ++m_uChallengeCount;
        ReadChallenges(rPacket, *pSent, rEvents);
        return;
    }
    // A 100 comes from the next hop before the request has been judged, so it says nothing about
    // the credentials.
    if (uCode != 100)
    {
        // Any other answer ends the request's run of challenges.
        for (unsigned int i = 0; i < m_vecpstChallenges.GetSize(); ++i)
        {
            m_vecpstChallenges[i]->m_bRenewed = false;
        }
    }
    // Covers 101 to 299. A 183 or a 200 ends the loop count, while a 404 leaves it standing and
    // does not mark credentials as accepted.
    if ((uCode >= 200 && uCode < 300) || (uCode > 100 && uCode < 200))
    {
        m_uChallengeCount = 0;
        if (m_bResponseAuthentication)
        {
            // Emptied for each checked response, because the manager receives this list with the
            // event and should see the results of one response only.
            m_lstResponseCheckResults.EraseAll();
            // Any result other than resS_OK raises the event, including the one for a missing qop.
            if (CheckResponseAuthentication(rContext, rPacket) != resS_OK)
            {
                rEvents.AddEvent(reinterpret_cast<void*>(eEV_INVALID_RESPONSE_CREDENTIALS), this, false);
            }
        }
        else
        {
            // Without response checking, the answer alone is the proof that the credentials were
            // good.
            MarkAllAccepted();
        }
    }
}

// The mark lets ReadChallenges take a later challenge as an expired nonce instead of a wrong
// password.
void CSipDigestClientAuthSvc::MarkAllAccepted()
{
    for (unsigned int i = 0; i < m_vecpstChallenges.GetSize(); ++i)
    {
        m_vecpstChallenges[i]->m_bAccepted = true;
    }
}

// Realms are compared exactly. UpdateRecord appends only after this search fails, so a realm has
// at most one record.
CSipDigestClientAuthSvc::SChallengeData* CSipDigestClientAuthSvc::FindRecord(const CString& rstrRealm) const
{
    for (unsigned int i = 0; i < m_vecpstChallenges.GetSize(); ++i)
    {
        if (m_vecpstChallenges[i]->m_strRealm == rstrRealm)
        {
            return m_vecpstChallenges[i];
        }
    }
    return nullptr;
}

// Finds or creates the realm's record and overwrites its challenge data. User name, H(A1) and
// cnonce are left alone, so known credentials can answer a new nonce without asking the
// application again. Null means out of memory.
CSipDigestClientAuthSvc::SChallengeData* CSipDigestClientAuthSvc::UpdateRecord(const SDigestChallenge& rstChallenge,
                                                                               const CSipPacket& rResponse, int nCode)
{
    SChallengeData* pstRecord = FindRecord(rstChallenge.m_strRealm);
    if (pstRecord == nullptr)
    {
        pstRecord = new (std::nothrow) SChallengeData();
        if (pstRecord == nullptr || QV_FAILED(m_vecpstChallenges.Append(pstRecord)))
        {
            // The record has no owner until Append succeeds; deleting null is harmless.
            delete pstRecord;
            return nullptr;
        }
        pstRecord->m_strRealm = rstChallenge.m_strRealm;
    }
    else if (pstRecord->m_strNonce != rstChallenge.m_strNonce)
    {
        // The count belongs to one nonce: after nc 1 and 2 on nonce "a", a challenge with "b"
        // starts again at 1, while a repeated "a" goes on with 3. The test must precede the
        // assignment below, which would make both nonces equal.
        pstRecord->m_uNonceCount = 1;
    }
    pstRecord->m_strNonce = rstChallenge.m_strNonce;
    pstRecord->m_strAlgorithm = rstChallenge.m_strAlgorithm;
    pstRecord->m_strQop = rstChallenge.m_strQop;
    pstRecord->m_strOpaque = rstChallenge.m_strOpaque;
    pstRecord->m_bAuthOffered = rstChallenge.m_bAuthOffered;
    pstRecord->m_bAuthIntOffered = rstChallenge.m_bAuthIntOffered;
    // The code later decides between Authorization and Proxy-Authorization; the peer and transport
    // decide where the credentials may go.
    pstRecord->m_nChallengeCode = nCode;
    pstRecord->m_peerAddr = rResponse.GetPeerAddr();
    pstRecord->m_eTransport = rResponse.GetTransport();
    return pstRecord;
}

// Updates a record for each usable challenge and sums up the whole response in a single event.
void CSipDigestClientAuthSvc::ReadChallenges(const CSipPacket& rResponse, const CSipPacket& rSent,
                                             CSipCoreEventList& rEvents)
{
    const int nCode = static_cast<int>(StatusCode(rResponse));
    const ESipHeaderType eType = nCode == 407 ? eHDR_PROXY_AUTHENTICATE : eHDR_WWW_AUTHENTICATE;
    QvResult res = resS_OK;
    const CSipHeader* pChain = rResponse.GetHeaderList().Get(eType, &res, 0xFFFF);
    bool bAnyValid = false;
    bool bRequired = false;
    bool bInvalid = false;
    for (const CSipHeader* p = pChain; p != nullptr; p = p->InternalGetNextHeader(0))
    {
        SDigestChallenge stChallenge;
        if (QV_FAILED(ParseDigestChallenge(*p, m_bAuthIntEnabled, m_seUnknownQopBehavior == eANSWER_WITHOUT_QOP,
                                           stChallenge)))
        {
            // An unusable challenge is skipped, so a server may offer other schemes or algorithms
            // beside one that can be answered.
            continue;
        }
        SChallengeData* pstRecord = UpdateRecord(stChallenge, rResponse, nCode);
        if (pstRecord == nullptr)
        {
            continue;
        }
        if (!bAnyValid)
        {
            // The previous set is dropped only when the first usable challenge turns up; a
            // response without one leaves Authenticate working on the old set.
            m_vecpstCurrentChallenges.Erase(0, m_vecpstCurrentChallenges.GetSize());
        }
        bAnyValid = true;
        m_vecpstCurrentChallenges.Append(pstRecord);
        if (pstRecord->m_strHashA1.IsEmpty())
        {
            bRequired = true;
        }
        else if (CarriesCredentials(rSent, nCode == 407 ? eHDR_PROXY_AUTHORIZATION : eHDR_AUTHORIZATION,
                                    pstRecord->m_strRealm))
        {
            // Credentials challenged again are wrong, unless the nonce went stale or they were
            // good before; either way they are sent on a new nonce only once.
            const bool bRenew = (stChallenge.m_bStale || pstRecord->m_bAccepted) && !pstRecord->m_bRenewed;
            bInvalid = !bRenew;
            // Example: credentials accepted earlier meet a 401 with a new nonce, so bRenew is true
            // and the mark is set. A second 401 straight after finds the mark set, bRenew becomes
            // false and the credentials count as refused.
            pstRecord->m_bRenewed = bRenew;
            if (bInvalid)
            {
                // The event carries only a code, so the realm is kept here until CallEvent hands
                // it to the manager.
                m_strInvalidRealm = pstRecord->m_strRealm;
                pstRecord->m_bAccepted = false;
                // Makes Authenticate turn down the same user name and hash until a new request
                // gives them another try.
                pstRecord->m_bRefused = true;
            }
        }
    }
    if (!bAnyValid)
    {
        return;
    }
    // The starting value stands for credentials that are at hand and worth sending. The tests run
    // from the strongest reason to the weakest: a loop outranks missing credentials, which outrank
    // refused ones. With one realm lacking credentials and another refused,
    // eEV_CREDENTIALS_REQUIRED is raised.
    EEvent eEvent = eEV_CREDENTIALS_EXIST;
    if (m_uChallengeCount >= m_uLoopThreshold)
    {
        eEvent = eEV_AUTH_LOOP;
    }
    else if (bRequired)
    {
        eEvent = eEV_CREDENTIALS_REQUIRED;
    }
    else if (bInvalid)
    {
        eEvent = eEV_INVALID_CREDENTIALS;
    }
    // The event code itself travels in the opaque pointer, so no memory is attached to the event.
    rEvents.AddEvent(reinterpret_cast<void*>(eEvent), this, false);
}

void CSipDigestClientAuthSvc::CallEvent(ISipRequestContext& rContext, void* opqEvent, const CSipPacket& rPacket)
{
    CSharedPtr<ISipClientEventControl> spCtrl;
    rContext.QueryIf(&IID_ISipClientEventControl, spCtrl.Receive());
    ISipClientEventControl* const pCtrl = spCtrl.Get();
    if (pCtrl == nullptr)
    {
        QvTrace2(0, TRACE_NODE, "CSipDigestClientAuthSvc(%p)::CallEvent-no client event control",
                 static_cast<void*>(this));
        return;
    }
    if (m_pMgr == nullptr)
    {
        // With nobody to decide, the event is passed on; otherwise the handling of the response
        // would stop at this service.
        pCtrl->CallNextClientEvent();
        return;
    }
    ISipDigestClientAuthSvc* pSvc = this;
    // Reverses the cast made when the event was added; the pointer value is a number and must not
    // be dereferenced.
    switch (static_cast<EEvent>(reinterpret_cast<uintptr_t>(opqEvent)))
    {
    case eEV_AUTH_LOOP: m_pMgr->EvAuthLoop(pSvc, pCtrl, rPacket); break;
    case eEV_CREDENTIALS_REQUIRED: m_pMgr->EvCredentialsRequired(pSvc, pCtrl, rPacket); break;
    case eEV_INVALID_CREDENTIALS: m_pMgr->EvInvalidCredentials(pSvc, pCtrl, m_strInvalidRealm, rPacket); break;
    case eEV_CREDENTIALS_EXIST: m_pMgr->EvCredentialsExist(pSvc, pCtrl, rPacket); break;
    case eEV_INVALID_RESPONSE_CREDENTIALS:
        m_pMgr->EvInvalidResponseCredentials(pSvc, pCtrl, m_lstResponseCheckResults, rPacket);
        break;
    default: QvAssert(false); break;
    }
}

// The opaque value is a plain code, so there is nothing to free.
void CSipDigestClientAuthSvc::ClearEvent(ISipRequestContext&, void*)
{
}

QvResult CSipDigestClientAuthSvc::GetEffectiveHashA1(const SChallengeData& rstRecord, CString& rstrHashA1) const
{
    if (!IsMd5Sess(rstRecord.m_strAlgorithm))
    {
        // For plain MD5 the stored hash is already the one that goes into the response.
        rstrHashA1 = rstRecord.m_strHashA1;
        return resS_OK;
    }
    // The session H(A1) follows the nonce and cnonce in use, so a new nonce needs no new credentials.
    return QvGetMd5HashA1(rstRecord.m_strHashA1, rstRecord.m_strNonce, rstRecord.m_strCnonce, rstrHashA1);
}

// Serves both directions: the response sent with a request and the value expected back from the
// server. The nonce count is a separate argument because the check uses the count echoed by the
// server, while the record has already moved on.
QvResult CSipDigestClientAuthSvc::ComputeResponse(const SChallengeData& rstRecord, const CString& rstrMethod,
                                                  const CString& rstrUri, const CBlob* pBody, unsigned int uNonceCount,
                                                  CString& rstrResponse) const
{
    CString strHa1;
    const QvResult res = GetEffectiveHashA1(rstRecord, strHa1);
    if (QV_FAILED(res))
    {
        return res;
    }
    return CalculateDigestResponse(strHa1, rstRecord.m_strNonce, uNonceCount, rstRecord.m_strCnonce, rstRecord.m_strQop,
                                   rstrMethod, rstrUri, pBody, rstrResponse);
}

// Builds the header's parameters and uses up one nonce count. Call it once per request, after
// ComputeResponse has been given the same count. The caller owns the list.
CGenParamList* CSipDigestClientAuthSvc::BuildParams(SChallengeData& rstRecord, const CString& rstrUri,
                                                    const CString& rstrResponse) const
{
    CGenParamList* pList = new (std::nothrow) CGenParamList();
    if (pList == nullptr)
    {
        return nullptr;
    }
    const CGenericParam::ECharSet eSet = CGenericParam::eCS_SIP_HEADER;
    pList->Append(new (std::nothrow) CGenericParam(eSet, "username", Quoted(rstRecord.m_strUsername)));
    pList->Append(new (std::nothrow) CGenericParam(eSet, "realm", Quoted(rstRecord.m_strRealm)));
    pList->Append(new (std::nothrow) CGenericParam(eSet, "nonce", Quoted(rstRecord.m_strNonce)));
    pList->Append(new (std::nothrow) CGenericParam(eSet, "uri", Quoted(rstrUri)));
    pList->Append(new (std::nothrow) CGenericParam(eSet, "response", Quoted(rstrResponse)));
    if (!rstRecord.m_strAlgorithm.IsEmpty())
    {
        // The algorithm, like qop and nc below, is written without quotes, as the digest header
        // syntax has it; the values around it are quoted strings.
        pList->Append(new (std::nothrow) CGenericParam(eSet, "algorithm", rstRecord.m_strAlgorithm));
    }
    if (!rstRecord.m_strOpaque.IsEmpty())
    {
        pList->Append(new (std::nothrow) CGenericParam(eSet, "opaque", Quoted(rstRecord.m_strOpaque)));
    }
    // Without qop the cnonce is still needed for a session algorithm, since the server cannot
    // rebuild that H(A1) without it.
    if (!rstRecord.m_strQop.IsEmpty() || IsMd5Sess(rstRecord.m_strAlgorithm))
    {
        if (!rstRecord.m_strQop.IsEmpty())
        {
            pList->Append(new (std::nothrow) CGenericParam(eSet, "qop", rstRecord.m_strQop));
        }
        pList->Append(new (std::nothrow) CGenericParam(eSet, "cnonce", Quoted(rstRecord.m_strCnonce)));
    }
    if (!rstRecord.m_strQop.IsEmpty())
    {
        CString strNc;
        // Eight hexadecimal digits: a count of 10 is written as 0000000a.
        strNc.Format(0, "%08x", rstRecord.m_uNonceCount);
        pList->Append(new (std::nothrow) CGenericParam(eSet, "nc", strNc));
        // Raised only after the value was written, so header and hash agree and the next request
        // gets the following number.
        ++rstRecord.m_uNonceCount;
    }
    return pList;
}

// Adds the header for one record. Having nothing to add is a success; failure means that a header
// was due but could not be made.
QvResult CSipDigestClientAuthSvc::AddHeaderFor(SChallengeData& rstRecord, CSipPacket& rRequest, bool bAck, bool bInvite,
                                               const CBlob* pBody)
{
    QvResult res = resS_OK;
    CGenParamList* pParams = nullptr;
    if (bAck)
    {
        // A server cannot challenge an ACK, so it repeats the credentials of its INVITE instead of
        // computing new ones. If the INVITE had none, the ACK goes out without the header.
        if (rstRecord.m_strInviteParams.IsEmpty())
        {
            QvTrace4(0, TRACE_NODE,
                     "CSipDigestClientAuthSvc(%p)::UpdatePacket-no authentication info found for INVITE; not adding "
                     "header to ACK.",
                     static_cast<void*>(this));
            return resS_OK;
        }
        pParams = new (std::nothrow) CGenParamList();
        const char* pc = rstRecord.m_strInviteParams.CStr();
        // The separator must be the one used when the INVITE's parameters were serialized below. A
        // failed parse leaves pParams null, which ends in resFE_FAIL.
        if (pParams != nullptr &&
            QV_FAILED(pParams->Parse(CGenericParam::eCS_SIP_HEADER, pc,
                                     rstRecord.m_strInviteParams.CStr() + rstRecord.m_strInviteParams.GetSize(),
                                     CGenParamList::eNO_SEPARATOR_FIRST, ';')))
        {
            delete pParams;
            pParams = nullptr;
        }
    }
    else
    {
        // A new request gives refused credentials their chance again; a re-issue never carries
        // them.
        rstRecord.m_bRefused = false;
        // An empty user name means that the application has not supplied credentials for this
        // realm. With qop, a count of 0 means that no count was started. In both cases the request
        // leaves without this header.
        if (rstRecord.m_strUsername.IsEmpty() || (!rstRecord.m_strQop.IsEmpty() && rstRecord.m_uNonceCount == 0))
        {
            QvTrace4(0, TRACE_NODE,
                     "CSipDigestClientAuthSvc(%p)::UpdatePacket-ACK response sent or error calculating response",
                     static_cast<void*>(this));
            return resS_OK;
        }
        // Authenticate makes no cnonce for a challenge without qop or session algorithm. If a
        // later challenge for the realm brings one, the stored credentials still need a cnonce,
        // and it is made here.
        if ((!rstRecord.m_strQop.IsEmpty() || IsMd5Sess(rstRecord.m_strAlgorithm)) && rstRecord.m_strCnonce.IsEmpty())
        {
            CUuidGeneratorTarvoFw generator;
            generator.Generate(CHash::eMD5, CString(), 8, rstRecord.m_strCnonce);
        }
        const CRequestLine* pLine = rRequest.GetRequestLine();
        CString strUri;
        QvResult resRoute = resS_OK;
        const CSipHeader* pRoute = rRequest.GetHeaderList().Get(eHDR_ROUTE, &resRoute, 1);
        // With the option on, a proxy's challenge is answered for the first Route URI; a 401, or a
        // request without a usable Route, takes the request URI. The same string is hashed and
        // sent as "uri", so the server can repeat the calculation.
        if (m_bRouteUriAuthentication && rstRecord.m_nChallengeCode == 407 && pRoute != nullptr &&
            pRoute->GetInternalNameAddr().GetUri() != nullptr)
        {
            strUri = SerializeUri(*pRoute->GetInternalNameAddr().GetUri());
        }
        else if (pLine->GetRequestUri() != nullptr)
        {
            strUri = SerializeUri(*pLine->GetRequestUri());
        }
        CString strResponse;
        // Uses the current count; BuildParams below writes that same count and then raises it.
        res = ComputeResponse(rstRecord, pLine->GetMethodToken(), strUri, pBody, rstRecord.m_uNonceCount, strResponse);
        if (QV_FAILED(res))
        {
            QvTrace2(0, TRACE_NODE, "CSipDigestClientAuthSvc(%p)::UpdatePacket-Error calculating hash of A2",
                     static_cast<void*>(this));
            return resFE_FAIL;
        }
        pParams = BuildParams(rstRecord, strUri, strResponse);
        if (pParams != nullptr && bInvite)
        {
            CBlob blob;
            pParams->Serialize(blob, ';');
            // Kept for the ACK. Each INVITE overwrites the text, so the ACK matches the latest
            // one.
            rstRecord.m_strInviteParams = ToString(blob);
        }
    }
    if (pParams == nullptr)
    {
        return resFE_FAIL;
    }
    if (rstRecord.m_nChallengeCode != 401 && rstRecord.m_nChallengeCode != 407)
    {
        QvAssert(false);
        delete pParams;
        return resFE_FAIL;
    }
    // The header type follows the code of the challenge: 407 gives Proxy-Authorization and 401
    // gives Authorization.
    CSipHeader* pHeader = new (std::nothrow)
        CSipHeader(rstRecord.m_nChallengeCode == 407 ? eHDR_PROXY_AUTHORIZATION : eHDR_AUTHORIZATION);
    if (pHeader == nullptr)
    {
        delete pParams;
        return resFE_OUT_OF_MEMORY;
    }
    pHeader->GetTokenForm().m_tok1 = "Digest";
    // The header type takes parameters, so the list is always taken.
    static_cast<void>(pHeader->SetParamList(pParams));
    return rRequest.GetHeaderList().Insert(pHeader, CHeaderList::eINSERT_AFTER, false);
}

// Adds credentials for all known realms without regard to the destination; OnPacketReadyToSend
// takes out those that do not fit once the packet's peer is settled.
QvResult CSipDigestClientAuthSvc::UpdatePacket(ISipRequestContext&, CSipPacket& rPacket)
{
    const CRequestLine* pLine = rPacket.GetRequestLine();
    if (pLine == nullptr)
    {
        // A packet without a request line is a response and needs no credentials.
        return resS_OK;
    }
    CBlob scratch;
    // Worked out once for all records. The pointer may refer to scratch, which is why scratch is
    // declared outside the loop.
    const CBlob* pBody = BodyBytes(rPacket, scratch);
    const bool bAck = pLine->GetMethodToken() == "ACK";
    const bool bInvite = pLine->GetMethodToken() == "INVITE";
    QvResult res = resS_OK;
    for (unsigned int i = 0; i < m_vecpstChallenges.GetSize(); ++i)
    {
        if (QV_FAILED(AddHeaderFor(*m_vecpstChallenges[i], rPacket, bAck, bInvite, pBody)))
        {
            // The loop goes on after a failure, so the remaining realms still get their headers,
            // but the result reports that one is missing.
            res = resFE_FAIL;
        }
    }
    return res;
}

void CSipDigestClientAuthSvc::OnPacketReadyToSend(ISipRequestContext&, CSipPacket& rPacket)
{
    if (!rPacket.IsRequest())
    {
        return;
    }
    // Credentials go only to the peer that asked for them: the request may be leaving elsewhere
    // (another target after failover or redirection).
    const ESipHeaderType aeTypes[] = {eHDR_AUTHORIZATION, eHDR_PROXY_AUTHORIZATION};
    for (ESipHeaderType eType : aeTypes)
    {
        CSipHeader* pChain = nullptr;
        // The whole chain is taken out of the packet, and the headers that may stay are put back
        // one at a time.
        if (QV_FAILED(rPacket.GetHeaderList().RemoveHeaderType(eType, &pChain)) || pChain == nullptr)
        {
            continue;
        }
        while (pChain != nullptr)
        {
            // Each header is cut off from the rest first, so that deleting or inserting it does
            // not take its followers along.
            CSipHeader* pRest = pChain->DetachNextHeaders();
            CString strRealm;
            QvResult res = resS_OK;
            const bool bHasRealm = GetUnquotedParam(pChain->InternalGetParamList(&res), "realm", strRealm);
            const SChallengeData* pstRecord = bHasRealm ? FindRecord(strRealm) : nullptr;
            // Example: a record made from a proxy's 407 over one transport keeps its header only
            // when the request leaves for the same address over the same transport. A header
            // without a realm, or with a realm that has no record, offers nothing to compare and
            // goes back unchanged.
            if (pstRecord != nullptr && !IsSamePeer(*pstRecord, rPacket))
            {
                QvTrace4(0, TRACE_NODE,
                         "CSipDigestClientAuthSvc(%p)::OnPacketReadyToSend-credentials of realm %s withheld from %s",
                         static_cast<void*>(this), strRealm.CStr(), rPacket.GetPeerAddr().GetAddress(true).CStr());
                delete pChain;
            }
            else
            {
                rPacket.GetHeaderList().Insert(pChain, CHeaderList::eINSERT_AFTER, false);
            }
            pChain = pRest;
        }
    }
}

// Checks the server's proof in one info header. The cnonce and nc it echoes identify which of the
// sent credentials it answers; the expected value is then computed from that realm's record and
// compared with rspauth.
QvResult CSipDigestClientAuthSvc::CheckOneInfo(const CGenParamList& rInfo, int nCode, const CSipPacket& rRequest,
                                               const CSipPacket& rResponse) const
{
    CString strQop;
    CString strCnonce;
    CString strNc;
    CString strRspAuth;
    GetUnquotedParam(&rInfo, "qop", strQop);
    bool bAuth = false;
    bool bAuthInt = false;
    ParseQopList(strQop.CStr(), strQop.CStr() + strQop.GetSize(), bAuth, bAuthInt);
    if (!bAuth && !bAuthInt)
    {
        QvTrace2(0, TRACE_NODE,
                 "CSipDigestClientAuthSvc(%p)::CheckResponse-Qop is empty,Server Authentication is not supported.",
                 static_cast<const void*>(this));
        // This has its own result, apart from resFE_FAIL, because the caller still marks the
        // credentials as accepted when the proof merely cannot be checked.
        return resFE_SIPUA_EMPTY_QOP;
    }
    // All three are needed: cnonce and nc to find the credentials, rspauth to compare.
    if (!GetUnquotedParam(&rInfo, "cnonce", strCnonce) || !GetUnquotedParam(&rInfo, "nc", strNc) ||
        !GetUnquotedParam(&rInfo, "rspauth", strRspAuth))
    {
        return resFE_FAIL;
    }
    const ESipHeaderType eType = nCode == 407 ? eHDR_PROXY_AUTHORIZATION : eHDR_AUTHORIZATION;
    QvResult res = resS_OK;
    for (const CSipHeader* p = rRequest.GetHeaderList().Get(eType, &res, 0xFFFF); p != nullptr;
         p = p->InternalGetNextHeader(0))
    {
        const CGenParamList* pSent = p->InternalGetParamList(&res);
        CString strSentCnonce;
        CString strSentNc;
        CString strUri;
        CString strRealm;
        // The counts are compared without regard to case because they are hexadecimal: 0000000A
        // and 0000000a are the same number.
        if (!GetUnquotedParam(pSent, "cnonce", strSentCnonce) || strSentCnonce != strCnonce ||
            !GetUnquotedParam(pSent, "nc", strSentNc) || strSentNc.CaseInsCmp(strNc.CStr()) != 0 ||
            !GetUnquotedParam(pSent, "realm", strRealm))
        {
            continue;
        }
        const SChallengeData* pstRecord = FindRecord(strRealm);
        // A record last challenged with the other code does not belong to this kind of header, so
        // the search goes on.
        if (pstRecord == nullptr || pstRecord->m_nChallengeCode != nCode)
        {
            continue;
        }
        if (!GetUnquotedParam(pSent, "uri", strUri))
        {
            QvTrace2(0, TRACE_NODE, "CSipDigestClientAuthSvc(%p)::CheckResponse-Uri not present",
                     static_cast<const void*>(this));
            return resFE_FAIL;
        }
        // Works on a copy, since the qop and cnonce of the response replace the record's values
        // for this calculation only.
        SChallengeData stCheck = *pstRecord;
        stCheck.m_strQop = bAuthInt ? "auth-int" : "auth";
        stCheck.m_strCnonce = strCnonce;
        unsigned int uNc = 0;
        // Reads up to eight hexadecimal digits, so "0000000a" gives 10; text that is no such
        // number fails the check.
        if (sscanf(strNc.CStr(), "%8x", &uNc) != 1)
        {
            return resFE_FAIL;
        }
        CBlob scratch;
        CString strExpected;
        // The method is empty because the digest standard leaves it out of the server's proof; for
        // auth-int the body is that of the response, not of the request.
        if (QV_FAILED(ComputeResponse(stCheck, CString(), strUri, BodyBytes(rResponse, scratch), uNc, strExpected)) ||
            strExpected != strRspAuth)
        {
            QvTrace2(0, TRACE_NODE, "CSipDigestClientAuthSvc(%p)::CheckResponse-Invalid server response.",
                     static_cast<const void*>(this));
            return resFE_FAIL;
        }
        return resS_OK;
    }
    QvTrace2(0, TRACE_NODE, "CSipDigestClientAuthSvc(%p)::CheckResponse-no credentials sent match the header",
             static_cast<const void*>(this));
    return resFE_FAIL;
}

// Checks the info headers for 401 and 407 credentials separately and returns the worst result.
// Each header kind present adds one entry to the list that the manager receives.
QvResult CSipDigestClientAuthSvc::CheckResponseAuthentication(ISipRequestContext& rContext, const CSipPacket& rResponse)
{
    const auto spSent = AdoptShared<SRefReleasePolicy>(rContext.GetLastPacketSent());
    const CSipPacket* const pSent = spSent.Get();
    QvResult resWorst = resS_OK;
    QvResult res = resS_OK;
    CGenParamList info;
    CollectParams(rResponse.GetHeaderList().Get(eHDR_AUTHENTICATION_INFO, &res, 0xFFFF), info);
    CGenParamList proxyInfo;
    for (unsigned int i = 0; i < rResponse.GetHeaderList().GetSize(); ++i)
    {
        const CSipHeader* p = rResponse.GetHeaderList().GetEntry(i);
        // Proxy-Authentication-Info has no header type of its own here, so it is found among the
        // extension headers by its name in m_tok2, and its text in m_tok1 is parsed as a
        // comma-separated list.
        if (p != nullptr && p->GetHeaderType() == eHDR_EXTENSION && p->IsParsedDataAvailable() &&
            p->GetTokenForm().m_tok2.CaseInsCmp(gs_pszPROXY_AUTHENTICATION_INFO) == 0)
        {
            const CString& rstrText = p->GetTokenForm().m_tok1;
            const char* pc = rstrText.CStr();
            proxyInfo.Parse(CGenericParam::eCS_SIP_HEADER, pc, rstrText.CStr() + rstrText.GetSize(),
                            CGenParamList::eNO_SEPARATOR_FIRST, ',');
        }
    }
    // The two arrays run in step: the first list belongs to Authorization and 401, the second to
    // Proxy-Authorization and 407.
    const CGenParamList* apList[] = {&info, &proxyInfo};
    const int anCode[] = {401, 407};
    for (unsigned int i = 0; i < 2; ++i)
    {
        if (apList[i]->IsEmpty())
        {
            continue;
        }
        // Without the sent request there are no credentials to compare with, so a proof that is
        // present counts as failed.
        res = pSent != nullptr ? CheckOneInfo(*apList[i], anCode[i], *pSent, rResponse) : resFE_FAIL;
        m_lstResponseCheckResults.Append(static_cast<int>(res));
        resWorst = QvRGetWorstOf(resWorst, res);
    }
    // A missing qop still marks the credentials as accepted, although the caller raises its event;
    // only a failed check withholds the mark.
    if (resWorst != resFE_FAIL)
    {
        MarkAllAccepted();
    }
    return resWorst;
}
