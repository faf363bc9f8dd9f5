#include "Sce/SceMsp/CMspMediaVideo.h"

#include <new>

#include "Framework/Basic/QvAssert.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "Sce/SceMsp/CMspHelpers.h"
#include "Sce/SceMsp/CMspMediaAudio.h"
#include "Sce/SceMsp/MspTrace.h"

CMspMediaVideo::CMspMediaVideo()
    : CMspMediaHoldable(eMEDIA_TYPE_VIDEO, &g_stSceMspMediaVideo, "CMspMediaVideo"), m_pMediaVideoMgr(nullptr)
{
}

QvResult CMspMediaVideo::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (pIid != nullptr && ppInterface != nullptr && IsEqualSEComGuid(pIid, &IID_IMspMediaVideo))
    {
        *ppInterface = static_cast<IMspMediaVideo*>(this);
        NonDelegatingAddIfRef();
        return resS_OK;
    }
    return CMspMediaBase::NonDelegatingQueryIf(pIid, ppInterface);
}

QvResult CMspMediaVideo::CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
{
    if (pOuter != nullptr || ppCreated == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    CMspMediaVideo* pVideo = new (std::nothrow) CMspMediaVideo;
    *ppCreated = pVideo;
    return pVideo != nullptr ? resS_OK : resFE_OUT_OF_MEMORY;
}

QvResult CMspMediaVideo::InitializeCMspMediaVideo()
{
    QvTrace6(0, &g_stSceMspMediaVideo, "CMspMediaVideo(static)::InitializeCMspMediaVideo()");
    CMspTraceExit oExitTrace(&g_stSceMspMediaVideo, "CMspMediaVideo", nullptr, "InitializeCMspMediaVideo");
    return oExitTrace.Return(RegisterECom(&CLSID_CMspMediaVideo, &CMspMediaVideo::CreateInstance));
}

void CMspMediaVideo::FinalizeCMspMediaVideo()
{
    QvTrace6(0, &g_stSceMspMediaVideo, "CMspMediaVideo(static)::FinalizeCMspMediaVideo()");
    CMspTraceExit oExitTrace(&g_stSceMspMediaVideo, "CMspMediaVideo", nullptr, "FinalizeCMspMediaVideo");
    if (QV_FAILED(UnregisterECom(&CLSID_CMspMediaVideo)))
    {
        QvTrace2(0, &g_stSceMspMediaVideo, " unable to unregister ECOM");
    }
}

namespace
{
bool IsVideoEncoding(EMediaEncoding eEncoding)
{
    return eEncoding == eME_H263 || eEncoding == eME_VIDEO2;
}
}  // namespace

bool CMspMediaVideo::IsMediaValid() const
{
    for (unsigned u = 0; u < m_vecstMediaCaps.GetSize(); ++u)
    {
        if (IsVideoEncoding(m_vecstMediaCaps[u].m_eEncoding))
        {
            return true;
        }
    }
    QvTrace4(0, &g_stSceMspMediaVideo, "CMspMediaVideo(%p)::IsMediaValid-Invalid media capabilities.",
             static_cast<const void*>(this));
    return false;
}

bool CMspMediaVideo::IsMediaNegotiationValid(const CSdpLevelMedia& rMedia) const
{
    const CSdpMediaLookup media(rMedia);
    const unsigned uFormats = rMedia.GetMediaAnnouncement().GetMediaFormats().GetSize();
    for (unsigned u = 0; u < uFormats; ++u)
    {
        if (IsVideoEncoding(CMspMediaAudio::EncodingOfFormat(media, u)))
        {
            return true;
        }
    }
    return false;
}

QvResult CMspMediaVideo::ResumeMedia(bool bNotify)
{
    QvTrace6(0, &g_stSceMspMediaVideo, "CMspMediaVideo(%p)::ResumeMedia(%i)", static_cast<const void*>(this),
             bNotify ? 1 : 0);
    CMspTraceExit oExitTrace(&g_stSceMspMediaVideo, "CMspMediaVideo", this, "ResumeMedia");
    return oExitTrace.Return(ResumeMediaHelper(false, bNotify));
}

void CMspMediaVideo::InitCapsMgrStream(const CSocketAddr& rLocal, const CSdpCapabilitiesMgr&, CSdpCapabilitiesMgr& rOut,
                                       bool bOffer, bool& rbAdded)
{
    QvTrace6(0, &g_stSceMspMediaVideo, "CMspMediaVideo(%p)::InitCapsMgrStream(%p, %p, %i, %p)",
             static_cast<const void*>(this), static_cast<const void*>(&rLocal), static_cast<const void*>(&rOut),
             bOffer ? 1 : 0, static_cast<const void*>(&rbAdded));
    CMspTraceExit oExitTrace(&g_stSceMspMediaVideo, "CMspMediaVideo", this, "InitCapsMgrStream");
    unsigned uStream = 0;
    if (!AddCapsMgrStream(CSdpParser::eVIDEO, rOut, rbAdded, uStream))
    {
        return;
    }
    CSdpLevelMedia& rStream = rOut.GetStream(uStream);
    rStream.SetDirection(m_eMediaDirection);

    AddLocalAddresses(rLocal, rStream);

    // Every engine capability in its order, each with a dynamic number and no parameters.
    CVector<unsigned> vecPtimes;
    for (unsigned u = 0; u < m_vecstMediaCaps.GetSize(); ++u)
    {
        const IMspMediaEngineSession::SMediaCaps& rCap = m_vecstMediaCaps[u];
        vecPtimes.Append(rCap.m_uPtime);
        unsigned uFormat = 0;
        rOut.AddPayloadType(uStream, CMspHelpers::GetERtpCompressionAlgorithm(rCap.m_eEncoding), uFormat, -1);
    }
    unsigned uPtime = 0;
    if (IsPtimeIdentical(vecPtimes, uPtime))
    {
        rStream.GetPtime().SetPacketTime(static_cast<int>(uPtime));
    }

    AddSdesKeys(rStream, bOffer, rbAdded);
}

bool CMspMediaVideo::DoesStatusApply() const
{
    // Unlike audio, an accepted stream takes an unchanged exchange again.
    return m_eMediaStatusEvent == eSTATUS_NEW_OR_CHANGED_BY_OFFER || m_eMediaStatusEvent == eSTATUS_CHANGED_BY_ANSWER ||
           (m_eMediaStatusEvent == eSTATUS_UNCHANGED && m_uMediaOfferStatus == eOFFER_ACCEPTED);
}

bool CMspMediaVideo::IsRefusedByExchange(const CSdpCapabilitiesMgr& rNegotiated, unsigned uStream) const
{
    // A stream the exchange refused (port 0) carries no media, whatever the phone decided.
    return m_uMediaOfferStatus == eOFFER_REJECTED ||
           (uStream < rNegotiated.GetNbStreams() &&
            rNegotiated.GetStream(uStream).GetMediaAnnouncement().GetPort() == 0);
}

EMediaEncoding CMspMediaVideo::SendingEncoding(const CSdpCapabilitiesMgr&, const CSdpCapabilitiesMgr& rPeer,
                                               unsigned uStream) const
{
    // The peer's first format at this index is what it expects to receive.
    EMediaEncoding eSending = m_eEncoding;
    CVector<CSdpFieldAttributeRtpmap> vecPeer;
    rPeer.GetPayloadTypes(uStream, vecPeer);
    if (!vecPeer.IsEmpty())
    {
        eSending = CMspHelpers::GetEMediaEncoding(vecPeer[0].GetCodec());
    }
    return eSending;
}

void CMspMediaVideo::NotifyStreamManager(EStreamEvent eEvent)
{
    if (m_pMediaVideoMgr == nullptr)
    {
        return;
    }
    switch (eEvent)
    {
    case eEV_HOLD_DETECTED: m_pMediaVideoMgr->EvMediaHoldDetected(this); break;
    case eEV_RESUME_DETECTED: m_pMediaVideoMgr->EvMediaResumeDetected(this); break;
    case eEV_OPERATION_SUCCEEDED: m_pMediaVideoMgr->EvMediaOperationSucceeded(this); break;
    case eEV_OPERATION_FAILED: m_pMediaVideoMgr->EvMediaOperationFailed(this); break;
    }
}
