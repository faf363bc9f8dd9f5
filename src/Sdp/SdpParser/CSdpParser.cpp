#include "Sdp/SdpParser/CSdpParser.h"

#include <stdarg.h>
#include <string.h>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Basic/QvStringFormat.h"

const char* const CSdpParser::ms_apszNetworkTypeMap[] = {"IN"};
const char* const CSdpParser::ms_apszAddressTypeMap[] = {"IP4", "IP6"};
const char* const CSdpParser::ms_apszMediaTypeMap[] = {"audio",   "video", "application", "data",
                                                       "control", "image", "message"};
const char* const CSdpParser::ms_apszTransportProtocolMap[] = {"RTP/AVP",  "udp",     "udptl",   "tcp",    "tcptl",
                                                               "RTP/SAVP", "SIP/TCP", "SIP/UDP", "SIP/TLS"};
const char* const CSdpParser::ms_apszAttributeTypeMap[] = {"rtpmap",
                                                           "ptime",
                                                           "sendonly",
                                                           "recvonly",
                                                           "sendrecv",
                                                           "inactive",
                                                           "T38FaxFillBitRemoval",
                                                           "T38MaxBitRate",
                                                           "T38FaxMaxDatagram",
                                                           "T38FaxUdpEC",
                                                           "T38FaxMaxBuffer",
                                                           "T38FaxRateManagement",
                                                           "transcoding",
                                                           "T38FaxTranscodingMMR",
                                                           "T38FaxTranscodingJBIG",
                                                           "T38FaxVersion",
                                                           "fmtp",
                                                           "crypto",
                                                           "key-mgmt",
                                                           "rtcp",
                                                           "mid",
                                                           "group",
                                                           "des",
                                                           "curr",
                                                           "conf",
                                                           "rtcp-mux",
                                                           "mptime"};
const char* const CSdpParser::ms_apszRtpCompressionAlgorithmMap[] = {"PCMU",
                                                                     "G726-32",
                                                                     "GSM",
                                                                     "G723",
                                                                     "DVI4",
                                                                     "DVI4",
                                                                     "LPC",
                                                                     "PCMA",
                                                                     "G722",
                                                                     "L16",
                                                                     "L16",
                                                                     "QCELP",
                                                                     "CN",
                                                                     "MPA",
                                                                     "G728",
                                                                     "DVI4",
                                                                     "DVI4",
                                                                     "G729",
                                                                     "G726-40",
                                                                     "G726-24",
                                                                     "G726-16",
                                                                     "G729D",
                                                                     "G729E",
                                                                     "L8",
                                                                     "red",
                                                                     "VDVI",
                                                                     "H263",
                                                                     "CLEARMODE",
                                                                     "telephone-event",
                                                                     "BV16",
                                                                     "BV32",
                                                                     "iLBC",
                                                                     "h224",
                                                                     "AMR",
                                                                     "AMR-WB",
                                                                     "VO711U",
                                                                     "VO711A",
                                                                     "ZUDI"};
const char* const CSdpParser::ms_apszGroupingMethodMap[] = {"ANAT"};
const char* const CSdpParser::ms_apszPreCondStrengthTagMap[] = {"mandatory", "optional", "none", "failure", "unknown"};
const char* const CSdpParser::ms_apszPreCondStatusTagMap[] = {"e2e", "local", "remote"};
const char* const CSdpParser::ms_apszPreCondConditionTagMap[] = {"none", "send", "recv", "sendrecv"};

namespace
{
inline bool IsLineEnd(char c)
{
    return c == '\r' || c == '\n';
}

inline bool IsItemEnd(char c)
{
    return c == '\0' || c == '\r' || c == '\n' || c == ' ';
}

// Status after an item: blanks, then line ends, are consumed.
int StatusAfterItem(const char*& rpsz, bool bBlanks)
{
    if (CSdpParser::RemoveEol(rpsz))
    {
        return 3;
    }
    if (*rpsz == '\0')
    {
        return 4;
    }
    return bBlanks ? 1 : 0;
}

template <unsigned N>
int Lookup(const char* const (&apszMap)[N], const char* pszText, bool bIgnoreCase)
{
    for (unsigned u = 0; u < N; ++u)
    {
        if (bIgnoreCase ? QvStringCaseCompare(apszMap[u], pszText) == 0 : strcmp(apszMap[u], pszText) == 0)
        {
            return static_cast<int>(u);
        }
    }
    return static_cast<int>(N);
}
}  // namespace

