// Answer generation and answer verification of CSdpCapabilitiesMgr.
#include <string.h>

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Basic/QvStringFormat.h"
#include "Sdp/SdpMgmt/CSdpCapabilitiesMgr.h"
#include "Sdp/SdpParser/CSdpFmtpIlbc.h"
#include "Sdp/SdpParser/CSdpFmtpZudi.h"
#include "Sdp/SdpParser/SdpParserTrace.h"

namespace
{
// Rows: offer direction, columns: local direction (sendrecv or none, sendonly, recvonly, inactive).
const CSdpParser::EAttributeType s_aeResultTable[4][4] = {
    {CSdpParser::eSENDRECV, CSdpParser::eSENDONLY, CSdpParser::eSENDRECV, CSdpParser::eSENDONLY},
    {CSdpParser::eRECVONLY, CSdpParser::eINACTIVE, CSdpParser::eRECVONLY, CSdpParser::eINACTIVE},
    {CSdpParser::eSENDONLY, CSdpParser::eSENDONLY, CSdpParser::eINACTIVE, CSdpParser::eSENDONLY},
    {CSdpParser::eINACTIVE, CSdpParser::eINACTIVE, CSdpParser::eINACTIVE, CSdpParser::eINACTIVE}};

// Gives the row or column for s_aeResultTable. An unset direction shares index 0 with sendrecv,
// the SDP default; any other attribute type asserts and also falls back to 0. Offered sendonly
// (row 1) against local sendrecv (column 0) gives recvonly.
unsigned DirectionAttributeTypeToIndex(CSdpParser::EAttributeType eDirection)
{
    switch (eDirection)
    {
    case CSdpParser::eSENDRECV: return 0;
    case CSdpParser::eSENDONLY: return 1;
    case CSdpParser::eRECVONLY: return 2;
    case CSdpParser::eINACTIVE: return 3;
    default: QvAssert(eDirection == CSdpParser::eUNKNOWN_ATTRIBUTE_TYPE); return 0;
    }
}

// Returns the index of the first rtpmap with that number, or -1. The parameter is long long so
// that a FormatNumber result is compared without being narrowed to int first.
int FindRtpmapByPayloadType(const CSdpLevelMedia& rStream, long long nPayloadType)
{
    const CVector<CSdpFieldAttributeRtpmap>& rRtpmaps = rStream.GetRtpmaps();
    for (unsigned u = 0; u < rRtpmaps.GetSize(); ++u)
    {
        if (rRtpmaps[u].GetPayloadType() == nPayloadType)
        {
            return static_cast<int>(u);
        }
    }
    return -1;
}

bool ListsFormat(const CSdpLevelMedia& rStream, const CString& rstrFormat)
{
    const CVector<CString>& rFormats = rStream.GetMediaAnnouncement().GetMediaFormats();
    for (unsigned u = 0; u < rFormats.GetSize(); ++u)
    {
        // Whole tokens: "9" is not "96".
        if (rFormats[u] == rstrFormat)
        {
            return true;
        }
    }
    return false;
}

// Returns nullptr for a missing fmtp, for one of another type and for one that supports no event,
// so EventsOf treats the three alike. The type must be checked before the static_cast, which
// checks nothing itself.
const CSdpFmtpTelEvent* TelEventFmtp(const CSdpMediaLookup& rStream)
{
    const CSdpFieldAttributeFmtp* pFmtp =
        rStream.FmtpOfEncoding(CSdpParser::GetRtpCompressionAlgorithmStrFromId(CSdpParser::eTELEPHONE_EVENT));
    if (pFmtp == nullptr || pFmtp->GetFmtpType() != CSdpFieldAttributeFmtp::eFMTP_TEL_EVENT)
    {
        return nullptr;
    }
    const CSdpFmtpTelEvent* pTelEvent = static_cast<const CSdpFmtpTelEvent*>(pFmtp);
    return pTelEvent->IsAnyTelephoneEventSupported() ? pTelEvent : nullptr;
}

// The stream's events, or the DTMF events when it names none.
CSdpFmtpTelEvent EventsOf(const CSdpMediaLookup& rStream, int nPayloadType)
{
    const CSdpFmtpTelEvent* pFound = TelEventFmtp(rStream);
    CSdpFmtpTelEvent events;
    if (pFound != nullptr)
    {
        events = *pFound;
    }
    else
    {
        // A side that lists telephone-event without naming events is taken to handle DTMF, so a
        // bare rtpmap can still be negotiated.
        events.SetTelEventSupport(CSdpFmtpTelEvent::eTEL_EVENT_GROUP_DTMF, true);
    }
    // The copy takes the number of the rtpmap under negotiation, whatever number its stream used.
    // The local and offered events therefore carry the same number when they are merged.
    events.SetMediaFormat(static_cast<unsigned>(nPayloadType));
    const bool bValid = events.Validate();
    QvAssert(bValid);
    return events;
}

// Returns the fmtp of a payload type as a T, or nullptr when the number is negative, no fmtp has
// it, the entry is null or its type is not eType. The caller must pass the eType that belongs to
// T, since the cast relies on that pairing. The fmtp stays owned by the stream.
template <class T>
const T* SpecializedFmtp(const CSdpMediaLookup& rStream, int nPayloadType, CSdpFieldAttributeFmtp::EFmtpType eType)
{
    const int nFmtp = nPayloadType < 0 ? -1 : rStream.FindFmtp(static_cast<unsigned>(nPayloadType));
    const CSdpFieldAttributeFmtp* pFmtp =
        nFmtp < 0 ? nullptr : rStream.GetMedia().GetFmtps()[static_cast<unsigned>(nFmtp)];
    return pFmtp != nullptr && pFmtp->GetFmtpType() == eType ? static_cast<const T*>(pFmtp) : nullptr;
}
}  // namespace

// The groups of an offer while an answer walks its streams: each mid's group comes from a table
// and the groups accepted so far from a set, where a search of the groups per stream would make
// an offer of many grouped streams cost the square of their number.
class CSdpCapabilitiesMgr::COfferGroups
{
public:
    // Starts from the groups already accepted, so a stream added on its own still respects earlier
    // ones. No session is attached yet: GroupOf must have returned a group before IsSelected or
    // Select is called, because both reach the group's key through that session.
    explicit COfferGroups(const CVector<CSdpFieldAttributeGroup>& rSelected) : m_pSession(nullptr)
    {
        for (unsigned u = 0; u < rSelected.GetSize(); ++u)
        {
            m_setSelected.insert(Key(rSelected[u]));
        }
    }

