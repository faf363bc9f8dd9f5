#include "Sdp/SdpMgmt/CSdpCapabilitiesMgr.h"

#include <string.h>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Basic/QvStringFormat.h"

const CSdpCapabilitiesMgr::SRtpAlgorithm
    CSdpCapabilitiesMgr::ms_astRtpAlgorithmMap[CSdpParser::eUNKNOWN_RTP_COMPRESSION_ALGORITHM] = {
        {0, 8000, 1},    {2, 8000, 1},   {3, 8000, 1},   {4, 8000, 1},   {5, 8000, 1},    {6, 16000, 1},
        {7, 8000, 1},    {8, 8000, 1},   {9, 8000, 1},   {10, 44100, 2}, {11, 44100, 1},  {12, 8000, 1},
        {13, 8000, 1},   {14, 90000, 1}, {15, 8000, 1},  {16, 11025, 1}, {17, 22050, 1},  {18, 8000, 1},
        {96, 8000, 1},   {97, 8000, 1},  {98, 8000, 1},  {99, 8000, 1},  {100, 8000, 1},  {105, 0, 1},
        {102, 8000, 1},  {103, 0, 1},    {34, 90000, 1}, {104, 8000, 1}, {101, 8000, 1},  {106, 8000, 1},
        {107, 16000, 1}, {109, 8000, 1}, {110, 4800, 1}, {111, 8000, 1}, {112, 16000, 1}, {113, 8000, 1},
        {114, 8000, 1},  {115, 16000, 1}};

bool CSdpCapabilitiesMgr::ms_bEnableVadNegotiation = false;
const unsigned CSdpCapabilitiesMgr::ms_uMaxAnswerRtpMaps = 0;
const bool CSdpCapabilitiesMgr::ms_bUseLocalPayloadTypes = false;
const bool CSdpCapabilitiesMgr::ms_bUseLocalPayloadTypePriority = false;

namespace
{
const char* VadKey(const CString& rstrEncoding, int nPayloadType)
{
    const bool bG723 = nPayloadType == 4 || (nPayloadType > 95 && rstrEncoding.GetSize() > 1 &&
                                             strstr(rstrEncoding.CStr() + 1, "723") != nullptr);
    return bG723 ? "annexa" : "annexb";
}

bool StartsWithKey(const char* pszValue, const char* pszKey)
{
    const size_t uLength = strlen(pszKey);
    return strncmp(pszValue, pszKey, uLength) == 0 && pszValue[uLength] == '=';
}
}  // namespace

long long CSdpCapabilitiesMgr::FormatNumber(const CString& rstrFormat)
{
    unsigned long long uValue = 0;
    const char* psz = rstrFormat.CStr();
    if (*psz < '0' || *psz > '9')
    {
        return 0;
    }
    if (!CSdpParser::ReadLeadingDecimal(psz, 0xFFFFFFFFull, uValue))
    {
        return -1;
    }
    return static_cast<long long>(uValue);
}

CSdpCapabilitiesMgr::CSdpCapabilitiesMgr()
{
    Reset();
}

CSdpCapabilitiesMgr::CSdpCapabilitiesMgr(const CSdpCapabilitiesMgr& rOther)
{
    Copy(rOther);
}

CSdpCapabilitiesMgr& CSdpCapabilitiesMgr::operator=(const CSdpCapabilitiesMgr& rOther)
{
    if (this != &rOther)
    {
        Copy(rOther);
    }
    return *this;
}

CSdpCapabilitiesMgr::~CSdpCapabilitiesMgr()
{
}

void CSdpCapabilitiesMgr::Copy(const CSdpCapabilitiesMgr& rOther)
{
    Reset();
    m_levelSession = rOther.m_levelSession;
}

void CSdpCapabilitiesMgr::Reset()
{
    m_levelSession.Reset();
    m_levelSession.GetProtocolVersion().SetVersion(0);
    CSdpFieldOrigin& rOrigin = m_levelSession.GetOrigin();
    rOrigin.SetUserName("ReZOZ");
    rOrigin.SetSessionId("0");
    rOrigin.SetSessionVersion("0");
    rOrigin.SetNetworkTypeString("IN");
    rOrigin.SetAddressTypeString("IP4");
    rOrigin.SetUnicastAddress("0.0.0.0");
    m_levelSession.GetSessionName().SetSessionName("SIP Call");
    CSdpFieldConnectionData& rConnection = m_levelSession.GetConnectionData();
    rConnection.SetNetworkTypeString("IN");
    rConnection.SetAddressTypeString("IP4");
    rConnection.SetConnectionAddress("0.0.0.0");
    CSdpFieldTime time;
    time.SetStartTime("0");
    time.SetStopTime("0");
    m_levelSession.GetTimes().Append(time);
    const bool bValid = m_levelSession.Validate();
    QvAssert(bValid);
}