bool CSdpParser::RemoveChar(const char*& rpszPosition, char c)
{
    QvAssert(rpszPosition != nullptr);
    bool bRemoved = false;
    while (c != '\0' && *rpszPosition == c)
    {
        ++rpszPosition;
        bRemoved = true;
    }
    return bRemoved;
}

bool CSdpParser::RemoveEol(const char*& rpszPosition)
{
    QvAssert(rpszPosition != nullptr);
    bool bRemoved = false;
    while (IsLineEnd(*rpszPosition))
    {
        ++rpszPosition;
        bRemoved = true;
    }
    return bRemoved;
}

int CSdpParser::SkipToEol(const char*& rpszPosition)
{
    while (*rpszPosition != '\0' && *rpszPosition != '\r')
    {
        ++rpszPosition;
    }
    if (*rpszPosition == '\0')
    {
        return 4;
    }
    RemoveEol(rpszPosition);
    return 3;
}

int CSdpParser::GetLine(const char*& rpszPosition, unsigned uSize, char* pszBuffer)
{
    QvAssert(rpszPosition != nullptr && pszBuffer != nullptr);
    unsigned uCount = 0;
    const char* psz = rpszPosition;
    while (*psz != '\0' && !IsLineEnd(*psz))
    {
        if (uCount + 1 >= uSize - 1)
        {
            pszBuffer[uCount] = '\0';
            rpszPosition = psz;
            return 0;
        }
        pszBuffer[uCount++] = *psz++;
    }
    pszBuffer[uCount] = '\0';
    rpszPosition = psz;
    if (uCount == 0)
    {
        return 0;
    }
    return RemoveEol(rpszPosition) ? 3 : 4;
}

int CSdpParser::GetLine(const char*& rpszPosition, CString& rstrLine)
{
    QvAssert(rpszPosition != nullptr);
    rstrLine = "";
    const char* psz = rpszPosition;
    while (*psz != '\0' && !IsLineEnd(*psz))
    {
        ++psz;
    }
    const unsigned uLength = static_cast<unsigned>(psz - rpszPosition);
    if (uLength == 0 || uLength > uLONG_LINE_LIMIT)
    {
        return 0;
    }
    rstrLine.Insert(0, 1, rpszPosition, uLength);
    rpszPosition = psz;
    return RemoveEol(rpszPosition) ? 3 : 4;
}

int CSdpParser::GetToken(const char*& rpszPosition, unsigned uSize, char* pszBuffer)
{
    QvAssert(rpszPosition != nullptr && pszBuffer != nullptr);
    pszBuffer[0] = '\0';
    RemoveChar(rpszPosition, ' ');
    unsigned uCount = 0;
    while (!IsItemEnd(rpszPosition[uCount]))
    {
        if (uCount + 1 >= uSize - 1)
        {
            return 0;
        }
        pszBuffer[uCount] = rpszPosition[uCount];
        ++uCount;
    }
    pszBuffer[uCount] = '\0';
    if (uCount == 0)
    {
        return 0;
    }
    rpszPosition += uCount;
    const bool bBlanks = RemoveChar(rpszPosition, ' ');
    return StatusAfterItem(rpszPosition, bBlanks);
}

int CSdpParser::GetSubToken(const char*& rpszPosition, char cSeparator, unsigned uSize, char* pszBuffer)
{
    QvAssert(rpszPosition != nullptr && pszBuffer != nullptr);
    pszBuffer[0] = '\0';
    unsigned uCount = 0;
    while (!IsItemEnd(rpszPosition[uCount]) && rpszPosition[uCount] != cSeparator)
    {
        if (uCount + 1 >= uSize - 1)
        {
            return 0;
        }
        pszBuffer[uCount] = rpszPosition[uCount];
        ++uCount;
    }
    pszBuffer[uCount] = '\0';
    if (uCount == 0)
    {
        return 0;
    }
    rpszPosition += uCount;
    if (RemoveChar(rpszPosition, cSeparator))
    {
        return 1;
    }
    const bool bBlanks = RemoveChar(rpszPosition, ' ');
    const int nStatus = StatusAfterItem(rpszPosition, bBlanks);
    return nStatus == 1 ? 2 : nStatus;
}