    // The first group of the stream's session that lists the stream's mid (as FindGroupOfAMid).
    const CSdpFieldAttributeGroup* GroupOf(const CSdpLevelMedia& rStream)
    {
        // A stream without a mid or without a session belongs to no group, and callers then
        // negotiate it on its own.
        const CSdpLevelSession* pSession = rStream.GetSession();
        if (!rStream.GetMid().IsValid() || pSession == nullptr)
        {
            return nullptr;
        }
        // The table is rebuilt only when the session changes, so the streams of one offer share a
        // single build.
        if (pSession != m_pSession)
        {
            MakeTable(*pSession);
        }
        const CString& rstrMid = rStream.GetMid().GetIdentificationTag();
        const auto it = m_mapGroupOfMid.find(std::string(rstrMid.CStr(), rstrMid.GetSize()));
        return it != m_mapGroupOfMid.end() ? &pSession->GetGroups()[it->second] : nullptr;
    }
    // Groups are told apart by value, as the list of selected groups compares them.
    bool IsSelected(const CSdpFieldAttributeGroup& rGroup) { return m_setSelected.count(KeyOf(rGroup)) != 0; }
    void Select(const CSdpFieldAttributeGroup& rGroup) { m_setSelected.insert(KeyOf(rGroup)); }

private:
    // Ties the table to one session and drops what was known of the previous one. The selected
    // keys are kept, since they hold group values and not positions.
    void MakeTable(const CSdpLevelSession& rSession)
    {
        m_pSession = &rSession;
        m_mapGroupOfMid.clear();
        const CVector<CSdpFieldAttributeGroup>& rGroups = rSession.GetGroups();
        // One empty key per group, filled by KeyOf when it is first asked for.
        m_vecKeys.assign(rGroups.GetSize(), std::string());
        for (unsigned u = 0; u < rGroups.GetSize(); ++u)
        {
            const CList<CString>& rTags = rGroups[u].GetIdentificationTags();
            for (const CString* pstr = rTags.GetFirst(); pstr != nullptr; pstr = rTags.GetNext(pstr))
            {
                // emplace leaves an existing entry alone, so a mid listed twice stays with the
                // first group. With groups "1 2" and "2 3", mid 2 maps to index 0.
                m_mapGroupOfMid.emplace(std::string(pstr->CStr(), pstr->GetSize()), u);
            }
        }
    }
    // The key of a group of the table's session, made once.
    const std::string& KeyOf(const CSdpFieldAttributeGroup& rGroup)
    {
        // The index comes from the address, so rGroup must be an element of the attached session's
        // own group vector, as GroupOf returns it. A copy of the group would give a meaningless
        // index.
        const unsigned uIndex = static_cast<unsigned>(&rGroup - m_pSession->GetGroups().GetData());
        std::string& rstrKey = m_vecKeys[uIndex];
        // A finished key is never empty, because AppendPart writes at least a length and a colon;
        // empty therefore means not made yet.
        if (rstrKey.empty())
        {
            rstrKey = Key(rGroup);
        }
        return rstrKey;
    }
    // The length prefix keeps neighbouring parts apart: "ab","c" becomes "2:ab1:c" and "a","bc"
    // becomes "1:a2:bc", where plain joining would give "abc" for both.
    static void AppendPart(std::string& rstrKey, const CString& rstr)
    {
        rstrKey += std::to_string(rstr.GetSize());
        rstrKey += ':';
        rstrKey.append(rstr.CStr(), rstr.GetSize());
    }
    // Semantics first, then the tags in list order, so two groups with the same tags in a
    // different order have different keys.
    static std::string Key(const CSdpFieldAttributeGroup& rGroup)
    {
        std::string strKey;
        AppendPart(strKey, rGroup.GetSemantics());
        const CList<CString>& rTags = rGroup.GetIdentificationTags();
        for (const CString* pstr = rTags.GetFirst(); pstr != nullptr; pstr = rTags.GetNext(pstr))
        {
            AppendPart(strKey, *pstr);
        }
        return strKey;
    }

    // Null until GroupOf first builds the table. The session must outlive this object and its
    // groups must not change meanwhile, because the table is not rebuilt for the same address.
    const CSdpLevelSession* m_pSession;
    std::unordered_map<std::string, unsigned> m_mapGroupOfMid;
    std::vector<std::string> m_vecKeys;
    std::unordered_set<std::string> m_setSelected;
};

// Builds the answer in this object: session attributes first, then the groups, then one answer
// stream per offered stream in the same order, refused ones included. Neither argument may be this
// object, since its contents are cleared before the arguments are read. pnResult may be null.
void CSdpCapabilitiesMgr::GenerateAnswer(const CSdpCapabilitiesMgr& rOffer, const CSdpCapabilitiesMgr& rLocal,
                                         int* pnResult)
{
    // Groups accepted for an earlier answer must not keep this one from accepting them again.
    m_vecSelectedGroups.EraseAll();
    Reset();
    m_levelSession.GetConnectionData() = rLocal.m_levelSession.GetConnectionData();
    AddCompatibilitySessionAttributes(&rOffer.m_levelSession, &rLocal.m_levelSession);
    for (unsigned u = 0; u < rLocal.GetNbPhones(); ++u)
    {
        QvCapAppendGrowing(m_levelSession.GetPhones(), rLocal.GetPhone(u));
    }
    // Grouping is validated on a copy because rOffer is const. The streams must then be taken from
    // this copy too, so that their mids are looked up in the validated groups.
    CSdpCapabilitiesMgr offer(rOffer);
    offer.m_levelSession.ValidateGrouping();
    // Default rtpmaps found on the way are added to a working copy, not to the caller's capabilities.
    CSdpCapabilitiesMgr local(rLocal);
    const CVector<CSdpFieldAttributeGroup>& rLocalGroups = local.m_levelSession.GetGroups();
    const CVector<CSdpFieldAttributeGroup>& rOfferGroups = offer.m_levelSession.GetGroups();
    // An offered group is carried over when a local group has the same semantics, ignoring case.
    // The local group's tags play no part, since the answer uses the offer's mids.
    for (unsigned uLocal = 0; uLocal < rLocalGroups.GetSize(); ++uLocal)
    {
        for (unsigned uOffer = 0; uOffer < rOfferGroups.GetSize(); ++uOffer)
        {
            if (rLocalGroups[uLocal].GetSemantics().CaseInsCmp(rOfferGroups[uOffer].GetSemantics().CStr()) == 0)
            {
                QvCapAppendGrowing(m_levelSession.GetGroups(), rOfferGroups[uOffer]);
            }
        }
    }
    m_levelSession.GetMedias().ReserveCapacity(offer.GetNbStreams());
    // One tracker serves the whole loop, so a group accepted for one stream is seen by the streams
    // after it.
    COfferGroups groups(m_vecSelectedGroups);
    for (unsigned u = 0; u < offer.GetNbStreams(); ++u)
    {
        AddCompatibilityAnswerStream(offer.GetStream(u), local, groups);
    }
    // Done last, when the answer has all its streams and their mids; the groups copied above still
    // list the tags of the offer.
    m_levelSession.UpdateGroupsIds();
    if (pnResult != nullptr)
    {
        *pnResult = static_cast<int>(resS_OK);
    }
}

void CSdpCapabilitiesMgr::AddCompatibilitySessionAttributes(const CSdpLevelSession* pOffer,
                                                            const CSdpLevelSession* pLocal)
{
    // The answer states a session direction only if the offer did. Otherwise the direction stays
    // unset, and SetAnswerStreamDirection then writes it on each accepted stream.
    if (pOffer == nullptr || pLocal == nullptr || pOffer->GetDirection() == CSdpParser::eUNKNOWN_ATTRIBUTE_TYPE)
    {
        return;
    }
    m_levelSession.SetDirection(GetAnswerDirectionAttribute(pOffer->GetDirection(), pLocal->GetDirection()));
    m_levelSession.SetSendDirection(true);
}

