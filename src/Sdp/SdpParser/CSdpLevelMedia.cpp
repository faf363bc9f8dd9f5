#include "Sdp/SdpParser/CSdpLevelMedia.h"

#include <string.h>

#include <new>

#include "Framework/Basic/QvAssert.h"
#include "Sdp/SdpParser/CSdpFmtpIlbc.h"
#include "Sdp/SdpParser/CSdpFmtpRedundancy.h"
#include "Sdp/SdpParser/CSdpFmtpTelEvent.h"
#include "Sdp/SdpParser/CSdpFmtpZudi.h"
#include "Sdp/SdpParser/CSdpLevelSession.h"

namespace
{
// Reads the rest of a text line into rTarget; an unreadable line makes the description invalid.
template <typename T>
bool ReadTextLine(const char*& rpszPosition, T& rTarget, int& rResult)
{
    int nLine = 0;
    if (CSdpParser::ParseLine(rpszPosition, rTarget, nLine) == 0)
    {
        rResult = resFE_SDP_INVALID;
        return false;
    }
    return true;
}

CSdpFieldAttributeFmtp* CreateFmtp(CSdpParser::ERtpCompressionAlgorithm eCodec)
{
    switch (eCodec)
    {
    case CSdpParser::eRED: return new (std::nothrow) CSdpFmtpRedundancy();
    case CSdpParser::eTELEPHONE_EVENT: return new (std::nothrow) CSdpFmtpTelEvent();
    case CSdpParser::eILBC: return new (std::nothrow) CSdpFmtpIlbc(CSdpFieldAttributeFmtp::eFMTP_ILBC);
    case CSdpParser::eZUDI: return new (std::nothrow) CSdpFmtpZudi(CSdpFieldAttributeFmtp::eFMTP_ZUDI);
    default: return new (std::nothrow) CSdpFieldAttributeFmtp();
    }
}

// Attributes whose value is read after a colon: without one they are refused, so that the next
// line is never taken as their value.
bool NeedsValue(CSdpParser::EAttributeType eType)
{
    switch (eType)
    {
    case CSdpParser::eFMTP:
    case CSdpParser::eCRYPTO:
    case CSdpParser::eKEY_MGMT:
    case CSdpParser::eMID:
    case CSdpParser::eDES:
    case CSdpParser::eCURR:
    case CSdpParser::eCONF:
    case CSdpParser::eMPTIME:
    case CSdpParser::eRTPMAP:
    case CSdpParser::ePTIME:
    case CSdpParser::eRTCP: return true;
    default: return false;
    }
}

}  // namespace

CSdpLevelMedia::CSdpLevelMedia()
    : m_pSession(nullptr), m_eDirection(eUNKNOWN_ATTRIBUTE_TYPE), m_bSendDirection(false), m_bRtcpMux(false)
{
}

CSdpLevelMedia::CSdpLevelMedia(const CSdpLevelMedia& rOther)
    : CSdpParser(rOther),
      m_pSession(rOther.m_pSession),
      m_eDirection(eUNKNOWN_ATTRIBUTE_TYPE),
      m_bSendDirection(false),
      m_bRtcpMux(false)
{
    CopyFrom(rOther);
}

CSdpLevelMedia& CSdpLevelMedia::operator=(const CSdpLevelMedia& rOther)
{
    if (this != &rOther)
    {
        CSdpParser::operator=(rOther);
        CopyFrom(rOther);
    }
    return *this;
}

CSdpLevelMedia::~CSdpLevelMedia()
{
    DeleteOwned();
}

void CSdpLevelMedia::CopyFrom(const CSdpLevelMedia& rOther)
{
    m_announcement = rOther.m_announcement;
    m_vecConnections = rOther.m_vecConnections;
    m_vecRtpmaps = rOther.m_vecRtpmaps;
    CopyFmtpsFrom(rOther.m_vecpFmtps);
    CopyKeyMgmtsFrom(rOther.m_vecpKeyMgmts, rOther.m_vecpKeyMgmtParams);
    m_vecCryptos = rOther.m_vecCryptos;
    m_ptime = rOther.m_ptime;
    m_eDirection = rOther.m_eDirection;
    m_bSendDirection = rOther.m_bSendDirection;
    m_vecOthers = rOther.m_vecOthers;
    m_strTitle = rOther.m_strTitle;
    m_vecstrBandwidths = rOther.m_vecstrBandwidths;
    m_strKey = rOther.m_strKey;
    m_rtcp = rOther.m_rtcp;
    m_mid = rOther.m_mid;
    m_vecDes = rOther.m_vecDes;
    m_vecCurr = rOther.m_vecCurr;
    m_vecConf = rOther.m_vecConf;
    m_bRtcpMux = rOther.m_bRtcpMux;
    m_vecuMptimes = rOther.m_vecuMptimes;
}

