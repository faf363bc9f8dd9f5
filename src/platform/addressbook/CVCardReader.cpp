#include "platform/addressbook/CVCardReader.h"

#include <string.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "Framework/Crypto/CBase64.h"
#include "platform/addressbook/CTextCharset.h"

namespace platform
{
namespace
{
using std::string_view;

char Lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsNoCase(string_view svA, string_view svB)
{
    return CTextCharset::EqualsNoCase(svA, svB);
}

bool StartsWithNoCase(string_view sv, string_view svLower)
{
    return sv.size() >= svLower.size() && EqualsNoCase(sv.substr(0, svLower.size()), svLower);
}

// One unfolded line: the continuation lines (starting with a space or tab) joined to it, and for
// a quoted-printable value the lines its soft line breaks ("=" at a line's end) join.
struct SLogicalLine
{
    std::string strText;
    size_t uOffset;
};

// Whether the parameters before a line's first colon outside quotes say quoted-printable, asked
// again as the line grows: each byte is looked at once, and the answer is fixed at the colon.
class CQuotedPrintableHead
{
public:
    bool Says(string_view svLine)
    {
        for (; m_nAnswer < 0 && m_uScanned < svLine.size(); ++m_uScanned)
        {
            const char c = svLine[m_uScanned];
            m_bQuoted = c == '"' ? !m_bQuoted : m_bQuoted;
            if (c == ':' && !m_bQuoted)
            {
                m_nAnswer = Contains(svLine.substr(0, m_uScanned)) ? 1 : 0;
            }
        }
        return m_nAnswer == 1;
    }

private:
    static bool Contains(string_view svHead)
    {
        for (size_t uAt = 0; uAt + 16 <= svHead.size(); ++uAt)
        {
            if (EqualsNoCase(svHead.substr(uAt, 16), "quoted-printable"))
            {
                return true;
            }
        }
        return false;
    }

    size_t m_uScanned = 0;
    bool m_bQuoted = false;
    int m_nAnswer = -1;
};

// Moves the cursor past one logical line; false at the end of the text.
bool NextLogicalLine(const char*& rpCursor, const char* pBegin, const char* pEnd, SLogicalLine& rLine)
{
    if (rpCursor >= pEnd)
    {
        return false;
    }
    rLine.strText.clear();
    rLine.uOffset = static_cast<size_t>(rpCursor - pBegin);
    // Room for the folded lines at once: a photo's hundreds of kilobytes are copied once, not
    // again at every growth.
    size_t uRoom = 0;
    for (const char* p = rpCursor; p < pEnd && (p == rpCursor || *p == ' ' || *p == '\t');)
    {
        const char* pStop = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(pEnd - p)));
        pStop = pStop != nullptr ? pStop + 1 : pEnd;
        uRoom += static_cast<size_t>(pStop - p);
        p = pStop;
    }
    rLine.strText.reserve(uRoom);
    bool bFirst = true;
    bool bSoftBreak = false;
    CQuotedPrintableHead head;
    while (rpCursor < pEnd && (bFirst || bSoftBreak || *rpCursor == ' ' || *rpCursor == '\t'))
    {
        const char* pStart = (bFirst || bSoftBreak) ? rpCursor : rpCursor + 1;
        const char* pStop = static_cast<const char*>(memchr(pStart, '\n', static_cast<size_t>(pEnd - pStart)));
        pStop = pStop != nullptr ? pStop : pEnd;
        const char* pContentEnd = (pStop > pStart && pStop[-1] == '\r') ? pStop - 1 : pStop;
        rLine.strText.append(pStart, static_cast<size_t>(pContentEnd - pStart));
        rpCursor = pStop < pEnd ? pStop + 1 : pEnd;
        bFirst = false;
        // A "=" ending a quoted-printable value is never data ("=" itself is written "=3D").
        bSoftBreak = pContentEnd > pStart && pContentEnd[-1] == '=' && head.Says(rLine.strText);
        if (bSoftBreak)
        {
            rLine.strText.pop_back();
        }
    }
    return true;
}

struct SParam
{
    string_view svName;
    string_view svValue;
};

struct SContentLine
{
    string_view svGroup;
    string_view svName;
    std::vector<SParam> vecParams;
    string_view svValue;
};

