#include "platform/addressbook/CVCardReader.h"

#include <string.h>

#include <string_view>

#include "Framework/Crypto/CBase64.h"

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
    if (svA.size() != svB.size())
    {
        return false;
    }
    for (size_t i = 0; i < svA.size(); ++i)
    {
        if (Lower(svA[i]) != Lower(svB[i]))
        {
            return false;
        }
    }
    return true;
}

bool StartsWithNoCase(string_view sv, string_view svLower)
{
    return sv.size() >= svLower.size() && EqualsNoCase(sv.substr(0, svLower.size()), svLower);
}

// One unfolded line: the continuation lines (starting with a space or tab) joined to it.
struct SLogicalLine
{
    std::string strText;
    size_t uOffset;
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
    bool bFirst = true;
    while (rpCursor < pEnd && (bFirst || *rpCursor == ' ' || *rpCursor == '\t'))
    {
        const char* pStart = bFirst ? rpCursor : rpCursor + 1;
        const char* pStop = pStart;
        while (pStop < pEnd && *pStop != '\n')
        {
            ++pStop;
        }
        const char* pContentEnd = (pStop > pStart && pStop[-1] == '\r') ? pStop - 1 : pStop;
        rLine.strText.append(pStart, static_cast<size_t>(pContentEnd - pStart));
        rpCursor = pStop < pEnd ? pStop + 1 : pEnd;
        bFirst = false;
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

// Label and TYPE value, in the order a line's types are tried: a number typed both "home" and
// "cell" is a mobile one.
const char* const g_apszLabels[][2] = {{"mobile", "cell"}, {"pager", "pager"}, {"fax", "fax"},
                                       {"main", "main"},   {"home", "home"},   {"work", "work"},
                                       {"other", "other"}, {CVCardReader::pszSIP_LABEL, "SIP-URI"}};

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

void DecodePhoto(string_view svText, SVCard& rCard)
{
    std::vector<uint8_t> vecPhoto;
    if (DecodeBase64(svText, vecPhoto))
    {
        rCard.pPhoto = std::make_shared<const std::vector<uint8_t>>(std::move(vecPhoto));
    }
}

void ReadPhoto(const SContentLine& rLine, SVCard& rCard)
{
    const string_view svEncoding = ParamValue(rLine, "encoding");
    if (EqualsNoCase(svEncoding, "b") || EqualsNoCase(svEncoding, "base64"))
    {
        DecodePhoto(rLine.svValue, rCard);
        return;
    }
    if (StartsWithNoCase(rLine.svValue, "data:"))
    {
        const size_t uComma = rLine.svValue.find(',');
        if (uComma != string_view::npos && rLine.svValue.substr(0, uComma).find(";base64") != string_view::npos)
        {
            DecodePhoto(rLine.svValue.substr(uComma + 1), rCard);
        }
        return;
    }
    // Any other address would be fetched from elsewhere: never.
    if (!rLine.svValue.empty())
    {
        rCard.bRemotePhoto = true;
    }
}

void ReadProperty(const SContentLine& rLine, SVCard& rCard, std::string& rstrN)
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
        ReadPhoto(rLine, rCard);
    }
}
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
    while (static_cast<size_t>(pCursor - pText) <= rCard.uEndLine && NextLogicalLine(pCursor, pText, pEnd, stLine))
    {
        const SVCardLines::SRange stRange{stLine.uOffset, static_cast<size_t>(pCursor - pText)};
        if (stLine.uOffset == rCard.uEndLine)
        {
            rLines.stEnd = stRange;
            break;
        }
        if (stLine.strText.empty() || !SplitContentLine(stLine.strText, stContent))
        {
            continue;
        }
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

bool CVCardReader::Parse(const char* pText, size_t uLen, std::vector<SVCard>& rvecCards)
{
    if (pText == nullptr)
    {
        return false;
    }
    const char* pCursor = pText;
    const char* const pEnd = pText + uLen;
    SLogicalLine stLine;
    SContentLine stContent;
    bool bInCard = false;
    SVCard stCard;
    std::string strN;
    size_t uCards = 0;
    const size_t uFirst = rvecCards.size();
    // A broken text gives no card at all, so that nothing acts on half of it.
    auto fnFail = [&rvecCards, uFirst] {
        rvecCards.resize(uFirst);
        return false;
    };
    while (NextLogicalLine(pCursor, pText, pEnd, stLine))
    {
        if (stLine.strText.empty())
        {
            continue;
        }
        if (!SplitContentLine(stLine.strText, stContent))
        {
            if (bInCard)
            {
                return fnFail();
            }
            continue;
        }
        const bool bBegin = EqualsNoCase(stContent.svName, "begin") && EqualsNoCase(stContent.svValue, "vcard");
        const bool bEnd = EqualsNoCase(stContent.svName, "end") && EqualsNoCase(stContent.svValue, "vcard");
        if (bBegin)
        {
            if (bInCard)
            {
                return fnFail();
            }
            bInCard = true;
            stCard = SVCard();
            stCard.uBegin = stLine.uOffset;
            strN.clear();
        }
        else if (bEnd)
        {
            if (!bInCard)
            {
                return fnFail();
            }
            bInCard = false;
            if (stCard.strName.empty())
            {
                stCard.strName = strN;
            }
            stCard.uEndLine = stLine.uOffset;
            stCard.uEnd = static_cast<size_t>(pCursor - pText);
            stCard.uHash = HashOf(pText + stCard.uBegin, stCard.uEnd - stCard.uBegin);
            rvecCards.push_back(std::move(stCard));
            ++uCards;
        }
        else if (bInCard)
        {
            ReadProperty(stContent, stCard, strN);
        }
    }
    if (bInCard || uCards == 0)
    {
        return fnFail();
    }
    return true;
}
}  // namespace platform