void CSdpLevelMedia::DeleteOwned()
{
    DeleteAll(m_vecpFmtps);
    DeleteAll(m_vecpKeyMgmts);
    DeleteAll(m_vecpKeyMgmtParams);
}

int CSdpLevelMedia::Parse(const char*& rpszStartPosition, int& rResult)
{
    QvAssert(rpszStartPosition != nullptr);
    rResult = 0;
    int nStatus = m_announcement.Parse(rpszStartPosition, rResult);
    if (QV_FAILED(rResult))
    {
        return nStatus;
    }
    EParserType eType = eUNKNOWN_PARSER_TYPE;
    nStatus = GetNextParserType(rpszStartPosition, eType, rResult);
    if (nStatus == 1 && eType == eINFORMATION)
    {
        if (!ReadTextLine(rpszStartPosition, m_strTitle, rResult))
        {
            return 0;
        }
        nStatus = GetNextParserType(rpszStartPosition, eType, rResult);
    }
    while (nStatus == 1 && eType == eCONNECTION)
    {
        nStatus = ParseElementIntoList(m_vecConnections, rpszStartPosition, rResult);
        if (QV_FAILED(rResult))
        {
            return nStatus;
        }
        nStatus = GetNextParserType(rpszStartPosition, eType, rResult);
    }
    while (nStatus == 1 && eType == eBANDWIDTH)
    {
        if (!ReadTextLine(rpszStartPosition, m_vecstrBandwidths, rResult))
        {
            return 0;
        }
        nStatus = GetNextParserType(rpszStartPosition, eType, rResult);
    }
    if (nStatus == 1 && eType == eKEY)
    {
        if (!ReadTextLine(rpszStartPosition, m_strKey, rResult))
        {
            return 0;
        }
        nStatus = GetNextParserType(rpszStartPosition, eType, rResult);
    }
    // An fmtp's class depends on the rtpmap of its payload type read so far: found in this index,
    // not by a walk over the rtpmaps per line.
    CSdpNumberIndex rtpmapOfPayloadType;
    NoteRtpmaps(rtpmapOfPayloadType);
    while (nStatus == 1 && eType == eATTRIBUTE)
    {
        ParseAttribute(rpszStartPosition, rResult, rtpmapOfPayloadType);
        if (QV_FAILED(rResult))
        {
            return 0;
        }
        nStatus = GetNextParserType(rpszStartPosition, eType, rResult);
    }
    if (rResult == resFE_SDP_END_OF_DESCRIPTION)
    {
        rResult = 0;
        nStatus = 4;
    }
    else if (nStatus == 1)
    {
        // The session level reads this line's prefix again.
        rpszStartPosition -= 2;
        nStatus = 3;
    }
    if (QV_SUCCEEDED(rResult))
    {
        rResult = ReParseFmtps(rtpmapOfPayloadType);
        if (QV_FAILED(rResult))
        {
            nStatus = 0;
        }
    }
    return nStatus;
}

int CSdpLevelMedia::ParseAttribute(const char*& rpsz, int& rResult, CSdpNumberIndex& rRtpmapOfPayloadType)
{
    char szName[uTOKEN_BUFFER_SIZE];
    EAttributeType eType = eUNKNOWN_ATTRIBUTE_TYPE;
    const int nNameStatus = GetNextAttributeType(rpsz, eType, szName);
    if (nNameStatus != 1 && nNameStatus != 3 && nNameStatus != 4)
    {
        rResult = resFE_SDP_INVALID;
        return 0;
    }
    const bool bValue = nNameStatus == 1;
    if (NeedsValue(eType) && !bValue)
    {
        rResult = resFE_SDP_INVALID;
        return 0;
    }
    int nStatus = nNameStatus;
    switch (eType)
    {
    case eRTPMAP:
    {
        const unsigned uBefore = m_vecRtpmaps.GetSize();
        nStatus = ParseElementIntoList(m_vecRtpmaps, rpsz, rResult);
        if (m_vecRtpmaps.GetSize() > uBefore)
        {
            rRtpmapOfPayloadType.Note(m_vecRtpmaps[uBefore].GetPayloadType(), uBefore);
        }
        break;
    }
    case ePTIME: nStatus = m_ptime.Parse(rpsz, rResult); break;
    case eSENDONLY:
    case eRECVONLY:
    case eSENDRECV:
    case eINACTIVE:
        if (bValue)
        {
            rResult = resFE_SDP_INVALID;
            return 0;
        }
        m_eDirection = eType;
        m_bSendDirection = true;
        break;
    case eFMTP: nStatus = ParseFmtp(rpsz, rResult, rRtpmapOfPayloadType); break;
    case eCRYPTO: nStatus = ParseElementIntoList(m_vecCryptos, rpsz, rResult); break;
    case eKEY_MGMT: nStatus = ParseKeyMgmt(rpsz, rResult); break;
    case eRTCP: nStatus = m_rtcp.Parse(rpsz, rResult); break;
    case eMID: nStatus = m_mid.Parse(rpsz, rResult); break;
    case eDES: nStatus = ParseElementIntoList(m_vecDes, rpsz, rResult); break;
    case eCURR: nStatus = ParseElementIntoList(m_vecCurr, rpsz, rResult); break;
    case eCONF: nStatus = ParseElementIntoList(m_vecConf, rpsz, rResult); break;
    case eRTCP_MUX: m_bRtcpMux = true; break;
    case eMPTIME: nStatus = ParseMptime(rpsz, rResult); break;
    default:
        nStatus = CSdpFieldAttributeOther::ParseIntoList(m_vecOthers, szName, bValue, nNameStatus, rpsz, rResult);
        break;
    }
    return nStatus;
}