// [group "."] name *(";" param) ":" value, quoted parameter values allowed to hold ";", ":" and ",".
bool SplitContentLine(string_view svLine, SContentLine& rLine)
{
    size_t i = 0;
    while (i < svLine.size() && svLine[i] != ';' && svLine[i] != ':')
    {
        ++i;
    }
    if (i == svLine.size())
    {
        return false;
    }
    string_view svName = svLine.substr(0, i);
    const size_t uDot = svName.rfind('.');
    rLine.svGroup = uDot == string_view::npos ? string_view() : svName.substr(0, uDot);
    if (uDot != string_view::npos)
    {
        svName = svName.substr(uDot + 1);
    }
    rLine.svName = svName;
    rLine.vecParams.clear();
    while (i < svLine.size() && svLine[i] == ';')
    {
        const size_t uStart = ++i;
        bool bQuoted = false;
        while (i < svLine.size() && (bQuoted || (svLine[i] != ';' && svLine[i] != ':')))
        {
            if (svLine[i] == '"')
            {
                bQuoted = !bQuoted;
            }
            ++i;
        }
        if (i == svLine.size())
        {
            return false;
        }
        const string_view svParam = svLine.substr(uStart, i - uStart);
        const size_t uEquals = svParam.find('=');
        SParam stParam{svParam, string_view()};
        if (uEquals != string_view::npos)
        {
            stParam.svName = svParam.substr(0, uEquals);
            stParam.svValue = svParam.substr(uEquals + 1);
        }
        rLine.vecParams.push_back(stParam);
    }
    rLine.svValue = svLine.substr(i + 1);
    return true;
}

// The parameter's value, its quotes gone; empty when absent.
string_view ParamValue(const SContentLine& rLine, string_view svLowerName)
{
    for (const SParam& rParam : rLine.vecParams)
    {
        if (EqualsNoCase(rParam.svName, svLowerName))
        {
            string_view sv = rParam.svValue;
            if (sv.size() >= 2 && sv.front() == '"' && sv.back() == '"')
            {
                sv = sv.substr(1, sv.size() - 2);
            }
            return sv;
        }
    }
    return string_view();
}

// True when a TYPE value (or a 3.0 bare parameter) names the type.
bool HasType(const SContentLine& rLine, string_view svLowerType)
{
    for (const SParam& rParam : rLine.vecParams)
    {
        string_view svList;
        if (rParam.svValue.empty() && rParam.svName.find('=') == string_view::npos)
        {
            svList = rParam.svName;
        }
        else if (EqualsNoCase(rParam.svName, "type"))
        {
            svList = rParam.svValue;
        }
        while (!svList.empty())
        {
            const size_t uComma = svList.find(',');
            string_view svOne = svList.substr(0, uComma);
            while (!svOne.empty() && svOne.front() == '"')
            {
                svOne.remove_prefix(1);
            }
            while (!svOne.empty() && svOne.back() == '"')
            {
                svOne.remove_suffix(1);
            }
            if (EqualsNoCase(svOne, svLowerType))
            {
                return true;
            }
            svList = uComma == string_view::npos ? string_view() : svList.substr(uComma + 1);
        }
    }
    return false;
}

// A parameter written bare, as 2.1 writes its types and encodings ("TEL;CELL", "N;QUOTED-PRINTABLE").
bool HasBareParam(const SContentLine& rLine, string_view svLowerName)
{
    for (const SParam& rParam : rLine.vecParams)
    {
        if (rParam.svValue.empty() && EqualsNoCase(rParam.svName, svLowerName))
        {
            return true;
        }
    }
    return false;
}

bool IsQuotedPrintable(const SContentLine& rLine)
{
    return EqualsNoCase(ParamValue(rLine, "encoding"), "quoted-printable") || HasBareParam(rLine, "quoted-printable");
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
    {
        return c - '0';
    }
    const char cLower = Lower(c);
    return cLower >= 'a' && cLower <= 'f' ? cLower - 'a' + 10 : -1;
}

