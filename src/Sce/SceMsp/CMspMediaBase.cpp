/*
 * Takes one media stream from an engine session, through a bound local address, to the
 * configuration that an offer and answer agreed on. SetMediaEngineSession comes first, Bind then
 * attaches the session to the engine and opens RTP, and SetMediaConfigurations installs payload
 * types and SRTP keys while the session is attached. Two flags steer most calls: m_bBound tells
 * that the stream has its local address, m_bBoundToEngine that the session is attached to the
 * engine, and a held stream has the first without the second. Engine callbacks just post a
 * message, and the reaction runs in EvMessageServiceMgrAwaken.
 */
#include "Sce/SceMsp/CMspMediaBase.h"

#include <stdio.h>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Basic/QvStringFormat.h"
#include "Framework/Cap/CapGrowth.h"
#include "Framework/ECom/EComUtils.h"
#include "Sce/SceCommon/SceCoreThread.h"
#include "Sce/SceMsp/CMspHelpers.h"
#include "Sce/SceMsp/MspTrace.h"
#include "Sdp/SdpParser/CSdpFmtpIlbc.h"
#include "Sdp/SdpParser/CSdpFmtpTelEvent.h"

namespace
{
// Selects the encodings whose VAD flag is worked out from the description. Both callers test this
// first in an else-if chain, so an encoding added here no longer reaches the later branches for
// iLBC or telephone events.
bool IsVadEncoding(EMediaEncoding eEncoding)
{
    return eEncoding == eME_G723 || eEncoding == eME_G729 || eEncoding == eME_G729D || eEncoding == eME_G729E;
}

// The result is one byte, so larger packet times stop at 255. A bare cast would wrap instead: 300
// would become 44.
unsigned char Ptime(unsigned uPtime)
{
    return static_cast<unsigned char>(uPtime > 255 ? 255 : uPtime);
}

// RTP payload types run from 0 to 127. A number outside that range, such as -1 or 128, comes back
// as 0.
unsigned char PayloadNumber(int nPayloadType)
{
    return static_cast<unsigned char>(nPayloadType < 0 || nPayloadType > 127 ? 0 : nPayloadType);
}
}  // namespace

// A new stream is unbound, with its offer undecided and its status "new or changed by offer". Once
// Accept has run, that status makes Bind leave an audio stream's mode alone.
CMspMediaBase::CMspMediaBase(EMspMediaType eType)
    : CEComUnknown(nullptr),
      m_eMediaType(eType),
      m_eMediaStatusEvent(eSTATUS_NEW_OR_CHANGED_BY_OFFER),
      m_pMediaManager(nullptr),
      m_localRtpAddress(CSocketAddr::eINET_ADDR_NONE, 0),
      m_localRtcpAddress(CSocketAddr::eINET_ADDR_NONE, 0),
      m_pvOpaque(nullptr),
      m_eMode(eMTM_NONE),
      m_eEncoding(eME_UNSUPPORTED),
      m_bRemoved(false),
      m_bBound(false),
      m_bBoundToEngine(false),
      m_bEnableSdesNegotiation(false),
      m_eMediaSecurityCfg(eSECURITY_SDES_WHEN_ENABLED),
      m_uMediaOfferStatus(eOFFER_UNDECIDED),
      m_eMediaDirection(CSdpParser::eSENDRECV),
      m_uIlbcMode(0)
{
}

CMspMediaBase::~CMspMediaBase()
{
    m_spConfiguration.Reset(nullptr);
    // Does nothing when UninitializeInstance or ReleasionSecondStep has already let the session
    // go, as both pointers are then null.
    ReleaseEngineSession();
    m_vecstRemoteMediaConfig.EraseAll();
}

// Both interface ids get the IPrivateMspMedia pointer. The cast matters because the result travels
// as a void pointer: the class has several bases, and a plain "this" would carry the address of
// the whole object instead of that base. The reference added here belongs to the caller.
QvResult CMspMediaBase::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (pIid != nullptr && ppInterface != nullptr &&
        (IsEqualSEComGuid(pIid, &IID_IMspMedia) || IsEqualSEComGuid(pIid, &IID_IPrivateMspMedia)))
    {
        *ppInterface = static_cast<IPrivateMspMedia*>(this);
        NonDelegatingAddIfRef();
        return resS_OK;
    }
    return CEComUnknown::NonDelegatingQueryIf(pIid, ppInterface);
}

// Ties the stream to the core thread, where its posted messages are handled. It has to succeed
// before the engine session can report anything, since the callbacks rely on that thread.
QvResult CMspMediaBase::InitializeInstance()
{
    if (g_pCoreThread == nullptr)
    {
        return resFE_INVALID_STATE;
    }
    const QvResult res = Activate(g_pCoreThread);
    if (QV_FAILED(res))
    {
        QvTrace2(0, &g_stSceMspMediaBase, "CMspMediaBase(%p)::InitializeInstance-Core thread activation failed. (%x)",
                 this, res);
    }
    return res;
}