int CSdpCapabilitiesMgr::AddCompatibilityAnswerStream(const CSdpLevelMedia& rOfferStream,
                                                      const CSdpCapabilitiesMgr& rLocal)
{
    COfferGroups groups(m_vecSelectedGroups);
    return AddCompatibilityAnswerStream(rOfferStream, rLocal, groups);
}

// Adds the answer stream before negotiating, so a refused stream still holds its place: SDP pairs
// the streams of offer and answer by position. The stream is then filled in if a format matches.
int CSdpCapabilitiesMgr::AddCompatibilityAnswerStream(const CSdpLevelMedia& rOfferStream,
                                                      const CSdpCapabilitiesMgr& rLocal, COfferGroups& rGroups)
{
    const CSdpFieldMediaAnnouncement& rOfferAnnouncement = rOfferStream.GetMediaAnnouncement();
    unsigned uAnswer = 0;
    // The stream starts with port 0, which in SDP means refused. Only SetAnswerStreamDirection,
    // called during negotiation, gives it the local port, so a stream without a match stays
    // refused with no further step.
    AddStream(rOfferAnnouncement.GetMediaTypeString().CStr(), rOfferAnnouncement.GetTransportProtocolString().CStr(), 0,
              uAnswer);
    if (uAnswer >= GetNbStreams())
    {
        return static_cast<int>(resS_OK);
    }
    // Copied before the outcome is known, so a refused stream can still be told by its mid.
    if (rOfferStream.GetMid().IsValid())
    {
        GetStream(uAnswer).GetMid() = rOfferStream.GetMid();
    }
    const CSdpFieldAttributeGroup* pGroup = rGroups.GroupOf(rOfferStream);
    // At most one stream per group is accepted. With mids 1 and 2 in one group, once stream 1 is
    // accepted stream 2 skips negotiation and keeps port 0; if stream 1 fails, stream 2 gets its
    // turn. An offered port of 0 is answered with port 0.
    if (rOfferAnnouncement.GetPort() != 0 && (pGroup == nullptr || !rGroups.IsSelected(*pGroup)))
    {
        unsigned uLocal = 0;
        if (NegotiateRtpAvpMedia(rOfferStream, rLocal, uAnswer, uLocal))
        {
            if (pGroup != nullptr)
            {
                // The member list outlives this call and the tracker answers the next IsSelected,
                // so both must learn of the group.
                QvCapAppendGrowing(m_vecSelectedGroups, *pGroup);
                rGroups.Select(*pGroup);
            }
            if (ms_bUseLocalPayloadTypePriority && uAnswer < rLocal.GetNbStreams())
            {
                ReorderInLocalPayloadTypePriorityOrder(uAnswer, rLocal);
            }
        }
    }
    CSdpLevelMedia& rAnswer = GetStream(uAnswer);
    // An m= line needs at least one format even when the stream is refused, so the offered ones
    // are repeated. This must follow negotiation, or these formats would mix with the negotiated
    // ones.
    if (rAnswer.GetMediaAnnouncement().GetMediaFormats().IsEmpty())
    {
        rAnswer.GetMediaAnnouncement().GetMediaFormats() = rOfferAnnouncement.GetMediaFormats();
    }
    rAnswer.Validate();
    return static_cast<int>(resS_OK);
}

// GroupOf runs first because it attaches the session that IsSelected needs; a stream without a
// group is reported as not selected.
bool CSdpCapabilitiesMgr::IsAStreamAlreadySelectedForGroup(const CSdpLevelMedia& rOfferStream) const
{
    COfferGroups groups(m_vecSelectedGroups);
    const CSdpFieldAttributeGroup* pGroup = groups.GroupOf(rOfferStream);
    return pGroup != nullptr && groups.IsSelected(*pGroup);
}