// "=XX" gives the byte; a "=" not followed by two hexadecimal digits stays as it is. pvecFrom, when
// given, gets the offset in sv of each byte's text, then sv.size().
std::string DecodeQuotedPrintable(string_view sv, std::vector<size_t>* pvecFrom = nullptr)
{
    std::string str;
    str.reserve(sv.size());
    for (size_t i = 0; i < sv.size(); ++i)
    {
        if (pvecFrom != nullptr)
        {
            pvecFrom->push_back(i);
        }
        const int nHigh = sv[i] == '=' && i + 2 < sv.size() ? HexDigit(sv[i + 1]) : -1;
        const int nLow = nHigh >= 0 ? HexDigit(sv[i + 2]) : -1;
        if (nLow < 0)
        {
            str += sv[i];
            continue;
        }
        str += static_cast<char>(nHigh * 16 + nLow);
        i += 2;
    }
    if (pvecFrom != nullptr)
    {
        pvecFrom->push_back(sv.size());
    }
    return str;
}

// Whether the bytes are text in that charset as a list may show it: well-formed UTF-8 (ASCII for
// any other charset, which keeps ASCII as it is or is not known) without NUL.
bool IsShowable(string_view sv, bool bUtf8)
{
    for (size_t i = 0; i < sv.size();)
    {
        uint32_t uCode = 0;
        const size_t uLen = CTextCharset::Utf8Character(sv.substr(i), uCode);
        if (uLen == 0 || uCode == 0 || (!bUtf8 && uCode >= 0x80))
        {
            return false;
        }
        i += uLen;
    }
    return true;
}

// Points the line's value at its UTF-8 text, made in rstrBuffer when quoted-printable, a
// charset or bytes that are no text need undoing; the line's other views stay where they are.
// False when some bytes were no text in the value's charset (they read as U+FFFD).
bool DecodeValue(SContentLine& rLine, std::string& rstrBuffer)
{
    const bool bQuotedPrintable = IsQuotedPrintable(rLine);
    const string_view svCharset = ParamValue(rLine, "charset");
    if (!bQuotedPrintable && IsShowable(rLine.svValue, CTextCharset::IsUtf8(svCharset)))
    {
        return true;
    }
    rstrBuffer.clear();
    const bool bText = CTextCharset::Decode(
        bQuotedPrintable ? DecodeQuotedPrintable(rLine.svValue) : std::string(rLine.svValue), svCharset, rstrBuffer);
    rLine.svValue = rstrBuffer;
    return bText;
}

// Label and TYPE value, in the order a line's types are tried: a number typed both "home" and
// "cell" is a mobile one.
const char* const g_apszLabels[][2] = {
    {"mobile", "cell"}, {"pager", "pager"}, {"fax", "fax"},     {"main", "main"},
    {"home", "home"},   {"work", "work"},   {"other", "other"}, {CVCardReader::pszSIP_LABEL, "SIP-URI"}};

bool IsSipScheme(string_view svValue)
{
    return StartsWithNoCase(svValue, "sip:") || StartsWithNoCase(svValue, "sips:");
}

std::string LabelOf(const SContentLine& rLine)
{
    for (const auto& rType : g_apszLabels)
    {
        if (HasType(rLine, rType[1]))
        {
            return rType[0];
        }
    }
    // An instant-messaging address in a SIP scheme is a SIP address.
    if (EqualsNoCase(rLine.svName, "impp") && IsSipScheme(rLine.svValue))
    {
        return CVCardReader::pszSIP_LABEL;
    }
    return std::string();
}

// The parts between unescaped separators, each still escaped.
std::vector<string_view> SplitUnescaped(string_view sv, char cSeparator)
{
    std::vector<string_view> vecParts;
    size_t uStart = 0;
    for (size_t i = 0; i < sv.size(); ++i)
    {
        if (sv[i] == '\\')
        {
            ++i;
        }
        else if (sv[i] == cSeparator)
        {
            vecParts.push_back(sv.substr(uStart, i - uStart));
            uStart = i + 1;
        }
    }
    vecParts.push_back(sv.substr(uStart < sv.size() ? uStart : sv.size()));
    return vecParts;
}

// FNV-1a, 64 bits.
uint64_t HashOf(const char* p, size_t uLen)
{
    uint64_t uHash = 14695981039346656037ull;
    for (size_t i = 0; i < uLen; ++i)
    {
        uHash = (uHash ^ static_cast<unsigned char>(p[i])) * 1099511628211ull;
    }
    return uHash;
}