// Replaces immediate deletion by an asynchronous release. The flag is set to false after the base
// call so that nothing the base writes there can override it; were it true, the object could be
// deleted while messages for it are still queued.
void CMspMediaBase::UninitializeInstance(bool* pbDeleteThis)
{
    CEComUnknown::UninitializeInstance(pbDeleteThis);
    // No engine callback is started for a stream that is going away; those already posted run
    // before it is destroyed on the core thread.
    ReleaseEngineSession();
    *pbDeleteThis = false;
    CEventDriven::FinalizeAndReleaseA();
}

// Repeats the release made in UninitializeInstance. This catches a session set in between and
// costs nothing otherwise.
void CMspMediaBase::ReleasionSecondStep()
{
    // No engine callback reaches the stream once it is going away.
    ReleaseEngineSession();
    CEventDriven::ReleasionSecondStep();
}

// Each manager pointer is cleared before the reference is dropped, because another holder may keep
// the session alive and it would go on calling this stream. The bound flags are left as they are,
// and Unbind refuses to work without a session, so a stream that must be detached from the engine
// has to be unbound before this.
void CMspMediaBase::ReleaseEngineSession()
{
    if (m_spSrtpCfg)
    {
        m_spSrtpCfg->SetRekeyingManager(nullptr);
        m_spSrtpCfg.Reset(nullptr);
    }
    if (m_spMediaEngineSession)
    {
        m_spMediaEngineSession->SetManager(nullptr);
        m_spMediaEngineSession.Reset(nullptr);
    }
}

void CMspMediaBase::SetMediaEngineSession(IMspMediaEngineSession* pSession)
{
    QvTrace6(0, &g_stSceMspMediaBase, "CMspMediaBase(%p)::SetMediaEngineSession(%p)", static_cast<const void*>(this),
             static_cast<const void*>(pSession));
    CMspTraceExit oExitTrace(&g_stSceMspMediaBase, "CMspMediaBase", this, "SetMediaEngineSession");
    // The negotiated capabilities were picked from the former session's list, so they end with it.
    // SetMediaConfigurations fills the list again when it finds it empty.
    m_vecstNegotiatedCaps.EraseAll();
    ReleaseEngineSession();
    m_spMediaEngineSession.Reset(pSession);
    if (pSession != nullptr)
    {
        // Registering comes before reading the capabilities. A change in between is then still
        // reported through EvCapabilitiesUpdated and read again; in the reverse order it would be
        // missed.
        pSession->SetManager(this);
        pSession->GetMediaCapabilities(&m_vecstMediaCaps);
        // The SRTP interface is optional. ReleaseEngineSession has just cleared the pointer, so it
        // stays null when the session does not offer one, and SetMediaConfigurations then leaves
        // out the key setup.
        pSession->QueryIf(&IID_IMspMediaEngineSessionSrtpCfg, m_spSrtpCfg.Receive());
    }
}

// The configuration is just stored. It reaches the engine with the next BindToMediaEngine, in Bind
// or MoveTo, so a change on an attached stream has no effect before that.
void CMspMediaBase::SetConfiguration(IEComUnknown* pConfiguration)
{
    QvTrace6(0, &g_stSceMspMediaBase, "CMspMediaBase(%p)::SetConfiguration(%p)", static_cast<const void*>(this),
             static_cast<const void*>(pConfiguration));
    CMspTraceExit oExitTrace(&g_stSceMspMediaBase, "CMspMediaBase", this, "SetConfiguration");
    m_spConfiguration.Reset(pConfiguration);
}

// The temporary copy takes a reference of its own and Detach leaves that one to the caller, while
// the member keeps its own. A null argument is ignored.
void CMspMediaBase::GetConfiguration(IEComUnknown** ppConfiguration)
{
    if (ppConfiguration == nullptr)
    {
        return;
    }
    *ppConfiguration = CSharedPtr<IEComUnknown>(m_spConfiguration).Detach();  // the caller's reference
}

void CMspMediaBase::PreTerminateMedia()
{
    QvTrace6(0, &g_stSceMspMediaBase, "CMspMediaBase(%p)::PreTerminateMedia()", static_cast<const void*>(this));
    CMspTraceExit oExitTrace(&g_stSceMspMediaBase, "CMspMediaBase", this, "PreTerminateMedia");
    // Testing first spares a stream that was never bound the error trace and failure of Unbind.
    if (m_bBound)
    {
        Unbind();
    }
}