int CSdpLevelMedia::ParseFmtp(const char*& rpsz, int& rResult, const CSdpNumberIndex& rRtpmapOfPayloadType)
{
    const char* pszValue = rpsz;
    unsigned uFormat = 0;
    const ERtpCompressionAlgorithm eCodec = ReadFmtpFormat(rpsz, uFormat)
                                                ? CodecOfPayloadType(uFormat, rRtpmapOfPayloadType)
                                                : eUNKNOWN_RTP_COMPRESSION_ALGORITHM;
    CSdpFieldAttributeFmtp* pFmtp = CreateFmtp(eCodec);
    if (pFmtp == nullptr)
    {
        rResult = static_cast<int>(resFE_OUT_OF_MEMORY);
        return 0;
    }
    int nStatus = pFmtp->Parse(rpsz, rResult);
    if (QV_SUCCEEDED(rResult) && nStatus == 0)
    {
        // Parameters a typed fmtp refuses are kept as plain text, as they were received.
        delete pFmtp;
        pFmtp = new (std::nothrow) CSdpFieldAttributeFmtp();
        if (pFmtp == nullptr)
        {
            rResult = static_cast<int>(resFE_OUT_OF_MEMORY);
            return 0;
        }
        rpsz = pszValue;
        nStatus = pFmtp->Parse(rpsz, rResult);
    }
    if (QV_FAILED(rResult) || QV_FAILED(QvCapAppendGrowing(m_vecpFmtps, pFmtp)))
    {
        delete pFmtp;
    }
    return nStatus;
}

bool CSdpLevelMedia::ReadFmtpFormat(const char* pszFmtpValue, unsigned& ruFormat)
{
    char szFormat[uTOKEN_BUFFER_SIZE];
    unsigned uLength = 0;
    while (pszFmtpValue[uLength] != '\0' && pszFmtpValue[uLength] != ' ' && pszFmtpValue[uLength] != '\n')
    {
        if (uLength + 1 >= sizeof(szFormat))
        {
            return false;
        }
        szFormat[uLength] = pszFmtpValue[uLength];
        ++uLength;
    }
    szFormat[uLength] = '\0';
    return CSdpFieldMediaAnnouncement::ParseMediaFormat(szFormat, ruFormat) != 0;
}

CSdpParser::ERtpCompressionAlgorithm CSdpLevelMedia::GetNextEncoding(const char* pszFmtpValue) const
{
    unsigned uFormat = 0;
    if (!ReadFmtpFormat(pszFmtpValue, uFormat))
    {
        return eUNKNOWN_RTP_COMPRESSION_ALGORITHM;
    }
    CString strEncoding;
    GetEncodingNameFromPayloadType(uFormat, strEncoding);
    return GetRtpCompressionAlgorithmIdFromStr(strEncoding.CStr());
}

CSdpParser::ERtpCompressionAlgorithm CSdpLevelMedia::CodecOfPayloadType(
    unsigned uPayloadType, const CSdpNumberIndex& rRtpmapOfPayloadType) const
{
    const int nRtpmap = rRtpmapOfPayloadType.Find(uPayloadType);
    return nRtpmap < 0 ? eUNKNOWN_RTP_COMPRESSION_ALGORITHM
                       : GetRtpCompressionAlgorithmIdFromStr(
                             m_vecRtpmaps[static_cast<unsigned>(nRtpmap)].GetEncodingName().CStr());
}

void CSdpLevelMedia::NoteRtpmaps(CSdpNumberIndex& rRtpmapOfPayloadType) const
{
    for (unsigned u = 0; u < m_vecRtpmaps.GetSize(); ++u)
    {
        rRtpmapOfPayloadType.Note(m_vecRtpmaps[u].GetPayloadType(), u);
    }
}