int CSdpParser::GetNextParserType(const char*& rpszPosition, EParserType& reType, int& rResult)
{
    QvAssert(rpszPosition != nullptr);
    rResult = 0;
    reType = eUNKNOWN_PARSER_TYPE;
    const char c = rpszPosition[0];
    // The second character is only looked at when the first is not the end of the text.
    if (c != '\0' && rpszPosition[1] == '=')
    {
        static const char s_szLetters[] = "vosiuepcbtrzkam";
        const char* pszFound = strchr(s_szLetters, c);
        if (pszFound != nullptr)
        {
            reType = static_cast<EParserType>(pszFound - s_szLetters);
        }
        rpszPosition += 2;
        return 1;
    }
    if (c == '\0' || c == '\r' || c == '\n' || c == '\t')
    {
        rResult = resFE_SDP_END_OF_DESCRIPTION;
        if (*rpszPosition == '\r')
        {
            ++rpszPosition;
        }
        if (*rpszPosition == '\n')
        {
            ++rpszPosition;
        }
        return 4;
    }
    rResult = resFE_SDP_INVALID;
    return 0;
}

int CSdpParser::GetNextAttributeType(const char*& rpszPosition, EAttributeType& reType, char* pszAttributeName)
{
    QvAssert(rpszPosition != nullptr && pszAttributeName != nullptr);
    reType = eUNKNOWN_ATTRIBUTE_TYPE;
    const int nStatus = GetSubToken(rpszPosition, ':', uTOKEN_BUFFER_SIZE, pszAttributeName);
    if (nStatus != 0)
    {
        reType = GetAttributeTypeIdFromStr(pszAttributeName);
    }
    return nStatus;
}

int CSdpParser::ParseLine(const char*& rpszPosition, CVector<CString>& rvecLines, int& rResult)
{
    char szLine[uTOKEN_BUFFER_SIZE];
    const int nStatus = GetLine(rpszPosition, uTOKEN_BUFFER_SIZE, szLine);
    if (nStatus == 0)
    {
        rResult = resFE_SDP_UNREADABLE_LINE;
        return 0;
    }
    QvCapAppendGrowing(rvecLines, CString(szLine));
    return nStatus;
}

int CSdpParser::ParseLine(const char*& rpszPosition, CString& rstrLine, int& rResult)
{
    char szLine[uTOKEN_BUFFER_SIZE];
    const int nStatus = GetLine(rpszPosition, uTOKEN_BUFFER_SIZE, szLine);
    if (nStatus == 0)
    {
        rResult = resFE_SDP_UNREADABLE_LINE;
        return 0;
    }
    if (!rstrLine.IsEmpty())
    {
        rResult = resFE_SDP_INVALID;
        return 0;
    }
    rstrLine = szLine;
    return nStatus;
}

int CSdpParser::ReadLineValue(const char*& rpszPosition, CString& rstrValue, int& rResult)
{
    char szLine[uTOKEN_BUFFER_SIZE];
    const int nStatus = GetLine(rpszPosition, uTOKEN_BUFFER_SIZE, szLine);
    if (nStatus == 0)
    {
        rResult = resFE_SDP_INVALID;
        return 0;
    }
    rstrValue = szLine;
    return nStatus;
}

int CSdpParser::ParseSingleTokenInt(const char*& rpszStartPosition, int& rResult, int& rnValue, bool bMustBeZero)
{
    QvAssert(rpszStartPosition != nullptr);
    rResult = 0;
    rnValue = 0;
    char szToken[uTOKEN_BUFFER_SIZE];
    const int nStatus = GetToken(rpszStartPosition, uTOKEN_BUFFER_SIZE, szToken);
    unsigned long long uValue = 0;
    if (nStatus == 0 || !ReadDecimal(szToken, 0x7FFFFFFF, uValue))
    {
        rResult = resFE_SDP_INVALID;
    }
    else
    {
        rnValue = static_cast<int>(uValue);
        if (bMustBeZero && rnValue != 0)
        {
            rResult = resFE_SDP_INVALID;
        }
    }
    if (nStatus != 3 && nStatus != 4)
    {
        rResult = resFE_SDP_INVALID;
    }
    return nStatus;
}