// Walks the offered formats in order and adds to the answer stream whatever FindCompatiblePayload
// matches locally. It returns true once a crypto line was added or a format with an rtpmap was
// handled; the caller then marks the stream's group as taken.
bool CSdpCapabilitiesMgr::NegotiateRtpAvpMedia(const CSdpLevelMedia& rOfferStream, const CSdpCapabilitiesMgr& rLocal,
                                               unsigned uAnswerStream, unsigned& ruLocalStream)
{
    bool bResult = false;
    bool bCryptoDone = false;
    bool bFirstMatchDone = false;
    // Every offered format is matched to its rtpmap and fmtps through this, not by a search each.
    const CSdpMediaLookup offer(rOfferStream);
    const CVector<CString>& rOfferFormats = rOfferStream.GetMediaAnnouncement().GetMediaFormats();
    for (unsigned uFormat = 0; uFormat < rOfferFormats.GetSize(); ++uFormat)
    {
        SCompatiblePayload stFound;
        if (!rLocal.FindCompatiblePayload(offer, uFormat, stFound))
        {
            continue;
        }
        ruLocalStream = static_cast<unsigned>(stFound.nLocalStream);
        const CSdpLevelMedia& rLocalStream = rLocal.GetStream(ruLocalStream);

        // Only one crypto line goes into the answer, from the first match whose line validates;
        // later formats share it.
        if (!bCryptoDone && stFound.nLocalCrypto >= 0 && stFound.nOfferCrypto >= 0)
        {
            CSdpFieldAttributeCrypto crypto = rLocalStream.GetCryptos()[static_cast<unsigned>(stFound.nLocalCrypto)];
            // The answer sends our own crypto line under the tag of the offered line it accepts,
            // which is how the offerer learns which of its lines was chosen.
            crypto.SetTag(rOfferStream.GetCryptos()[static_cast<unsigned>(stFound.nOfferCrypto)].GetTag().CStr());
            if (crypto.Validate())
            {
                AddCryptoAttribute(uAnswerStream, crypto);
                bResult = true;
                bCryptoDone = true;
            }
        }

        // Starts as the offered number and becomes the local one only when local payload types are
        // in use and the match has a local rtpmap.
        long long nPayloadType = FormatNumber(rOfferFormats[uFormat]);
        const CSdpFieldAttributeRtpmap* pRtpmap = nullptr;
        if (ms_bUseLocalPayloadTypes)
        {
            if (stFound.nLocalRtpmap >= 0)
            {
                pRtpmap = &rLocalStream.GetRtpmaps()[static_cast<unsigned>(stFound.nLocalRtpmap)];
                nPayloadType = pRtpmap->GetPayloadType();
            }
        }
        else if (stFound.nOfferRtpmap >= 0)
        {
            pRtpmap = &rOfferStream.GetRtpmaps()[static_cast<unsigned>(stFound.nOfferRtpmap)];
        }

        bool bAdded = false;
        unsigned uFormatIndex = 0;
        // With no rtpmap on the chosen side there is nothing to negotiate, so the format text is
        // copied as offered.
        if (pRtpmap == nullptr)
        {
            AddMediaFormat(uAnswerStream, rOfferFormats[uFormat].CStr(), uFormatIndex);
            bAdded = true;
        }
        else if (ms_uMaxAnswerRtpMaps != 0 && GetStream(uAnswerStream).GetRtpmaps().GetSize() >= ms_uMaxAnswerRtpMaps)
        {
            // The format is left out, yet bAdded is set: the stream already has accepted formats,
            // and its port and direction are still applied below. With a limit of 1, the second
            // mapped format ends here.
            bAdded = true;
        }
        else
        {
            const CSdpFieldAttributeRtpmap rtpmap = *pRtpmap;
            switch (rtpmap.GetCodec())
            {
            case CSdpParser::eILBC:
                NegotiateFmtpIlbc(offer, rLocalStream, stFound.nOfferRtpmap, stFound.nLocalRtpmap, uAnswerStream);
                AddAnswerPayloadType(uAnswerStream, rtpmap);
                bAdded = true;
                break;
            case CSdpParser::eZUDI:
                NegotiateFmtpZudi(offer, rLocalStream, stFound.nOfferRtpmap, stFound.nLocalRtpmap, uAnswerStream);
                AddAnswerPayloadType(uAnswerStream, rtpmap);
                bAdded = true;
                break;
            case CSdpParser::eTELEPHONE_EVENT:
                // The only codec here that can refuse a matched format: without a common event the
                // rtpmap is not added, and this format does not give the stream a port.
                bAdded = NegotiateFmtpTelEvent(offer, rLocalStream, rtpmap, uAnswerStream);
                break;
            default:
                QvTrace4(0, &g_stSdpParser,
                         "CSdpCapabilitiesMgr (%p) - ::NegotiateRtpAvpMedia()No RTPMAP negotiation done, adding as is",
                         static_cast<void*>(this));
                AddAnswerPayloadType(uAnswerStream, rtpmap);
                bAdded = true;
                break;
            }
            bResult = true;
        }

        if (ms_bEnableVadNegotiation && nPayloadType >= 0)
        {
            const CString strEncoding = offer.EncodingOfPayloadType(nPayloadType);
            // The search starts at the second character, so "G729" and "G723" match; the size test
            // keeps that start inside the text. The name is needed because numbers above 95 have
            // no fixed codec.
            const bool bFamily = strEncoding.GetSize() > 1 && (strstr(strEncoding.CStr() + 1, "729") != nullptr ||
                                                               strstr(strEncoding.CStr() + 1, "723") != nullptr);
            // 4 and 18 are the static RTP numbers of G723 and G729, so these need no name. Numbers
            // above 95 go by the encoding name.
            if (nPayloadType == 4 || nPayloadType == 18 || (nPayloadType > 95 && bFamily))
            {
                // The local stream may list the codec under another number, so its VAD support is
                // looked up under that one; without a local rtpmap the number in hand is used.
                const int nLocalPayloadType =
                    stFound.nLocalRtpmap >= 0
                        ? rLocalStream.GetRtpmaps()[static_cast<unsigned>(stFound.nLocalRtpmap)].GetPayloadType()
                        : static_cast<int>(nPayloadType);
                // VAD is agreed only if both sides support it. The outcome is passed on even when
                // false, so AddVadFmtp handles a refusal as well as an agreement.
                const bool bVad = IsVadSupportedInStream(strEncoding, static_cast<int>(nPayloadType), offer) &&
                                  IsVadSupportedInStream(strEncoding, nLocalPayloadType, rLocalStream);
                AddVadFmtp(GetStream(uAnswerStream), strEncoding, static_cast<int>(nPayloadType), bVad);
            }
        }

        if (bAdded)
        {
            SetAnswerStreamDirection(rOfferStream, rLocalStream, uAnswerStream);
        }
        CSdpLevelMedia& rAnswer = GetStream(uAnswerStream);
        // The mptimes are read at the index of the local rtpmap. The list may be shorter than the
        // rtpmaps, hence the bounds test.
        if (stFound.nLocalRtpmap >= 0 &&
            static_cast<unsigned>(stFound.nLocalRtpmap) < rLocalStream.GetMptimes().GetSize())
        {
            QvCapAppendGrowing(rAnswer.GetMptimes(),
                               rLocalStream.GetMptimes()[static_cast<unsigned>(stFound.nLocalRtpmap)]);
        }
        // ptime belongs to the whole stream, so the first matching format decides it and later
        // matches, perhaps from another local stream, leave it alone.
        if (!bFirstMatchDone)
        {
            rAnswer.GetPtime() = rLocalStream.GetPtime();
            bFirstMatchDone = true;
        }
        // RTP and RTCP share a port only if both sides asked for it. The flag is never cleared
        // here, so one match that agrees is enough.
        if (rLocalStream.GetRtcpMux() && rOfferStream.GetRtcpMux())
        {
            rAnswer.SetRtcpMux(true);
        }
        // Assigned, not appended, so repeated matches do not pile up addresses; the last match's
        // local stream decides.
        rAnswer.GetConnectionDataList() = rLocalStream.GetConnectionDataList();
    }
    return bResult;
}

CSdpParser::EAttributeType CSdpCapabilitiesMgr::GetAnswerDirectionAttribute(CSdpParser::EAttributeType eOffer,
                                                                            CSdpParser::EAttributeType eLocal)
{
    return s_aeResultTable[DirectionAttributeTypeToIndex(eOffer)][DirectionAttributeTypeToIndex(eLocal)];
}

// Giving the stream the local port is what turns it from refused to accepted. It runs once per
// added format, and a repeat simply sets the values again.
void CSdpCapabilitiesMgr::SetAnswerStreamDirection(const CSdpLevelMedia& rOfferStream,
                                                   const CSdpLevelMedia& rLocalStream, unsigned uAnswerStream)
{
    CSdpLevelMedia& rAnswer = GetStream(uAnswerStream);
    rAnswer.GetMediaAnnouncement().SetPort(rLocalStream.GetMediaAnnouncement().GetPort());
    const CSdpParser::EAttributeType eDirection =
        GetAnswerDirectionAttribute(rOfferStream.GetDirection(), rLocalStream.GetDirection());
    rAnswer.SetDirection(eDirection);
    const CSdpParser::EAttributeType eSession = m_levelSession.GetDirection();
    // The direction is left off the stream when the session line already says it: the session
    // direction is known, the offered stream had none of its own, and both results agree. A
    // session answered recvonly with such a stream also recvonly writes it once, at session level.
    rAnswer.SetSendDirection(!(eSession != CSdpParser::eUNKNOWN_ATTRIBUTE_TYPE &&
                               rOfferStream.GetExplicitDirection() == CSdpParser::eUNKNOWN_ATTRIBUTE_TYPE &&
                               eDirection == eSession));
}

bool CSdpCapabilitiesMgr::FindCompatiblePayload(const CSdpLevelMedia& rOfferStream, unsigned uFormatIndex,
                                                SCompatiblePayload& rstFound) const
{
    const CSdpMediaLookup offer(rOfferStream);
    return FindCompatiblePayload(offer, uFormatIndex, rstFound);
}