std::string UnescapeView(string_view sv)
{
    return CVCardReader::Unescape(sv.data(), sv.data() + sv.size());
}

std::string PhoneOf(const SContentLine& rLine)
{
    string_view sv = rLine.svValue;
    if (StartsWithNoCase(sv, "tel:"))
    {
        sv.remove_prefix(4);
        // Parameters of the tel URI (";ext=", ";phone-context=") are not part of the number.
        sv = sv.substr(0, sv.find(';'));
        return std::string(sv);
    }
    return UnescapeView(sv);
}

bool DecodeBase64(string_view svText, std::vector<uint8_t>& rvecOut)
{
    std::string strClean;
    strClean.reserve(svText.size());
    for (char c : svText)
    {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
        {
            strClean += c;
        }
    }
    // Larger than the cap before decoding: not decoded at all.
    if (strClean.empty() || strClean.size() / 4 * 3 > CVCardReader::uMAX_PHOTO_BYTES + 3)
    {
        return false;
    }
    CBase64 base64;
    if (base64.Begin(CCipher::eDECRYPT, CCipher::eDEFAULT_MODE, nullptr, 0, nullptr, 0) != resS_OK)
    {
        return false;
    }
    std::vector<uint8_t> vecOut(strClean.size() / 4 * 3 + 3);
    unsigned uLen = static_cast<unsigned>(vecOut.size());
    if (base64.Update(reinterpret_cast<const uint8_t*>(strClean.data()), static_cast<unsigned>(strClean.size()),
                      vecOut.data(), &uLen) != resS_OK ||
        uLen > vecOut.size())
    {
        return false;
    }
    unsigned uTail = static_cast<unsigned>(vecOut.size() - uLen);
    if (base64.End(vecOut.data() + uLen, &uTail) != resS_OK || uLen + uTail > vecOut.size())
    {
        return false;
    }
    vecOut.resize(uLen + uTail);
    if (vecOut.empty() || vecOut.size() > CVCardReader::uMAX_PHOTO_BYTES)
    {
        return false;
    }
    rvecOut.swap(vecOut);
    return true;
}