int CSdpLevelMedia::ReParseFmtps()
{
    CSdpNumberIndex rtpmapOfPayloadType;
    NoteRtpmaps(rtpmapOfPayloadType);
    return ReParseFmtps(rtpmapOfPayloadType);
}

int CSdpLevelMedia::ReParseFmtps(const CSdpNumberIndex& rRtpmapOfPayloadType)
{
    for (unsigned u = 0; u < m_vecpFmtps.GetSize(); ++u)
    {
        CSdpFieldAttributeFmtp* pOld = m_vecpFmtps[u];
        if (pOld->GetFmtpType() != CSdpFieldAttributeFmtp::eFMTP_GENERIC ||
            pOld->GetMediaFormat() == CSdpFieldAttributeFmtp::uINVALID_MEDIA_FORMAT)
        {
            continue;
        }
        const ERtpCompressionAlgorithm eCodec = CodecOfPayloadType(pOld->GetMediaFormat(), rRtpmapOfPayloadType);
        if (eCodec != eRED && eCodec != eTELEPHONE_EVENT)
        {
            continue;
        }
        CSdpFieldAttributeFmtp* pNew = CreateFmtp(eCodec);
        if (pNew == nullptr)
        {
            return static_cast<int>(resFE_OUT_OF_MEMORY);
        }
        const CString strText = pOld->GetMediaFormatString() + " " + pOld->GetValue() + "\r\n";
        delete pOld;
        m_vecpFmtps[u] = pNew;
        const char* psz = strText.CStr();
        int nResult = 0;
        pNew->Parse(psz, nResult);
        if (QV_FAILED(nResult))
        {
            return resFE_SDP_INVALID;
        }
    }
    return 0;
}

bool CSdpLevelMedia::Validate()
{
    m_bIsValid = m_pSession != nullptr && m_announcement.Validate();
    KeepOnly(m_vecConnections, [](CSdpFieldConnectionData& rConnection) { return rConnection.Validate(); });
    if (m_bIsValid && m_announcement.GetPort() != 0 && m_vecConnections.IsEmpty())
    {
        m_bIsValid = m_pSession->GetConnectionData().IsValid();
    }
    m_bIsValid = m_bIsValid && ValidateEach(m_vecRtpmaps);
    m_bIsValid = m_bIsValid && ValidateEach(m_vecCryptos);
    for (unsigned u = 0; m_bIsValid && u < m_vecpFmtps.GetSize(); ++u)
    {
        QvAssert(m_vecpFmtps[u] != nullptr);
        m_bIsValid = m_vecpFmtps[u] != nullptr && m_vecpFmtps[u]->Validate();
    }
    for (unsigned u = 0; m_bIsValid && u < m_vecpKeyMgmts.GetSize(); ++u)
    {
        m_bIsValid = m_vecpKeyMgmts[u]->Validate();
    }
    m_ptime.Validate();
    m_bIsValid = m_bIsValid && ValidateEach(m_vecOthers);
    if (m_bIsValid && m_announcement.GetNumberOfPorts() != 1)
    {
        if (m_vecConnections.GetSize() >= 2)
        {
            m_bIsValid = false;
        }
        else
        {
            m_bIsValid = GetConnectionData(0).GetNumberOfAddresses() == 1;
        }
    }
    m_rtcp.Validate();
    m_mid.Validate();
    m_bIsValid = m_bIsValid && ValidateEach(m_vecDes);
    m_bIsValid = m_bIsValid && ValidateEach(m_vecCurr);
    m_bIsValid = m_bIsValid && ValidateEach(m_vecConf);
    return m_bIsValid;
}

void CSdpLevelMedia::Reset()
{
    CSdpParser::Reset();
    m_announcement.Reset();
    m_ptime.Reset();
    m_eDirection = eUNKNOWN_ATTRIBUTE_TYPE;
    m_bSendDirection = false;
    m_vecConnections.EraseAll();
    m_vecRtpmaps.EraseAll();
    DeleteOwned();
    m_vecCryptos.EraseAll();
    m_vecOthers.EraseAll();
    m_vecstrBandwidths.EraseAll();
    m_strTitle = "";
    m_strKey = "";
    m_mid.Reset();
    m_rtcp.Reset();
    m_vecDes.EraseAll();
    m_vecCurr.EraseAll();
    m_vecConf.EraseAll();
    m_bRtcpMux = false;
    m_vecuMptimes.EraseAll();
}