void CSdpCapabilitiesMgr::CreateSdpPacket(const char* pszOriginAddress, const char* szConnectionIpAddress,
                                          const char* pszSessionVersion, CSdpPacket& rSdpPacket, int* pnResult)
{
    rSdpPacket.Reset();
    CSdpLevelSession& rSession = rSdpPacket.GetSessionLevel();
    rSession = m_levelSession;
    const char* pszOrigin = pszOriginAddress != nullptr ? pszOriginAddress : "";
    CSdpFieldOrigin& rOrigin = rSession.GetOrigin();
    rOrigin.SetUnicastAddress(pszOrigin);
    rOrigin.SetSessionVersion(pszSessionVersion != nullptr ? pszSessionVersion : "0");
    rOrigin.SetAddressTypeString(strchr(pszOrigin, ':') != nullptr ? "IP6" : "IP4");
    if (szConnectionIpAddress == nullptr || *szConnectionIpAddress == '\0')
    {
        szConnectionIpAddress = pszOriginAddress;
    }
    QvAssert(szConnectionIpAddress != nullptr);
    const char* pszConnection = szConnectionIpAddress != nullptr ? szConnectionIpAddress : "";
    CSdpFieldConnectionData& rConnection = rSession.GetConnectionData();
    rConnection.SetConnectionAddress(pszConnection);
    rConnection.SetAddressTypeString(strchr(pszConnection, ':') != nullptr ? "IP6" : "IP4");
    if (!rConnection.Validate())
    {
        rConnection.SetNetworkTypeString("IN");
    }
    rSdpPacket.Validate();
    if (pnResult != nullptr)
    {
        *pnResult = static_cast<int>(resS_OK);
    }
    QvAssert(rSdpPacket.IsValid());
}

void CSdpCapabilitiesMgr::CopyCapsFromPacket(const CSdpPacket& rPacket)
{
    Reset();
    const CSdpLevelSession& rSource = rPacket.GetSessionLevel();
    m_levelSession.GetOrigin() = rSource.GetOrigin();
    m_levelSession.GetConnectionData() = rSource.GetConnectionData();
    m_levelSession.SetDirection(rSource.GetDirection());
    for (unsigned u = 0; u < rSource.GetMedias().GetSize(); ++u)
    {
        m_levelSession.AddMedia(rSource.GetMedias()[u]);
    }
    m_levelSession.CopyKeyMgmtsFrom(rSource.GetKeyMgmts(), rSource.GetKeyMgmtParams());
    for (unsigned u = 0; u < rSource.GetGroups().GetSize(); ++u)
    {
        QvCapAppendGrowing(m_levelSession.GetGroups(), rSource.GetGroups()[u]);
    }
}

CSdpLevelMedia& CSdpCapabilitiesMgr::GetStream(unsigned uStreamIndex)
{
    QvAssert(uStreamIndex < GetNbStreams());
    return m_levelSession.GetMedias()[uStreamIndex];
}

const CSdpLevelMedia& CSdpCapabilitiesMgr::GetStream(unsigned uStreamIndex) const
{
    QvAssert(uStreamIndex < GetNbStreams());
    return m_levelSession.GetMedias()[uStreamIndex];
}

CSdpParser::EMediaType CSdpCapabilitiesMgr::GetStreamType(unsigned uStreamIndex) const
{
    QvAssert(uStreamIndex < GetNbStreams());
    return uStreamIndex < GetNbStreams() ? GetStream(uStreamIndex).GetMediaAnnouncement().GetMediaType()
                                         : CSdpParser::eUNKNOWN_MEDIA_TYPE;
}

CSdpParser::ETransportProtocol CSdpCapabilitiesMgr::GetStreamTransportProtocol(unsigned uStreamIndex) const
{
    QvAssert(uStreamIndex < GetNbStreams());
    return uStreamIndex < GetNbStreams() ? GetStream(uStreamIndex).GetMediaAnnouncement().GetTransportProtocol()
                                         : CSdpParser::eUNKNOWN_TRANSPORT_PROTOCOL;
}