// Searches the streams of this object in order and returns at the first that can carry the offered
// format. A stream must first agree on media, transport, address type and crypto; then the format
// is matched by its text if the offer has no rtpmap for it, or by encoding if it has.
bool CSdpCapabilitiesMgr::FindCompatiblePayload(const CSdpMediaLookup& rOffer, unsigned uFormatIndex,
                                                SCompatiblePayload& rstFound) const
{
    const CSdpLevelMedia& rOfferStream = rOffer.GetMedia();
    rstFound = SCompatiblePayload{-1, -1, -1, -1, -1};
    const CVector<CString>& rOfferFormats = rOfferStream.GetMediaAnnouncement().GetMediaFormats();
    if (uFormatIndex >= rOfferFormats.GetSize())
    {
        return false;
    }
    const CString& rstrFormat = rOfferFormats[uFormatIndex];
    const long long nNumber = FormatNumber(rstrFormat);
    // A number too large for FormatNumber comes back as -1 and counts as unmapped, so that format
    // can only match by its text.
    rstFound.nOfferRtpmap = nNumber < 0 ? -1 : rOffer.FindRtpmap(nNumber);
    const CSdpFieldMediaAnnouncement& rOfferAnnouncement = rOfferStream.GetMediaAnnouncement();
    const CVector<CSdpFieldAttributeCrypto>& rOfferCryptos = rOfferStream.GetCryptos();

    for (unsigned uStream = 0; uStream < GetNbStreams(); ++uStream)
    {
        const CSdpLevelMedia& rStream = GetStream(uStream);
        const CSdpFieldMediaAnnouncement& rAnnouncement = rStream.GetMediaAnnouncement();
        // Cleared for each stream, so a crypto pair found in a stream whose formats did not match
        // is not reported with a later one.
        rstFound.nLocalCrypto = -1;
        rstFound.nOfferCrypto = -1;
        // A local port of 0 marks a stream that is not in use. Address types must agree as well,
        // so an IPv4 stream is not answered with an IPv6 one.
        if (rAnnouncement.GetMediaTypeString().CaseInsCmp(rOfferAnnouncement.GetMediaTypeString().CStr()) != 0 ||
            rAnnouncement.GetTransportProtocolString().CaseInsCmp(
                rOfferAnnouncement.GetTransportProtocolString().CStr()) != 0 ||
            rAnnouncement.GetPort() == 0 ||
            rStream.GetConnectionData(0).GetAddressType() != rOfferStream.GetConnectionData(0).GetAddressType())
        {
            continue;
        }
        if (!rOfferCryptos.IsEmpty())
        {
            // An offered line that switches encryption or authentication off is never taken.
            const CVector<CSdpFieldAttributeCrypto>& rLocalCryptos = rStream.GetCryptos();
            // The outer loop runs over our own lines, so local order decides: with suites A, B
            // locally and B, A offered, A is chosen if its offered line qualifies.
            for (unsigned uLocal = 0; uLocal < rLocalCryptos.GetSize() && rstFound.nLocalCrypto < 0; ++uLocal)
            {
                const int nOffer = rOffer.FindProtectingCrypto(rLocalCryptos[uLocal].GetCryptoSuite().CStr());
                if (nOffer >= 0)
                {
                    rstFound.nLocalCrypto = static_cast<int>(uLocal);
                    rstFound.nOfferCrypto = nOffer;
                }
            }
            // When the offer has crypto lines, a local stream without a suite in common is passed
            // over, not accepted unencrypted.
            if (rstFound.nLocalCrypto < 0)
            {
                continue;
            }
        }
        const CVector<CString>& rFormats = rAnnouncement.GetMediaFormats();
        if (rstFound.nOfferRtpmap < 0)
        {
            // A dynamic number the offer did not map means nothing, whatever ours means.
            if (nNumber > 95 && (rOfferAnnouncement.GetTransportProtocol() == CSdpParser::eRTP_AVP ||
                                 rOfferAnnouncement.GetTransportProtocol() == CSdpParser::eRTP_SAVP))
            {
                return false;
            }
            for (unsigned u = 0; u < rFormats.GetSize(); ++u)
            {
                if (rFormats[u].CaseInsCmp(rstrFormat.CStr()) == 0)
                {
                    rstFound.nLocalStream = static_cast<int>(uStream);
                    // The match is already made by text; this lookup only reports the local rtpmap
                    // for the caller and may find none.
                    const long long nLocalNumber = FormatNumber(rFormats[u]);
                    rstFound.nLocalRtpmap = nLocalNumber < 0 ? -1 : FindRtpmapByPayloadType(rStream, nLocalNumber);
                    return true;
                }
            }
            continue;
        }
        const CSdpFieldAttributeRtpmap& rOfferRtpmap =
            rOfferStream.GetRtpmaps()[static_cast<unsigned>(rstFound.nOfferRtpmap)];
        // Compares encodings and not numbers, so an offered 97 can match a local 98. The first
        // local rtpmap that fits wins.
        for (unsigned u = 0; u < rStream.GetRtpmaps().GetSize(); ++u)
        {
            if (IsCompatibleRtpmap(rStream, u, rOfferRtpmap, rOfferStream) &&
                IsDirectionSupported(rOfferStream, rStream, rOfferRtpmap))
            {
                rstFound.nLocalStream = static_cast<int>(uStream);
                rstFound.nLocalRtpmap = static_cast<int>(u);
                return true;
            }
        }
        for (unsigned u = 0; u < rFormats.GetSize(); ++u)
        {
            const long long nLocalNumber = FormatNumber(rFormats[u]);
            // Covers a local static format listed without an rtpmap, such as a bare "0" against an
            // offered "0" mapped to PCMU/8000. Numbers above 95 have no default encoding, and a
            // local number that has an rtpmap was already compared in the loop above.
            if (rFormats[u].CaseInsCmp(rstrFormat.CStr()) != 0 || rOfferRtpmap.GetPayloadType() > 95 ||
                nLocalNumber < 0 || FindRtpmapByPayloadType(rStream, nLocalNumber) >= 0)
            {
                continue;
            }
            CSdpFieldAttributeRtpmap defaultRtpmap;
            GetPayloadType(uStream, u, defaultRtpmap);
            if (!defaultRtpmap.IsValid())
            {
                continue;
            }
            // This object is the working copy GenerateAnswer made of the local capabilities.
            CSdpLevelMedia& rWritable = const_cast<CSdpCapabilitiesMgr*>(this)->GetStream(uStream);
            // The default has to be stored in the stream because the result is an index into its
            // rtpmaps. Once stored, the number counts as mapped, so a later search does not add it
            // again.
            rWritable.AddRtpmap(defaultRtpmap);
            const unsigned uNew = rWritable.GetRtpmaps().GetSize() - 1;
            if (IsCompatibleRtpmap(rWritable, uNew, rOfferRtpmap, rOfferStream) &&
                IsDirectionSupported(rOfferStream, rWritable, rOfferRtpmap))
            {
                rstFound.nLocalStream = static_cast<int>(uStream);
                rstFound.nLocalRtpmap = static_cast<int>(uNew);
                return true;
            }
        }
    }
    return false;
}

