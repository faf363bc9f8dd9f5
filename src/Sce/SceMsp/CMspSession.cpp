/*
 * Runs the SDP offer/answer exchanges of one call and applies their results to its media. m_uState
 * guards the order: 0 idle, 1 waiting to offer, 2 offer sent, 3 answer received, 4 offer received.
 * SendOffer starts an exchange, and HandleSdp takes the peer's body as an answer in state 2 or as
 * an offer in state 0. The session manager then gets the media and resumes the work through
 * MediaStatusUpdateCompleted. Streams are matched by index across the media list and the
 * capability sets, so a stream has to keep its position.
 */
#include "Sce/SceMsp/CMspSession.h"

#include <arpa/inet.h>
#include <inttypes.h>
#include <new>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Cap/CapGrowth.h"
#include "Framework/Crypto/CSecurePrngTarvoFw.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "Framework/Network/NetworkTools.h"
#include "Sce/SceCommon/ISceGlobalConfig.h"
#include "Sce/SceCommon/SceCoreThread.h"
#include "Framework/ECom/EComShared.h"
#include "Sce/SceMsp/CMspConfig.h"
#include "Sce/SceMsp/CMspHelpers.h"
#include "Sce/SceMsp/CMspMediaAudio.h"
#include "Sce/SceMsp/CMspMediaGeneric.h"
#include "Sce/SceMsp/CMspMediaVideo.h"
#include "Sce/SceMsp/CMspSdesKeys.h"
#include "Sce/SceMsp/MspTrace.h"
#include "SipStack/SipCore/CSipCoreConfig.h"
#include "SipStack/SipCore/ISipCoreConfig.h"

namespace
{
const unsigned guGLARE_TIMER = 0;
// 488 refuses a body that cannot be parsed or an offer with nothing acceptable in it; 491 answers
// a new body that arrives while an exchange is open.
const unsigned short guNOT_ACCEPTABLE_HERE = 488;
const unsigned short guREQUEST_PENDING = 491;

// The media vector handed to the session manager holds a reference on each media: taken when a
// media joins it, dropped when the vector is let go.
void AppendHeld(CVector<IMspMedia*>& rvec, CSharedPtr<IPrivateMspMedia> spMedia)
{
    // Detach gives up the pointer without dropping its reference, so the reference passes to the
    // raw entry and ReleaseVector has to give it back.
    rvec.Append(spMedia.Detach());
}

// Frees the vector as well as the references, so the caller must not use the pointer afterwards.
void ReleaseVector(CVector<IMspMedia*>* pvec)
{
    for (unsigned u = 0; u < pvec->GetSize(); ++u)
    {
        // AdoptShared takes over the reference the entry already holds instead of adding one, and
        // Reset drops it.
        AdoptShared(static_cast<IPrivateMspMedia*>((*pvec)[u])).Reset(nullptr);
    }
    pvec->EraseAll();
    delete pvec;
}

// Whether the offer's stream names an address this phone's IPv4 unicast media can send to: a
// multicast group would get the microphone, an IPv6 address no packet at all.
bool PeerAddressUsable(const CSdpLevelMedia& rStream)
{
    // The stream's own c= line, else the session's.
    const CString& rstrAddress = rStream.GetConnectionData(0).GetConnectionAddress();
    // A stream without an address gives nothing to judge, so it is let through.
    if (rstrAddress.IsEmpty())
    {
        return true;
    }
    in_addr stV4 = {};
    in6_addr stV6 = {};
    if (inet_pton(AF_INET, rstrAddress.CStr(), &stV4) == 1)
    {
        // IN_MULTICAST expects host byte order, hence ntohl; it matches a first octet from 224 to
        // 239.
        return !IN_MULTICAST(ntohl(stV4.s_addr));
    }
    // "a/ttl" of a multicast group does not parse either way; neither is unicast IPv4.
    return inet_pton(AF_INET6, rstrAddress.CStr(), &stV6) != 1 && strchr(rstrAddress.CStr(), '/') == nullptr;
}

// The cast holds because the vectors are filled from media that CreateMedia made through
// IPrivateMspMedia. A foreign IMspMedia in a vector would break it.
IPrivateMspMedia* Private(IMspMedia* pMedia)
{
    return static_cast<IPrivateMspMedia*>(pMedia);
}
}  // namespace

CMspSession::CMspSession()
    : CEComUnknown(nullptr),
      m_pSessionMgr(nullptr),
      m_pOfferAnswerMgr(nullptr),
      m_pvOpaque(nullptr),
      m_eUserAgentMode(eMODE_DEFAULT),
      m_localAddress(DefaultLocalAddress()),
      m_uState(0),
      m_bLocalUserAccepted(false),
      m_bIgnoreCompletion(false),
      m_bRememberedBody(false),
      m_bOfferPending(false),
      m_bOfferMustBeAnswered(false),
      m_uPeerSupported(0),
      m_uPeerRequired(0),
      m_uSdpVersion(0),
      m_uSdpSessionId(0)
{
    const CSharedPtr<ISceGlobalConfig> spGlobalConfig = SceHeldGlobalConfig();
    // A configured origin address comes first. It then usually differs from the local address, and
    // SetLocalAddress leaves it alone when the media moves.
    if (const CSharedPtr<IMspConfig> spConfig = QueryShared<IMspConfig>(spGlobalConfig.Get(), IID_IMspConfig))
    {
        m_strOriginAddress = spConfig->GetSdpOriginAddress();
    }
    if (m_strOriginAddress.IsEmpty())
    {
        m_localAddress = DefaultLocalAddress();
        // LocalHostName looks the name up by m_localAddress, so that member has to be set before
        // this call.
        if (spGlobalConfig && spGlobalConfig->GetLocalAddressType() == ISceGlobalConfig::eLOCAL_ADDRESS_FQDN)
        {
            m_strOriginAddress = LocalHostName();
        }
        // Reached with an empty string when no host name is wanted or none was found; the address
        // itself then serves as the origin.
        if (m_strOriginAddress.IsEmpty())
        {
            m_strOriginAddress = m_localAddress.GetAddress(true);
            if (m_strOriginAddress.IsEmpty())
            {
                QvTrace2(0, &g_stSceMspSession,
                         "CMspSession(%p)::CMspSession- failed to get the local address from %p; ignoring error.", this,
                         static_cast<const void*>(&m_localAddress));
            }
        }
    }
}

CString CMspSession::LocalHostName()
{
    // The SIP stack's configuration object gives no access to the list itself; it is created only
    // to be sure the stack's configuration is there.
    CSharedPtr<ISipCoreConfig> spSipConfig;
    // On failure the empty string returned below makes the constructor fall back to the address,
    // so a missing name does not stop the session.
    if (QV_FAILED(CreateEComInstance(&CLSID_CSipCoreConfig, nullptr, &IID_ISipCoreConfig, spSipConfig.Receive())))
    {
        QvTrace2(0, &g_stSceMspSession,
                 "CMspSession(%p)::CMspSession- cannot create CSipCoreConfig to get FQDN; ignoring.", this);
        return CString();
    }
    CString strHost;
    const CSipNetworkInterfaceList* pNetworkInterfaceList = CSipCoreConfig::ms_pNetworkInterfaceList;
    QvAssert(pNetworkInterfaceList != NULL);
    // A missing list counts as having no name, so the method goes on to its fallback where the
    // assertion does not stop the program.
    const CVector<CString>* pvecstrHostNames =
        pNetworkInterfaceList != nullptr ? pNetworkInterfaceList->GetFqdnVector(m_localAddress) : nullptr;
    if (pvecstrHostNames != nullptr && pvecstrHostNames->GetSize() != 0)
    {
        strHost = (*pvecstrHostNames)[0];
    }
    else
    {
        QvTrace4(0, &g_stSceMspSession,
                 "CMspSession(%p)::CMspSession- no FQDN found for persistent connection local address; using IP "
                 "address.",
                 this);
    }
    return strHost;
}

CMspSession::~CMspSession()
{
    // TerminateSession has to run before the last reference goes, since it is what unbinds the
    // media and empties this list.
    QvAssert(m_lstLocalMedia.IsEmpty());
    m_spConfiguration.Reset(nullptr);
    m_pSessionMgr = nullptr;
    m_pOfferAnswerMgr = nullptr;
}