// Whether the text is base64 (blanks allowed) of at most the cap's bytes: one pass, no decoding.
bool LooksLikePhoto(string_view svText)
{
    // 1: a digit, 2: padding, 3: a blank.
    static const auto s_auKinds = [] {
        std::array<uint8_t, 256> auKinds{};
        for (const char* p = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"; *p != 0; ++p)
        {
            auKinds[static_cast<uint8_t>(*p)] = 1;
        }
        auKinds['='] = 2;
        for (char c : {' ', '\t', '\r', '\n'})
        {
            auKinds[static_cast<uint8_t>(c)] = 3;
        }
        return auKinds;
    }();
    size_t uDigits = 0;
    size_t uPadding = 0;
    for (char c : svText)
    {
        const uint8_t uKind = s_auKinds[static_cast<uint8_t>(c)];
        if (uKind == 0 || (uKind == 1 && uPadding != 0))
        {
            return false;
        }
        uDigits += uKind == 1 ? 1 : 0;
        uPadding += uKind == 2 ? 1 : 0;
    }
    return uDigits != 0 && uPadding <= 2 && uDigits * 3 / 4 <= CVCardReader::uMAX_PHOTO_BYTES;
}

// The photo's text is kept (taken over from the line when it lies there), not decoded.
void KeepPhoto(string_view svText, std::string& rstrLine, SVCard& rCard)
{
    if (!LooksLikePhoto(svText))
    {
        return;
    }
    const bool bInLine =
        svText.data() >= rstrLine.data() && svText.data() + svText.size() == rstrLine.data() + rstrLine.size();
    if (bInLine)
    {
        const size_t uOffset = static_cast<size_t>(svText.data() - rstrLine.data());
        rCard.pPhoto = CVCardPhoto(std::move(rstrLine), uOffset);
        rstrLine.clear();
    }
    else
    {
        rCard.pPhoto = CVCardPhoto(std::string(svText), 0);
    }
}

void ReadPhoto(const SContentLine& rLine, std::string& rstrLine, SVCard& rCard)
{
    const string_view svEncoding = ParamValue(rLine, "encoding");
    if (EqualsNoCase(svEncoding, "b") || EqualsNoCase(svEncoding, "base64") || HasBareParam(rLine, "base64"))
    {
        KeepPhoto(rLine.svValue, rstrLine, rCard);
        return;
    }
    if (StartsWithNoCase(rLine.svValue, "data:"))
    {
        const size_t uComma = rLine.svValue.find(',');
        if (uComma != string_view::npos && rLine.svValue.substr(0, uComma).find(";base64") != string_view::npos)
        {
            KeepPhoto(rLine.svValue.substr(uComma + 1), rstrLine, rCard);
        }
        return;
    }
    // Any other address would be fetched from elsewhere: never.
    if (!rLine.svValue.empty())
    {
        rCard.bRemotePhoto = true;
    }
}

// rstrLine: the line's text, which a photo may take over.
void ReadProperty(const SContentLine& rLine, std::string& rstrLine, SVCard& rCard, std::string& rstrN)
{
    const string_view svName = rLine.svName;
    if (EqualsNoCase(svName, "version"))
    {
        rCard.strVersion = std::string(rLine.svValue);
    }
    else if (EqualsNoCase(svName, "fn"))
    {
        rCard.strName = UnescapeView(rLine.svValue);
    }
    else if (EqualsNoCase(svName, "n"))
    {
        rstrN = CVCardReader::CompositeOfN(rLine.svValue);
        const std::vector<std::string> vecParts = CVCardReader::SplitN(rLine.svValue);
        rCard.strFamilyName = CVCardReader::PartOfN(vecParts[0]);
        rCard.strGivenName = CVCardReader::PartOfN(vecParts[1]);
        rCard.bHasN = true;
    }
    else if (EqualsNoCase(svName, "tel"))
    {
        const std::string strPhone = PhoneOf(rLine);
        if (!strPhone.empty())
        {
            rCard.vecPhones.push_back(SVCardValue{strPhone, LabelOf(rLine)});
        }
    }
    else if (EqualsNoCase(svName, "url") || EqualsNoCase(svName, "impp"))
    {
        if (!rLine.svValue.empty())
        {
            rCard.vecUrls.push_back(SVCardValue{std::string(rLine.svValue), LabelOf(rLine)});
        }
    }
    else if (EqualsNoCase(svName, "email"))
    {
        if (!rLine.svValue.empty())
        {
            rCard.vecEmails.push_back(SVCardValue{UnescapeView(rLine.svValue), LabelOf(rLine)});
        }
    }
    else if (EqualsNoCase(svName, "uid"))
    {
        rCard.strUid = UnescapeView(rLine.svValue);
    }
    else if (EqualsNoCase(svName, "photo"))
    {
        ReadPhoto(rLine, rstrLine, rCard);
    }
}

string_view Trimmed(string_view sv)
{
    while (!sv.empty() && (sv.front() == ' ' || sv.front() == '\t'))
    {
        sv.remove_prefix(1);
    }
    while (!sv.empty() && (sv.back() == ' ' || sv.back() == '\t'))
    {
        sv.remove_suffix(1);
    }
    return sv;
}

// "BEGIN:VCARD" or "END:VCARD" (svLowerName "begin" or "end"), blanks around the value allowed.
bool IsBoundary(const SContentLine& rLine, string_view svLowerName)
{
    return rLine.svGroup.empty() && rLine.vecParams.empty() && EqualsNoCase(rLine.svName, svLowerName) &&
           EqualsNoCase(Trimmed(rLine.svValue), "vcard");
}

// 2.1 writes an agent's card inside the card it belongs to ("AGENT:" and on the next line its
// BEGIN, or "AGENT:BEGIN:VCARD" alone): its lines are the agent's value, not the outer card's.
// 3.0 writes the whole agent's card as the AGENT line's value, its line breaks escaped
// ("AGENT:BEGIN:VCARD\nFN:...\nEND:VCARD\n"): one property line of the outer card, kept as text.
class CAgentNesting
{
public:
    // Whether the property line belongs to a nested card (its BEGIN and END included).
    bool Inside(const SContentLine& rLine)
    {
        if (m_uDepth > 0)
        {
            m_uDepth += IsBoundary(rLine, "begin") ? 1 : 0;
            m_uDepth -= IsBoundary(rLine, "end") ? 1 : 0;
            return true;
        }
        if (m_bAgentOpen && IsBoundary(rLine, "begin"))
        {
            m_bAgentOpen = false;
            m_uDepth = 1;
            return true;
        }
        const bool bAgent = EqualsNoCase(rLine.svName, "agent");
        m_bAgentOpen = bAgent && Trimmed(rLine.svValue).empty();
        if (bAgent && EqualsNoCase(Trimmed(rLine.svValue), "begin:vcard"))
        {
            m_uDepth = 1;
        }
        return false;
    }
    // A line that is no property line (a blank one aside) ends an open AGENT's wait for its card.
    void Other() { m_bAgentOpen = false; }

private:
    size_t m_uDepth = 0;
    bool m_bAgentOpen = false;
};
}  // namespace