// Same encoding name without regard to case, same clock rate and same channel count. An index out
// of range is simply not compatible.
bool CSdpCapabilitiesMgr::IsCompatibleRtpmap(const CSdpLevelMedia& rStream, unsigned uRtpmapIndex,
                                             const CSdpFieldAttributeRtpmap& rOtherRtpmap, const CSdpLevelMedia&) const
{
    if (uRtpmapIndex >= rStream.GetRtpmaps().GetSize())
    {
        return false;
    }
    const CSdpFieldAttributeRtpmap& rRtpmap = rStream.GetRtpmaps()[uRtpmapIndex];
    int nChannels = rRtpmap.GetChannels();
    int nOtherChannels = rOtherRtpmap.GetChannels();
    if (rStream.GetMediaAnnouncement().GetMediaType() == CSdpParser::eAUDIO)
    {
        // Audio without a channel count is mono, so 1 and the unset value -1 are made equal:
        // PCMU/8000 matches PCMU/8000/1, while L16/44100/2 does not match L16/44100. Other media
        // compare the counts as given.
        nChannels = nChannels == 1 ? -1 : nChannels;
        nOtherChannels = nOtherChannels == 1 ? -1 : nOtherChannels;
    }
    return rRtpmap.GetEncodingName().CaseInsCmp(rOtherRtpmap.GetEncodingName().CStr()) == 0 &&
           rRtpmap.GetClockRate() == rOtherRtpmap.GetClockRate() && nChannels == nOtherChannels;
}

bool CSdpCapabilitiesMgr::IsDirectionSupported(const CSdpLevelMedia& rOfferStream, const CSdpLevelMedia& rLocalStream,
                                               const CSdpFieldAttributeRtpmap& rOfferRtpmap) const
{
    // Only H224 depends on direction: it is refused when either stream is receive-only. Other
    // codecs pass here and leave the direction to SetAnswerStreamDirection.
    if (rOfferRtpmap.GetCodec() != CSdpParser::eH224)
    {
        return true;
    }
    return !rOfferStream.IsRecvOnly() && !rLocalStream.IsRecvOnly();
}

// Echoes the offered fmtp, changing only its number where local payload types are used. If the
// offer has no such fmtp, none is added and the caller still adds the payload type.
void CSdpCapabilitiesMgr::NegotiateFmtpIlbc(const CSdpMediaLookup& rOffer, const CSdpLevelMedia& rLocal,
                                            int nOfferRtpmap, int nLocalRtpmap, unsigned uAnswerStream)
{
    if (nOfferRtpmap < 0 || nLocalRtpmap < 0)
    {
        return;
    }
    const int nOfferPayload = rOffer.GetMedia().GetRtpmaps()[static_cast<unsigned>(nOfferRtpmap)].GetPayloadType();
    const CSdpFmtpIlbc* pOffer =
        SpecializedFmtp<CSdpFmtpIlbc>(rOffer, nOfferPayload, CSdpFieldAttributeFmtp::eFMTP_ILBC);
    if (pOffer == nullptr)
    {
        return;
    }
    CSdpFmtpIlbc answer(*pOffer);
    answer.SetMediaFormat(static_cast<unsigned>(
        ms_bUseLocalPayloadTypes ? rLocal.GetRtpmaps()[static_cast<unsigned>(nLocalRtpmap)].GetPayloadType()
                                 : nOfferPayload));
    GetStream(uAnswerStream).AddFmtp(answer);
}

// Needs an fmtp on both sides. The answer starts from the local one and takes the lower of the two
// maximum rates: 2 offered against 4 locally gives 2.
void CSdpCapabilitiesMgr::NegotiateFmtpZudi(const CSdpMediaLookup& rOffer, const CSdpLevelMedia& rLocal,
                                            int nOfferRtpmap, int nLocalRtpmap, unsigned uAnswerStream)
{
    if (nOfferRtpmap < 0 || nLocalRtpmap < 0)
    {
        return;
    }
    const int nOfferPayload = rOffer.GetMedia().GetRtpmaps()[static_cast<unsigned>(nOfferRtpmap)].GetPayloadType();
    const int nLocalPayload = rLocal.GetRtpmaps()[static_cast<unsigned>(nLocalRtpmap)].GetPayloadType();
    const CSdpFmtpZudi* pOffer =
        SpecializedFmtp<CSdpFmtpZudi>(rOffer, nOfferPayload, CSdpFieldAttributeFmtp::eFMTP_ZUDI);
    // The lookup is a temporary that ends with this statement, while pLocal is used below. The
    // pointer must therefore lead to an fmtp owned by rLocal, not to anything the lookup holds
    // itself.
    const CSdpFmtpZudi* pLocal =
        SpecializedFmtp<CSdpFmtpZudi>(CSdpMediaLookup(rLocal), nLocalPayload, CSdpFieldAttributeFmtp::eFMTP_ZUDI);
    if (pOffer == nullptr || pLocal == nullptr)
    {
        return;
    }
    CSdpFmtpZudi answer(*pLocal);
    answer.SetMaxRate(pOffer->GetMaxRate() < pLocal->GetMaxRate() ? pOffer->GetMaxRate() : pLocal->GetMaxRate());
    answer.SetMediaFormat(static_cast<unsigned>(ms_bUseLocalPayloadTypes ? nLocalPayload : nOfferPayload));
    GetStream(uAnswerStream).AddFmtp(answer);
}

bool CSdpCapabilitiesMgr::NegotiateFmtpTelEvent(const CSdpMediaLookup& rOffer, const CSdpLevelMedia& rLocal,
                                                const CSdpFieldAttributeRtpmap& rRtpmap, unsigned uAnswerStream)
{
    const int nPayloadType = rRtpmap.GetPayloadType();
    const CSdpFmtpTelEvent local = EventsOf(CSdpMediaLookup(rLocal), nPayloadType);
    const CSdpFmtpTelEvent offer = EventsOf(rOffer, nPayloadType);
    CSdpFmtpTelEvent answer;
    answer.SetMediaFormat(static_cast<unsigned>(nPayloadType));
    answer.MergeTelEventFmtp(local, offer);
    // No event is left after the merge, so the format is refused before the answer stream has been
    // touched.
    if (!answer.IsAnyTelephoneEventSupported())
    {
        return false;
    }
    const bool bValid = answer.Validate();
    QvAssert(bValid);
    AddAnswerPayloadType(uAnswerStream, rRtpmap);
    GetStream(uAnswerStream).AddFmtp(answer);
    return true;
}