// Hands out a copy, so a later description does not alter what the caller holds. The list is empty
// until SetRemoteMediaConfiguration has read a stream.
QvResult CMspMediaBase::GetRemoteMediaConfiguration(CVector<IMspMediaEngineSession::SMediaConfig>* pvec) const
{
    if (pvec == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    *pvec = m_vecstRemoteMediaConfig;
    return resS_OK;
}

QvResult CMspMediaBase::Accept()
{
    QvTrace6(0, &g_stSceMspMediaBase, "CMspMediaBase(%p)::Accept()", static_cast<const void*>(this));
    CMspTraceExit oExitTrace(&g_stSceMspMediaBase, "CMspMediaBase", this, "Accept");
    // Without a session there is nothing to carry the media, so the offer keeps its earlier
    // status. Reject has no such condition.
    if (m_spMediaEngineSession == nullptr)
    {
        QvTrace2(0, &g_stSceMspMediaBase, "CMspMediaBase(%p)::Accept-ERROR: (%x) no engine session", this,
                 resFE_INVALID_STATE);
        return oExitTrace.Return(resFE_INVALID_STATE);
    }
    m_uMediaOfferStatus = eOFFER_ACCEPTED;
    return oExitTrace.Return(resS_OK);
}

// Records the wish and leaves the engine alone; the transport mode is changed through SetMode.
QvResult CMspMediaBase::SetMediaDirection(CSdpParser::EAttributeType eDirection)
{
    QvTrace6(0, &g_stSceMspMediaBase, "CMspMediaBase(%p)::SetMediaDirection(%i)", static_cast<const void*>(this),
             static_cast<int>(eDirection));
    CMspTraceExit oExitTrace(&g_stSceMspMediaBase, "CMspMediaBase", this, "SetMediaDirection");
    m_eMediaDirection = eDirection;
    return oExitTrace.Return(resS_OK);
}

QvResult CMspMediaBase::SetMode(EMediaTransportMode eMode, EMediaEncoding eEncoding)
{
    QvTrace6(0, &g_stSceMspMediaBase, "CMspMediaBase(%p)::SetMode(%i, %i)", static_cast<const void*>(this),
             static_cast<int>(eMode), static_cast<int>(eEncoding));
    CMspTraceExit oExitTrace(&g_stSceMspMediaBase, "CMspMediaBase", this, "SetMode");
    if (m_spMediaEngineSession == nullptr)
    {
        return oExitTrace.Return(resFE_INVALID_STATE);
    }
    // Mode and encoding are recorded even while the stream is off the engine, where the call
    // succeeds without reaching it. GetMode therefore returns what was last asked for, which is
    // not proof that the engine applied it.
    m_eMode = eMode;
    m_eEncoding = eEncoding;
    return oExitTrace.Return(m_bBoundToEngine ? m_spMediaEngineSession->SetMode(eMode, eEncoding) : resS_OK);
}

QvResult CMspMediaBase::GetMode(EMediaTransportMode& reMode, EMediaEncoding& reEncoding) const
{
    reMode = m_eMode;
    reEncoding = m_eEncoding;
    return resS_OK;
}

// Marks the stream and does no more. The engine is silenced and unbound when UpdateMediaStatus
// next runs and sees the flag. A second call fails with resFE_INVALID_STATE.
QvResult CMspMediaBase::Remove()
{
    QvTrace6(0, &g_stSceMspMediaBase, "CMspMediaBase(%p)::Remove()", static_cast<const void*>(this));
    CMspTraceExit oExitTrace(&g_stSceMspMediaBase, "CMspMediaBase", this, "Remove");
    if (m_bRemoved)
    {
        return oExitTrace.Return(resFE_INVALID_STATE);
    }
    m_bRemoved = true;
    return oExitTrace.Return(resS_OK);
}

QvResult CMspMediaBase::Bind(const CSocketAddr& rLocal)
{
    QvTrace6(0, &g_stSceMspMediaBase, "CMspMediaBase(%p)::Bind(%p)", static_cast<const void*>(this),
             static_cast<const void*>(&rLocal));
    CMspTraceExit oExitTrace(&g_stSceMspMediaBase, "CMspMediaBase", this, "Bind");
    if (m_spMediaEngineSession == nullptr || m_bBound)
    {
        QvTrace2(0, &g_stSceMspMediaBase, "CMspMediaBase(%p)::Bind-ERROR: (%x)", this, resFE_INVALID_STATE);
        return oExitTrace.Return(resFE_INVALID_STATE);
    }
    // The session is attached before RTP is opened, in the same order as in MoveTo and for the
    // reason given there.
    QvResult res = m_spMediaEngineSession->BindToMediaEngine(m_spConfiguration.Get(), false);
    if (QV_FAILED(res))
    {
        return oExitTrace.Return(res);
    }
    m_bBoundToEngine = true;
    res = m_spMediaEngineSession->BindRtp(rLocal, &m_localRtpAddress, &m_localRtcpAddress);
    if (QV_FAILED(res))
    {
        return oExitTrace.Return(res);
    }
    // Set before the mode is chosen, so a failure from here on still leaves a stream that Unbind
    // accepts.
    m_bBound = true;
    switch (m_eMediaType)
    {
    case eMEDIA_TYPE_AUDIO:
        // An accepted offer gets its mode from the exchange, so none is set here. Otherwise the
        // stream starts by receiving PCMU: a new stream with an undecided offer ends in
        // eMTM_RECVONLY, while the same stream after Accept keeps eMTM_NONE.
        if (m_eMediaStatusEvent == eSTATUS_NEW_OR_CHANGED_BY_OFFER && m_uMediaOfferStatus == eOFFER_ACCEPTED)
        {
            return oExitTrace.Return(resS_OK);
        }
        return oExitTrace.Return(SetMode(eMTM_RECVONLY, eME_PCMU));
    // Video starts receive-only with H.263 whatever the state of its offer.
    case eMEDIA_TYPE_VIDEO: return oExitTrace.Return(SetMode(eMTM_RECVONLY, eME_H263));
    default:
        QvTrace2(0, &g_stSceMspMediaBase, "CMspMediaBase(%p)::Bind-Unsuported Media", this);
        return oExitTrace.Return(resFE_FAIL);
    }
}

QvResult CMspMediaBase::Unbind()
{
    QvTrace6(0, &g_stSceMspMediaBase, "CMspMediaBase(%p)::Unbind()", static_cast<const void*>(this));
    CMspTraceExit oExitTrace(&g_stSceMspMediaBase, "CMspMediaBase", this, "Unbind");
    if (m_spMediaEngineSession == nullptr || !m_bBound)
    {
        QvTrace2(0, &g_stSceMspMediaBase, "CMspMediaBase(%p)::Unbind-ERROR: (%x)", this, resFE_INVALID_STATE);
        return oExitTrace.Return(resFE_INVALID_STATE);
    }
    // Clears the peer's RTCP address while the session is still attached.
    m_spMediaEngineSession->SetRtcpRemoteAddress(CSocketAddr(CSocketAddr::eINET_ADDR_ANY, 0));
    // A held stream is already off the engine, so just the flags remain to be cleared.
    if (m_bBoundToEngine)
    {
        const QvResult res = m_spMediaEngineSession->UnbindFromMediaEngine();
        // Both flags stay set on failure, so the stream still counts as bound and Unbind can be
        // called again.
        if (QV_FAILED(res))
        {
            return oExitTrace.Return(res);
        }
    }
    m_bBound = false;
    m_bBoundToEngine = false;
    return oExitTrace.Return(resS_OK);
}

// Reopens RTP on another address and leaves the attachment as it was. When the engine calls
// succeed, m_bBoundToEngine goes true, false, true for an active stream and false, true, false for
// a held one. m_bBound stays true throughout.
QvResult CMspMediaBase::MoveTo(const CSocketAddr& rLocal)
{
    QvTrace6(0, &g_stSceMspMediaBase, "CMspMediaBase(%p)::MoveTo(%s)", static_cast<const void*>(this),
             rLocal.GetAddress(false).CStr());
    CMspTraceExit oExitTrace(&g_stSceMspMediaBase, "CMspMediaBase", this, "MoveTo");
    if (m_spMediaEngineSession == nullptr || !m_bBound)
    {
        return oExitTrace.Return(resFE_INVALID_STATE);
    }
    // The RTP session is opened anew on the other address; the engine session is bound again
    // first so that the account's RTP port range still applies.
    const bool bWasBoundToEngine = m_bBoundToEngine;
    // If detaching fails, the flag stays true and the attach below is skipped, since the session
    // is still on the engine. RTP is reopened all the same.
    if (m_bBoundToEngine && QV_SUCCEEDED(m_spMediaEngineSession->UnbindFromMediaEngine()))
    {
        m_bBoundToEngine = false;
    }
    if (!m_bBoundToEngine && QV_SUCCEEDED(m_spMediaEngineSession->BindToMediaEngine(m_spConfiguration.Get(), false)))
    {
        m_bBoundToEngine = true;
    }
    // The caller gets this result alone; how the engine calls around it went shows in
    // m_bBoundToEngine.
    const QvResult res = m_spMediaEngineSession->BindRtp(rLocal, &m_localRtpAddress, &m_localRtcpAddress);
    // A held stream stays off the engine until it is resumed.
    if (!bWasBoundToEngine && m_bBoundToEngine && QV_SUCCEEDED(m_spMediaEngineSession->UnbindFromMediaEngine()))
    {
        m_bBoundToEngine = false;
    }
    return oExitTrace.Return(res);
}

// The common answer to a peer's description: a stream that repeats the media type and transport
// protocol of the peer's first stream, with no formats added here. rbAdded stays false even then.
// With an empty rPeer nothing is written and the negotiated capabilities are kept.
void CMspMediaBase::InitCapsMgrStream(const CSocketAddr&, const CSdpCapabilitiesMgr& rPeer, CSdpCapabilitiesMgr& rOut,
                                      bool, bool& rbAdded)
{
    QvTrace6(0, &g_stSceMspMediaBase, "CMspMediaBase(%p)::InitCapsMgrStream(%p, %p, %p)",
             static_cast<const void*>(this), static_cast<const void*>(&rPeer), static_cast<const void*>(&rOut),
             static_cast<const void*>(&rbAdded));
    CMspTraceExit oExitTrace(&g_stSceMspMediaBase, "CMspMediaBase", this, "InitCapsMgrStream");
    rbAdded = false;
    if (rPeer.GetNbStreams() != 0)
    {
        // Emptying the list makes the next SetMediaConfigurations collect the capabilities afresh,
        // because it leaves a filled list alone.
        m_vecstNegotiatedCaps.EraseAll();
        const CSdpFieldMediaAnnouncement& rFirst = rPeer.GetStream(0).GetMediaAnnouncement();
        unsigned uIndex = 0;
        rOut.AddStream(rFirst.GetMediaTypeString().CStr(), rFirst.GetTransportProtocolString().CStr(), 0, uIndex);
    }
}

// Handles the end of a stream; for one that goes on, it returns resS_OK and changes nothing.
QvResult CMspMediaBase::UpdateMediaStatus(const CSdpCapabilitiesMgr&, const CSdpCapabilitiesMgr&, unsigned)
{
    QvTrace6(0, &g_stSceMspMediaBase, "CMspMediaBase(%p)::UpdateMediaStatus()", static_cast<const void*>(this));
    CMspTraceExit oExitTrace(&g_stSceMspMediaBase, "CMspMediaBase", this, "UpdateMediaStatus");
    if (m_bRemoved || m_eMediaStatusEvent == eSTATUS_REMOVED || m_eMediaStatusEvent == eSTATUS_DISABLED)
    {
        // Must come before Unbind. Unbind clears m_bBoundToEngine, after which SetMode would
        // record the inactive mode without telling the engine.
        SetMode(eMTM_INACTIVE, eME_PCMU);
        if (m_bBound)
        {
            return oExitTrace.Return(Unbind());
        }
    }
    return oExitTrace.Return(resS_OK);
}

void CMspMediaBase::InitMspMediaTelEvent(const CSdpLevelMedia& rStream, IMspMediaEngineSession::SNteAttributes& rstNte)
{
    InitMspMediaTelEvent(CSdpMediaLookup(rStream), rstNte);
}

void CMspMediaBase::InitMspMediaTelEvent(const CSdpMediaLookup& rStream, IMspMediaEngineSession::SNteAttributes& rstNte)
{
    // The count doubles as the write index below, so it has to start at 0 whatever the caller's
    // structure held.
    rstNte.m_uNbEvents = 0;
    const CSdpFieldAttributeFmtp* pFmtp = rStream.FmtpOfEncoding("telephone-event");
    const CSdpFmtpTelEvent* pTelEvent =
        pFmtp != nullptr && pFmtp->GetFmtpType() == CSdpFieldAttributeFmtp::eFMTP_TEL_EVENT
            ? static_cast<const CSdpFmtpTelEvent*>(pFmtp)
            : nullptr;
    // Format parameters that name no event are treated like missing ones and lead to the default
    // below. With "0-15,32" the loop writes 17 entries: 0 to 15, then 32.
    if (pTelEvent != nullptr && pTelEvent->IsAnyTelephoneEventSupported())
    {
        // The events come out in ascending order. A peer listing the whole range fills 256
        // entries, so m_auEvents needs that much room.
        for (unsigned u = 0; u < 256; ++u)
        {
            if (pTelEvent->IsTelEventSupported(u))
            {
                rstNte.m_auEvents[rstNte.m_uNbEvents++] = static_cast<unsigned char>(u);
            }
        }
        return;
    }
    // Without format parameters a peer supports the DTMF events 0 to 15.
    for (unsigned u = 0; u <= 15; ++u)
    {
        rstNte.m_auEvents[rstNte.m_uNbEvents++] = static_cast<unsigned char>(u);
    }
}

unsigned CMspMediaBase::FindMediaFormat(const CSdpLevelMedia& rMedia, int nPayloadType)
{
    return FindMediaFormat(CSdpMediaLookup(rMedia), nPayloadType);
}

unsigned CMspMediaBase::FindMediaFormat(const CSdpMediaLookup& rMedia, int nPayloadType)
{
    // Formats are compared as text, so the number is printed first. Sixteen bytes hold the longest
    // 32-bit value, "-2147483648", with its terminator.
    char szNumber[16];
    snprintf(szNumber, sizeof(szNumber), "%i", nPayloadType);
    return rMedia.FindFormatIgnoringCase(szNumber);
}

// Zeros mean "not given" and are skipped. Pass ruPtime as 0: the first other value is then stored
// in it and the rest are compared with it. The list 0, 20, 20 gives 20 and true; 20, 30, 20 gives
// 20 and false, as a mismatch is not undone. An empty or all-zero list gives false and leaves
// ruPtime alone. If ruPtime comes in non-zero the result is false, because true is set just when a
// value is adopted.
bool CMspMediaBase::IsPtimeIdentical(const CVector<unsigned>& rvecPtimes, unsigned& ruPtime)
{
    bool bIdentical = false;
    for (unsigned u = 0; u < rvecPtimes.GetSize(); ++u)
    {
        if (rvecPtimes[u] == 0)
        {
            continue;
        }
        if (ruPtime == 0)
        {
            ruPtime = rvecPtimes[u];
            bIdentical = true;
        }
        else if (rvecPtimes[u] != ruPtime)
        {
            bIdentical = false;
        }
    }
    return bIdentical;
}

void CMspMediaBase::SetRemoteMediaConfiguration(unsigned uStream, const CSdpCapabilitiesMgr& rPeer)
{
    QvTrace6(0, &g_stSceMspMediaBase, "CMspMediaBase(%p)::SetRemoteMediaConfiguration(%u, %p)",
             static_cast<const void*>(this), static_cast<unsigned>(uStream), static_cast<const void*>(&rPeer));
    CMspTraceExit oExitTrace(&g_stSceMspMediaBase, "CMspMediaBase", this, "SetRemoteMediaConfiguration");
    // Emptied before the index is checked, so a stream the peer does not have leaves an empty
    // list, not the previous peer's.
    m_vecstRemoteMediaConfig.EraseAll();
    if (uStream >= rPeer.GetNbStreams())
    {
        return;
    }
    const CSdpLevelMedia& rStream = rPeer.GetStream(uStream);
    // Each payload type's fmtps are found through this, not by a search per payload type.
    const CSdpMediaLookup stream(rStream);
    CVector<CSdpFieldAttributeRtpmap> vecRtpmaps;
    rPeer.GetPayloadTypes(uStream, vecRtpmaps);
    m_vecstRemoteMediaConfig.ReserveCapacity(vecRtpmaps.GetSize());
    const CVector<unsigned>& rvecMptimes = rStream.GetMptimes();
    for (unsigned u = 0; u < vecRtpmaps.GetSize(); ++u)
    {
        const EMediaEncoding eEncoding = CMspHelpers::GetEMediaEncoding(vecRtpmaps[u].GetCodec());
        // Per-format packet times are used when there is exactly one for each payload type. With
        // three payload types and the times 20, 30, 20 the second gets 30; with two times, all
        // three get the stream's common value.
        const unsigned uPtime =
            rvecMptimes.GetSize() == vecRtpmaps.GetSize() ? rvecMptimes[u] : rPeer.GetStreamPtimeMs(uStream);
        IMspMediaEngineSession::SMediaConfig stConfig(eEncoding, Ptime(uPtime), 0,
                                                      PayloadNumber(vecRtpmaps[u].GetPayloadType()));
        if (IsVadEncoding(eEncoding))
        {
            stConfig.m_bVad =
                rPeer.IsVadSupportedInStream(vecRtpmaps[u].GetEncodingName(), vecRtpmaps[u].GetPayloadType(), stream);
        }
        else if (eEncoding == eME_ILBC)
        {
            const CSdpFieldAttributeFmtp* pFmtp = stream.FmtpOfEncoding("iLBC");
            // 20 ms frames need an explicit mode of 20. A missing parameter or another value gives
            // 30, the mode iLBC assumes by default.
            stConfig.m_uIlbcMode = pFmtp != nullptr && pFmtp->GetFmtpType() == CSdpFieldAttributeFmtp::eFMTP_ILBC &&
                                           static_cast<const CSdpFmtpIlbc*>(pFmtp)->GetMode() == 20
                                       ? 20
                                       : 30;
        }
        else if (eEncoding == eME_TELEPHONE_EVENT)
        {
            InitMspMediaTelEvent(stream, stConfig.m_stNte);
        }
        m_vecstRemoteMediaConfig.Append(stConfig);
    }
    CVector<CSdpFieldAttributeCrypto> vecCryptos;
    rPeer.GetCryptoAttributes(uStream, vecCryptos);
    // Hands over the peer's SRTP offers, also when there are none. The same object configures SRTP
    // in SetMediaConfigurations, so the description should be read here before the exchange is
    // applied.
    m_sdesKeys.SetRemoteCryptoAttributes(vecCryptos);
}

// Combines both sides: the negotiated description decides which payload types exist and whether
// VAD applies, while the peer's gives packet times and the numbers to send with.
QvResult CMspMediaBase::SetMediaConfigurations(const CSdpCapabilitiesMgr& rNegotiated, unsigned uStream,
                                               const CSdpCapabilitiesMgr& rPeer)
{
    QvTrace6(0, &g_stSceMspMediaBase, "CMspMediaBase(%p)::SetMediaConfigurations(%p, %u, %p)",
             static_cast<const void*>(this), static_cast<const void*>(&rNegotiated), static_cast<unsigned>(uStream),
             static_cast<const void*>(&rPeer));
    CMspTraceExit oExitTrace(&g_stSceMspMediaBase, "CMspMediaBase", this, "SetMediaConfigurations");
    if (uStream >= rNegotiated.GetNbStreams())
    {
        return oExitTrace.Return(resFE_INVALID_ARGUMENT);
    }
    const CSdpLevelMedia& rStream = rNegotiated.GetStream(uStream);
    const CSdpLevelMedia* pPeerStream = uStream < rPeer.GetNbStreams() ? &rPeer.GetStream(uStream) : nullptr;
    // Each payload type meets its fmtps and its peer's rtpmap and format through these.
    const CSdpMediaLookup stream(rStream);
    // The fallback to the stream's own description just gives the lookup something valid to refer
    // to. Its uses below are guarded by pPeerStream, so it is not consulted then.
    const CSdpMediaLookup peerStream(pPeerStream != nullptr ? *pPeerStream : rStream);
    CVector<CSdpFieldAttributeRtpmap> vecRtpmaps;
    rNegotiated.GetPayloadTypes(uStream, vecRtpmaps);
    CVector<IMspMediaEngineSession::SMediaConfig> vecConfigs;
    vecConfigs.ReserveCapacity(vecRtpmaps.GetSize());
    for (unsigned u = 0; u < vecRtpmaps.GetSize(); ++u)
    {
        const CSdpFieldAttributeRtpmap& rRtpmap = vecRtpmaps[u];
        const EMediaEncoding eEncoding = CMspHelpers::GetEMediaEncoding(rRtpmap.GetCodec());
        const unsigned char uNumber = PayloadNumber(rRtpmap.GetPayloadType());
        IMspMediaEngineSession::SMediaConfig stConfig(eEncoding, 0, uNumber, uNumber);
        if (pPeerStream != nullptr)
        {
            // Each side may number a dynamic format differently, and a sender uses the receiver's
            // number. If telephone-event was negotiated as 101 and the peer maps it to 96, sending
            // uses 96. Without a matching rtpmap at the peer, the negotiated number stays.
            const int nPeerRtpmap = peerStream.FindRtpmapByEncoding(rRtpmap.GetEncodingName().CStr());
            if (nPeerRtpmap >= 0)
            {
                stConfig.m_uTxPayloadType =
                    PayloadNumber(pPeerStream->GetRtpmaps()[static_cast<unsigned>(nPeerRtpmap)].GetPayloadType());
            }
            const CVector<unsigned>& rvecMptimes = pPeerStream->GetMptimes();
            const unsigned uFormats = pPeerStream->GetMediaAnnouncement().GetMediaFormats().GetSize();
            // The times count when there is one for each format on the peer's media line. With
            // formats 0 18 101 and times 20 30 20, payload type 18 is at index 1 and gets 30. A
            // number the peer does not list gets 0.
            if (rvecMptimes.GetSize() != 0 && rvecMptimes.GetSize() == uFormats)
            {
                const unsigned uFormat = FindMediaFormat(peerStream, rRtpmap.GetPayloadType());
                stConfig.m_uPtime = uFormat < uFormats ? Ptime(rvecMptimes[uFormat]) : 0;
            }
            else if (eEncoding != eME_TELEPHONE_EVENT && eEncoding != eME_CN)
            {
                // Telephone events and comfort noise do not come here and keep the 0 given at
                // construction.
                stConfig.m_uPtime = Ptime(rPeer.GetStreamPtimeMs(uStream));
            }
        }
        if (IsVadEncoding(eEncoding))
        {
            stConfig.m_bVad =
                rNegotiated.IsVadSupportedInStream(rRtpmap.GetEncodingName(), rRtpmap.GetPayloadType(), stream);
        }
        else if (eEncoding == eME_ILBC)
        {
            stConfig.m_uIlbcMode = m_uIlbcMode;
        }
        else if (eEncoding == eME_ZUDI)
        {
            // Both rates are fixed here; the description has no say in them.
            stConfig.m_uZudiInitialBitrate = 20000;
            stConfig.m_uZudiMaxRate = 32000;
        }
        else if (eEncoding == eME_TELEPHONE_EVENT)
        {
            InitMspMediaTelEvent(stream, stConfig.m_stNte);
        }
        vecConfigs.Append(stConfig);
    }
    // Collected once and then kept over later exchanges, until a new session or the base
    // InitCapsMgrStream empties the list. The first capability with the same encoding is taken:
    // PCMU and telephone-event negotiated against an engine offering PCMU and G729 gives PCMU
    // alone.
    if (m_vecstNegotiatedCaps.IsEmpty())
    {
        for (unsigned u = 0; u < vecConfigs.GetSize(); ++u)
        {
            for (unsigned v = 0; v < m_vecstMediaCaps.GetSize(); ++v)
            {
                if (m_vecstMediaCaps[v].m_eEncoding == vecConfigs[u].m_eEncoding)
                {
                    QvCapAppendGrowing(m_vecstNegotiatedCaps, m_vecstMediaCaps[v]);
                    break;
                }
            }
        }
    }
    // A held stream succeeds here with nothing installed. The configurations just built are not
    // stored, so they have to be built again once the session is back on the engine.
    if (!m_bBoundToEngine || m_spMediaEngineSession == nullptr)
    {
        return oExitTrace.Return(resS_OK);
    }
    m_spMediaEngineSession->SetMediaConfiguration(vecConfigs);
    if (m_spSrtpCfg == nullptr)
    {
        return oExitTrace.Return(resS_OK);
    }
    CSdpFieldAttributeCrypto negotiated;
    // The first negotiated crypto attribute counts. When there is none, ConfigureSrtp is still
    // called, with null, so that it learns of an exchange without SRTP keys.
    const bool bCrypto = rNegotiated.GetCryptoAttribute(uStream, 0, negotiated);
    return oExitTrace.Return(m_sdesKeys.ConfigureSrtp(bCrypto ? &negotiated : nullptr, m_spSrtpCfg.Get(), this));
}

void CMspMediaBase::EvTerminalFailure()
{
    QvTrace6(0, &g_stSceMspMediaBase, "CMspMediaBase(%p)::EvTerminalFailure()", static_cast<const void*>(this));
    CMspTraceExit oExitTrace(&g_stSceMspMediaBase, "CMspMediaBase", this, "EvTerminalFailure");
    // The engine's thread does not wait for the message to be handled. Waiting could block both
    // threads if the core thread were calling into the engine at that moment.
    PostMessage(false, eMSG_TERMINAL_FAILURE, nullptr);
}

void CMspMediaBase::EvCapabilitiesUpdated()
{
    QvTrace6(0, &g_stSceMspMediaBase, "CMspMediaBase(%p)::EvCapabilitiesUpdated()", static_cast<const void*>(this));
    CMspTraceExit oExitTrace(&g_stSceMspMediaBase, "CMspMediaBase", this, "EvCapabilitiesUpdated");
    // No list travels with the message. The handler asks the session for its present capabilities,
    // so several queued reports all end with the latest ones.
    PostMessage(false, eMSG_CAPABILITIES_UPDATED, nullptr);
}

void CMspMediaBase::EvRekeyingNeeded()
{
    QvTrace6(0, &g_stSceMspMediaBase, "CMspMediaBase(%p)::EvRekeyingNeeded()", static_cast<const void*>(this));
    CMspTraceExit oExitTrace(&g_stSceMspMediaBase, "CMspMediaBase", this, "EvRekeyingNeeded");
    PostMessage(false, eMSG_REKEYING_NEEDED, nullptr);
}

void CMspMediaBase::EvMessageServiceMgrAwaken(bool bPosterWaits, unsigned uMessage, CMarshaler* pParameters)
{
    QvTrace6(0, &g_stSceMspMediaBase, "CMspMediaBase(%p)::EvMessageServiceMgrAwaken(%i, %u, %p)",
             static_cast<const void*>(this), bPosterWaits ? 1 : 0, static_cast<unsigned>(uMessage),
             static_cast<const void*>(pParameters));
    CMspTraceExit oExitTrace(&g_stSceMspMediaBase, "CMspMediaBase", this, "EvMessageServiceMgrAwaken");
    switch (uMessage)
    {
    case eMSG_REKEYING_NEEDED:
        QvAssert(pParameters == nullptr);
        // The request is noted before the manager hears of the update, so an offer it prepares in
        // response already finds it.
        m_sdesKeys.RequestNewKeys();
        if (m_pMediaManager != nullptr)
        {
            m_pMediaManager->EvMediaUpdated();
        }
        break;
    case eMSG_CAPABILITIES_UPDATED:
        QvAssert(pParameters == nullptr);
        // A report queued before the session was let go finds none.
        if (m_spMediaEngineSession != nullptr)
        {
            m_spMediaEngineSession->GetMediaCapabilities(&m_vecstMediaCaps);
        }
        break;
    case eMSG_TERMINAL_FAILURE:
        QvAssert(pParameters == nullptr);
        // Once a failure has been handled the session is gone, so further queued reports end here
        // and the manager is not told twice about one session.
        if (m_spMediaEngineSession == nullptr)
        {
            break;
        }
        if (m_pMediaManager != nullptr)
        {
            m_pMediaManager->EvTerminalFailure();
        }
        // Comes after the notification, so the manager is told while the stream still has its
        // session.
        ReleaseEngineSession();
        break;
    // Messages that are not this class's own belong to the base and would be lost without this.
    default: CEventDriven::EvMessageServiceMgrAwaken(bPosterWaits, uMessage, pParameters); break;
    }
}