bool CSdpParser::IsNumeric(const char* pszToken)
{
    QvAssert(pszToken != nullptr);
    if (pszToken == nullptr || *pszToken == '\0')
    {
        return false;
    }
    for (; *pszToken != '\0'; ++pszToken)
    {
        if (*pszToken < '0' || *pszToken > '9')
        {
            return false;
        }
    }
    return true;
}

bool CSdpParser::IsToken(const char* pszToken)
{
    QvAssert(pszToken != nullptr);
    if (pszToken == nullptr || *pszToken == '\0')
    {
        return false;
    }
    for (; *pszToken != '\0'; ++pszToken)
    {
        const char c = *pszToken;
        const bool bOk = c == '!' || (c >= '#' && c <= '\'') || c == '*' || c == '+' || c == '-' || c == '.' ||
                         (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= '^' && c <= '~');
        if (!bOk)
        {
            return false;
        }
    }
    return true;
}

bool CSdpParser::ReadLeadingDecimal(const char* pszText, unsigned long long uMax, unsigned long long& ruValue,
                                    const char** ppszEnd)
{
    unsigned long long uValue = 0;
    const char* psz = pszText;
    while (*psz >= '0' && *psz <= '9')
    {
        const unsigned uDigit = static_cast<unsigned>(*psz - '0');
        if (uValue > (uMax - uDigit) / 10)
        {
            return false;
        }
        uValue = uValue * 10 + uDigit;
        ++psz;
    }
    if (psz == pszText)
    {
        return false;
    }
    if (ppszEnd != nullptr)
    {
        *ppszEnd = psz;
    }
    ruValue = uValue;
    return true;
}

bool CSdpParser::ReadDecimal(const char* pszText, unsigned long long uMax, unsigned long long& ruValue)
{
    const char* pszEnd = nullptr;
    unsigned long long uValue = 0;
    if (!ReadLeadingDecimal(pszText, uMax, uValue, &pszEnd) || *pszEnd != '\0')
    {
        return false;
    }
    ruValue = uValue;
    return true;
}

const char* CSdpParser::GetNetworkTypeStrFromId(ENetworkType eNetworkType)
{
    QvAssert(eNetworkType < eUNKNOWN_NETWORK_TYPE);
    return eNetworkType < eUNKNOWN_NETWORK_TYPE ? ms_apszNetworkTypeMap[eNetworkType] : "";
}

const char* CSdpParser::GetAddressTypeStrFromId(EAddressType eAddressType)
{
    QvAssert(eAddressType < eUNKNOWN_ADDRESS_TYPE);
    return eAddressType < eUNKNOWN_ADDRESS_TYPE ? ms_apszAddressTypeMap[eAddressType] : "";
}

const char* CSdpParser::GetMediaTypeStrFromId(EMediaType eMediaType)
{
    QvAssert(eMediaType < eUNKNOWN_MEDIA_TYPE);
    return eMediaType < eUNKNOWN_MEDIA_TYPE ? ms_apszMediaTypeMap[eMediaType] : "";
}

const char* CSdpParser::GetTransportProtoStrFromId(ETransportProtocol eProto)
{
    QvAssert(eProto < eUNKNOWN_TRANSPORT_PROTOCOL);
    return eProto < eUNKNOWN_TRANSPORT_PROTOCOL ? ms_apszTransportProtocolMap[eProto] : "";
}

const char* CSdpParser::GetAttributeTypeStrFromId(EAttributeType eAttributeType)
{
    QvAssert(eAttributeType < eUNKNOWN_ATTRIBUTE_TYPE);
    return eAttributeType < eUNKNOWN_ATTRIBUTE_TYPE ? ms_apszAttributeTypeMap[eAttributeType] : "";
}

const char* CSdpParser::GetRtpCompressionAlgorithmStrFromId(ERtpCompressionAlgorithm eAlgorithm)
{
    return static_cast<unsigned>(eAlgorithm) < eUNKNOWN_RTP_COMPRESSION_ALGORITHM
               ? ms_apszRtpCompressionAlgorithmMap[eAlgorithm]
               : nullptr;
}

const char* CSdpParser::GetPreCondStrengthStrFromId(EPreCondStrengthTag ePreCondStrength)
{
    QvAssert(ePreCondStrength < ePRE_COND_STRENGTH_INVALID);
    return ePreCondStrength < ePRE_COND_STRENGTH_INVALID ? ms_apszPreCondStrengthTagMap[ePreCondStrength] : "";
}