void CSdpLevelMedia::Serialize(CBlob& rBlob) const
{
    QvAssert(m_bIsValid);
    m_announcement.Serialize(rBlob);
    if (!m_strTitle.IsEmpty())
    {
        AppendText(rBlob, "i=");
        AppendText(rBlob, m_strTitle);
        AppendText(rBlob, "\r\n");
    }
    for (unsigned u = 0; u < m_vecConnections.GetSize(); ++u)
    {
        if (m_vecConnections[u].IsValid())
        {
            m_vecConnections[u].Serialize(rBlob);
        }
    }
    for (unsigned u = 0; u < m_vecstrBandwidths.GetSize(); ++u)
    {
        AppendText(rBlob, "b=");
        AppendText(rBlob, m_vecstrBandwidths[u]);
        AppendText(rBlob, "\r\n");
    }
    if (!m_strKey.IsEmpty())
    {
        AppendText(rBlob, "k=");
        AppendText(rBlob, m_strKey);
        AppendText(rBlob, "\r\n");
    }
    // The mid leads the attributes: written before "b=" or "k=" it would end the media on reading.
    if (m_mid.IsValid())
    {
        m_mid.Serialize(rBlob);
    }
    for (unsigned u = 0; u < m_vecRtpmaps.GetSize(); ++u)
    {
        m_vecRtpmaps[u].Serialize(rBlob);
    }
    for (unsigned u = 0; u < m_vecCryptos.GetSize(); ++u)
    {
        m_vecCryptos[u].Serialize(rBlob);
    }
    for (unsigned u = 0; u < m_vecpFmtps.GetSize(); ++u)
    {
        QvAssert(m_vecpFmtps[u] != nullptr);
        m_vecpFmtps[u]->Serialize(rBlob);
    }
    for (unsigned u = 0; u < m_vecpKeyMgmts.GetSize(); ++u)
    {
        if (m_vecpKeyMgmts[u]->IsValid())
        {
            m_vecpKeyMgmts[u]->Serialize(rBlob);
        }
    }
    if (m_ptime.IsValid())
    {
        m_ptime.Serialize(rBlob);
    }
    SerializeMptime(rBlob);
    if (m_rtcp.IsValid())
    {
        m_rtcp.Serialize(rBlob);
    }
    if (m_bRtcpMux)
    {
        AppendText(rBlob, "a=");
        AppendText(rBlob, GetAttributeTypeStrFromId(eRTCP_MUX));
        AppendText(rBlob, "\r\n");
    }
    if (m_bSendDirection && m_eDirection != eUNKNOWN_ATTRIBUTE_TYPE)
    {
        CSdpFieldAttributeOther direction;
        direction.SetName(GetAttributeTypeStrFromId(m_eDirection));
        if (direction.Validate())
        {
            direction.Serialize(rBlob);
        }
    }
    for (unsigned u = 0; u < m_vecOthers.GetSize(); ++u)
    {
        m_vecOthers[u].Serialize(rBlob);
    }
    for (unsigned u = 0; u < m_vecDes.GetSize(); ++u)
    {
        m_vecDes[u].Serialize(rBlob);
    }
    for (unsigned u = 0; u < m_vecCurr.GetSize(); ++u)
    {
        m_vecCurr[u].Serialize(rBlob);
    }
    for (unsigned u = 0; u < m_vecConf.GetSize(); ++u)
    {
        m_vecConf[u].Serialize(rBlob);
    }
}

bool CSdpLevelMedia::operator==(const CSdpLevelMedia& rOther) const
{
    if (!(m_announcement == rOther.m_announcement && m_ptime == rOther.m_ptime &&
          m_vecConnections == rOther.m_vecConnections && m_eDirection == rOther.m_eDirection &&
          m_vecRtpmaps == rOther.m_vecRtpmaps && m_vecCryptos == rOther.m_vecCryptos &&
          m_vecOthers == rOther.m_vecOthers && m_bSendDirection == rOther.m_bSendDirection &&
          m_bRtcpMux == rOther.m_bRtcpMux && m_strTitle == rOther.m_strTitle &&
          m_vecstrBandwidths == rOther.m_vecstrBandwidths && m_strKey == rOther.m_strKey && m_mid == rOther.m_mid &&
          m_vecDes == rOther.m_vecDes && m_vecCurr == rOther.m_vecCurr && m_vecConf == rOther.m_vecConf &&
          m_vecpKeyMgmts.GetSize() == rOther.m_vecpKeyMgmts.GetSize() &&
          m_vecpKeyMgmtParams.GetSize() == rOther.m_vecpKeyMgmtParams.GetSize()))
    {
        return false;
    }
    for (unsigned u = 0; u < m_vecpKeyMgmts.GetSize(); ++u)
    {
        if (*m_vecpKeyMgmts[u] != *rOther.m_vecpKeyMgmts[u])
        {
            return false;
        }
    }
    for (unsigned u = 0; u < m_vecpKeyMgmtParams.GetSize(); ++u)
    {
        if (m_vecpKeyMgmtParams[u]->GetValue() != rOther.m_vecpKeyMgmtParams[u]->GetValue())
        {
            return false;
        }
    }
    return true;
}