// Rebuilds the answer's rtpmaps and formats in the order of the local formats: an answer "0 8"
// against local "8 0" becomes "8 0". Both lists are built aside and then replace the old ones
// together, so they stay in step.
void CSdpCapabilitiesMgr::ReorderInLocalPayloadTypePriorityOrder(unsigned uAnswerStream,
                                                                 const CSdpCapabilitiesMgr& rLocal)
{
    if (uAnswerStream >= GetNbStreams() || uAnswerStream >= rLocal.GetNbStreams())
    {
        return;
    }
    CSdpLevelMedia& rAnswer = GetStream(uAnswerStream);
    const CSdpLevelMedia& rLocalStream = rLocal.GetStream(uAnswerStream);
    CVector<CSdpFieldAttributeRtpmap> vecRtpmaps;
    CVector<CString> vecFormats;
    const CVector<CString>& rLocalFormats = rLocalStream.GetMediaAnnouncement().GetMediaFormats();
    for (unsigned u = 0; u < rLocalFormats.GetSize(); ++u)
    {
        const long long nNumber = FormatNumber(rLocalFormats[u]);
        const int nLocalRtpmap = nNumber < 0 ? -1 : FindRtpmapByPayloadType(rLocalStream, nNumber);
        bool bFound = false;
        for (unsigned uAnswer = 0; uAnswer < rAnswer.GetRtpmaps().GetSize() && !bFound; ++uAnswer)
        {
            const CSdpFieldAttributeRtpmap& rRtpmap = rAnswer.GetRtpmaps()[uAnswer];
            // Static numbers mean the same on both sides and match directly. Dynamic ones can
            // differ, so they match by encoding: local 98 finds an answer's 97 when both map the
            // same codec.
            if ((nNumber <= 95 && rRtpmap.GetPayloadType() == nNumber) ||
                (nLocalRtpmap >= 0 &&
                 IsCompatibleRtpmap(rLocalStream, static_cast<unsigned>(nLocalRtpmap), rRtpmap, rAnswer)))
            {
                QvCapAppendGrowing(vecRtpmaps, rRtpmap);
                char szFormat[16];
                // Writes the answer's number, not the local one, so the format still points at its
                // rtpmap. The longest int text has 11 characters, which with the terminator fits
                // in 16.
                QvSnprintf(szFormat, sizeof(szFormat), "%d", rRtpmap.GetPayloadType());
                QvCapAppendGrowing(vecFormats, CString(szFormat));
                bFound = true;
            }
        }
        // A static format may stand in the answer without an rtpmap, so the loop above misses it;
        // it is carried over by its text.
        if (!bFound && nNumber >= 0 && nNumber < 96 && ListsFormat(rAnswer, rLocalFormats[u]))
        {
            QvCapAppendGrowing(vecFormats, rLocalFormats[u]);
        }
    }
    // The new lists replace the old ones whole, so an answer format that met no local one would
    // drop out. Equal counts are the check that none did.
    QvAssert(vecFormats.GetSize() == rAnswer.GetMediaAnnouncement().GetMediaFormats().GetSize());
    rAnswer.GetRtpmaps() = vecRtpmaps;
    rAnswer.GetMediaAnnouncement().GetMediaFormats() = vecFormats;
}

// This object is the offer, and answer stream u is judged against its stream u. An answer may have
// fewer streams than the offer but not more, and none at all only if the offer has none.
bool CSdpCapabilitiesMgr::VerifyAnswer(CSdpCapabilitiesMgr& rAnswer, int* pnResult)
{
    if (pnResult != nullptr)
    {
        *pnResult = static_cast<int>(resS_OK);
    }
    const unsigned uAnswerStreams = rAnswer.GetNbStreams();
    bool bVerdict = !(uAnswerStreams == 0 && GetNbStreams() != 0) && uAnswerStreams <= GetNbStreams();
    // An answer must not switch SRTP protection off.
    for (unsigned u = 0; bVerdict && u < uAnswerStreams; ++u)
    {
        const CVector<CSdpFieldAttributeCrypto>& rCryptos = rAnswer.GetStream(u).GetCryptos();
        for (unsigned uCrypto = 0; uCrypto < rCryptos.GetSize(); ++uCrypto)
        {
            bVerdict = bVerdict && !rCryptos[uCrypto].SwitchesProtectionOff();
        }
    }
    for (unsigned u = 0; bVerdict && u < uAnswerStreams; ++u)
    {
        CSdpLevelMedia& rAnswerStream = rAnswer.GetStream(u);
        // A stream refused by the answerer has nothing to compare and does not spoil the verdict.
        if (rAnswerStream.GetMediaAnnouncement().GetPort() != 0)
        {
            bVerdict = VerifyStreamCompatibility(GetStream(u), rAnswerStream, true);
        }
    }
    if (!bVerdict && pnResult != nullptr)
    {
        *pnResult = static_cast<int>(resFE_FAIL);
    }
    return bVerdict;
}

namespace
{
// The kept formats carry the offer's numbers: the answer's rtpmaps and fmtps follow them, so that
// each format still finds its encoding. Pairs of (answer rtpmap index, offer's number); the old
// numbers are read before any changes, so two encodings trading numbers stay apart.
void RenumberAsOffered(CSdpLevelMedia& rAnswerStream, const CVector<std::pair<unsigned, int>>& rvecRenumbered)
{
    CVector<CSdpFieldAttributeRtpmap>& rRtpmaps = rAnswerStream.GetRtpmaps();
    const CVector<CSdpFieldAttributeFmtp*>& rFmtps = rAnswerStream.GetFmtps();
    std::vector<int> vecOldRtpmaps(rRtpmaps.GetSize());
    for (unsigned u = 0; u < rRtpmaps.GetSize(); ++u)
    {
        vecOldRtpmaps[u] = rRtpmaps[u].GetPayloadType();
    }
    std::vector<int> vecOldFmtps(rFmtps.GetSize(), -1);
    for (unsigned f = 0; f < rFmtps.GetSize(); ++f)
    {
        vecOldFmtps[f] = rFmtps[f] != nullptr ? static_cast<int>(rFmtps[f]->GetMediaFormat()) : -1;
    }
    for (unsigned u = 0; u < rvecRenumbered.GetSize(); ++u)
    {
        const unsigned uRtpmap = rvecRenumbered[u].first;
        const int nNew = rvecRenumbered[u].second;
        const int nOld = vecOldRtpmaps[uRtpmap];
        rRtpmaps[uRtpmap].SetPayloadType(nNew);
        for (unsigned f = 0; f < rFmtps.GetSize() && nOld != nNew; ++f)
        {
            // Compares with the number saved at the start, not the current one, which an earlier
            // pair may already have changed.
            if (vecOldFmtps[f] == nOld)
            {
                rFmtps[f]->SetMediaFormat(static_cast<unsigned>(nNew));
            }
        }
    }
}
}  // namespace