const CSdpFieldPhone& CSdpCapabilitiesMgr::GetPhone(unsigned uPhoneIndex) const
{
    QvAssert(uPhoneIndex < GetNbPhones());
    return m_levelSession.GetPhones()[uPhoneIndex];
}

void CSdpCapabilitiesMgr::AddStream(CSdpParser::EMediaType eMediaType, CSdpParser::ETransportProtocol eProtocol,
                                    int nPort, unsigned& ruStreamIndex)
{
    ruStreamIndex = static_cast<unsigned>(-1);
    CSdpLevelMedia levelMedia;
    CSdpFieldMediaAnnouncement& rAnnouncement = levelMedia.GetMediaAnnouncement();
    rAnnouncement.SetMediaType(eMediaType);
    rAnnouncement.SetTransportProtocol(eProtocol);
    rAnnouncement.SetPort(static_cast<unsigned>(nPort));
    const bool bAnnouncementValid = rAnnouncement.Validate();
    QvAssert(bAnnouncementValid);
    levelMedia.SetSession(&m_levelSession);
    const bool bMediaValid = levelMedia.Validate();
    QvAssert(bMediaValid);
    m_levelSession.AddMedia(levelMedia);
    ruStreamIndex = GetNbStreams() - 1;
}

void CSdpCapabilitiesMgr::AddStream(const char* pszMediaType, const char* pszProtocol, int nPort,
                                    unsigned& ruStreamIndex)
{
    ruStreamIndex = static_cast<unsigned>(-1);
    CSdpLevelMedia levelMedia;
    CSdpFieldMediaAnnouncement& rAnnouncement = levelMedia.GetMediaAnnouncement();
    rAnnouncement.SetMediaTypeString(pszMediaType != nullptr ? pszMediaType : "");
    rAnnouncement.SetTransportProtocolString(pszProtocol != nullptr ? pszProtocol : "");
    rAnnouncement.SetPort(static_cast<unsigned>(nPort));
    rAnnouncement.Validate();
    levelMedia.SetSession(&m_levelSession);
    levelMedia.Validate();
    m_levelSession.AddMedia(levelMedia);
    ruStreamIndex = GetNbStreams() - 1;
}

void CSdpCapabilitiesMgr::SetStreamPort(unsigned uStreamIndex, int nPort)
{
    QvAssert(uStreamIndex < GetNbStreams());
    if (uStreamIndex < GetNbStreams())
    {
        GetStream(uStreamIndex).GetMediaAnnouncement().SetPort(static_cast<unsigned>(nPort));
    }
}

void CSdpCapabilitiesMgr::AddMediaFormat(unsigned uStreamIndex, const char* pszFormat, unsigned& ruFormatIndex)
{
    ruFormatIndex = static_cast<unsigned>(-1);
    QvAssert(uStreamIndex < GetNbStreams());
    if (uStreamIndex >= GetNbStreams())
    {
        return;
    }
    CSdpFieldMediaAnnouncement& rAnnouncement = GetStream(uStreamIndex).GetMediaAnnouncement();
    rAnnouncement.AddMediaFormat(pszFormat);
    ruFormatIndex = rAnnouncement.GetMediaFormats().GetSize() - 1;
}

unsigned CSdpCapabilitiesMgr::GetNbPayloadTypes(unsigned uStreamIndex) const
{
    QvAssert(uStreamIndex < GetNbStreams());
    return uStreamIndex < GetNbStreams() ? GetStream(uStreamIndex).GetMediaAnnouncement().GetMediaFormats().GetSize()
                                         : 0;
}

unsigned CSdpCapabilitiesMgr::GetStreamPtimeMs(unsigned uStreamIndex) const
{
    if (uStreamIndex >= GetNbStreams())
    {
        return 0;
    }
    return static_cast<unsigned>(GetStream(uStreamIndex).GetPtime().GetPacketTime());
}

bool CSdpCapabilitiesMgr::AddPayloadType(unsigned uStreamIndex, const CSdpFieldAttributeRtpmap& rRtpMap,
                                         unsigned& ruFormatIndex)
{
    return AppendPayloadType(uStreamIndex, rRtpMap, ruFormatIndex) && GetStream(uStreamIndex).Validate();
}