void CSdpLevelMedia::SetSession(CSdpLevelSession* pSession)
{
    QvAssert(pSession != nullptr);
    m_pSession = pSession;
}

void CSdpLevelMedia::SetDirection(EAttributeType eDirection)
{
    QvAssert(eDirection == eUNKNOWN_ATTRIBUTE_TYPE || eDirection == eINACTIVE || eDirection == eRECVONLY ||
             eDirection == eSENDONLY || eDirection == eSENDRECV);
    m_eDirection = eDirection;
    if (eDirection != eUNKNOWN_ATTRIBUTE_TYPE)
    {
        m_bSendDirection = true;
    }
}

CSdpParser::EAttributeType CSdpLevelMedia::GetDirection() const
{
    if (m_eDirection != eUNKNOWN_ATTRIBUTE_TYPE || m_pSession == nullptr)
    {
        return m_eDirection;
    }
    return m_pSession->GetDirection();
}

bool CSdpLevelMedia::IsSendOnly() const
{
    return GetDirection() == eSENDONLY;
}

bool CSdpLevelMedia::IsRecvOnly() const
{
    return GetDirection() == eRECVONLY;
}

bool CSdpLevelMedia::IsSendRecv() const
{
    const EAttributeType e = GetDirection();
    return e == eSENDRECV || e == eUNKNOWN_ATTRIBUTE_TYPE;
}

const CSdpFieldConnectionData& CSdpLevelMedia::GetConnectionData(unsigned short uIndex) const
{
    static const CSdpFieldConnectionData s_none;
    const unsigned uSize = m_vecConnections.GetSize();
    if (uSize != 0)
    {
        QvAssert(uIndex < uSize);
        if (uIndex < uSize && m_vecConnections[uIndex].IsValid())
        {
            return m_vecConnections[uIndex];
        }
    }
    else
    {
        QvAssert(uIndex == 0);
    }
    return m_pSession != nullptr ? m_pSession->GetConnectionData() : s_none;
}

CSdpFieldConnectionData& CSdpLevelMedia::GetExplicitConnectionData(unsigned short uIndex)
{
    while (m_vecConnections.GetSize() <= uIndex)
    {
        QvCapAppendGrowing(m_vecConnections, CSdpFieldConnectionData());
    }
    return m_vecConnections[uIndex];
}

void CSdpLevelMedia::AddConnectionData(const CSdpFieldConnectionData& rConnection)
{
    QvCapAppendGrowing(m_vecConnections, rConnection);
    Validate();
}

void CSdpLevelMedia::AddRtpmap(const CSdpFieldAttributeRtpmap& rRtpmap)
{
    QvCapAppendGrowing(m_vecRtpmaps, rRtpmap);
    Validate();
}

void CSdpLevelMedia::RemoveRtpmap(unsigned short uIndex)
{
    if (uIndex < m_vecRtpmaps.GetSize())
    {
        m_vecRtpmaps.Erase(uIndex, 1);
    }
    Validate();
}

int CSdpLevelMedia::FindRtpMapIndexByEncodingName(const char* pszEncoding) const
{
    for (unsigned u = 0; u < m_vecRtpmaps.GetSize(); ++u)
    {
        if (m_vecRtpmaps[u].GetEncodingName().CaseInsCmp(pszEncoding) == 0)
        {
            return static_cast<int>(u);
        }
    }
    return -1;
}

unsigned CSdpLevelMedia::GetPayloadTypeFromEncoding(const char* pszEncoding) const
{
    const int nIndex = FindRtpMapIndexByEncodingName(pszEncoding);
    return nIndex < 0 ? CSdpFieldAttributeFmtp::uINVALID_MEDIA_FORMAT
                      : static_cast<unsigned>(m_vecRtpmaps[static_cast<unsigned>(nIndex)].GetPayloadType());
}

void CSdpLevelMedia::GetEncodingNameFromPayloadType(unsigned uPayloadType, CString& rstrEncoding) const
{
    rstrEncoding = "";
    for (unsigned u = 0; u < m_vecRtpmaps.GetSize(); ++u)
    {
        if (m_vecRtpmaps[u].GetPayloadType() >= 0 &&
            static_cast<unsigned>(m_vecRtpmaps[u].GetPayloadType()) == uPayloadType)
        {
            rstrEncoding = m_vecRtpmaps[u].GetEncodingName();
            return;
        }
    }
}