// Checks media, ports and direction first, then goes through the offered formats and collects
// those the answer keeps. Lists are gathered aside and written only at the end, so a refusal over
// formats leaves the answer's formats and numbers as received.
bool CSdpCapabilitiesMgr::VerifyStreamCompatibility(const CSdpLevelMedia& rOfferStream, CSdpLevelMedia& rAnswerStream,
                                                    bool bUpdate)
{
    const CSdpFieldMediaAnnouncement& rOffer = rOfferStream.GetMediaAnnouncement();
    const CSdpFieldMediaAnnouncement& rAnswer = rAnswerStream.GetMediaAnnouncement();
    if (rOffer.GetMediaTypeString().CaseInsCmp(rAnswer.GetMediaTypeString().CStr()) != 0 ||
        rOffer.GetTransportProtocolString().CaseInsCmp(rAnswer.GetTransportProtocolString().CStr()) != 0)
    {
        return false;
    }
    // A stream offered with port 0 cannot be opened by the answer, which must give port 0 as well.
    if (rOffer.GetPort() == 0)
    {
        return rAnswer.GetPort() == 0;
    }
    if (rAnswer.GetPort() == 0)
    {
        return true;
    }
    if (rAnswerStream.GetConnectionData(0).GetConnectionAddress().CaseInsCmp("0.0.0.0") == 0)
    {
        rAnswerStream.SetDirection(CSdpParser::eINACTIVE);
    }
    // Two sides that both only send, or both only receive, can exchange no media.
    if ((rOfferStream.IsSendOnly() && rAnswerStream.IsSendOnly()) ||
        (rOfferStream.IsRecvOnly() && rAnswerStream.IsRecvOnly()))
    {
        return false;
    }
    CVector<CString> vecKept;
    // Runs parallel to vecKept: each kept format adds one entry, 0 when the answer gives no value.
    CVector<unsigned> vecMptimes;
    // A dynamic encoding kept under the offer's number: its rtpmap in the answer, that number.
    CVector<std::pair<unsigned, int>> vecRenumbered;
    const CVector<unsigned>& rAnswerMptimes = rAnswerStream.GetMptimes();
    auto mptimeAt = [&rAnswerMptimes](int nIndex) {
        return nIndex >= 0 && static_cast<unsigned>(nIndex) < rAnswerMptimes.GetSize()
                   ? rAnswerMptimes[static_cast<unsigned>(nIndex)]
                   : 0u;
    };
    // Each offered format meets its rtpmaps and the answer's format through these, not a search each.
    const CSdpMediaLookup offer(rOfferStream);
    const CSdpMediaLookup answer(rAnswerStream);
    const CVector<CString>& rOfferFormats = rOffer.GetMediaFormats();
    // Audio with only events or comfort noise left carries no voice: the answer cannot be used.
    const bool bAudio = rOffer.GetMediaTypeString().CaseInsCmp("audio") == 0;
    bool bVoiceKept = false;
    for (unsigned u = 0; u < rOfferFormats.GetSize(); ++u)
    {
        const CString& rstrFormat = rOfferFormats[u];
        const long long nNumber = FormatNumber(rstrFormat);
        const int nOfferRtpmap = nNumber < 0 ? -1 : offer.FindRtpmap(nNumber);
        const bool bListed = answer.ListsFormat(rstrFormat);

        // Dynamic numbers have no meaning without an rtpmap, so an offered one lacking it fails
        // the stream. The match goes by encoding name: offered 97 iLBC is kept when the answer
        // maps iLBC to 98, and the pair (that rtpmap's index, 97) is noted.
        if (nNumber < 0 || nNumber > 95)
        {
            if (nOfferRtpmap < 0)
            {
                return false;
            }
            const CString& rstrEncoding =
                rOfferStream.GetRtpmaps()[static_cast<unsigned>(nOfferRtpmap)].GetEncodingName();
            const int nAnswerRtpmap = answer.FindRtpmapByEncoding(rstrEncoding.CStr());
            if (nAnswerRtpmap >= 0)
            {
                QvCapAppendGrowing(vecKept, rstrFormat);
                QvCapAppendGrowing(vecMptimes, mptimeAt(nAnswerRtpmap));
                QvCapAppendGrowing(vecRenumbered,
                                   std::make_pair(static_cast<unsigned>(nAnswerRtpmap), static_cast<int>(nNumber)));
            }
            else if (bListed && answer.FindRtpmap(nNumber) < 0)
            {
                return false;
            }
            continue;
        }
        if (!bListed)
        {
            // The answerer may give an offered static codec another number: kept under the offer's,
            // its own number stays in the answer as received (media goes out under it).
            const int nAnswerRtpmap =
                nOfferRtpmap < 0
                    ? -1
                    : answer.FindRtpmapByEncoding(
                          rOfferStream.GetRtpmaps()[static_cast<unsigned>(nOfferRtpmap)].GetEncodingName().CStr());
            // The encoding must be mapped, its number must stand among the answer's formats, and
            // clock rate and channels must agree. An rtpmap whose number the answer does not list
            // accepts nothing.
            if (nAnswerRtpmap >= 0 &&
                answer.ListsFormat(CString(
                    std::to_string(rAnswerStream.GetRtpmaps()[static_cast<unsigned>(nAnswerRtpmap)].GetPayloadType())
                        .c_str())) &&
                IsCompatibleRtpmap(rOfferStream, static_cast<unsigned>(nOfferRtpmap),
                                   rAnswerStream.GetRtpmaps()[static_cast<unsigned>(nAnswerRtpmap)], rAnswerStream))
            {
                QvCapAppendGrowing(vecKept, rstrFormat);
                QvCapAppendGrowing(vecMptimes, mptimeAt(nAnswerRtpmap));
                QvCapAppendGrowing(vecRenumbered,
                                   std::make_pair(static_cast<unsigned>(nAnswerRtpmap), static_cast<int>(nNumber)));
            }
            continue;
        }
        // A static number listed by the answer stands for its fixed codec, so it is kept without
        // an rtpmap to compare.
        if (nOfferRtpmap < 0)
        {
            QvCapAppendGrowing(vecKept, rstrFormat);
            QvCapAppendGrowing(vecMptimes, 0u);
            continue;
        }
        const CSdpFieldAttributeRtpmap& rOfferRtpmap = rOfferStream.GetRtpmaps()[static_cast<unsigned>(nOfferRtpmap)];
        const int nAnswerRtpmap = answer.FindRtpmapByEncoding(rOfferRtpmap.GetEncodingName().CStr());
        // If the answer maps the encoding, clock rate and channels must agree or the stream fails.
        // If it has no such rtpmap, the listed static number is enough and the mptime is 0.
        if (nAnswerRtpmap >= 0 &&
            !IsCompatibleRtpmap(rOfferStream, static_cast<unsigned>(nOfferRtpmap),
                                rAnswerStream.GetRtpmaps()[static_cast<unsigned>(nAnswerRtpmap)], rAnswerStream))
        {
            return false;
        }
        QvCapAppendGrowing(vecKept, rstrFormat);
        QvCapAppendGrowing(vecMptimes, mptimeAt(nAnswerRtpmap));
    }
    // Looks for one kept format that is real voice, judged by the offer's encoding names. 13 is
    // the static number of comfort noise, tested apart because it may come without an rtpmap. Kept
    // formats 13 and telephone-event fail an audio stream; adding 0 lets it pass.
    for (unsigned u = 0; u < vecKept.GetSize() && !bVoiceKept; ++u)
    {
        const long long nNumber = FormatNumber(vecKept[u]);
        const CString strEncoding = nNumber < 0 ? CString() : offer.EncodingOfPayloadType(nNumber);
        bVoiceKept =
            nNumber != 13 && strEncoding.CaseInsCmp("telephone-event") != 0 && strEncoding.CaseInsCmp("CN") != 0;
    }
    if (vecKept.IsEmpty() || (bAudio && !bVoiceKept))
    {
        return false;
    }
    if (bUpdate)
    {
        // The answer's list becomes the kept formats in the offer's order and under the offer's
        // numbers. Renumbering the rtpmaps and fmtps belongs to the same update: without it a kept
        // 97 would not find an encoding the answer had mapped to 98.
        rAnswerStream.GetMediaAnnouncement().GetMediaFormats() = vecKept;
        rAnswerStream.GetMptimes() = vecMptimes;
        RenumberAsOffered(rAnswerStream, vecRenumbered);
    }
    return true;
}