bool CSdpCapabilitiesMgr::AppendPayloadType(unsigned uStreamIndex, const CSdpFieldAttributeRtpmap& rRtpMap,
                                            unsigned& ruFormatIndex)
{
    ruFormatIndex = static_cast<unsigned>(-1);
    QvAssert(uStreamIndex < GetNbStreams());
    QvAssert(rRtpMap.IsValid());
    if (uStreamIndex >= GetNbStreams() || !rRtpMap.IsValid())
    {
        return false;
    }
    QvCapAppendGrowing(GetStream(uStreamIndex).GetRtpmaps(), rRtpMap);
    char szFormat[16];
    QvSnprintf(szFormat, sizeof(szFormat), "%d", rRtpMap.GetPayloadType());
    AddMediaFormat(uStreamIndex, szFormat, ruFormatIndex);
    return true;
}

void CSdpCapabilitiesMgr::AddAnswerPayloadType(unsigned uAnswerStream, const CSdpFieldAttributeRtpmap& rRtpMap)
{
    // The answer stream is validated once, when it holds all its payloads: validating it after
    // each one would cost the square of their number.
    unsigned uFormatIndex = 0;
    AppendPayloadType(uAnswerStream, rRtpMap, uFormatIndex);
}

void CSdpCapabilitiesMgr::AddPayloadType(unsigned uStreamIndex, CSdpParser::ERtpCompressionAlgorithm eAlgorithm,
                                         unsigned& ruFormatIndex, int nPayloadType)
{
    ruFormatIndex = static_cast<unsigned>(-1);
    if (static_cast<unsigned>(eAlgorithm) >= CSdpParser::eUNKNOWN_RTP_COMPRESSION_ALGORITHM ||
        uStreamIndex >= GetNbStreams())
    {
        return;
    }
    CSdpFieldAttributeRtpmap rtpmap;
    GenerateDefaultRtpMap(eAlgorithm, rtpmap);
    if (nPayloadType >= 0)
    {
        rtpmap.SetPayloadType(nPayloadType);
    }
    if (rtpmap.Validate())
    {
        AddPayloadType(uStreamIndex, rtpmap, ruFormatIndex);
    }
}

void CSdpCapabilitiesMgr::GenerateDefaultRtpMap(CSdpParser::ERtpCompressionAlgorithm eAlgorithm,
                                                CSdpFieldAttributeRtpmap& rRtpMap) const
{
    rRtpMap.Reset();
    if (static_cast<unsigned>(eAlgorithm) < CSdpParser::eUNKNOWN_RTP_COMPRESSION_ALGORITHM)
    {
        const SRtpAlgorithm& rRow = ms_astRtpAlgorithmMap[eAlgorithm];
        rRtpMap.SetClockRate(rRow.nClockRate);
        rRtpMap.SetEncoding(eAlgorithm);
        if (rRow.nChannels > 1)
        {
            rRtpMap.SetChannels(rRow.nChannels);
        }
        rRtpMap.SetPayloadType(rRow.nPayloadType);
        rRtpMap.Validate();
    }
    QvAssert(rRtpMap.IsValid());
}

void CSdpCapabilitiesMgr::GetPayloadType(unsigned uStreamIndex, unsigned uPayloadIndex,
                                         CSdpFieldAttributeRtpmap& rRtpMap) const
{
    rRtpMap.Reset();
    QvAssert(uStreamIndex < GetNbStreams());
    if (uStreamIndex >= GetNbStreams())
    {
        return;
    }
    QvAssert(uPayloadIndex < GetNbPayloadTypes(uStreamIndex));
    if (uPayloadIndex >= GetNbPayloadTypes(uStreamIndex))
    {
        return;
    }
    PayloadTypeOf(CSdpMediaLookup(GetStream(uStreamIndex)), uPayloadIndex, rRtpMap);
}