CSocketAddr CMspSession::DefaultLocalAddress()
{
    const CSocketAddr address = GetLocalIPAddr(CSocketAddr("0.0.0.0", 0));
    // An any-address in the SDP would have the peer send nowhere.
    return address.IsValidAddress() && address.GetAddress(false) != "0.0.0.0" ? address : CSocketAddr("127.0.0.1", 0);
}

// Chooses the address that the answer will name, judged by where the peer of the first offered
// stream is. It has to run before SendAnswer binds the media to m_localAddress.
void CMspSession::ChooseLocalAddressToward(const CSdpCapabilitiesMgr& rRemote)
{
    for (unsigned k = 0; k < m_lstLocalMedia.GetSize(); ++k)
    {
        // A bound stream already receives on the present address, so one bound stream is enough to
        // leave the address as it is.
        if (m_lstLocalMedia[k]->IsBound())
        {
            return;
        }
    }
    if (rRemote.GetNbStreams() == 0)
    {
        return;
    }
    CSocketAddr peer;
    // A host name or an IPv6 address gives no IPv4 peer to choose by, and the address stays as it
    // was.
    if (QV_FAILED(peer.SetAddress(rRemote.GetStream(0).GetConnectionData(0).GetConnectionAddress().CStr(), 0)) ||
        peer.GetFamily() != CSocketAddr::eINET)
    {
        return;
    }
    const CSocketAddr local = GetLocalIPAddr(peer);
    if (local.IsValidAddress() && local.GetAddress(false) != "0.0.0.0")
    {
        SetLocalAddress(local);
    }
}

namespace
{
// Whether the address is one of this host's IPv4 addresses: a Contact may name another one (a
// configured or learnt public address) that media could never be bound to.
bool IsAddressOfThisHost(const CSocketAddr& rAddress)
{
    sockaddr_in stLocal = {};
    stLocal.sin_family = AF_INET;
    // The any-address has to be refused by hand, because the bind below would succeed with it on
    // any host.
    if (rAddress.GetFamily() != CSocketAddr::eINET ||
        inet_pton(AF_INET, rAddress.GetAddress(false).CStr(), &stLocal.sin_addr) != 1 ||
        stLocal.sin_addr.s_addr == htonl(INADDR_ANY))
    {
        return false;
    }
    // The test is a trial bind of a short-lived UDP socket: the system normally refuses an address
    // that none of its interfaces has. The port stays 0, so a free one is picked and no port in
    // use gets in the way; nothing is sent.
    const int nFd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (nFd < 0)
    {
        return false;
    }
    const bool bBound = bind(nFd, reinterpret_cast<const sockaddr*>(&stLocal), sizeof(stLocal)) == 0;
    close(nFd);
    return bBound;
}
}  // namespace

void CMspSession::SetSignallingAddress(const CSocketAddr& rLocal)
{
    // The cheap comparison comes first, so the usual case of an unchanged address opens no socket.
    if (rLocal.GetAddress(false) == m_localAddress.GetAddress(false) || !IsAddressOfThisHost(rLocal))
    {
        return;
    }
    // With no stream bound, changing the stored address is enough, as later binds use it. With one
    // bound, the sockets have to move too, and that is done only when the conditions below hold;
    // otherwise the address stays.
    bool bBound = false;
    for (unsigned k = 0; k < m_lstLocalMedia.GetSize(); ++k)
    {
        bBound = bBound || m_lstLocalMedia[k]->IsBound();
    }
    if (!bBound)
    {
        SetLocalAddress(rLocal);
        return;
    }
    // Only between exchanges, and not while an incoming call rings (its media has not started).
    if (m_uState == 0 && (m_eUserAgentMode != eMODE_INCOMING || m_bLocalUserAccepted))
    {
        MoveMediaTo(rLocal);
    }
}

// The signalling now leaves from another of this host's addresses (another network): the media
// follows it, so that the next offer names an address the peer can reach and RTP leaves from it.
void CMspSession::MoveMediaTo(const CSocketAddr& rLocal)
{
    QvTrace4(0, &g_stSceMspSession, "CMspSession(%p)::MoveMediaTo-media moves from %s to %s", this,
             m_localAddress.GetAddress(false).CStr(), rLocal.GetAddress(false).CStr());
    // Copied before anything moves, as the way back should one of the streams fail.
    const CSocketAddr former = m_localAddress;
    bool bMoved = true;
    for (unsigned k = 0; k < m_lstLocalMedia.GetSize(); ++k)
    {
        IPrivateMspMedia* pMedia = m_lstLocalMedia[k].Get();
        // The loop goes on after a failure; the one flag then decides for all streams together.
        if (pMedia->IsBound() && QV_FAILED(pMedia->MoveTo(rLocal)))
        {
            bMoved = false;
        }
    }
    if (!bMoved)
    {
        // All the call's media stays on one address: back where it was.
        QvTrace2(0, &g_stSceMspSession, "CMspSession(%p)::MoveMediaTo-cannot bind there; the media stays", this);
        for (unsigned k = 0; k < m_lstLocalMedia.GetSize(); ++k)
        {
            // Streams that had already moved are brought back, so that a single address holds for
            // the whole call and m_localAddress, still unchanged, describes it.
            if (m_lstLocalMedia[k]->IsBound())
            {
                m_lstLocalMedia[k]->MoveTo(former);
            }
        }
    }
    else
    {
        // Set only after all bound streams have moved, so the address in the SDP and that of the
        // sockets agree.
        SetLocalAddress(rLocal);
    }
    // The RTP sessions were opened anew: the last exchange (peer addresses, codecs, keys,
    // direction) applies to them again.
    for (unsigned k = 0; k < m_lstLocalMedia.GetSize(); ++k)
    {
        IPrivateMspMedia* pMedia = m_lstLocalMedia[k].Get();
        if (!pMedia->IsBound())
        {
            continue;
        }
        const IMspMedia::EMspMediaStatusEvent eStatus = pMedia->GetMediaStatusEvent();
        // The last exchange may have left the stream marked as unchanged, although its RTP session
        // is a new one. The status is therefore set to changed for this one update and put back
        // afterwards.
        pMedia->SetMediaStatusEvent(IMspMedia::eSTATUS_CHANGED_BY_ANSWER);
        pMedia->SetPeerSignallingHost(m_peerSignallingHost);
        // Runs after a failed move as well, because the streams brought back were opened anew too.
        // k is both the place in the list and the stream's index in the two capability sets.
        pMedia->UpdateMediaStatus(m_negotiated, m_remote, k);
        pMedia->SetMediaStatusEvent(eStatus);
    }
}

void CMspSession::SetLocalAddress(const CSocketAddr& rAddress)
{
    // Has to be compared before the address is overwritten. Only an origin that was taken from the
    // old address follows the new one; a configured address or a host name stays.
    const bool bOriginFromAddress = m_strOriginAddress == m_localAddress.GetAddress(true);
    m_localAddress = rAddress;
    if (bOriginFromAddress)
    {
        m_strOriginAddress = m_localAddress.GetAddress(true);
    }
}

QvResult CMspSession::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (pIid != nullptr && ppInterface != nullptr)
    {
        // Each interface needs its own cast, since the two bases sit at different places in the
        // object. The reference added here belongs to the caller.
        if (IsEqualSEComGuid(pIid, &IID_IMspSession))
        {
            *ppInterface = static_cast<IMspSession*>(this);
            NonDelegatingAddIfRef();
            return resS_OK;
        }
        if (IsEqualSEComGuid(pIid, &IID_IMspOfferAnswerSession))
        {
            *ppInterface = static_cast<IMspOfferAnswerSession*>(this);
            NonDelegatingAddIfRef();
            return resS_OK;
        }
    }
    return CEComUnknown::NonDelegatingQueryIf(pIid, ppInterface);
}

QvResult CMspSession::InitializeInstance()
{
    uint8_t auVersion[8];
    QvResult res = CSecurePrngTarvoFw::Generate(sizeof(auVersion), auVersion);
    if (QV_FAILED(res))
    {
        return res;
    }
    uint64_t uVersion = 0;
    for (uint8_t u : auVersion)
    {
        uVersion = (uVersion << 8) | u;
    }
    // Clearing the two top bits leaves a start value below 2 to the power of 62, so adding one for
    // each body cannot overflow during a call and the number also fits a signed 64-bit reader.
    m_uSdpVersion = uVersion & 0x3FFFFFFFFFFFFFFFull;
    // The identifier keeps this first value for the whole session while BuildBody raises the
    // version, which lets the peer see a newer description of the same session.
    m_uSdpSessionId = m_uSdpVersion;
    // Without a core thread the session is still created, but it is not activated on a thread.
    if (g_pCoreThread != nullptr)
    {
        res = Activate(g_pCoreThread);
        if (QV_FAILED(res))
        {
            QvTrace2(0, &g_stSceMspSession,
                     "CMspSession(%p)::InitializeInstance-ERROR: Core thread activation failed. (%x)", this, res);
            return res;
        }
    }
    return resS_OK;
}

