/*
 * Adds the audio part to a holdable media stream: it checks the configured and the peer's codecs,
 * writes the audio stream of an offer or answer and picks the encoding to send with.
 * InitCapsMgrStream works from the negotiated capabilities when there are some and from the
 * configured ones otherwise, and empties the negotiated list when the stream cannot be completed.
 * Codec values cross between SDP and the engine through CMspHelpers. Stream events go to the audio
 * manager, if one is set.
 */
#include "Sce/SceMsp/CMspMediaAudio.h"

#include <new>
#include <stdio.h>
#include <string.h>

#include "Framework/Basic/QvAssert.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/EComUtils.h"
#include "Framework/ECom/EComShared.h"
#include "Sce/SceMsp/CMspHelpers.h"
#include "Sce/SceMsp/CMspUserConfig.h"
#include "Sce/SceMsp/MspTrace.h"
#include "Sdp/SdpParser/CSdpFmtpIlbc.h"
#include "Sdp/SdpParser/CSdpFmtpTelEvent.h"
#include "Sdp/SdpParser/CSdpFmtpZudi.h"

// There is no manager at first, and NotifyStreamManager drops events for as long as that holds.
CMspMediaAudio::CMspMediaAudio()
    : CMspMediaHoldable(eMEDIA_TYPE_AUDIO, &g_stSceMspMediaAudio, "CMspMediaAudio"), m_pMediaAudioMgr(nullptr)
{
}

QvResult CMspMediaAudio::NonDelegatingQueryIf(const SEComGuid* pIid, void** ppInterface)
{
    if (pIid != nullptr && ppInterface != nullptr && IsEqualSEComGuid(pIid, &IID_IMspMediaAudio))
    {
        *ppInterface = static_cast<IMspMediaAudio*>(this);
        // The interface pointer handed out counts as a reference of the caller.
        NonDelegatingAddIfRef();
        return resS_OK;
    }
    return CMspMediaBase::NonDelegatingQueryIf(pIid, ppInterface);
}