void CSdpCapabilitiesMgr::PayloadTypeOf(const CSdpMediaLookup& rStream, unsigned uPayloadIndex,
                                        CSdpFieldAttributeRtpmap& rRtpMap) const
{
    const long long nNumber = FormatNumber(rStream.GetMedia().GetMediaAnnouncement().GetMediaFormats()[uPayloadIndex]);
    if (nNumber < 0 || nNumber > 0x7FFFFFFF)
    {
        return;
    }
    const int nRtpmap = rStream.FindRtpmap(nNumber);
    if (nRtpmap >= 0)
    {
        rRtpMap = rStream.GetMedia().GetRtpmaps()[static_cast<unsigned>(nRtpmap)];
        return;
    }
    const unsigned uAlgorithm = FindAlgorithm(static_cast<int>(nNumber));
    if (uAlgorithm < CSdpParser::eUNKNOWN_RTP_COMPRESSION_ALGORITHM)
    {
        GenerateDefaultRtpMap(static_cast<CSdpParser::ERtpCompressionAlgorithm>(uAlgorithm), rRtpMap);
    }
}

void CSdpCapabilitiesMgr::GetPayloadTypes(unsigned uStreamIndex, CVector<CSdpFieldAttributeRtpmap>& rvecRtpMaps) const
{
    rvecRtpMaps.EraseAll();
    QvAssert(uStreamIndex < GetNbStreams());
    if (uStreamIndex >= GetNbStreams())
    {
        return;
    }
    // Each format finds its rtpmap in one lookup made for the stream.
    const CSdpMediaLookup stream(GetStream(uStreamIndex));
    rvecRtpMaps.ReserveCapacity(GetNbPayloadTypes(uStreamIndex));
    for (unsigned u = 0; u < GetNbPayloadTypes(uStreamIndex); ++u)
    {
        CSdpFieldAttributeRtpmap rtpmap;
        PayloadTypeOf(stream, u, rtpmap);
        rvecRtpMaps.Append(rtpmap);
    }
}

unsigned CSdpCapabilitiesMgr::FindAlgorithm(int nPayloadType)
{
    for (unsigned u = 0; u < CSdpParser::eUNKNOWN_RTP_COMPRESSION_ALGORITHM; ++u)
    {
        if (ms_astRtpAlgorithmMap[u].nPayloadType == nPayloadType)
        {
            return u;
        }
    }
    return CSdpParser::eUNKNOWN_RTP_COMPRESSION_ALGORITHM;
}

int CSdpCapabilitiesMgr::FindRtpmap(const CSdpLevelMedia& rStream, int nPayloadType) const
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

int CSdpCapabilitiesMgr::FindRtpmap(const CSdpLevelMedia& rStream, const char* pszEncoding) const
{
    return rStream.FindRtpMapIndexByEncodingName(pszEncoding);
}

bool CSdpCapabilitiesMgr::ReplaceFmtpTelEvent(unsigned uStreamIndex, const CSdpFmtpTelEvent& rFmtp)
{
    if (uStreamIndex >= GetNbStreams() || !rFmtp.IsValid())
    {
        return false;
    }
    CSdpLevelMedia& rStream = GetStream(uStreamIndex);
    rStream.RemoveFmtpTelEvent();
    rStream.AddFmtp(rFmtp);
    return true;
}

bool CSdpCapabilitiesMgr::ReplaceFmtpTelEvent(unsigned uStreamIndex, unsigned uFormatIndex, CSdpFmtpTelEvent& rFmtp)
{
    if (uStreamIndex >= GetNbStreams() || uFormatIndex >= GetNbPayloadTypes(uStreamIndex))
    {
        return false;
    }
    CSdpFieldAttributeRtpmap rtpmap;
    GetPayloadType(uStreamIndex, uFormatIndex, rtpmap);
    rFmtp.SetMediaFormat(static_cast<unsigned>(rtpmap.GetPayloadType()));
    return rFmtp.Validate() && ReplaceFmtpTelEvent(uStreamIndex, rFmtp);
}

void CSdpCapabilitiesMgr::SetStreamVadAttribute(CSdpParser::ERtpCompressionAlgorithm eAlgorithm, unsigned uStreamIndex,
                                                bool bVad)
{
    if (!ms_bEnableVadNegotiation || uStreamIndex >= GetNbStreams() ||
        static_cast<unsigned>(eAlgorithm) >= CSdpParser::eUNKNOWN_RTP_COMPRESSION_ALGORITHM)
    {
        return;
    }
    const CString strEncoding(CSdpParser::GetRtpCompressionAlgorithmStrFromId(eAlgorithm));
    const int nPayloadType = ms_astRtpAlgorithmMap[eAlgorithm].nPayloadType;
    CSdpLevelMedia& rStream = GetStream(uStreamIndex);
    RemoveVadFmtp(rStream, strEncoding, nPayloadType);
    AddVadFmtp(rStream, strEncoding, nPayloadType, bVad);
}