void CSdpLevelMedia::GetEncodingNameFromPayloadType(const CString& rstrPayloadType, CString& rstrEncoding) const
{
    rstrEncoding = "";
    unsigned long long uValue = 0;
    if (ReadDecimal(rstrPayloadType.CStr(), 0xFFFFFFFFull, uValue))
    {
        GetEncodingNameFromPayloadType(static_cast<unsigned>(uValue), rstrEncoding);
    }
}

void CSdpLevelMedia::AddFmtp(const CSdpFieldAttributeFmtp& rFmtp)
{
    CSdpFieldAttributeFmtp* pCopy = rFmtp.GenerateCopy();
    if (pCopy != nullptr && QV_FAILED(QvCapAppendGrowing(m_vecpFmtps, pCopy)))
    {
        delete pCopy;
    }
}

CSdpFieldAttributeFmtp* CSdpLevelMedia::GetFmtp(unsigned short uIndex)
{
    QvAssert(uIndex < m_vecpFmtps.GetSize() && m_vecpFmtps[uIndex] != nullptr);
    return uIndex < m_vecpFmtps.GetSize() ? m_vecpFmtps[uIndex] : nullptr;
}

const CSdpFieldAttributeFmtp* CSdpLevelMedia::GetFmtp(unsigned short uIndex) const
{
    QvAssert(uIndex < m_vecpFmtps.GetSize() && m_vecpFmtps[uIndex] != nullptr);
    return uIndex < m_vecpFmtps.GetSize() ? m_vecpFmtps[uIndex] : nullptr;
}

void CSdpLevelMedia::RemoveFmtp(unsigned short uIndex)
{
    if (uIndex < m_vecpFmtps.GetSize())
    {
        delete m_vecpFmtps[uIndex];
        m_vecpFmtps.Erase(uIndex, 1);
    }
}

int CSdpLevelMedia::GetFmtpIndexFromPayloadType(unsigned uPayloadType) const
{
    for (unsigned u = 0; u < m_vecpFmtps.GetSize(); ++u)
    {
        if (m_vecpFmtps[u]->GetMediaFormat() == uPayloadType)
        {
            return static_cast<int>(u);
        }
    }
    return -1;
}

int CSdpLevelMedia::GetFmtpIndexFromEncoding(const char* pszEncoding) const
{
    const int nRtpmap = FindRtpMapIndexByEncodingName(pszEncoding);
    if (nRtpmap < 0)
    {
        return -1;
    }
    const int nPayloadType = m_vecRtpmaps[static_cast<unsigned>(nRtpmap)].GetPayloadType();
    return nPayloadType < 0 ? -1 : GetFmtpIndexFromPayloadType(static_cast<unsigned>(nPayloadType));
}

CSdpFieldAttributeFmtp* CSdpLevelMedia::GetFmtpFromPayloadType(unsigned uPayloadType)
{
    const int n = GetFmtpIndexFromPayloadType(uPayloadType);
    return n < 0 ? nullptr : m_vecpFmtps[static_cast<unsigned>(n)];
}

const CSdpFieldAttributeFmtp* CSdpLevelMedia::GetFmtpFromPayloadType(unsigned uPayloadType) const
{
    const int n = GetFmtpIndexFromPayloadType(uPayloadType);
    return n < 0 ? nullptr : m_vecpFmtps[static_cast<unsigned>(n)];
}

CSdpFieldAttributeFmtp* CSdpLevelMedia::GetFmtpFromEncoding(const char* pszEncoding)
{
    const int n = GetFmtpIndexFromEncoding(pszEncoding);
    return n < 0 ? nullptr : m_vecpFmtps[static_cast<unsigned>(n)];
}

const CSdpFieldAttributeFmtp* CSdpLevelMedia::GetFmtpFromEncoding(const char* pszEncoding) const
{
    const int n = GetFmtpIndexFromEncoding(pszEncoding);
    return n < 0 ? nullptr : m_vecpFmtps[static_cast<unsigned>(n)];
}

bool CSdpLevelMedia::RemoveFmtpFromEncoding(const char* pszEncoding)
{
    const int n = GetFmtpIndexFromEncoding(pszEncoding);
    if (n < 0)
    {
        return false;
    }
    RemoveFmtp(static_cast<unsigned short>(n));
    return true;
}

bool CSdpLevelMedia::RemoveFmtpTelEvent()
{
    return RemoveFmtpFromEncoding(GetRtpCompressionAlgorithmStrFromId(eTELEPHONE_EVENT));
}