QvResult CMspMediaAudio::CreateInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated)
{
    // Unlike CMspConfig, this class cannot be aggregated, so an outer object is refused.
    // *ppCreated is not written in that case.
    if (pOuter != nullptr || ppCreated == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    CMspMediaAudio* pAudio = new (std::nothrow) CMspMediaAudio;
    *ppCreated = pAudio;
    return pAudio != nullptr ? resS_OK : resFE_OUT_OF_MEMORY;
}

QvResult CMspMediaAudio::InitializeCMspMediaAudio()
{
    QvTrace6(0, &g_stSceMspMediaAudio, "CMspMediaAudio(static)::InitializeCMspMediaAudio()");
    CMspTraceExit oExitTrace(&g_stSceMspMediaAudio, "CMspMediaAudio", nullptr, "InitializeCMspMediaAudio");
    return oExitTrace.Return(RegisterECom(&CLSID_CMspMediaAudio, &CMspMediaAudio::CreateInstance));
}

void CMspMediaAudio::FinalizeCMspMediaAudio()
{
    QvTrace6(0, &g_stSceMspMediaAudio, "CMspMediaAudio(static)::FinalizeCMspMediaAudio()");
    CMspTraceExit oExitTrace(&g_stSceMspMediaAudio, "CMspMediaAudio", nullptr, "FinalizeCMspMediaAudio");
    if (QV_FAILED(UnregisterECom(&CLSID_CMspMediaAudio)))
    {
        QvTrace2(0, &g_stSceMspMediaAudio, " unable to unregister ECOM");
    }
}

// Telephone events and comfort noise carry no speech, so they are skipped and the first other
// encoding decides. A list with only those two, or an empty one, is invalid.
bool CMspMediaAudio::IsMediaValid() const
{
    for (unsigned u = 0; u < m_vecstMediaCaps.GetSize(); ++u)
    {
        const EMediaEncoding eEncoding = m_vecstMediaCaps[u].m_eEncoding;
        if (eEncoding == eME_TELEPHONE_EVENT || eEncoding == eME_CN)
        {
            continue;
        }
        // Depends on the order in which EMediaEncoding declares its values; check this limit, and
        // the one in IsMediaNegotiationValid, when an encoding is inserted.
        if (eEncoding <= eME_ZUDI)
        {
            return true;
        }
        // Encodings after the deciding one are not looked at.
        break;
    }
    QvTrace4(0, &g_stSceMspMediaAudio, "CMspMediaAudio(%p)::IsMediaValid-Invalid media capabilities.",
             static_cast<const void*>(this));
    return false;
}

// Builds a lookup for a single question. A loop over formats should build one lookup and use the
// other overload, as IsMediaNegotiationValid does.
EMediaEncoding CMspMediaAudio::EncodingOfFormat(const CSdpLevelMedia& rMedia, unsigned uFormat)
{
    return EncodingOfFormat(CSdpMediaLookup(rMedia), uFormat);
}

// uFormat must be a valid index into the media formats, since it is not checked here. The rtpmap
// name has priority, and the format number is used only when there is no name.
EMediaEncoding CMspMediaAudio::EncodingOfFormat(const CSdpMediaLookup& rMedia, unsigned uFormat)
{
    const CString& rstrFormat = rMedia.GetMedia().GetMediaAnnouncement().GetMediaFormats()[uFormat];
    // A format that is not all digits names no rtpmap.
    unsigned long long uNumber = 0;
    const CString strEncoding = CSdpParser::ReadDecimal(rstrFormat.CStr(), 0xFFFFFFFFull, uNumber)
                                    ? rMedia.EncodingOfPayloadType(static_cast<long long>(uNumber))
                                    : CString("");
    CSdpParser::ERtpCompressionAlgorithm eAlgorithm = CSdpParser::eUNKNOWN_RTP_COMPRESSION_ALGORITHM;
    if (!strEncoding.IsEmpty())
    {
        // A name that is present settles the matter: if it is not recognized, the number is not
        // tried as a second chance.
        eAlgorithm = CSdpParser::GetRtpCompressionAlgorithmIdFromStr(strEncoding.CStr());
    }
    else
    {
        // Static payload types may come without an rtpmap, such as 0 for PCMU, so the number
        // itself has to identify the codec. A negative number leaves the algorithm unknown, which
        // the table turns into eME_UNSUPPORTED.
        const long long nNumber = CSdpCapabilitiesMgr::FormatNumber(rstrFormat);
        if (nNumber >= 0)
        {
            eAlgorithm = static_cast<CSdpParser::ERtpCompressionAlgorithm>(
                CSdpCapabilitiesMgr::FindAlgorithm(static_cast<int>(nNumber)));
        }
    }
    return CMspHelpers::GetEMediaEncoding(eAlgorithm);
}

// One format within the limit is enough, at any position; a media line without formats is not
// valid.
bool CMspMediaAudio::IsMediaNegotiationValid(const CSdpLevelMedia& rMedia) const
{
    const CSdpMediaLookup media(rMedia);
    const unsigned uFormats = rMedia.GetMediaAnnouncement().GetMediaFormats().GetSize();
    for (unsigned u = 0; u < uFormats; ++u)
    {
        if (EncodingOfFormat(media, u) <= eME_H263)
        {
            return true;
        }
    }
    return false;
}

// Fills one audio stream in rOut: direction and addresses first, then the payload types with their
// format parameters, then the packet time and last the SDES keys. rPeer is read only for the iLBC
// mode of an answer.
void CMspMediaAudio::InitCapsMgrStream(const CSocketAddr& rLocal, const CSdpCapabilitiesMgr& rPeer,
                                       CSdpCapabilitiesMgr& rOut, bool bOffer, bool& rbAdded)
{
    QvTrace6(0, &g_stSceMspMediaAudio, "CMspMediaAudio(%p)::InitCapsMgrStream(%p, %p, %p, %i, %p)",
             static_cast<const void*>(this), static_cast<const void*>(&rLocal), static_cast<const void*>(&rPeer),
             static_cast<const void*>(&rOut), bOffer ? 1 : 0, static_cast<const void*>(&rbAdded));
    CMspTraceExit oExitTrace(&g_stSceMspMediaAudio, "CMspMediaAudio", this, "InitCapsMgrStream");
    unsigned uStream = 0;
    if (!AddCapsMgrStream(CSdpParser::eAUDIO, rOut, rbAdded, uStream))
    {
        // With the list emptied, the next call starts again from the configured capabilities.
        m_vecstNegotiatedCaps.EraseAll();
        return;
    }
    CSdpLevelMedia& rStream = rOut.GetStream(uStream);
    rStream.SetDirection(m_eMediaDirection);

    AddLocalAddresses(rLocal, rStream);

    // This is a reference to one of the two members and no copy, so neither list may be changed
    // while the loop runs. The erasure at the end comes after its last use.
    const CVector<IMspMediaEngineSession::SMediaCaps>& rCaps =
        m_vecstNegotiatedCaps.IsEmpty() ? m_vecstMediaCaps : m_vecstNegotiatedCaps;
    CVector<unsigned> vecPtimes;
    for (unsigned u = 0; u < rCaps.GetSize(); ++u)
    {
        const IMspMediaEngineSession::SMediaCaps& rCap = rCaps[u];
        // In a local conference only capabilities marked for it are offered. The check precedes
        // the packet time, so skipped entries have no influence on that either.
        if (m_bInLocalConference && !rCap.m_bLocalConference)
        {
            continue;
        }
        vecPtimes.Append(rCap.m_uPtime);
        const CSdpParser::ERtpCompressionAlgorithm eAlgorithm =
            CMspHelpers::GetERtpCompressionAlgorithm(rCap.m_eEncoding);
        unsigned uFormat = 0;
        // A stored payload type of 0 is passed as -1, and any other goes through as it is, for
        // example 101 as 101. The call sets uFormat, the index used to read the format text next.
        rOut.AddPayloadType(uStream, eAlgorithm, uFormat,
                            rCap.m_uPayloadType == 0 ? -1 : static_cast<int>(rCap.m_uPayloadType));
        // The format text ties the parameters added below to their payload type; an index past the
        // end gives an empty text instead of an invalid access.
        const CString strFormat = uFormat < rStream.GetMediaAnnouncement().GetMediaFormats().GetSize()
                                      ? rStream.GetMediaAnnouncement().GetMediaFormats()[uFormat]
                                      : CString("");
        switch (rCap.m_eEncoding)
        {
        case eME_G723:
        case eME_G729:
        case eME_G729D:
        case eME_G729E:
            // This is a static member, so switching it on affects more than rOut, and nothing in
            // this method switches it off again.
            CSdpCapabilitiesMgr::ms_bEnableVadNegotiation = true;
            rOut.SetStreamVadAttribute(eAlgorithm, uStream, rCap.m_bVad);
            break;
        case eME_ILBC:
        {
            // Once a mode other than 0 has been chosen it is kept, so later descriptions of this
            // stream repeat it even if the capability changes.
            if (m_uIlbcMode == 0)
            {
                // An offer, or a description made without a peer stream, takes the mode of the
                // local capability. An answer looks at the peer's iLBC parameters instead.
                if (bOffer || rPeer.GetNbStreams() == 0)
                {
                    m_uIlbcMode = rCap.m_uIlbcMode;
                }
                else
                {
                    const CSdpFieldAttributeFmtp* pFmtp = rPeer.GetStream(0).GetFmtpFromEncoding("iLBC");
                    // The type is checked before the cast because the lookup by name returns the
                    // general parameter class.
                    if (pFmtp != nullptr && pFmtp->GetFmtpType() == CSdpFieldAttributeFmtp::eFMTP_ILBC &&
                        static_cast<const CSdpFmtpIlbc*>(pFmtp)->GetMode() == 20)
                    {
                        m_uIlbcMode = 20;
                    }
                }
            }
            CSdpFmtpIlbc ilbc(CSdpFieldAttributeFmtp::eFMTP_ILBC);
            ilbc.SetMediaFormatString(strFormat.CStr());
            // Only 30 is written as 30 and every other value as 20, so a mode still at 0 never
            // reaches the SDP.
            ilbc.SetMode(m_uIlbcMode == 30 ? 30 : 20);
            rStream.AddFmtp(ilbc);
            break;
        }
        case eME_ZUDI:
        {
            CSdpFmtpZudi zudi(CSdpFieldAttributeFmtp::eFMTP_ZUDI);
            zudi.SetMediaFormatString(strFormat.CStr());
            // Both rates are fixed here; nothing from the capability enters them.
            zudi.SetIBitRate(20000);
            zudi.SetMaxRate(32000);
            rStream.AddFmtp(zudi);
            break;
        }
        case eME_TELEPHONE_EVENT:
            if (rCap.m_stNte.m_uNbEvents != 0)
            {
                // The events as format parameter text, read back by the telephone-event parser.
                char szEvents[1200];
                size_t uLength = 0;
                szEvents[0] = 0;
                // At most 256 events are written. The numbers 0 to 255 take 10 + 180 + 468 = 658
                // digits and 255 commas, 913 characters in all, which fits the buffer.
                const unsigned uCount = rCap.m_stNte.m_uNbEvents < 256 ? rCap.m_stNte.m_uNbEvents : 256;
                // The second condition stops the loop while there is still room for a comma, a
                // short number and the terminating zero.
                for (unsigned v = 0; v < uCount && uLength + 6 < sizeof(szEvents); ++v)
                {
                    uLength += static_cast<size_t>(snprintf(szEvents + uLength, sizeof(szEvents) - uLength, "%s%u",
                                                            v == 0 ? "" : ",", rCap.m_stNte.m_auEvents[v]));
                }
                CSdpFmtpTelEvent telEvent;
                const char* psz = szEvents;
                int nResult = 0;
                telEvent.Parse(psz, nResult);
                // Parameters are written only if the text parsed without error and names at least
                // one supported event; otherwise the payload type stays without this addition.
                if (nResult == 0 && telEvent.IsAnyTelephoneEventSupported())
                {
                    telEvent.SetMediaFormatString(strFormat.CStr());
                    rOut.ReplaceFmtpTelEvent(uStream, telEvent);
                }
            }
            break;
        default: break;
        }
    }
    unsigned uPtime = 0;
    // The SDP packet time applies to the whole stream and not to one codec, so it is set only when
    // the values collected above yield a single one.
    if (IsPtimeIdentical(vecPtimes, uPtime))
    {
        rStream.GetPtime().SetPacketTime(static_cast<int>(uPtime));
    }

    if (!AddSdesKeys(rStream, bOffer, rbAdded))
    {
        // The stream has already been written to rOut at this point; only the negotiated list is
        // reset, as after a failed AddCapsMgrStream.
        m_vecstNegotiatedCaps.EraseAll();
    }
}

bool CMspMediaAudio::DoesStatusApply() const
{
    return m_eMediaStatusEvent == eSTATUS_NEW_OR_CHANGED_BY_OFFER || m_eMediaStatusEvent == eSTATUS_CHANGED_BY_ANSWER;
}

// An index beyond the negotiated streams is not a refusal; the range check also protects the
// access that follows it.
bool CMspMediaAudio::IsRefusedByExchange(const CSdpCapabilitiesMgr& rNegotiated, unsigned uStream) const
{
    // An answer line with port 0 refuses the stream even when its offer status let it apply (an
    // offer whose first audio line could not be answered): it must not start the engine session.
    return uStream < rNegotiated.GetNbStreams() && rNegotiated.GetStream(uStream).GetMediaAnnouncement().GetPort() == 0;
}

// Prefers the peer's first codec if it was negotiated, else the first negotiated one. With PCMU,
// G729 negotiated and G729, PCMU from the peer, the result is G729; if the peer starts with a
// codec that was not negotiated, it is PCMU. Without negotiated payload types the current
// m_eEncoding stays.
EMediaEncoding CMspMediaAudio::SendingEncoding(const CSdpCapabilitiesMgr& rNegotiated, const CSdpCapabilitiesMgr& rPeer,
                                               unsigned uStream) const
{
    EMediaEncoding eSending = m_eEncoding;
    CVector<CSdpFieldAttributeRtpmap> vecNegotiated;
    rNegotiated.GetPayloadTypes(uStream, vecNegotiated);
    if (!vecNegotiated.IsEmpty())
    {
        eSending = CMspHelpers::GetEMediaEncoding(vecNegotiated[0].GetCodec());
        CVector<CSdpFieldAttributeRtpmap> vecPeer;
        rPeer.GetPayloadTypes(0, vecPeer);
        if (!vecPeer.IsEmpty())
        {
            for (unsigned u = 0; u < vecNegotiated.GetSize(); ++u)
            {
                // Codecs are compared and not payload numbers, since the two sides may number the
                // same dynamic codec differently.
                if (vecNegotiated[u].GetCodec() == vecPeer[0].GetCodec())
                {
                    eSending = CMspHelpers::GetEMediaEncoding(vecPeer[0].GetCodec());
                    break;
                }
            }
        }
    }
    return eSending;
}

void CMspMediaAudio::NotifyStreamManager(EStreamEvent eEvent)
{
    // Having no manager is a normal state, and the event is then dropped without a trace.
    if (m_pMediaAudioMgr == nullptr)
    {
        return;
    }
    switch (eEvent)
    {
    case eEV_HOLD_DETECTED: m_pMediaAudioMgr->EvMediaHoldDetected(this); break;
    case eEV_RESUME_DETECTED: m_pMediaAudioMgr->EvMediaResumeDetected(this); break;
    case eEV_OPERATION_SUCCEEDED: m_pMediaAudioMgr->EvMediaOperationSucceeded(this); break;
    case eEV_OPERATION_FAILED: m_pMediaAudioMgr->EvMediaOperationFailed(this); break;
    }
}

// The configuration may force sendrecv on a local resume, whatever mode was passed in. If it does
// not provide IMspUserConfig, eMode is returned unchanged.
EMediaTransportMode CMspMediaAudio::ResumeMode(EMediaTransportMode eMode)
{
    const CSharedPtr<IMspUserConfig> spUserConfig =
        QueryShared<IMspUserConfig>(m_spConfiguration.Get(), IID_IMspUserConfig);
    return spUserConfig && spUserConfig->IsSendrecvOnLocalResumeForced() ? eMTM_SENDRECV : eMode;
}