const char* CSdpParser::GetPreCondStatusStrFromId(EPreCondStatusTag ePreCondStatus)
{
    QvAssert(ePreCondStatus < ePRE_COND_STATUS_INVALID);
    return ePreCondStatus < ePRE_COND_STATUS_INVALID ? ms_apszPreCondStatusTagMap[ePreCondStatus] : "";
}

const char* CSdpParser::GetPreCondDirectionStrFromId(EPreCondDirectionTag ePreCondDirection)
{
    QvAssert(ePreCondDirection < ePRE_COND_DIRECTION_INVALID);
    return ePreCondDirection < ePRE_COND_DIRECTION_INVALID ? ms_apszPreCondConditionTagMap[ePreCondDirection] : "";
}

CSdpParser::ENetworkType CSdpParser::GetNetworkTypeIdFromStr(const char* pszText)
{
    return static_cast<ENetworkType>(Lookup(ms_apszNetworkTypeMap, pszText, false));
}

CSdpParser::EAddressType CSdpParser::GetAddressTypeIdFromStr(const char* pszText)
{
    return static_cast<EAddressType>(Lookup(ms_apszAddressTypeMap, pszText, false));
}

CSdpParser::EMediaType CSdpParser::GetMediaTypeIdFromStr(const char* pszText)
{
    return static_cast<EMediaType>(Lookup(ms_apszMediaTypeMap, pszText, false));
}

CSdpParser::ETransportProtocol CSdpParser::GetTransportProtoIdFromStr(const char* pszText)
{
    return static_cast<ETransportProtocol>(Lookup(ms_apszTransportProtocolMap, pszText, true));
}

CSdpParser::EAttributeType CSdpParser::GetAttributeTypeIdFromStr(const char* pszText)
{
    return static_cast<EAttributeType>(Lookup(ms_apszAttributeTypeMap, pszText, false));
}

CSdpParser::ERtpCompressionAlgorithm CSdpParser::GetRtpCompressionAlgorithmIdFromStr(const char* pszText)
{
    return static_cast<ERtpCompressionAlgorithm>(Lookup(ms_apszRtpCompressionAlgorithmMap, pszText, true));
}

CSdpParser::EPreCondStrengthTag CSdpParser::GetPreCondStrengthIdFromStr(const char* pszText)
{
    return static_cast<EPreCondStrengthTag>(Lookup(ms_apszPreCondStrengthTagMap, pszText, true));
}

CSdpParser::EPreCondStatusTag CSdpParser::GetPreCondStatusIdFromStr(const char* pszText)
{
    return static_cast<EPreCondStatusTag>(Lookup(ms_apszPreCondStatusTagMap, pszText, true));
}

CSdpParser::EPreCondDirectionTag CSdpParser::GetPreCondDirectionIdFromStr(const char* pszText)
{
    return static_cast<EPreCondDirectionTag>(Lookup(ms_apszPreCondConditionTagMap, pszText, true));
}

bool CSdpParser::IsAnatSemantics(const char* pszText)
{
    return Lookup(ms_apszGroupingMethodMap, pszText, true) == eANAT;
}

void CSdpParser::AppendFormat(CBlob& rBlob, const char* pszFormat, ...)
{
    char szBuffer[1024];
    va_list args;
    va_start(args, pszFormat);
    const int n = QvVsnprintf(szBuffer, sizeof(szBuffer), pszFormat, args);
    va_end(args);
    if (n > 0)
    {
        AppendBytes(rBlob, szBuffer,
                    static_cast<unsigned>(n < static_cast<int>(sizeof(szBuffer)) ? n : sizeof(szBuffer) - 1));
    }
}

void CSdpParser::AppendText(CBlob& rBlob, const char* pszText)
{
    AppendBytes(rBlob, pszText, static_cast<unsigned>(strlen(pszText)));
}

void CSdpParser::AppendText(CBlob& rBlob, const CString& rstrText)
{
    AppendBytes(rBlob, rstrText.CStr(), rstrText.GetSize());
}

void CSdpParser::AppendBytes(CBlob& rBlob, const char* pcBytes, unsigned uSize)
{
    // A body is written a few bytes at a time: the blob grows ahead so that writing stays linear.
    QvCapReserveGrowing(rBlob, uSize, 256);
    rBlob.Append(reinterpret_cast<const unsigned char*>(pcBytes), uSize);
}