void CSdpLevelMedia::CopyFmtpsFrom(const CVector<CSdpFieldAttributeFmtp*>& rvecpFmtps)
{
    if (&rvecpFmtps == &m_vecpFmtps)
    {
        return;
    }
    DeleteAll(m_vecpFmtps);
    for (unsigned u = 0; u < rvecpFmtps.GetSize(); ++u)
    {
        QvAssert(rvecpFmtps[u] != nullptr);
        if (rvecpFmtps[u] != nullptr)
        {
            AddFmtp(*rvecpFmtps[u]);
        }
    }
}

void CSdpLevelMedia::AddCrypto(const CSdpFieldAttributeCrypto& rCrypto)
{
    QvCapAppendGrowing(m_vecCryptos, rCrypto);
    Validate();
}

int CSdpLevelMedia::ParseKeyMgmt(const char*& rpszPosition, int& rResult)
{
    CSdpFieldAttributeKeyMgmt keyMgmt;
    const int nStatus = keyMgmt.Parse(rpszPosition, rResult);
    if (nStatus != 0 && QV_SUCCEEDED(rResult))
    {
        CSdpFieldAttributeKeyMgmt* pCopy = keyMgmt.GenerateCopy();
        CSdpKeyManagementParameter* pParam = keyMgmt.GenerateParameter();
        if (pCopy != nullptr && pParam != nullptr)
        {
            QvCapAppendGrowing(m_vecpKeyMgmts, pCopy);
            QvCapAppendGrowing(m_vecpKeyMgmtParams, pParam);
        }
        else
        {
            delete pCopy;
            delete pParam;
        }
    }
    return nStatus;
}

void CSdpLevelMedia::CopyKeyMgmtsFrom(const CVector<CSdpFieldAttributeKeyMgmt*>& rvecpKeyMgmts,
                                      const CVector<CSdpKeyManagementParameter*>& rvecpParams)
{
    if (&rvecpKeyMgmts == &m_vecpKeyMgmts)
    {
        return;
    }
    DeleteAll(m_vecpKeyMgmts);
    DeleteAll(m_vecpKeyMgmtParams);
    for (unsigned u = 0; u < rvecpKeyMgmts.GetSize(); ++u)
    {
        QvAssert(rvecpKeyMgmts[u] != nullptr);
        CSdpFieldAttributeKeyMgmt* pCopy = rvecpKeyMgmts[u] != nullptr ? rvecpKeyMgmts[u]->GenerateCopy() : nullptr;
        if (pCopy != nullptr)
        {
            QvCapAppendGrowing(m_vecpKeyMgmts, pCopy);
        }
    }
    for (unsigned u = 0; u < rvecpParams.GetSize(); ++u)
    {
        QvAssert(rvecpParams[u] != nullptr);
        CSdpKeyManagementParameter* pCopy = rvecpParams[u] != nullptr ? rvecpParams[u]->GenerateCopy() : nullptr;
        if (pCopy != nullptr)
        {
            QvCapAppendGrowing(m_vecpKeyMgmtParams, pCopy);
        }
    }
}

int CSdpLevelMedia::ParseMptime(const char*& rpszPosition, int& rResult)
{
    rResult = 0;
    char szToken[uTOKEN_BUFFER_SIZE];
    int nStatus = 1;
    while (nStatus == 1)
    {
        nStatus = GetToken(rpszPosition, uTOKEN_BUFFER_SIZE, szToken);
        if (nStatus == 0)
        {
            SkipToEol(rpszPosition);
            return 0;
        }
        if (szToken[0] == '-')
        {
            QvCapAppendGrowing(m_vecuMptimes, 0u);
            continue;
        }
        unsigned long long uValue = 0;
        if (!ReadDecimal(szToken, 0xFFFFFFFFull, uValue))
        {
            m_vecuMptimes.EraseAll();
            if (nStatus == 1)
            {
                SkipToEol(rpszPosition);
                return 0;
            }
            return nStatus;
        }
        QvCapAppendGrowing(m_vecuMptimes, static_cast<unsigned>(uValue));
    }
    return nStatus;
}

void CSdpLevelMedia::SerializeMptime(CBlob& rBlob) const
{
    if (m_vecuMptimes.IsEmpty())
    {
        return;
    }
    AppendText(rBlob, "a=");
    AppendText(rBlob, GetAttributeTypeStrFromId(eMPTIME));
    AppendText(rBlob, ":");
    for (unsigned u = 0; u < m_vecuMptimes.GetSize(); ++u)
    {
        if (u != 0)
        {
            AppendText(rBlob, " ");
        }
        if (m_vecuMptimes[u] == 0)
        {
            AppendFormat(rBlob, "%c", '-');
        }
        else
        {
            AppendFormat(rBlob, "%u", m_vecuMptimes[u]);
        }
    }
    AppendText(rBlob, "\r\n");
}