std::vector<std::string> CVCardReader::SplitN(string_view svValue)
{
    std::vector<std::string> vecParts;
    for (string_view svPart : SplitUnescaped(svValue, ';'))
    {
        vecParts.emplace_back(svPart);
    }
    if (vecParts.size() < 5)
    {
        vecParts.resize(5);
    }
    return vecParts;
}

std::string CVCardReader::PartOfN(string_view svPart)
{
    std::string strPart;
    for (string_view svPiece : SplitUnescaped(svPart, ','))
    {
        const std::string strPiece = UnescapeView(svPiece);
        if (!strPiece.empty())
        {
            strPart += (strPart.empty() ? "" : " ") + strPiece;
        }
    }
    return strPart;
}

std::string CVCardReader::CompositeOfN(string_view svValue)
{
    const std::vector<std::string> vecParts = SplitN(svValue);
    std::string strName;
    // Prefix, given, additional, family, suffix.
    for (size_t uIndex : {3u, 1u, 2u, 0u, 4u})
    {
        const std::string strPart = PartOfN(vecParts[uIndex]);
        if (!strPart.empty())
        {
            strName += (strName.empty() ? "" : " ") + strPart;
        }
    }
    return strName;
}

std::string CVCardReader::LabelOfType(string_view svType)
{
    for (const auto& rType : g_apszLabels)
    {
        if (EqualsNoCase(svType, rType[1]))
        {
            return rType[0];
        }
    }
    return std::string();
}

std::string CVCardReader::TypeOfLabel(string_view svLabel)
{
    for (const auto& rType : g_apszLabels)
    {
        if (svLabel == rType[0])
        {
            return rType[1];
        }
    }
    return std::string();
}

bool CVCardReader::ReadLine(const char* pText, size_t uLen, const SVCardLines::SRange& rRange, SVCardLine& rLine)
{
    if (pText == nullptr || rRange.uBegin >= rRange.uEnd || rRange.uEnd > uLen)
    {
        return false;
    }
    const char* pCursor = pText + rRange.uBegin;
    SLogicalLine stLine;
    SContentLine stContent;
    if (!NextLogicalLine(pCursor, pText, pText + rRange.uEnd, stLine) || !SplitContentLine(stLine.strText, stContent))
    {
        return false;
    }
    rLine.strGroup = std::string(stContent.svGroup);
    rLine.strName = std::string(stContent.svName);
    rLine.vecParams.clear();
    for (const SParam& rParam : stContent.vecParams)
    {
        const char* const pEnd = rParam.svValue.empty() ? rParam.svName.data() + rParam.svName.size()
                                                        : rParam.svValue.data() + rParam.svValue.size();
        rLine.vecParams.emplace_back(rParam.svName.data(), static_cast<size_t>(pEnd - rParam.svName.data()));
    }
    rLine.strRawValue = std::string(stContent.svValue);
    rLine.bQuotedPrintable = IsQuotedPrintable(stContent);
    rLine.strCharset = std::string(ParamValue(stContent, "charset"));
    std::string strDecoded;
    rLine.bUnreadable = !DecodeValue(stContent, strDecoded);
    rLine.strValue = std::string(stContent.svValue);
    return true;
}