void CMspSession::UninitializeInstance(bool* pbDeleteThis)
{
    // The base runs first because it may set the flag. The flag is then cleared so that the caller
    // does not delete the object, which goes through FinalizeAndReleaseA instead.
    CEComUnknown::UninitializeInstance(pbDeleteThis);
    *pbDeleteThis = false;
    CEventDriven::FinalizeAndReleaseA();
}

QvResult CMspSession::CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
{
    // The object cannot be part of an outer one, so a non-null pOuter is refused.
    if (pOuter != nullptr || ppCreated == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    CMspSession* pSession = new (std::nothrow) CMspSession;
    *ppCreated = pSession;
    // When memory runs out the output has already been set to null, so the caller finds no stale
    // pointer there.
    return pSession != nullptr ? resS_OK : resFE_OUT_OF_MEMORY;
}

QvResult CMspSession::InitializeCMspSession()
{
    QvTrace6(0, &g_stSceMspSession, "CMspSession(static)::InitializeCMspSession()");
    CMspTraceExit oExitTrace(&g_stSceMspSession, "CMspSession", nullptr, "InitializeCMspSession");
    const QvResult res = RegisterECom(&CLSID_CMspSession, &CMspSession::CreateInstance);
    if (QV_SUCCEEDED(res))
    {
        // The drawn bytes are not used, and a failed draw is ignored; the registration alone
        // decides the result.
        uint8_t auDiscard[160];
        CSecurePrngTarvoFw::Generate(sizeof(auDiscard), auDiscard);
    }
    return oExitTrace.Return(res);
}

void CMspSession::FinalizeCMspSession()
{
    QvTrace6(0, &g_stSceMspSession, "CMspSession(static)::FinalizeCMspSession()");
    CMspTraceExit oExitTrace(&g_stSceMspSession, "CMspSession", nullptr, "FinalizeCMspSession");
    if (QV_FAILED(UnregisterECom(&CLSID_CMspSession)))
    {
        QvTrace2(0, &g_stSceMspSession, "FinalizeCMspSession- unable to unregister ECOM");
    }
}

QvResult CMspSession::SetMspSessionManager(IMspSessionMgr* pMgr)
{
    QvTrace6(0, &g_stSceMspSession, "CMspSession(%p)::SetMspSessionManager(%p)", static_cast<const void*>(this),
             static_cast<const void*>(pMgr));
    CMspTraceExit oExitTrace(&g_stSceMspSession, "CMspSession", this, "SetMspSessionManager");
    // Null is refused and the former manager stays, so a manager cannot be taken away through this
    // method.
    if (pMgr == nullptr)
    {
        return oExitTrace.Return(resFE_INVALID_ARGUMENT);
    }
    m_pSessionMgr = pMgr;
    return oExitTrace.Return(resS_OK);
}

void CMspSession::SetConfiguration(IEComUnknown* pConfiguration)
{
    QvTrace6(0, &g_stSceMspSession, "CMspSession(%p)::SetConfiguration(%p)", static_cast<const void*>(this),
             static_cast<const void*>(pConfiguration));
    CMspTraceExit oExitTrace(&g_stSceMspSession, "CMspSession", this, "SetConfiguration");
    m_spConfiguration.Reset(pConfiguration);
}

void CMspSession::GetConfiguration(IEComUnknown** ppConfiguration)
{
    if (ppConfiguration != nullptr)
    {
        *ppConfiguration = CSharedPtr<IEComUnknown>(m_spConfiguration).Detach();  // the caller's reference
    }
}

void CMspSession::SetPeerSipCapabilities(unsigned int uSupported, unsigned int uRequired)
{
    QvTrace6(0, &g_stSceMspSession, "CMspSession(%p)::SetPeerSipCapabilities(%u, %u)", static_cast<const void*>(this),
             static_cast<unsigned>(uSupported), static_cast<unsigned>(uRequired));
    CMspTraceExit oExitTrace(&g_stSceMspSession, "CMspSession", this, "SetPeerSipCapabilities");
    m_uPeerSupported = uSupported;
    // SendOffer tests bit 0 of the required set to choose the message that carries an early offer.
    m_uPeerRequired = uRequired;
}

IPrivateMspMedia* CMspSession::LocalMedia(unsigned uIndex)
{
    // Null past the end is a normal result: ReceiveOffer takes it as the sign that the peer has
    // added a stream, and creates the media.
    return uIndex < m_lstLocalMedia.GetSize() ? m_lstLocalMedia[uIndex].Get() : nullptr;
}

CSharedPtr<IPrivateMspMedia> CMspSession::CreateMedia(IMspMedia::EMspMediaType eType)
{
    // Any type other than audio and video gets a generic object. An offered stream of another kind
    // thus still has a media at its index and can be answered.
    const SEComGuid* pClsid = eType == IMspMedia::eMEDIA_TYPE_AUDIO   ? &CLSID_CMspMediaAudio
                              : eType == IMspMedia::eMEDIA_TYPE_VIDEO ? &CLSID_CMspMediaVideo
                                                                      : &CLSID_CMspMediaGeneric;
    CSharedPtr<IPrivateMspMedia> spMedia;
    if (QV_FAILED(CreateEComInstance(pClsid, nullptr, &IID_IPrivateMspMedia, spMedia.Receive())))
    {
        return CSharedPtr<IPrivateMspMedia>();
    }
    // The new media is not in the list yet. AddMedia appends it at once; ReceiveOffer leaves that
    // to SendAnswer, which does it only when the offer is not refused.
    spMedia->SetMediaManager(this);
    return spMedia;
}

QvResult CMspSession::AddMedia(IMspMedia::EMspMediaType eType, IMspMedia** ppMedia)
{
    QvTrace6(0, &g_stSceMspSession, "CMspSession(%p)::AddMedia(%i, %p)", static_cast<const void*>(this),
             static_cast<int>(eType), static_cast<const void*>(ppMedia));
    CMspTraceExit oExitTrace(&g_stSceMspSession, "CMspSession", this, "AddMedia");
    if (ppMedia == nullptr)
    {
        return oExitTrace.Return(resFE_INVALID_ARGUMENT);
    }
    *ppMedia = nullptr;
    // Local callers can ask for audio and video only; generic media come about solely through an
    // offer from the peer.
    if (eType != IMspMedia::eMEDIA_TYPE_AUDIO && eType != IMspMedia::eMEDIA_TYPE_VIDEO)
    {
        return oExitTrace.Return(resFE_INVALID_ARGUMENT);
    }
    const CSharedPtr<IPrivateMspMedia> spMedia = CreateMedia(eType);
    if (!spMedia)
    {
        return oExitTrace.Return(resFE_FAIL);
    }
    *ppMedia = CSharedPtr<IPrivateMspMedia>(spMedia).Detach();  // the caller's reference
    // The place in the list becomes the stream's index in the SDP. The list holds a reference of
    // its own besides the caller's.
    m_lstLocalMedia.Append(spMedia);
    return oExitTrace.Return(resS_OK);
}

QvResult CMspSession::RemoveMedia(IMspMedia* pMedia)
{
    QvTrace6(0, &g_stSceMspSession, "CMspSession(%p)::RemoveMedia(%p)", static_cast<const void*>(this),
             static_cast<const void*>(pMedia));
    CMspTraceExit oExitTrace(&g_stSceMspSession, "CMspSession", this, "RemoveMedia");
    for (unsigned u = 0; pMedia != nullptr && u < m_lstLocalMedia.GetSize(); ++u)
    {
        if (m_lstLocalMedia[u].Get() == pMedia)
        {
            // The media is told to go but keeps its place in the list. SendOffer still writes a
            // stream for a removed media, since SDP does not allow a stream to vanish and the
            // later ones to move up.
            return oExitTrace.Return(m_lstLocalMedia[u]->Remove());
        }
    }
    QvTrace2(0, &g_stSceMspSession, "CMspSession(%p)::RemoveMedia-ERROR: (%x) \"invalid argument\"", this,
             resFE_INVALID_ARGUMENT);
    return oExitTrace.Return(resFE_INVALID_ARGUMENT);
}

QvResult CMspSession::ForceSessionUpdate()
{
    QvTrace6(0, &g_stSceMspSession, "CMspSession(%p)::ForceSessionUpdate()", static_cast<const void*>(this));
    CMspTraceExit oExitTrace(&g_stSceMspSession, "CMspSession", this, "ForceSessionUpdate");
    // A retry that is still waiting would otherwise send a second offer soon after this one.
    StopTimer(guGLARE_TIMER);
    return oExitTrace.Return(SendOffer());
}

void CMspSession::PrepareOffer()
{
    QvTrace6(0, &g_stSceMspSession, "CMspSession(%p)::PrepareOffer()", static_cast<const void*>(this));
    CMspTraceExit oExitTrace(&g_stSceMspSession, "CMspSession", this, "PrepareOffer");
    // An offer asked for here during an open exchange is dropped, whereas SendOffer called
    // directly remembers it for later.
    if (m_uState != 0)
    {
        QvTrace4(0, &g_stSceMspSession,
                 "CMspSession(%p)::PrepareOffer-ERROR: Trying to prepare an offer while a negotiation is ongoing. "
                 "Current state is %i",
                 this, static_cast<int>(m_uState));
        return;
    }
    StopTimer(guGLARE_TIMER);
    if (m_eUserAgentMode == eMODE_INCOMING && !m_bLocalUserAccepted)
    {
        // Set before the call, because the manager may complete the update from inside it, and
        // MediaStatusUpdateCompleted needs state 1 to know that an offer is due.
        m_uState = 1;
        CVector<IMspMedia*>* pvec = new (std::nothrow) CVector<IMspMedia*>;
        if (pvec != nullptr && m_pSessionMgr != nullptr)
        {
            // The vector is empty, as no media has changed yet. The manager hands it back through
            // MediaStatusUpdateCompleted, which frees it.
            m_pSessionMgr->EvMediaStatusUpdate(this, pvec);
        }
        else
        {
            delete pvec;
        }
        return;
    }
    // SendOffer ends the session itself when it fails.
    static_cast<void>(SendOffer());
}

QvResult CMspSession::BuildBody(CSdpCapabilitiesMgr& rCaps, CBlob*& rpBlob)
{
    QvTrace6(0, &g_stSceMspSession, "CMspSession(%p)::BuildBody(%p, %p)", static_cast<const void*>(this),
             static_cast<const void*>(&rCaps), static_cast<const void*>(rpBlob));
    CMspTraceExit oExitTrace(&g_stSceMspSession, "CMspSession", this, "BuildBody");
    rpBlob = nullptr;
    // Counts for answers as well as offers, so two bodies of a session do not share a version. A
    // body that fails to build uses one up, which leaves a gap.
    ++m_uSdpVersion;
    char szVersion[32];
    snprintf(szVersion, sizeof(szVersion), "%" PRIu64, m_uSdpVersion);
    CSdpPacket packet;
    int nResult = 0;
    // The origin and the media address are passed separately, because the origin may be a
    // configured address or a host name.
    rCaps.CreateSdpPacket(m_strOriginAddress.CStr(), m_localAddress.GetAddress(true).CStr(), szVersion, packet,
                          &nResult);
    if (nResult != 0)
    {
        return oExitTrace.Return(resFE_FAIL);
    }
    char szSessionId[32];
    snprintf(szSessionId, sizeof(szSessionId), "%" PRIu64, m_uSdpSessionId);
    packet.GetSessionLevel().GetOrigin().SetSessionId(szSessionId);
    // On success the blob belongs to the caller, who passes it on or deletes it; after the earlier
    // failures rpBlob is null.
    rpBlob = new (std::nothrow) CBlob;
    if (rpBlob == nullptr)
    {
        return oExitTrace.Return(resFE_OUT_OF_MEMORY);
    }
    packet.Serialize(*rpBlob);
    return oExitTrace.Return(resS_OK);
}

QvResult CMspSession::SendOffer()
{
    QvTrace6(0, &g_stSceMspSession, "CMspSession(%p)::SendOffer()", static_cast<const void*>(this));
    CMspTraceExit oExitTrace(&g_stSceMspSession, "CMspSession", this, "SendOffer");
    // States 2 to 4 mean that an exchange is open, and a second offer must not cross it. The
    // request is remembered and reported as a success; MediaStatusUpdateCompleted sends the offer
    // once the exchange is done. A hold asked for in state 4, for example, goes out after our
    // answer.
    if (m_uState > 1)
    {
        QvTrace4(0, &g_stSceMspSession, "CMspSession(%p)::SendOffer-Pending offer", this);
        m_bOfferPending = true;
        return oExitTrace.Return(resS_OK);
    }
    // Hold, resume, refresh and rekeying offers alike name where the signalling leaves from now.
    CSocketAddr signalling;
    // This can change m_localAddress or even move bound media, so it has to come before the loop
    // that writes the address into the streams.
    if (m_pOfferAnswerMgr != nullptr && m_pOfferAnswerMgr->GetSignallingAddress(signalling))
    {
        SetSignallingAddress(signalling);
    }
    m_local.Reset();
    CSdpCapabilitiesMgr empty;
    bool bAny = false;
    for (unsigned u = 0; u < m_lstLocalMedia.GetSize(); ++u)
    {
        IPrivateMspMedia* pMedia = m_lstLocalMedia[u].Get();
        const bool bValid = pMedia->IsMediaValid();
        // A removed media is included so that its stream keeps its index, but it is not bound,
        // since it will receive nothing.
        if (bValid || pMedia->IsRemoved())
        {
            if (bValid && !pMedia->IsBound())
            {
                pMedia->Bind(m_localAddress);
            }
            bool bAdded = false;
            // The result of the last exchange goes in as the peer's side, and true marks an offer;
            // SendAnswer makes the same call with the peer's offer and false.
            pMedia->InitCapsMgrStream(m_localAddress, m_negotiated, m_local, true, bAdded);
            bAny = true;
        }
    }
    if (!bAny || m_local.GetNbStreams() == 0)
    {
        // With nothing to offer, the default mode goes on with a message without a body and stays
        // idle. In the other modes an offer had to go out, so the call fails.
        if (m_eUserAgentMode == eMODE_DEFAULT)
        {
            m_uState = 0;
            m_bOfferPending = false;
            if (m_pOfferAnswerMgr != nullptr &&
                QV_FAILED(m_pOfferAnswerMgr->EvNewSdpToSend(nullptr, nullptr, IMspOfferAnswerSessionMgr::eMSG_NEXT, 0)))
            {
                m_pOfferAnswerMgr->EvTerminalFailure();
            }
            return oExitTrace.Return(resS_OK);
        }
        EvTerminalFailure();
        return oExitTrace.Return(resFE_FAIL);
    }
    CBlob* pBlob = nullptr;
    if (QV_FAILED(BuildBody(m_local, pBlob)))
    {
        delete pBlob;
        EvTerminalFailure();
        return oExitTrace.Return(resFE_FAIL);
    }
    // An offer made before the local user has accepted goes in a 180 when the peer's required set
    // has bit 0; in the other cases it goes in whatever message comes next.
    const bool bReliable = (m_uPeerRequired & 1u) != 0 && m_eUserAgentMode == eMODE_INCOMING && !m_bLocalUserAccepted;
    // Has to be set before the body is handed out: an answer that came back from inside that call
    // would be taken for an offer in state 0.
    m_uState = 2;
    const QvResult res = m_pOfferAnswerMgr != nullptr
                             ? m_pOfferAnswerMgr->EvNewSdpToSend(pBlob, nullptr,
                                                                 bReliable ? IMspOfferAnswerSessionMgr::eMSG_180
                                                                           : IMspOfferAnswerSessionMgr::eMSG_NEXT,
                                                                 0)
                             : resFE_INVALID_STATE;
    // With no manager to take the body it still belongs to this method; otherwise it has been
    // passed on and must not be touched.
    if (m_pOfferAnswerMgr == nullptr)
    {
        delete pBlob;
    }
    if (QV_FAILED(res))
    {
        EvTerminalFailure();
    }
    else if (m_eUserAgentMode == eMODE_INCOMING && !m_bLocalUserAccepted && m_pSessionMgr != nullptr)
    {
        // Reported only for an incoming call that is still waiting for the local user, once the
        // body has been passed on without an error.
        m_pSessionMgr->EvMediaResourceReservationComplete(this);
    }
    return oExitTrace.Return(res);
}

void CMspSession::HandleSdp(const CBlob* pSession, const CBlob*, ESdpType eSessionType, ESdpType)
{
    QvTrace6(0, &g_stSceMspSession, "CMspSession(%p)::HandleSdp(%p, %i)", static_cast<const void*>(this),
             static_cast<const void*>(pSession), static_cast<int>(eSessionType));
    CMspTraceExit oExitTrace(&g_stSceMspSession, "CMspSession", this, "HandleSdp");
    // Only a body that comes while none is remembered is handled. With one remembered, the
    // branches below just update what is remembered.
    bool bHandle = false;
    if (!m_bRememberedBody)
    {
        if (eSessionType == eSDP_UNRELIABLE_PROVISIONAL)
        {
            m_rememberedBody = pSession != nullptr ? *pSession : CBlob();
            m_bRememberedBody = true;
        }
        else if (eSessionType == eSDP_RELIABLE_ANSWER)
        {
            if (pSession != nullptr && *pSession != m_rememberedBody && !m_rememberedBody.IsEmpty())
            {
                ResetNegotiation();
            }
            m_rememberedBody.EraseAll();
        }
        bHandle = true;
    }
    else if (eSessionType == eSDP_RELIABLE_ANSWER && pSession != nullptr && *pSession == m_rememberedBody)
    {
        // The final answer repeats the body already taken from the provisional response, so it
        // must not be applied twice.
        m_rememberedBody.EraseAll();
        m_bRememberedBody = false;
    }
    else if (eSessionType != eSDP_UNRELIABLE_PROVISIONAL)
    {
        m_bRememberedBody = false;
    }
    if (!bHandle || pSession == nullptr)
    {
        return;
    }
    // The peer has opened or answered an exchange, so our own waiting retry would collide with it.
    StopTimer(guGLARE_TIMER);
    CSdpPacket packet;
    int nResult = 0;
    packet.Parse(pSession->GetData(), pSession->GetSize(), nResult);
    if (nResult != 0 || !packet.IsValid())
    {
        QvTrace2(0, &g_stSceMspSession, "CMspSession(%p)::HandleSdp-SDP Parsing error.", this);
        // A broken answer leaves our offer without a result and ends the call. A broken offer is
        // merely refused, and the session stays as it was.
        if (m_uState == 2)
        {
            EvTerminalFailure();
        }
        else if (m_pOfferAnswerMgr != nullptr)
        {
            m_pOfferAnswerMgr->EvNegotiationFailure(IMspOfferAnswerSessionMgr::eREASON_SESSION_SDP,
                                                    guNOT_ACCEPTABLE_HERE);
        }
        return;
    }
    if (m_uState == 2)
    {
        // Kept to tell a repeated body from a new one while the exchange is open: the same bytes
        // are ignored, different ones get 491.
        m_lastHandledBody = *pSession;
        // The state decides whether the body is an answer or an offer. It changes before the call
        // because the manager may complete the update from inside it.
        m_uState = 3;
        ReceiveAnswer(packet);
    }
    else if (m_uState == 0)
    {
        m_lastHandledBody = *pSession;
        m_uState = 4;
        // RefuseOffer needs this later: such an offer cannot be refused with a status code and
        // gets an answer with every port at 0.
        m_bOfferMustBeAnswered = eSessionType == eSDP_UNEXPECTED;
        ReceiveOffer(packet);
    }
    else if (*pSession != m_lastHandledBody && m_pOfferAnswerMgr != nullptr)
    {
        // A new body while an exchange is still open: the peer has to try again later.
        m_pOfferAnswerMgr->EvNegotiationFailure(IMspOfferAnswerSessionMgr::eREASON_MISCELLANEOUS, guREQUEST_PENDING);
    }
}

void CMspSession::ReceiveOffer(const CSdpPacket& rPacket)
{
    QvTrace6(0, &g_stSceMspSession, "CMspSession(%p)::ReceiveOffer(%p)", static_cast<const void*>(this),
             static_cast<const void*>(&rPacket));
    CMspTraceExit oExitTrace(&g_stSceMspSession, "CMspSession", this, "ReceiveOffer");
    // The peer's former description is copied before the reset, since each stream's status below
    // comes from comparing old with new.
    const CSdpCapabilitiesMgr previous(m_remote);
    m_remote.Reset();
    m_remote.CopyCapsFromPacket(rPacket);
    ChooseLocalAddressToward(m_remote);
    CVector<IMspMedia*>* pvec = new (std::nothrow) CVector<IMspMedia*>;
    if (pvec == nullptr)
    {
        return;
    }
    pvec->ReserveCapacity(m_remote.GetNbStreams());
    for (unsigned k = 0; k < m_remote.GetNbStreams(); ++k)
    {
        CSharedPtr<IPrivateMspMedia> spMedia(LocalMedia(k));
        IPrivateMspMedia* pMedia = spMedia.Get();
        const CSdpParser::ETransportProtocol eTransport = m_remote.GetStreamTransportProtocol(k);
        if (pMedia != nullptr)
        {
            // The stream is refused when its type has changed at this index, or when its transport
            // contradicts the setting: SAVP while the media allows plain RTP only, or AVP while
            // keys are required.
            if (pMedia->GetMediaType() != CMspHelpers::GetEMediaType(m_remote.GetStreamType(k)) ||
                (eTransport == CSdpParser::eRTP_SAVP && pMedia->GetMediaSecurityCfg() == IMspMedia::eSECURITY_RTP) ||
                (eTransport == CSdpParser::eRTP_AVP &&
                 pMedia->GetMediaSecurityCfg() == IMspMedia::eSECURITY_SDES_REQUIRED))
            {
                pMedia->Reject();
            }
            else if (pMedia->GetMediaSecurityCfg() == IMspMedia::eSECURITY_SDES_WHEN_ENABLED)
            {
                // The first offer settles the open setting. After SAVP the media requires keys, so
                // a later offer with AVP is rejected by the test above; after AVP it is the other
                // way round.
                if (eTransport == CSdpParser::eRTP_SAVP)
                {
                    pMedia->SetMediaSecurityCfg(IMspMedia::eSECURITY_SDES_REQUIRED);
                }
                else if (eTransport == CSdpParser::eRTP_AVP)
                {
                    pMedia->SetMediaSecurityCfg(IMspMedia::eSECURITY_RTP);
                }
            }
        }
        else
        {
            spMedia = CreateMedia(CMspHelpers::GetEMediaType(m_remote.GetStreamType(k)));
            pMedia = spMedia.Get();
            if (pMedia == nullptr)
            {
                continue;
            }
        }
        pMedia->SetRemoteMediaConfiguration(k, m_remote);
        const CSdpLevelMedia& rStream = m_remote.GetStream(k);
        IMspMedia::EMspMediaStatusEvent eStatus = IMspMedia::eSTATUS_NEW_OR_CHANGED_BY_OFFER;
        // The direction is compared on its own, so an offer that only puts the stream on hold
        // still counts as changed. This test comes before the one for port 0, so a stream that was
        // off and remains off is reported as unchanged.
        if (k < previous.GetNbStreams() && previous.GetStream(k) == rStream &&
            previous.GetStream(k).GetDirection() == rStream.GetDirection())
        {
            eStatus = IMspMedia::eSTATUS_UNCHANGED;
        }
        else if (rStream.GetMediaAnnouncement().GetPort() == 0 ||
                 pMedia->GetMediaOfferStatus() == IPrivateMspMedia::eOFFER_REJECTED)
        {
            eStatus = IMspMedia::eSTATUS_REMOVED;
        }
        pMedia->SetMediaStatusEvent(eStatus);
        // Moving the pointer passes its reference to the vector. For a newly created media that is
        // the only one for now, as the list gets it later in SendAnswer.
        AppendHeld(*pvec, std::move(spMedia));
    }
    if (m_pSessionMgr != nullptr)
    {
        // The vector is now with the manager, and the answer waits until it comes back through
        // MediaStatusUpdateCompleted.
        m_pSessionMgr->EvMediaStatusUpdate(this, pvec);
    }
    else
    {
        ReleaseVector(pvec);
    }
}

bool CMspSession::AnswerKeepsAStream() const
{
    for (unsigned k = 0; k < m_negotiated.GetNbStreams(); ++k)
    {
        // Port 0 is how SDP refuses a stream while its place stays in the list.
        if (m_negotiated.GetStream(k).GetMediaAnnouncement().GetPort() != 0)
        {
            return true;
        }
    }
    return false;
}

// False when the answer accepts streams only at addresses our media cannot send to (a multicast
// group, IPv6) and so leaves no audio: starting it would send every packet nowhere.
bool CMspSession::AnswerAudioReachable() const
{
    // Reachable audio makes the result true at once. False needs an accepted stream with an
    // unusable address and no such audio. If the answer refuses every stream, nothing is
    // unreachable and the result is true; AnswerKeepsAStream covers that case.
    bool bUnreachable = false;
    for (unsigned k = 0; k < m_lstLocalMedia.GetSize() && k < m_negotiated.GetNbStreams(); ++k)
    {
        const CSdpLevelMedia& rStream = m_negotiated.GetStream(k);
        if (rStream.GetMediaAnnouncement().GetPort() == 0)
        {
            continue;
        }
        if (!PeerAddressUsable(rStream))
        {
            bUnreachable = true;
        }
        else if (m_lstLocalMedia[k]->GetMediaType() == IMspMedia::eMEDIA_TYPE_AUDIO)
        {
            return true;
        }
    }
    return !bUnreachable;
}

void CMspSession::ReceiveAnswer(const CSdpPacket& rPacket)
{
    QvTrace6(0, &g_stSceMspSession, "CMspSession(%p)::ReceiveAnswer(%p)", static_cast<const void*>(this),
             static_cast<const void*>(&rPacket));
    CMspTraceExit oExitTrace(&g_stSceMspSession, "CMspSession", this, "ReceiveAnswer");
    const CSdpCapabilitiesMgr previous(m_negotiated);
    m_negotiated.Reset();
    m_negotiated.CopyCapsFromPacket(rPacket);
    // The answer is also the peer's latest description, so the next offer from the peer is
    // compared with it.
    m_remote = m_negotiated;
    int nResult = 0;
    // Checked against m_local, which still holds the offer just as SendOffer built it.
    if (!m_local.VerifyAnswer(m_negotiated, &nResult))
    {
        QvTrace2(0, &g_stSceMspSession, "CMspSession(%p)::ReceiveAnswer-Answer is not in agreement with offer.", this);
        if (m_pOfferAnswerMgr != nullptr)
        {
            m_pOfferAnswerMgr->EvMediaIncompatible();
        }
        return;
    }
    // An answer refusing every stream leaves a call without media: its streams stop, and the call
    // ends as without a common format.
    const bool bRefusesAll = !AnswerKeepsAStream();
    if (!AnswerAudioReachable())
    {
        QvTrace2(0, &g_stSceMspSession, "CMspSession(%p)::ReceiveAnswer-Answer names no address audio can reach.",
                 this);
        EvTerminalFailure();
        return;
    }
    CVector<IMspMedia*>* pvec = new (std::nothrow) CVector<IMspMedia*>;
    if (pvec == nullptr)
    {
        return;
    }
    pvec->ReserveCapacity(m_lstLocalMedia.GetSize());
    for (unsigned k = 0; k < m_lstLocalMedia.GetSize(); ++k)
    {
        IPrivateMspMedia* pMedia = m_lstLocalMedia[k].Get();
        // Stands for media beyond the last stream of the answer: with three local media and two
        // answered streams, the third is reported as removed.
        IMspMedia::EMspMediaStatusEvent eStatus = IMspMedia::eSTATUS_REMOVED;
        if (k < m_negotiated.GetNbStreams())
        {
            const CSdpLevelMedia& rStream = m_negotiated.GetStream(k);
            if (k < previous.GetNbStreams() && previous.GetStream(k) == rStream &&
                previous.GetStream(k).GetDirection() == rStream.GetDirection())
            {
                eStatus = IMspMedia::eSTATUS_UNCHANGED;
            }
            else
            {
                eStatus = rStream.GetMediaAnnouncement().GetPort() == 0 ? IMspMedia::eSTATUS_REMOVED
                                                                        : IMspMedia::eSTATUS_CHANGED_BY_ANSWER;
            }
        }
        pMedia->SetMediaStatusEvent(eStatus);
        pMedia->SetRemoteMediaConfiguration(k, m_remote);
        // The list keeps its reference and the vector gets one of its own, so the media stays
        // alive should the list be emptied before the vector is released.
        AppendHeld(*pvec, m_lstLocalMedia[k]);
    }
    if (m_pSessionMgr != nullptr)
    {
        m_pSessionMgr->EvMediaStatusUpdate(this, pvec);
    }
    else
    {
        ReleaseVector(pvec);
    }
    // Comes after the status update, so the manager has heard that the streams are removed before
    // it hears that the call has no media.
    if (bRefusesAll && m_pOfferAnswerMgr != nullptr)
    {
        QvTrace2(0, &g_stSceMspSession, "CMspSession(%p)::ReceiveAnswer-Answer refuses every stream.", this);
        m_pOfferAnswerMgr->EvMediaIncompatible();
    }
}

QvResult CMspSession::MediaStatusUpdateCompleted(CVector<IMspMedia*>* pvecMedia)
{
    QvTrace6(0, &g_stSceMspSession, "CMspSession(%p)::MediaStatusUpdateCompleted(%p)", static_cast<const void*>(this),
             static_cast<const void*>(pvecMedia));
    CMspTraceExit oExitTrace(&g_stSceMspSession, "CMspSession", this, "MediaStatusUpdateCompleted");
    QvAssert(pvecMedia != nullptr);
    if (pvecMedia == nullptr)
    {
        return oExitTrace.Return(resFE_INVALID_ARGUMENT);
    }
    QvResult res = resS_OK;
    // Tested before the state, since CancelOffer leaves state 1 or 4 in place; without this the
    // cancelled exchange would still send its offer or answer.
    if (m_bIgnoreCompletion)
    {
        // The exchange was cancelled: this completion closes it.
        m_bIgnoreCompletion = false;
        m_uState = 0;
    }
    else if (m_uState == 4)
    {
        res = SendAnswer(pvecMedia);
        // Must be 0 before the remembered offer is sent, or SendOffer would take the exchange as
        // open and put the offer off again. It is reset even when the answer failed.
        m_uState = 0;
        if (m_bOfferPending)
        {
            m_bOfferPending = false;
            // SendOffer ends the session itself when it fails.
            static_cast<void>(SendOffer());
        }
    }
    else if (m_uState == 3)
    {
        QvAssert(pvecMedia->GetSize() == m_lstLocalMedia.GetSize());
        for (unsigned k = 0; k < m_lstLocalMedia.GetSize(); ++k)
        {
            // The host is set before the update in each place that applies an exchange, so the
            // media has it when UpdateMediaStatus runs.
            m_lstLocalMedia[k]->SetPeerSignallingHost(m_peerSignallingHost);
            m_lstLocalMedia[k]->UpdateMediaStatus(m_negotiated, m_remote, k);
        }
        // An answer to our own offer settles the call on this side as well, so later exchanges
        // start media at once instead of waiting for LocalUserAccepted.
        m_bLocalUserAccepted = true;
        m_uState = 0;
        if (m_bOfferPending)
        {
            m_bOfferPending = false;
            // SendOffer ends the session itself when it fails.
            static_cast<void>(SendOffer());
        }
    }
    else if (m_uState == 1)
    {
        // The state stays 1 during the call. SendOffer puts off only states above 1 and moves to 2
        // by itself.
        res = SendOffer();
    }
    else
    {
        QvTrace2(0, &g_stSceMspSession, "CMspSession(%p)::MediaStatusUpdateCompleted-ERROR: (%x) \"invalid state\"",
                 this, resFE_INVALID_STATE);
        res = resFE_INVALID_STATE;
    }
    // Done on every path below the null test, even for a wrong state, so the caller gives up the
    // vector with this call whatever the result.
    ReleaseVector(pvecMedia);
    return oExitTrace.Return(res);
}

QvResult CMspSession::SendAnswer(CVector<IMspMedia*>* pvecMedia)
{
    QvTrace6(0, &g_stSceMspSession, "CMspSession(%p)::SendAnswer(%p)", static_cast<const void*>(this),
             static_cast<const void*>(pvecMedia));
    CMspTraceExit oExitTrace(&g_stSceMspSession, "CMspSession", this, "SendAnswer");
    if (pvecMedia == nullptr)
    {
        return oExitTrace.Return(resFE_INVALID_ARGUMENT);
    }
    m_local.Reset();
    bool bAnyAdded = false;
    for (unsigned i = 0; i < pvecMedia->GetSize(); ++i)
    {
        IPrivateMspMedia* pMedia = Private((*pvecMedia)[i]);
        // Media that is rejected, unchanged or already bound takes no new port. Binding comes
        // before InitCapsMgrStream, so the stream is written from a bound media.
        if (pMedia->GetMediaStatusEvent() == IMspMedia::eSTATUS_NEW_OR_CHANGED_BY_OFFER && pMedia->IsMediaValid() &&
            pMedia->GetMediaOfferStatus() == IPrivateMspMedia::eOFFER_ACCEPTED && !pMedia->IsBound())
        {
            pMedia->Bind(m_localAddress);
        }
        bool bAdded = false;
        // Called for rejected media too, so each media has its turn in the order of the offer.
        pMedia->InitCapsMgrStream(m_localAddress, m_remote, m_local, false, bAdded);
        bAnyAdded = bAnyAdded || bAdded;
    }
    if (!bAnyAdded)
    {
        return oExitTrace.Return(RefuseOffer());
    }
    m_negotiated.Reset();
    int nResult = 0;
    m_negotiated.GenerateAnswer(m_remote, m_local, &nResult);
    if (m_pSessionMgr != nullptr)
    {
        // The vector is only lent here; the loops below go on using it, and
        // MediaStatusUpdateCompleted releases it.
        m_pSessionMgr->EvAnswerReady(this, pvecMedia);
    }
    bool bAudioKept = false;
    for (unsigned j = 0; j < m_negotiated.GetNbStreams(); ++j)
    {
        // An answered stream without a media in the vector gives null, which the test below has to
        // catch first because its other conditions use the pointer.
        IPrivateMspMedia* pMedia = j < pvecMedia->GetSize() ? Private((*pvecMedia)[j]) : nullptr;
        CSdpLevelMedia& rAnswerStream = m_negotiated.GetStream(j);
        // A stream the answer already refuses (port 0: no format or no key in common) keeps no audio.
        bool bRefuse = pMedia == nullptr || pMedia->GetMediaOfferStatus() == IPrivateMspMedia::eOFFER_REJECTED ||
                       rAnswerStream.GetMediaAnnouncement().GetPort() == 0 ||
                       !pMedia->IsMediaNegotiationValid(rAnswerStream) ||
                       (j < m_remote.GetNbStreams() && !PeerAddressUsable(m_remote.GetStream(j)));
        // The keys the answer accepts must be usable by both sides.
        if (!bRefuse && rAnswerStream.GetCryptos().GetSize() != 0 && j < m_remote.GetNbStreams())
        {
            // The answer's first crypto line is the accepted one. The offered line with the same
            // tag and suite has to exist, and both must decode; if no offered line matches, the
            // stream is refused, since one side could not read the other.
            const CSdpFieldAttributeCrypto& rAccepted = rAnswerStream.GetCryptos()[0];
            bool bUsable = false;
            const CVector<CSdpFieldAttributeCrypto>& rOffered = m_remote.GetStream(j).GetCryptos();
            for (unsigned c = 0; c < rOffered.GetSize(); ++c)
            {
                if (rOffered[c].GetTag() == rAccepted.GetTag() &&
                    rOffered[c].GetCryptoSuite() == rAccepted.GetCryptoSuite())
                {
                    bUsable = CMspSdesKeys::IsUsable(rOffered[c]) && CMspSdesKeys::IsUsable(rAccepted);
                    break;
                }
            }
            bRefuse = !bUsable;
        }
        if (pMedia != nullptr && pMedia->GetMediaType() == IMspMedia::eMEDIA_TYPE_VIDEO &&
            pMedia->GetMediaDirection() == CSdpParser::eINACTIVE)
        {
            // Video that is inactive on this side is answered as inactive, whatever direction the
            // generated answer had.
            rAnswerStream.SetDirection(CSdpParser::eINACTIVE);
        }
        if (bRefuse)
        {
            // The stream is refused where it stands. Taking it out would shift the ones behind it,
            // and the peer would match them wrongly.
            m_negotiated.SetStreamPort(j, 0);
        }
        else if (pMedia->GetMediaType() == IMspMedia::eMEDIA_TYPE_AUDIO)
        {
            bAudioKept = true;
        }
    }
    // Video alone does not carry a call here: without an audio stream the whole offer is refused,
    // even if another stream was acceptable.
    if (!bAudioKept)
    {
        return oExitTrace.Return(RefuseOffer());
    }
    for (unsigned k = 0; k < pvecMedia->GetSize(); ++k)
    {
        IPrivateMspMedia* pMedia = Private((*pvecMedia)[k]);
        // While an incoming call rings, the answer goes out but the media is not started;
        // LocalUserAccepted makes the same two calls later.
        if (m_eUserAgentMode == eMODE_DEFAULT || m_bLocalUserAccepted)
        {
            pMedia->SetPeerSignallingHost(m_peerSignallingHost);
            pMedia->UpdateMediaStatus(m_negotiated, m_remote, k);
        }
        // Media created for streams that are new in this offer joins the list at the index it has
        // in the offer. This happens only past the refusals above, so a refused offer adds none.
        if (k >= m_lstLocalMedia.GetSize())
        {
            QvCapAppendGrowing(m_lstLocalMedia, CSharedPtr<IPrivateMspMedia>(pMedia));
        }
    }
    CBlob* pBlob = nullptr;
    if (QV_FAILED(BuildBody(m_negotiated, pBlob)))
    {
        delete pBlob;
        EvTerminalFailure();
        return oExitTrace.Return(resFE_FAIL);
    }
    const QvResult res =
        m_pOfferAnswerMgr != nullptr
            ? m_pOfferAnswerMgr->EvNewSdpToSend(pBlob, nullptr, IMspOfferAnswerSessionMgr::eMSG_NEXT, 0)
            : resFE_INVALID_STATE;
    // Same rule as in SendOffer: the body is deleted here only if there was no manager to take it.
    if (m_pOfferAnswerMgr == nullptr)
    {
        delete pBlob;
    }
    if (QV_FAILED(res))
    {
        EvTerminalFailure();
    }
    else if (m_eUserAgentMode == eMODE_INCOMING && !m_bLocalUserAccepted && m_pSessionMgr != nullptr)
    {
        m_pSessionMgr->EvMediaResourceReservationComplete(this);
    }
    return oExitTrace.Return(res);
}

QvResult CMspSession::RefuseOffer()
{
    if (m_pOfferAnswerMgr == nullptr)
    {
        return resFE_FAIL;
    }
    // An offer in a request can be refused with a status code, and the negotiated result of the
    // call then needs no body.
    if (!m_bOfferMustBeAnswered)
    {
        m_pOfferAnswerMgr->EvNegotiationFailure(IMspOfferAnswerSessionMgr::eREASON_MEDIA_TYPE_NOT_AVAILABLE,
                                                guNOT_ACCEPTABLE_HERE);
        return resFE_FAIL;
    }
    // An offer in a response is answered whatever it holds (in a 2xx's ACK, RFC 3261 13.2.2.4):
    // the answer refuses each offered stream with port 0 (RFC 3264 6), and the call ends after it.
    const CSdpCapabilitiesMgr none;
    int nResult = 0;
    // An empty set of own capabilities accepts nothing, but the answer still gets its streams from
    // the offer. The loop then sets each port to 0 explicitly.
    m_negotiated.GenerateAnswer(m_remote, none, &nResult);
    for (unsigned j = 0; j < m_negotiated.GetNbStreams(); ++j)
    {
        m_negotiated.SetStreamPort(j, 0);
    }
    CBlob* pBlob = nullptr;
    if (QV_FAILED(BuildBody(m_negotiated, pBlob)))
    {
        delete pBlob;
        EvTerminalFailure();
        return resFE_FAIL;
    }
    if (QV_FAILED(m_pOfferAnswerMgr->EvNewSdpToSend(pBlob, nullptr, IMspOfferAnswerSessionMgr::eMSG_NEXT, 0)))
    {
        EvTerminalFailure();
        return resFE_FAIL;
    }
    // Reported after the body has been passed on, so the peer gets its answer before the call is
    // ended.
    m_pOfferAnswerMgr->EvMediaIncompatible();
    // The result is a failure even though an answer went out, because the offer was not accepted.
    return resFE_FAIL;
}

void CMspSession::GlareError(unsigned int uDelayMs)
{
    QvTrace6(0, &g_stSceMspSession, "CMspSession(%p)::GlareError(%u)", static_cast<const void*>(this),
             static_cast<unsigned>(uDelayMs));
    CMspTraceExit oExitTrace(&g_stSceMspSession, "CMspSession", this, "GlareError");
    // Our offer is given up, so an offer from the peer can be taken while the delay runs. The
    // retry builds its offer from the media as they are by then, which also covers a remembered
    // request.
    m_uState = 0;
    m_bOfferPending = false;
    if (QV_FAILED(StartTimer(guGLARE_TIMER, uDelayMs, nullptr, ITimerService::ePERIODICITY_ONCE)))
    {
        QvTrace2(0, &g_stSceMspSession, "CMspSession(%p)::GlareError-Timer guGLARE_TIMER not started.",
                 static_cast<const void*>(this));
    }
}

void CMspSession::EvTimerServiceMgrAwaken(bool bStopped, unsigned uTimerId, void* pOpaque)
{
    QvTrace6(0, &g_stSceMspSession, "CMspSession(%p)::EvTimerServiceMgrAwaken(%i, %u, %p)",
             static_cast<const void*>(this), bStopped ? 1 : 0, static_cast<unsigned>(uTimerId),
             static_cast<const void*>(pOpaque));
    CMspTraceExit oExitTrace(&g_stSceMspSession, "CMspSession", this, "EvTimerServiceMgrAwaken");
    if (uTimerId == guGLARE_TIMER)
    {
        // A stopped timer must not send anything: StopTimer is used just when another offer or the
        // peer's body has taken the retry's place. If an exchange is open when the timer fires,
        // SendOffer puts the offer off.
        if (!bStopped)
        {
            // SendOffer ends the session itself when it fails.
            static_cast<void>(SendOffer());
        }
        return;
    }
    CEventDriven::EvTimerServiceMgrAwaken(bStopped, uTimerId, pOpaque);
}

void CMspSession::CancelOffer()
{
    QvTrace6(0, &g_stSceMspSession, "CMspSession(%p)::CancelOffer()", static_cast<const void*>(this));
    CMspTraceExit oExitTrace(&g_stSceMspSession, "CMspSession", this, "CancelOffer");
    m_local.Reset();
    m_remote.Reset();
    // The session manager still holds the vector in these states, so the exchange cannot end yet.
    // The state stays, and the next completion frees the vector and returns to 0 without sending.
    if (m_uState == 1 || m_uState == 4)
    {
        m_bIgnoreCompletion = true;
    }
    else if (m_uState == 0 && m_bRememberedBody)
    {
        m_bRememberedBody = false;
        m_bOfferPending = false;
        for (unsigned k = 0; k < m_lstLocalMedia.GetSize(); ++k)
        {
            if (!m_lstLocalMedia[k]->IsBound())
            {
                m_lstLocalMedia[k]->Bind(m_localAddress);
            }
            // m_remote was emptied above, so each media is given a description without streams in
            // place of the provisional one.
            m_lstLocalMedia[k]->SetRemoteMediaConfiguration(k, m_remote);
        }
    }
    else if (m_uState == 2)
    {
        // The offer is out and no answer has come, so each media drops what it had offered and the
        // session is idle at once.
        for (unsigned k = 0; k < m_lstLocalMedia.GetSize(); ++k)
        {
            m_lstLocalMedia[k]->CancelOffer();
        }
        m_uState = 0;
        m_bOfferPending = false;
    }
}

void CMspSession::ResetNegotiation()
{
    QvTrace6(0, &g_stSceMspSession, "CMspSession(%p)::ResetNegotiation()", static_cast<const void*>(this));
    CMspTraceExit oExitTrace(&g_stSceMspSession, "CMspSession", this, "ResetNegotiation");
    // m_local is kept, because the answer that follows is checked against the same offer.
    m_negotiated.Reset();
    m_remote.Reset();
    if (m_uState == 0 && m_bRememberedBody)
    {
        // A provisional answer had closed the exchange. Going back to state 2 makes HandleSdp take
        // the next body as an answer and not as a new offer.
        m_uState = 2;
        m_bRememberedBody = false;
        for (unsigned k = 0; k < m_lstLocalMedia.GetSize(); ++k)
        {
            if (!m_lstLocalMedia[k]->IsBound())
            {
                m_lstLocalMedia[k]->Bind(m_localAddress);
            }
            m_lstLocalMedia[k]->SetRemoteMediaConfiguration(k, m_remote);
        }
    }
}

void CMspSession::LocalUserAccepted()
{
    QvTrace6(0, &g_stSceMspSession, "CMspSession(%p)::LocalUserAccepted()", static_cast<const void*>(this));
    CMspTraceExit oExitTrace(&g_stSceMspSession, "CMspSession", this, "LocalUserAccepted");
    // Acts once, for an incoming call with no exchange open. In another state the negotiated
    // result is not complete and must not be applied.
    if (m_eUserAgentMode != eMODE_INCOMING || m_bLocalUserAccepted || m_uState != 0)
    {
        return;
    }
    for (unsigned k = 0; k < m_lstLocalMedia.GetSize(); ++k)
    {
        // Starts what SendAnswer held back while the call was ringing, from the same negotiated
        // and remote descriptions.
        m_lstLocalMedia[k]->SetPeerSignallingHost(m_peerSignallingHost);
        m_lstLocalMedia[k]->UpdateMediaStatus(m_negotiated, m_remote, k);
    }
    m_bLocalUserAccepted = true;
}

void CMspSession::Fork(IMspOfferAnswerSession** ppSession)
{
    QvTrace6(0, &g_stSceMspSession, "CMspSession(%p)::Fork(%p)", static_cast<const void*>(this),
             static_cast<const void*>(ppSession));
    CMspTraceExit oExitTrace(&g_stSceMspSession, "CMspSession", this, "Fork");
    if (ppSession != nullptr)
    {
        *ppSession = CSharedPtr<IMspOfferAnswerSession>(this).Detach();
    }
}

void CMspSession::PreTerminateSession()
{
    QvTrace6(0, &g_stSceMspSession, "CMspSession(%p)::PreTerminateSession()", static_cast<const void*>(this));
    CMspTraceExit oExitTrace(&g_stSceMspSession, "CMspSession", this, "PreTerminateSession");
    for (unsigned k = 0; k < m_lstLocalMedia.GetSize(); ++k)
    {
        m_lstLocalMedia[k]->PreTerminateMedia();
    }
    // A provisional body that is still remembered has no meaning for a call that is ending.
    m_bRememberedBody = false;
}

void CMspSession::TerminateSession()
{
    QvTrace6(0, &g_stSceMspSession, "CMspSession(%p)::TerminateSession()", static_cast<const void*>(this));
    CMspTraceExit oExitTrace(&g_stSceMspSession, "CMspSession", this, "TerminateSession");
    for (unsigned k = 0; k < m_lstLocalMedia.GetSize(); ++k)
    {
        // Unbinding comes before the reference is dropped, since others may hold the media as well
        // and it would otherwise keep its port.
        if (m_lstLocalMedia[k]->IsBound())
        {
            m_lstLocalMedia[k]->Unbind();
        }
        m_lstLocalMedia[k].Reset(nullptr);
    }
    // Leaves the list empty, as the destructor expects.
    m_lstLocalMedia.EraseAll();
}

void CMspSession::EvTerminalFailure()
{
    QvTrace6(0, &g_stSceMspSession, "CMspSession(%p)::EvTerminalFailure()", static_cast<const void*>(this));
    CMspTraceExit oExitTrace(&g_stSceMspSession, "CMspSession", this, "EvTerminalFailure");
    // The session changes nothing in itself here; ending the call is left to the offer/answer
    // manager, and without one the failure goes no further.
    if (m_pOfferAnswerMgr != nullptr)
    {
        m_pOfferAnswerMgr->EvTerminalFailure();
    }
}
