#include "platform/addressbook/CVCardEditor.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/addressbook/CTextCharset.h"
#include "platform/addressbook/CVCardReader.h"

namespace platform
{
namespace
{
// Named apart: a unity build puts the reader's own helpers beside these.
namespace edit
{
using std::string_view;

// RFC 6350 3.2: lines longer than this many octets are folded.
constexpr size_t uFOLD_OCTETS = 75;

bool SameNoCase(string_view svA, string_view svB)
{
    return svA.size() == svB.size() && std::equal(svA.begin(), svA.end(), svB.begin(), [](char a, char b) {
               const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(a) == lower(b);
           });
}

// Line ends inside a value would start a line of the value's own making.
std::string OneLine(const std::string& rstr)
{
    std::string strOut;
    for (char c : rstr)
    {
        if (c != '\r' && c != '\n')
        {
            strOut += c;
        }
    }
    return strOut;
}

bool IsAscii(string_view sv)
{
    return std::all_of(sv.begin(), sv.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The line with its end, folded so that no physical line is longer than the standard's limit; a
// UTF-8 sequence is never cut (bytes of another charset may be: unfolding joins them).
std::string Folded(const std::string& rstrLine, const char* pszEol, bool bUtf8 = true)
{
    std::string strOut;
    size_t uStart = 0;
    size_t uRoom = uFOLD_OCTETS;
    while (rstrLine.size() - uStart > uRoom)
    {
        size_t uCut = uStart + uRoom;
        // Nor does a physical line end with "=": a reader may take it for a quoted-printable soft break.
        while (uCut > uStart + 1 &&
               ((bUtf8 && (static_cast<unsigned char>(rstrLine[uCut]) & 0xC0) == 0x80) || rstrLine[uCut - 1] == '='))
        {
            --uCut;
        }
        strOut.append(rstrLine, uStart, uCut - uStart);
        strOut += pszEol;
        strOut += ' ';
        uStart = uCut;
        uRoom = uFOLD_OCTETS - 1;
    }
    strOut.append(rstrLine, uStart, std::string::npos);
    return strOut + pszEol;
}

// A parameter's value when its name is the given one (any case), quotes gone; null when absent.
const std::string* ParamNamed(const std::vector<std::string>& rvecParams, string_view svName, std::string& rstrValue)
{
    for (const std::string& rstrParam : rvecParams)
    {
        // A bare parameter of that name counts, with no value, as a reader takes it.
        const size_t uEquals = rstrParam.find('=');
        if (SameNoCase(string_view(rstrParam).substr(0, uEquals), svName))
        {
            string_view sv = uEquals == std::string::npos ? string_view() : string_view(rstrParam).substr(uEquals + 1);
            if (sv.size() >= 2 && sv.front() == '"' && sv.back() == '"')
            {
                sv = sv.substr(1, sv.size() - 2);
            }
            rstrValue = std::string(sv);
            return &rstrParam;
        }
    }
    return nullptr;
}

// A 2.1 line whose value is quoted-printable ("ENCODING=QUOTED-PRINTABLE", or the bare parameter).
bool IsQuotedPrintable(const std::vector<std::string>& rvecParams)
{
    std::string strEncoding;
    if (ParamNamed(rvecParams, "encoding", strEncoding) != nullptr && SameNoCase(strEncoding, "quoted-printable"))
    {
        return true;
    }
    return std::any_of(rvecParams.begin(), rvecParams.end(),
                       [](const std::string& r) { return SameNoCase(r, "quoted-printable"); });
}

// The line of a quoted-printable value (encoded already) broken softly ("=" at the end) before the
// standard's length, never inside "=XX".
std::string QuotedPrintableFolded(const std::string& rstrHead, string_view svEncoded, const char* pszEol)
{
    std::string strOut = rstrHead + ":";
    size_t uLineStart = 0;
    for (size_t i = 0; i < svEncoded.size();)
    {
        const size_t uWidth = svEncoded[i] == '=' ? std::min<size_t>(3, svEncoded.size() - i) : 1;
        if (strOut.size() - uLineStart + uWidth > uFOLD_OCTETS)
        {
            strOut += "=";
            strOut += pszEol;
            uLineStart = strOut.size();
        }
        strOut.append(svEncoded, i, uWidth);
        i += uWidth;
    }
    return strOut + pszEol;
}

// The parameters with only the first CHARSET (the one a reader goes by) of several.
void OneCharset(std::vector<std::string>& rvecParams)
{
    bool bSeen = false;
    std::erase_if(rvecParams, [&bSeen](const std::string& rstrParam) {
        return SameNoCase(string_view(rstrParam).substr(0, rstrParam.find('=')), "charset") &&
               std::exchange(bSeen, true);
    });
}

// The parameters of a line made quoted-printable: any other ENCODING the line named goes, as a
// reader goes by the first.
void SayQuotedPrintable(std::vector<std::string>& rvecParams)
{
    std::erase_if(rvecParams, [](const std::string& rstrParam) {
        return SameNoCase(string_view(rstrParam).substr(0, rstrParam.find('=')), "encoding");
    });
    rvecParams.push_back("ENCODING=QUOTED-PRINTABLE");
}

// The line written from its parameters, its head and its value as the file is to have it (already
// in its charset, and quoted-printable when the line says so).
std::string WrittenLine(const std::vector<std::string>& rvecParams, const std::string& rstrHeadNoParams,
                        const std::string& rstrRaw, bool bQuoted, bool bUtf8, const char* pszEol)
{
    std::string strHead = rstrHeadNoParams;
    for (const std::string& rstrParam : rvecParams)
    {
        strHead += ";" + rstrParam;
    }
    return bQuoted ? QuotedPrintableFolded(strHead, rstrRaw, pszEol) : Folded(strHead + ":" + rstrRaw, pszEol, bUtf8);
}

// What a written line's value is in the card's own version: in the line's own charset where that
// holds the text, its label kept; else in UTF-8, which holds any text: a quoted-printable line then
// says so, another drops the label. On a 2.1 card a text beyond ASCII is written quoted-printable
// (a new one in UTF-8, and labelled so).
std::string LineInVersion(std::vector<std::string> vecParams, const std::string& rstrHeadNoParams,
                          const std::string& rstrValue, bool bVersion21, const char* pszEol)
{
    OneCharset(vecParams);
    bool bQuoted = IsQuotedPrintable(vecParams);
    if (!bQuoted && bVersion21 && !IsAscii(rstrValue))
    {
        bQuoted = true;
        SayQuotedPrintable(vecParams);
    }
    std::string strCharset;
    const std::string* const pstrCharset = ParamNamed(vecParams, "charset", strCharset);
    const size_t uCharsetAt = pstrCharset != nullptr ? static_cast<size_t>(pstrCharset - vecParams.data()) : 0;
    const bool bOwnCharset = pstrCharset != nullptr && !CTextCharset::IsUtf8(strCharset);
    std::string strBytes;
    const bool bInCharset = bOwnCharset && CVCardReader::EncodeCharset(rstrValue, strCharset, strBytes);
    if (!bInCharset)
    {
        strBytes = rstrValue;
    }
    if (bOwnCharset && !bInCharset)
    {
        // The bytes written are UTF-8: a quoted-printable line says so, another drops the label.
        if (bQuoted)
        {
            vecParams[uCharsetAt] = "CHARSET=UTF-8";
        }
        else
        {
            vecParams.erase(vecParams.begin() + static_cast<std::ptrdiff_t>(uCharsetAt));
        }
    }
    else if (bQuoted && pstrCharset == nullptr && !IsAscii(rstrValue))
    {
        vecParams.insert(vecParams.begin(), "CHARSET=UTF-8");
    }
    return WrittenLine(vecParams, rstrHeadNoParams, bQuoted ? CVCardReader::QuotedPrintableOf(strBytes) : strBytes,
                       bQuoted, !bInCharset, pszEol);
}

// The scheme of an address ("sip" of "sip:a@b"); empty when it has none.
string_view SchemeOf(string_view sv)
{
    const size_t uColon = sv.find(':');
    if (uColon == string_view::npos || uColon == 0 || sv.find('@') < uColon)
    {
        return string_view();
    }
    for (size_t i = 0; i < uColon; ++i)
    {
        const char c = sv[i];
        const bool bAlpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!(bAlpha || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))))
        {
            return string_view();
        }
    }
    return sv.substr(0, uColon);
}

// A SIP address is written with its scheme, so that other address books read it as one.
bool IsSipAddress(const std::string& rstrValue, const std::string& rstrLabel, string_view svProperty)
{
    const string_view svScheme = SchemeOf(rstrValue);
    if (!svScheme.empty())
    {
        return SameNoCase(svScheme, "sip") || SameNoCase(svScheme, "sips");
    }
    return rstrLabel == CVCardReader::pszSIP_LABEL || SameNoCase(svProperty, "impp") ||
           rstrValue.find('@') != std::string::npos;
}

std::string Joined(const std::vector<std::string>& rvec, char cSeparator)
{
    std::string str;
    for (size_t i = 0; i < rvec.size(); ++i)
    {
        str += (i == 0 ? "" : std::string(1, cSeparator)) + rvec[i];
    }
    return str;
}

std::string Unquoted(string_view sv)
{
    while (!sv.empty() && sv.front() == '"')
    {
        sv.remove_prefix(1);
    }
    while (!sv.empty() && sv.back() == '"')
    {
        sv.remove_suffix(1);
    }
    return std::string(sv);
}

// The parameters of a value line kept when its value or label changes: every one but the types
// that carry a label (replaced by the new label's) and, for a number, the value type (the number
// is written as text).
std::vector<std::string> KeptParams(const std::vector<std::string>& rvecParams, bool bPhone, std::string& rstrTypes)
{
    std::vector<std::string> vecKept;
    for (const std::string& rstrParam : rvecParams)
    {
        const size_t uEquals = rstrParam.find('=');
        const string_view svName = string_view(rstrParam).substr(0, uEquals);
        if (uEquals == std::string::npos)
        {
            // A bare parameter of 3.0 is a type.
            if (CVCardReader::LabelOfType(Unquoted(svName)).empty())
            {
                vecKept.push_back(rstrParam);
            }
            continue;
        }
        if (bPhone && SameNoCase(svName, "value"))
        {
            continue;
        }
        if (!SameNoCase(svName, "type"))
        {
            vecKept.push_back(rstrParam);
            continue;
        }
        string_view svList = string_view(rstrParam).substr(uEquals + 1);
        while (!svList.empty())
        {
            const size_t uComma = svList.find(',');
            const std::string strOne = Unquoted(svList.substr(0, uComma));
            if (!strOne.empty() && CVCardReader::LabelOfType(strOne).empty())
            {
                rstrTypes += (rstrTypes.empty() ? "" : ",") + strOne;
            }
            svList = uComma == string_view::npos ? string_view() : svList.substr(uComma + 1);
        }
    }
    return vecKept;
}

// The line of a value: the line it replaces keeps its group, property and other parameters; a new
// number is a TEL, a new SIP address an IMPP, any other address a URL.
std::string ValueLineOf(const SCardEdit::SValue& rValue, const SVCardLine* pOld, bool bVersion21, const char* pszEol)
{
    std::string strValue = OneLine(rValue.strValue);
    std::string strProperty;
    if (pOld != nullptr)
    {
        strProperty = pOld->strName;
    }
    else if (!rValue.bUrl)
    {
        strProperty = "TEL";
    }
    else
    {
        strProperty = IsSipAddress(strValue, rValue.strLabel, "") ? "IMPP" : "URL";
    }
    std::string strTypes;
    std::vector<std::string> vecParams =
        pOld != nullptr ? KeptParams(pOld->vecParams, !rValue.bUrl, strTypes) : std::vector<std::string>();
    const std::string strType = CVCardReader::TypeOfLabel(rValue.strLabel);
    // An IMPP line in a SIP scheme says "SIP address" by itself.
    const bool bImpliedType = rValue.strLabel == CVCardReader::pszSIP_LABEL && SameNoCase(strProperty, "impp");
    if (!strType.empty() && !bImpliedType)
    {
        strTypes += (strTypes.empty() ? "" : ",") + strType;
    }
    if (!strTypes.empty())
    {
        vecParams.insert(vecParams.begin(), "TYPE=" + strTypes);
    }
    if (!rValue.bUrl)
    {
        strValue = CVCardReader::Escape(strValue);
    }
    else if (IsSipAddress(strValue, rValue.strLabel, strProperty) && SchemeOf(strValue).empty())
    {
        strValue = "sip:" + strValue;
    }
    std::string strHead = pOld != nullptr && !pOld->strGroup.empty() ? pOld->strGroup + "." : std::string();
    strHead += strProperty;
    return LineInVersion(std::move(vecParams), strHead, strValue, bVersion21, pszEol);
}

// What comes before a line's parameters: group and property, as they were.
std::string NameOf(const SVCardLine& rLine)
{
    return (rLine.strGroup.empty() ? std::string() : rLine.strGroup + ".") + rLine.strName;
}

bool HasRange(const SVCardLines::SRange& rRange)
{
    return rRange.uEnd > rRange.uBegin;
}

struct SSplice
{
    SVCardLines::SRange stRange;
    std::string strBytes;
};

// The card of that UID and hash in the text, with its lines.
struct SFound
{
    SVCard stCard;
    SVCardLines stLines;
    const char* pszEol = "\r\n";
    bool bVersion21 = false;
};

EVCardWrite Find(const std::string& rstrText, const std::string& rstrUid, uint64_t uHash, SFound& rFound)
{
    std::vector<SVCard> vecCards;
    if (!CVCardReader::Parse(rstrText.data(), rstrText.size(), vecCards))
    {
        return EVCardWrite::eUNREADABLE;
    }
    for (SVCard& rCard : vecCards)
    {
        if (rCard.uHash != uHash || rCard.strUid != rstrUid)
        {
            continue;
        }
        if (!CVCardReader::LinesOf(rstrText.data(), rstrText.size(), rCard, rFound.stLines))
        {
            return EVCardWrite::eUNREADABLE;
        }
        rFound.stCard = std::move(rCard);
        rFound.pszEol = rFound.stLines.bCrLf ? "\r\n" : "\n";
        rFound.bVersion21 = CVCardEditor::Trimmed(rFound.stCard.strVersion) == "2.1";
        return EVCardWrite::eOK;
    }
    return EVCardWrite::eCHANGED;
}

// The splices, which never overlap and each replace whole lines with whole lines, applied in one
// pass over the text in the order of their places (an insertion at END after a replacement that
// ends there), so that an edit costs the text's length once, however many lines change. The text
// changes only when every line written reads as a line of a card on its own and the result is
// within the reader's size: the lines around them read before, so the whole reads after.
EVCardWrite Apply(std::string& rstrText, std::vector<SSplice> vecSplices)
{
    std::stable_sort(vecSplices.begin(), vecSplices.end(),
                     [](const SSplice& rA, const SSplice& rB) { return rA.stRange.uBegin < rB.stRange.uBegin; });
    size_t uSize = rstrText.size();
    for (const SSplice& rSplice : vecSplices)
    {
        if (rSplice.stRange.uEnd < rSplice.stRange.uBegin || rSplice.stRange.uEnd > rstrText.size())
        {
            return EVCardWrite::eUNREADABLE;
        }
        uSize += rSplice.strBytes.size();
        uSize -= rSplice.stRange.uEnd - rSplice.stRange.uBegin;
    }
    if (uSize > CVCardEditor::uMAX_TEXT_BYTES)
    {
        return EVCardWrite::eTOO_LARGE;
    }
    std::string strWritten = "BEGIN:VCARD\r\n";
    for (const SSplice& rSplice : vecSplices)
    {
        strWritten += rSplice.strBytes;
    }
    strWritten += "END:VCARD\r\n";
    std::vector<SVCard> vecCheck;
    if (!CVCardReader::Parse(strWritten.data(), strWritten.size(), vecCheck) || vecCheck.size() != 1)
    {
        return EVCardWrite::eUNREADABLE;
    }
    std::string strText;
    strText.reserve(uSize);
    size_t uFrom = 0;
    for (const SSplice& rSplice : vecSplices)
    {
        if (rSplice.stRange.uBegin < uFrom)
        {
            return EVCardWrite::eUNREADABLE;
        }
        strText.append(rstrText, uFrom, rSplice.stRange.uBegin - uFrom);
        strText += rSplice.strBytes;
        uFrom = rSplice.stRange.uEnd;
    }
    strText.append(rstrText, uFrom, std::string::npos);
    rstrText.swap(strText);
    return EVCardWrite::eOK;
}

bool WithinBounds(const std::string& rstr)
{
    return rstr.size() <= CVCardEditor::uMAX_VALUE_BYTES;
}

bool WithinBounds(const SCardEdit::SValue& rValue)
{
    return WithinBounds(rValue.strValue) && WithinBounds(rValue.strLabel);
}

bool WithinBounds(const std::vector<SCardEdit::SValue>& rvecValues)
{
    return std::all_of(rvecValues.begin(), rvecValues.end(),
                       [](const SCardEdit::SValue& r) { return WithinBounds(r); });
}

// A byte that is part of a word: a letter or digit, or any byte of a character beyond ASCII.
bool InWord(char c)
{
    const unsigned char u = static_cast<unsigned char>(c);
    return u >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The first whole-word place of the words in the text, in any case (a comma or a blank next to
// them ends a word as well as the text's ends); npos when none.
size_t WordPlace(const std::string& rstrText, const std::string& rstrWords)
{
    const auto lower = [](std::string str) {
        for (char& rc : str)
        {
            rc = (rc >= 'A' && rc <= 'Z') ? static_cast<char>(rc - 'A' + 'a') : rc;
        }
        return str;
    };
    const std::string strText = lower(rstrText);
    const std::string strWords = lower(rstrWords);
    for (size_t uAt = strText.find(strWords); uAt != std::string::npos; uAt = strText.find(strWords, uAt + 1))
    {
        const size_t uAfter = uAt + strWords.size();
        if ((uAt == 0 || !InWord(strText[uAt - 1])) && (uAfter == strText.size() || !InWord(strText[uAfter])))
        {
            return uAt;
        }
    }
    return std::string::npos;
}

// FN after the given (1) and family (0) names changed: the composite of the new N when FN was
// the old one's; else FN with the changed names put in place of the old ones where it holds
// them, so that a family-first FN ("van Dijk, Anna") stays family-first; else the new composite,
// family first when the old FN began with the family name.
std::string FormattedName(const std::string& rstrFn, const std::vector<std::string>& rvecOld,
                          const std::vector<std::string>& rvecNew)
{
    const std::string strNew = CVCardReader::CompositeOfN(Joined(rvecNew, ';'));
    if (rstrFn.empty() || rstrFn == CVCardReader::CompositeOfN(Joined(rvecOld, ';')))
    {
        return strNew;
    }
    std::string strFn = rstrFn;
    for (size_t uPart : {0u, 1u})
    {
        const std::string strOld = CVCardReader::PartOfN(rvecOld[uPart]);
        const std::string strNewPart = CVCardReader::PartOfN(rvecNew[uPart]);
        if (strOld == strNewPart)
        {
            continue;
        }
        const size_t uAt = strOld.empty() ? std::string::npos : WordPlace(strFn, strOld);
        if (uAt == std::string::npos)
        {
            const std::string strOldFamily = CVCardReader::PartOfN(rvecOld[0]);
            const std::string strFamily = CVCardReader::PartOfN(rvecNew[0]);
            const std::string strGiven = CVCardReader::PartOfN(rvecNew[1]);
            if (!strOldFamily.empty() && WordPlace(rstrFn, strOldFamily) == 0 && !strFamily.empty() &&
                !strGiven.empty())
            {
                const bool bComma = rstrFn.compare(strOldFamily.size(), 1, ",") == 0;
                return strFamily + (bComma ? ", " : " ") + strGiven;
            }
            return strNew;
        }
        strFn.replace(uAt, strOld.size(), strNewPart);
    }
    return strFn;
}

// Where each part of a value (between unescaped ";") lies in it: [begin, end) offsets.
std::vector<std::pair<size_t, size_t>> PartSpans(string_view svValue)
{
    std::vector<std::pair<size_t, size_t>> vecSpans;
    size_t uStart = 0;
    for (size_t i = 0; i < svValue.size(); ++i)
    {
        if (svValue[i] == '\\')
        {
            ++i;
        }
        else if (svValue[i] == ';')
        {
            vecSpans.emplace_back(uStart, i);
            uStart = i + 1;
        }
    }
    vecSpans.emplace_back(std::min(uStart, svValue.size()), svValue.size());
    return vecSpans;
}

const char* const g_pszREPLACEMENT = "\xEF\xBF\xBD";

// The N line with the edited parts (place, text escaped) put in and every other byte of its value
// as the file has it: in the line's own charset where that holds the edited text, quoted-printable
// text of the parts not edited included. Else the whole value is written in UTF-8 (as
// LineInVersion does), which only a value whose other parts are all text can be: eNOT_TEXT.
EVCardWrite NameLineOf(const SVCardLine& rN, const std::vector<std::pair<size_t, std::string>>& rvecEdits,
                       const SFound& rFound, std::string& rstrLine)
{
    // The value's bytes in its charset, and for each the offset of its text in the file's value.
    std::vector<size_t> vecFrom;
    const std::string strBytes =
        rN.bQuotedPrintable ? CVCardReader::QuotedPrintableBytes(rN.strRawValue, &vecFrom) : rN.strRawValue;
    const auto rawAt = [&](size_t uByte) { return rN.bQuotedPrintable ? vecFrom[uByte] : uByte; };
    std::string strText;
    std::vector<size_t> vecStarts;
    std::vector<size_t> vecBad;
    CTextCharset::Decode(strBytes, rN.strCharset, strText, &vecStarts, &vecBad);
    const std::vector<std::pair<size_t, size_t>> vecSpans = PartSpans(strText);
    // A part beyond the value's last is added at its end, after the separators it needs; a lone
    // backslash ending the value (read as itself) and kept is escaped first, so that it escapes no
    // separator.
    const size_t uLastOther = strText.find_last_not_of('\\');
    const bool bLastEdited = std::any_of(rvecEdits.begin(), rvecEdits.end(),
                                         [&](const auto& rEdit) { return rEdit.first + 1 == vecSpans.size(); });
    const bool bLoneEscape =
        !bLastEdited && (strText.size() - (uLastOther == std::string::npos ? 0 : uLastOther + 1)) % 2 == 1;
    const auto spanOf = [&](size_t uPart, std::string& rstrSeparators) {
        if (uPart < vecSpans.size())
        {
            return vecSpans[uPart];
        }
        rstrSeparators.assign(uPart + 1 - vecSpans.size(), ';');
        rstrSeparators.insert(0, bLoneEscape ? "\\" : "");
        return std::make_pair(strText.size(), strText.size());
    };

    std::string strRaw = rN.strRawValue;
    bool bInCharset = CTextCharset::Known(rN.strCharset);
    bool bNewBeyondAscii = false;
    // From the last part back, so that each span still lies where it was read.
    for (auto it = rvecEdits.rbegin(); bInCharset && it != rvecEdits.rend(); ++it)
    {
        std::string strSeparators;
        const std::pair<size_t, size_t> stSpan = spanOf(it->first, strSeparators);
        std::string strEncoded;
        bInCharset = CVCardReader::EncodeCharset(it->second, rN.strCharset, strEncoded);
        bNewBeyondAscii = bNewBeyondAscii || !IsAscii(strEncoded);
        const size_t uRawBegin = rawAt(vecStarts[stSpan.first]);
        const size_t uRawEnd = rawAt(vecStarts[stSpan.second]);
        strRaw.replace(uRawBegin, uRawEnd - uRawBegin,
                       strSeparators +
                           (rN.bQuotedPrintable ? CVCardReader::QuotedPrintableOf(strEncoded) : strEncoded));
    }
    std::vector<std::string> vecParams = rN.vecParams;
    OneCharset(vecParams);
    if (bInCharset)
    {
        bool bQuoted = rN.bQuotedPrintable;
        // 2.1 writes a text beyond ASCII quoted-printable: the same bytes, in that form.
        if (!bQuoted && rFound.bVersion21 && !IsAscii(strRaw))
        {
            bQuoted = true;
            SayQuotedPrintable(vecParams);
            strRaw = CVCardReader::QuotedPrintableOf(strRaw);
        }
        std::string strCharset;
        if (bQuoted && bNewBeyondAscii && ParamNamed(vecParams, "charset", strCharset) == nullptr)
        {
            vecParams.insert(vecParams.begin(), "CHARSET=UTF-8");
        }
        rstrLine =
            WrittenLine(vecParams, NameOf(rN), strRaw, bQuoted, CTextCharset::IsUtf8(rN.strCharset), rFound.pszEol);
        return EVCardWrite::eOK;
    }
    // Rewritten in UTF-8: every byte outside the edited parts must have been text.
    for (size_t uBad : vecBad)
    {
        const bool bEdited = std::any_of(rvecEdits.begin(), rvecEdits.end(), [&](const auto& rEdit) {
            return rEdit.first < vecSpans.size() && uBad >= vecSpans[rEdit.first].first &&
                   uBad < vecSpans[rEdit.first].second;
        });
        if (!bEdited)
        {
            return EVCardWrite::eNOT_TEXT;
        }
    }
    for (auto it = rvecEdits.rbegin(); it != rvecEdits.rend(); ++it)
    {
        std::string strSeparators;
        const std::pair<size_t, size_t> stSpan = spanOf(it->first, strSeparators);
        strText.replace(stSpan.first, stSpan.second - stSpan.first, strSeparators + it->second);
    }
    rstrLine = LineInVersion(std::move(vecParams), NameOf(rN), strText, rFound.bVersion21, rFound.pszEol);
    return EVCardWrite::eOK;
}

// N with only the edited parts (given, family) replaced, where they changed; FN following them.
// Lines missing go before END. eTOO_LARGE when a part that changed is over the bound; eNOT_TEXT
// when a line to rewrite would lose bytes that are no text.
EVCardWrite NameSplices(const std::string& rstrText, const SFound& rFound, const SCardEdit& rEdit,
                        std::vector<SSplice>& rvecSplices)
{
    const SVCardLines& rLines = rFound.stLines;
    const SVCardLines::SRange stAtEnd{rLines.stEnd.uBegin, rLines.stEnd.uBegin};
    SVCardLine stN;
    const bool bN = HasRange(rLines.stN) && CVCardReader::ReadLine(rstrText.data(), rstrText.size(), rLines.stN, stN);
    const std::vector<std::string> vecOld = CVCardReader::SplitN(bN ? stN.strValue : std::string());
    std::vector<std::string> vecNew = vecOld;
    // Family (0), then given (1): in the order of the value.
    std::vector<std::pair<size_t, std::string>> vecEdits;
    const std::pair<bool, const std::string*> astEdited[2] = {{rEdit.bFamilyName, &rEdit.strFamilyName},
                                                              {rEdit.bGivenName, &rEdit.strGivenName}};
    for (size_t uPart : {0u, 1u})
    {
        if (!astEdited[uPart].first)
        {
            continue;
        }
        const std::string strEdited = OneLine(std::string(CVCardEditor::Trimmed(*astEdited[uPart].second)));
        if (std::string(CVCardEditor::Trimmed(CVCardReader::PartOfN(vecOld[uPart]))) != strEdited)
        {
            if (!WithinBounds(strEdited))
            {
                return EVCardWrite::eTOO_LARGE;
            }
            vecNew[uPart] = CVCardReader::Escape(strEdited);
            vecEdits.emplace_back(uPart, vecNew[uPart]);
        }
    }
    if (vecEdits.empty())
    {
        return EVCardWrite::eOK;
    }
    std::string strNLine;
    if (bN)
    {
        const EVCardWrite eLine = NameLineOf(stN, vecEdits, rFound, strNLine);
        if (eLine != EVCardWrite::eOK)
        {
            return eLine;
        }
    }
    else
    {
        strNLine = LineInVersion({}, "N", Joined(vecNew, ';'), rFound.bVersion21, rFound.pszEol);
    }
    rvecSplices.push_back(SSplice{bN ? rLines.stN : stAtEnd, std::move(strNLine)});
    SVCardLine stFn;
    const bool bFn =
        HasRange(rLines.stFn) && CVCardReader::ReadLine(rstrText.data(), rstrText.size(), rLines.stFn, stFn);
    const std::string strOldFn =
        bFn ? CVCardReader::Unescape(stFn.strValue.data(), stFn.strValue.data() + stFn.strValue.size()) : std::string();
    const std::string strFn = FormattedName(strOldFn, vecOld, vecNew);
    if (bFn && strFn == strOldFn)
    {
        return EVCardWrite::eOK;
    }
    // FN is written as text: what of it (or of the N it is made from) was no text would be lost.
    if ((bFn && stFn.bUnreadable) || (bN && stN.bUnreadable && strFn.find(g_pszREPLACEMENT) != std::string::npos))
    {
        return EVCardWrite::eNOT_TEXT;
    }
    rvecSplices.push_back(
        bFn ? SSplice{rLines.stFn, LineInVersion(stFn.vecParams, NameOf(stFn), CVCardReader::Escape(strFn),
                                                 rFound.bVersion21, rFound.pszEol)}
            : SSplice{stAtEnd, LineInVersion({}, "FN", CVCardReader::Escape(strFn), rFound.bVersion21, rFound.pszEol)});
    return EVCardWrite::eOK;
}

// Each of the card's values kept, rewritten in place or removed; new ones before END. A value is
// edited when, as a screen shows it (trimmed), it or its label differs from the card's; only
// edited values are held to the bound (eTOO_LARGE). One pass over the card's values and one over
// the edit's.
EVCardWrite ValueSplices(const std::string& rstrText, const SFound& rFound, const SCardEdit& rEdit,
                         std::vector<SSplice>& rvecSplices)
{
    // The edit's value for each place among the card's numbers and addresses; the first one wins.
    std::vector<const SCardEdit::SValue*> vecPhoneEdits(rFound.stCard.vecPhones.size(), nullptr);
    std::vector<const SCardEdit::SValue*> vecUrlEdits(rFound.stCard.vecUrls.size(), nullptr);
    std::string strAdded;
    for (const SCardEdit::SValue& rValue : rEdit.vecValues)
    {
        std::vector<const SCardEdit::SValue*>& rvecEdits = rValue.bUrl ? vecUrlEdits : vecPhoneEdits;
        if (rValue.nOriginal >= 0 && static_cast<size_t>(rValue.nOriginal) < rvecEdits.size())
        {
            const SCardEdit::SValue*& rpEdit = rvecEdits[static_cast<size_t>(rValue.nOriginal)];
            rpEdit = rpEdit == nullptr ? &rValue : rpEdit;
            continue;
        }
        if (OneLine(rValue.strValue).empty())
        {
            continue;
        }
        if (!WithinBounds(rValue))
        {
            return EVCardWrite::eTOO_LARGE;
        }
        strAdded += ValueLineOf(rValue, nullptr, rFound.bVersion21, rFound.pszEol);
        if (strAdded.size() > CVCardEditor::uMAX_TEXT_BYTES)
        {
            return EVCardWrite::eTOO_LARGE;
        }
    }
    const auto keep = [&](const std::vector<SVCardValue>& rvecOld, const std::vector<SVCardLines::SRange>& rvecRanges,
                          const std::vector<const SCardEdit::SValue*>& rvecEdits) {
        for (size_t uPlace = 0; uPlace < rvecOld.size(); ++uPlace)
        {
            const SCardEdit::SValue* pEdit = rvecEdits[uPlace];
            if (pEdit == nullptr)
            {
                rvecSplices.push_back(SSplice{rvecRanges[uPlace], std::string()});
                continue;
            }
            if (CVCardEditor::Trimmed(pEdit->strValue) == CVCardEditor::Trimmed(rvecOld[uPlace].strValue) &&
                pEdit->strLabel == rvecOld[uPlace].strLabel)
            {
                continue;
            }
            if (!WithinBounds(*pEdit))
            {
                return EVCardWrite::eTOO_LARGE;
            }
            SVCardLine stOld;
            if (CVCardReader::ReadLine(rstrText.data(), rstrText.size(), rvecRanges[uPlace], stOld))
            {
                // Its bytes that are no text would be written as U+FFFD.
                if (stOld.bUnreadable && pEdit->strValue.find(g_pszREPLACEMENT) != std::string::npos)
                {
                    return EVCardWrite::eNOT_TEXT;
                }
                SCardEdit::SValue stValue = *pEdit;
                stValue.strValue = std::string(CVCardEditor::Trimmed(stValue.strValue));
                rvecSplices.push_back(
                    SSplice{rvecRanges[uPlace], ValueLineOf(stValue, &stOld, rFound.bVersion21, rFound.pszEol)});
            }
        }
        return EVCardWrite::eOK;
    };
    EVCardWrite eResult = keep(rFound.stCard.vecPhones, rFound.stLines.vecPhones, vecPhoneEdits);
    if (eResult == EVCardWrite::eOK)
    {
        eResult = keep(rFound.stCard.vecUrls, rFound.stLines.vecUrls, vecUrlEdits);
    }
    if (eResult == EVCardWrite::eOK && !strAdded.empty())
    {
        rvecSplices.push_back(SSplice{{rFound.stLines.stEnd.uBegin, rFound.stLines.stEnd.uBegin}, strAdded});
    }
    return eResult;
}

// Whether a line of the text starts "BEGIN:VCARD"; one pass over the text, line by line.
bool HoldsCardBegin(const std::string& rstrText)
{
    const string_view svText(rstrText);
    for (size_t uStart = 0; uStart < svText.size();)
    {
        const size_t uEol = svText.find('\n', uStart);
        const string_view svLine = svText.substr(uStart, uEol == string_view::npos ? string_view::npos : uEol - uStart);
        const size_t uColon = svLine.find(':');
        if (uColon != string_view::npos && SameNoCase(svLine.substr(0, uColon), "begin") &&
            SameNoCase(svLine.substr(uColon + 1, 5), "vcard"))
        {
            return true;
        }
        uStart = uEol == string_view::npos ? svText.size() : uEol + 1;
    }
    return false;
}
}  // namespace edit
}  // namespace

EVCardWrite CVCardEditor::Edit(std::string& rstrText, const std::string& rstrUid, uint64_t uHash,
                               const SCardEdit& rEdit)
{
    using namespace edit;
    SFound stFound;
    const EVCardWrite eFound = Find(rstrText, rstrUid, uHash, stFound);
    if (eFound != EVCardWrite::eOK)
    {
        return eFound;
    }
    std::vector<SSplice> vecSplices;
    EVCardWrite eResult =
        (rEdit.bGivenName || rEdit.bFamilyName) ? NameSplices(rstrText, stFound, rEdit, vecSplices) : EVCardWrite::eOK;
    if (eResult == EVCardWrite::eOK)
    {
        eResult = ValueSplices(rstrText, stFound, rEdit, vecSplices);
    }
    // Nothing edited: the text stays as it is, byte for byte.
    if (eResult != EVCardWrite::eOK || vecSplices.empty())
    {
        return eResult;
    }
    return Apply(rstrText, std::move(vecSplices));
}

EVCardWrite CVCardEditor::AddValue(std::string& rstrText, const std::string& rstrUid, uint64_t uHash,
                                   const SCardEdit::SValue& rValue)
{
    using namespace edit;
    if (!WithinBounds(rValue.strValue) || !WithinBounds(rValue.strLabel))
    {
        return EVCardWrite::eTOO_LARGE;
    }
    SFound stFound;
    const EVCardWrite eFound = Find(rstrText, rstrUid, uHash, stFound);
    if (eFound != EVCardWrite::eOK)
    {
        return eFound;
    }
    const SVCardLines::SRange stAtEnd{stFound.stLines.stEnd.uBegin, stFound.stLines.stEnd.uBegin};
    return Apply(rstrText, {SSplice{stAtEnd, ValueLineOf(rValue, nullptr, stFound.bVersion21, stFound.pszEol)}});
}

EVCardWrite CVCardEditor::Delete(std::string& rstrText, const std::string& rstrUid, uint64_t uHash, bool& rbNoneLeft)
{
    using namespace edit;
    rbNoneLeft = false;
    SFound stFound;
    const EVCardWrite eFound = Find(rstrText, rstrUid, uHash, stFound);
    if (eFound != EVCardWrite::eOK)
    {
        return eFound;
    }
    std::string strRest = rstrText;
    strRest.erase(stFound.stCard.uBegin, stFound.stCard.uEnd - stFound.stCard.uBegin);
    std::vector<SVCard> vecRest;
    if (CVCardReader::Parse(strRest.data(), strRest.size(), vecRest))
    {
        rstrText.swap(strRest);
        return EVCardWrite::eOK;
    }
    // The file goes only when no card is left in it.
    if (HoldsCardBegin(strRest))
    {
        return EVCardWrite::eUNREADABLE;
    }
    rbNoneLeft = true;
    rstrText.clear();
    return EVCardWrite::eOK;
}

EVCardWrite CVCardEditor::NewCard(const SNewCard& rCard, const std::string& rstrUid, std::string& rstrText)
{
    using namespace edit;
    if (!WithinBounds(rCard.vecValues) || !WithinBounds(rCard.strGivenName) || !WithinBounds(rCard.strFamilyName))
    {
        return EVCardWrite::eTOO_LARGE;
    }
    const char* const pszEol = "\r\n";
    const std::vector<std::string> vecN = {CVCardReader::Escape(OneLine(rCard.strFamilyName)),
                                           CVCardReader::Escape(OneLine(rCard.strGivenName)), "", "", ""};
    std::string strFn = CVCardReader::CompositeOfN(Joined(vecN, ';'));
    // A card without a name is named by its first value.
    if (strFn.empty() && !rCard.vecValues.empty())
    {
        strFn = OneLine(rCard.vecValues[0].strValue);
    }
    std::string strText = std::string("BEGIN:VCARD") + pszEol + "VERSION:4.0" + pszEol +
                          Folded("UID:" + CVCardReader::Escape(rstrUid), pszEol) +
                          Folded("N:" + Joined(vecN, ';'), pszEol) +
                          Folded("FN:" + CVCardReader::Escape(strFn), pszEol);
    for (const SCardEdit::SValue& rValue : rCard.vecValues)
    {
        if (!OneLine(rValue.strValue).empty())
        {
            strText += ValueLineOf(rValue, nullptr, false, pszEol);
        }
    }
    strText += std::string("END:VCARD") + pszEol;
    rstrText.swap(strText);
    return EVCardWrite::eOK;
}
std::string_view CVCardEditor::Trimmed(std::string_view sv)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
    while (!sv.empty() && blank(sv.front()))
    {
        sv.remove_prefix(1);
    }
    while (!sv.empty() && blank(sv.back()))
    {
        sv.remove_suffix(1);
    }
    return sv;
}
}  // namespace platform