bool CVCardReader::LinesOf(const char* pText, size_t uLen, const SVCard& rCard, SVCardLines& rLines)
{
    if (pText == nullptr || rCard.uBegin >= rCard.uEndLine || rCard.uEndLine >= uLen)
    {
        return false;
    }
    rLines = SVCardLines();
    const char* pCursor = pText + rCard.uBegin;
    const char* const pEnd = pText + uLen;
    SLogicalLine stLine;
    SContentLine stContent;
    std::string strDecoded;
    CAgentNesting nesting;
    bool bFirst = true;
    while (static_cast<size_t>(pCursor - pText) <= rCard.uEndLine && NextLogicalLine(pCursor, pText, pEnd, stLine))
    {
        const SVCardLines::SRange stRange{stLine.uOffset, static_cast<size_t>(pCursor - pText)};
        if (stLine.uOffset == rCard.uEndLine)
        {
            rLines.stEnd = stRange;
            break;
        }
        if (stLine.strText.empty())
        {
            continue;
        }
        if (!SplitContentLine(stLine.strText, stContent))
        {
            nesting.Other();
            continue;
        }
        // The card's own BEGIN is no nested one's.
        if (std::exchange(bFirst, false) || nesting.Inside(stContent))
        {
            continue;
        }
        DecodeValue(stContent, strDecoded);
        // The same choices as ReadProperty, so that the places match the card's values.
        const string_view svName = stContent.svName;
        if (EqualsNoCase(svName, "fn"))
        {
            rLines.stFn = stRange;
        }
        else if (EqualsNoCase(svName, "n"))
        {
            rLines.stN = stRange;
        }
        else if (EqualsNoCase(svName, "tel") && !PhoneOf(stContent).empty())
        {
            rLines.vecPhones.push_back(stRange);
        }
        else if ((EqualsNoCase(svName, "url") || EqualsNoCase(svName, "impp")) && !stContent.svValue.empty())
        {
            rLines.vecUrls.push_back(stRange);
        }
    }
    // The BEGIN line tells the card's line end: the END line may be the file's last, without one.
    const char* pNewline = static_cast<const char*>(memchr(pText + rCard.uBegin, '\n', uLen - rCard.uBegin));
    rLines.bCrLf = pNewline != nullptr && pNewline > pText + rCard.uBegin && pNewline[-1] == '\r';
    return rLines.stEnd.uEnd > rLines.stEnd.uBegin && rLines.vecPhones.size() == rCard.vecPhones.size() &&
           rLines.vecUrls.size() == rCard.vecUrls.size();
}

std::string CVCardReader::Unescape(const char* pBegin, const char* pEnd)
{
    std::string str;
    str.reserve(static_cast<size_t>(pEnd - pBegin));
    for (const char* p = pBegin; p < pEnd; ++p)
    {
        if (*p != '\\' || p + 1 == pEnd)
        {
            str += *p;
            continue;
        }
        ++p;
        str += (*p == 'n' || *p == 'N') ? '\n' : *p;
    }
    return str;
}

std::string CVCardReader::Escape(const std::string& rstrValue)
{
    std::string str;
    for (char c : rstrValue)
    {
        if (c == '\n')
        {
            str += "\\n";
            continue;
        }
        if (c == '\\' || c == ',' || c == ';')
        {
            str += '\\';
        }
        if (c != '\r')
        {
            str += c;
        }
    }
    return str;
}