void CSdpCapabilitiesMgr::RemoveVadFmtp(CSdpLevelMedia& rStream, const CString& rstrEncoding, int nPayloadType)
{
    const char* pszKey = VadKey(rstrEncoding, nPayloadType);
    for (unsigned u = rStream.GetNbFmtps(); u > 0; --u)
    {
        const CSdpFieldAttributeFmtp* pFmtp = rStream.GetFmtp(static_cast<unsigned short>(u - 1));
        if (pFmtp != nullptr && pFmtp->GetMediaFormat() == static_cast<unsigned>(nPayloadType) &&
            StartsWithKey(pFmtp->GetValue(), pszKey))
        {
            rStream.RemoveFmtp(static_cast<unsigned short>(u - 1));
        }
    }
}

void CSdpCapabilitiesMgr::AddVadFmtp(CSdpLevelMedia& rStream, const CString& rstrEncoding, int nPayloadType, bool bVad)
{
    char szValue[32];
    QvSnprintf(szValue, sizeof(szValue), "%s=%s", VadKey(rstrEncoding, nPayloadType), bVad ? "yes" : "no");
    CSdpFieldAttributeFmtp fmtp;
    fmtp.SetMediaFormat(static_cast<unsigned>(nPayloadType));
    fmtp.SetValue(szValue);
    fmtp.Validate();
    rStream.AddFmtp(fmtp);
}

bool CSdpCapabilitiesMgr::IsVadSupportedInStream(const CString& rstrEncoding, int nPayloadType,
                                                 unsigned uStreamIndex) const
{
    return uStreamIndex >= GetNbStreams() ||
           IsVadSupportedInStream(rstrEncoding, nPayloadType, GetStream(uStreamIndex));
}

bool CSdpCapabilitiesMgr::IsVadSupportedInStream(const CString& rstrEncoding, int nPayloadType,
                                                 const CSdpLevelMedia& rStream) const
{
    return IsVadSupportedInStream(rstrEncoding, nPayloadType, CSdpMediaLookup(rStream));
}

bool CSdpCapabilitiesMgr::IsVadSupportedInStream(const CString& rstrEncoding, int nPayloadType,
                                                 const CSdpMediaLookup& rStream) const
{
    const char* pszKey = VadKey(rstrEncoding, nPayloadType);
    const int nFmtp = rStream.FindFmtpWithKey(static_cast<unsigned>(nPayloadType), pszKey);
    if (nFmtp < 0)
    {
        return true;
    }
    const CSdpFieldAttributeFmtp* pFmtp = rStream.GetMedia().GetFmtps()[static_cast<unsigned>(nFmtp)];
    return strncmp(pFmtp->GetValue() + strlen(pszKey) + 1, "no", 2) != 0;
}

bool CSdpCapabilitiesMgr::AddCryptoAttribute(unsigned uStreamIndex, const CSdpFieldAttributeCrypto& rCryptoAtt)
{
    QvAssert(rCryptoAtt.IsValid());
    if (uStreamIndex >= GetNbStreams() || !rCryptoAtt.IsValid())
    {
        return false;
    }
    CSdpLevelMedia& rStream = GetStream(uStreamIndex);
    rStream.AddCrypto(rCryptoAtt);
    const bool bValid = rStream.Validate();
    QvAssert(rStream.IsValid());
    return bValid;
}

bool CSdpCapabilitiesMgr::GetCryptoAttribute(unsigned uStreamIndex, unsigned uCryptoIndex,
                                             CSdpFieldAttributeCrypto& rCrypto) const
{
    rCrypto.Reset();
    if (uStreamIndex >= GetNbStreams() || uCryptoIndex >= GetStream(uStreamIndex).GetCryptos().GetSize())
    {
        return false;
    }
    rCrypto = GetStream(uStreamIndex).GetCryptos()[uCryptoIndex];
    return true;
}

bool CSdpCapabilitiesMgr::GetCryptoAttributes(unsigned uStreamIndex,
                                              CVector<CSdpFieldAttributeCrypto>& rvecCryptos) const
{
    rvecCryptos.EraseAll();
    if (uStreamIndex >= GetNbStreams())
    {
        return false;
    }
    rvecCryptos = GetStream(uStreamIndex).GetCryptos();
    return true;
}