bool CVCardReader::Parse(const char* pText, size_t uLen, std::vector<SVCard>& rvecCards, size_t* puBroken)
{
    size_t uBroken = 0;
    size_t uCards = 0;
    if (pText != nullptr)
    {
        const char* const pEnd = pText + uLen;
        const char* pCursor = pText;
        // A byte-order mark, as some exports begin with, is no part of the first line.
        if (uLen >= 3 && memcmp(pText, "\xEF\xBB\xBF", 3) == 0)
        {
            pCursor += 3;
        }
        SLogicalLine stLine;
        SContentLine stContent;
        std::string strDecoded;
        bool bInCard = false;
        bool bBroken = false;
        CAgentNesting nesting;
        SVCard stCard;
        std::string strN;
        while (NextLogicalLine(pCursor, pText, pEnd, stLine))
        {
            if (stLine.strText.empty())
            {
                continue;
            }
            if (!SplitContentLine(stLine.strText, stContent))
            {
                // A line that is no property line breaks the card it is in, and that card only.
                bBroken = bBroken || bInCard;
                nesting.Other();
                continue;
            }
            const auto fnStart = [&] {
                bInCard = true;
                bBroken = false;
                nesting = CAgentNesting();
                stCard = SVCard();
                stCard.uBegin = stLine.uOffset;
                strN.clear();
            };
            if (!bInCard)
            {
                if (IsBoundary(stContent, "begin"))
                {
                    fnStart();
                }
                continue;
            }
            if (nesting.Inside(stContent))
            {
                continue;
            }
            if (IsBoundary(stContent, "begin"))
            {
                // The open card never ended: it is broken, and this one starts.
                ++uBroken;
                fnStart();
                continue;
            }
            if (IsBoundary(stContent, "end"))
            {
                bInCard = false;
                if (bBroken)
                {
                    ++uBroken;
                    continue;
                }
                if (stCard.strName.empty())
                {
                    stCard.strName = strN;
                }
                stCard.uEndLine = stLine.uOffset;
                stCard.uEnd = static_cast<size_t>(pCursor - pText);
                stCard.uHash = HashOf(pText + stCard.uBegin, stCard.uEnd - stCard.uBegin);
                rvecCards.push_back(std::move(stCard));
                ++uCards;
                continue;
            }
            if (!bBroken)
            {
                DecodeValue(stContent, strDecoded);
                ReadProperty(stContent, stLine.strText, stCard, strN);
            }
        }
        uBroken += bInCard ? 1 : 0;
    }
    if (puBroken != nullptr)
    {
        *puBroken = uBroken;
    }
    return uCards != 0;
}

CVCardPhoto::CVCardPhoto(std::string&& rstrText, size_t uOffset) : m_pState(std::make_shared<SState>())
{
    m_pState->strText = std::move(rstrText);
    m_pState->uOffset = std::min(uOffset, m_pState->strText.size());
}

std::shared_ptr<const std::vector<uint8_t>> CVCardPhoto::Bytes() const
{
    if (m_pState == nullptr)
    {
        return nullptr;
    }
    SState& rState = *m_pState;
    std::call_once(rState.decoded, [&rState] {
        std::vector<uint8_t> vecBytes;
        if (DecodeBase64(string_view(rState.strText).substr(rState.uOffset), vecBytes))
        {
            rState.pBytes = std::make_shared<const std::vector<uint8_t>>(std::move(vecBytes));
        }
        // Only the bytes are kept from now on.
        std::string().swap(rState.strText);
    });
    return rState.pBytes;
}

const std::vector<uint8_t>& CVCardPhoto::operator*() const
{
    static const std::vector<uint8_t> s_vecNone;
    const std::vector<uint8_t>* pBytes = get();
    return pBytes != nullptr ? *pBytes : s_vecNone;
}

bool CVCardReader::EncodeCharset(string_view svUtf8, string_view svCharset, std::string& rstrOut)
{
    return CTextCharset::Encode(svUtf8, svCharset, rstrOut);
}

bool CVCardReader::EncodeQuotedPrintable(string_view svUtf8, string_view svCharset, std::string& rstrOut)
{
    std::string strBytes;
    if (!EncodeCharset(svUtf8, svCharset, strBytes))
    {
        return false;
    }
    rstrOut = QuotedPrintableOf(strBytes);
    return true;
}

std::string CVCardReader::QuotedPrintableOf(string_view svBytes)
{
    static const char s_acHex[] = "0123456789ABCDEF";
    std::string strOut;
    for (size_t i = 0; i < svBytes.size(); ++i)
    {
        const uint8_t u = static_cast<uint8_t>(svBytes[i]);
        // A blank at the end would be taken for padding and dropped.
        const bool bBlank = u == ' ' || u == '\t';
        if ((u >= 33 && u <= 126 && u != '=') || (bBlank && i + 1 < svBytes.size()))
        {
            strOut += static_cast<char>(u);
            continue;
        }
        strOut += '=';
        strOut += s_acHex[u >> 4];
        strOut += s_acHex[u & 0x0f];
    }
    return strOut;
}

std::string CVCardReader::QuotedPrintableBytes(string_view svText, std::vector<size_t>* pvecFrom)
{
    if (pvecFrom != nullptr)
    {
        pvecFrom->clear();
    }
    return DecodeQuotedPrintable(svText, pvecFrom);
}
}  // namespace platform
