#include "platform/addressbook/CVCardEditor.h"

#include <algorithm>
#include <string_view>

#include "platform/addressbook/CVCardReader.h"

namespace platform
{
namespace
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

// The line with its end, folded so that no physical line is longer than the standard's limit; a
// UTF-8 sequence is never cut.
std::string Folded(const std::string& rstrLine, const char* pszEol)
{
    std::string strOut;
    size_t uStart = 0;
    size_t uRoom = uFOLD_OCTETS;
    while (rstrLine.size() - uStart > uRoom)
    {
        size_t uCut = uStart + uRoom;
        while (uCut > uStart + 1 && (static_cast<unsigned char>(rstrLine[uCut]) & 0xC0) == 0x80)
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
std::string ValueLineOf(const SCardEdit::SValue& rValue, const SVCardLine* pOld, const char* pszEol)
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
    std::string strLine = pOld != nullptr && !pOld->strGroup.empty() ? pOld->strGroup + "." : std::string();
    strLine += strProperty;
    for (const std::string& rstrParam : vecParams)
    {
        strLine += ";" + rstrParam;
    }
    return Folded(strLine + ":" + strValue, pszEol);
}

// What comes before a line's value: group, property and parameters, as they were.
std::string HeadOf(const SVCardLine& rLine)
{
    std::string str = rLine.strGroup.empty() ? std::string() : rLine.strGroup + ".";
    str += rLine.strName;
    for (const std::string& rstrParam : rLine.vecParams)
    {
        str += ";" + rstrParam;
    }
    return str;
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
        return EVCardWrite::eOK;
    }
    return EVCardWrite::eCHANGED;
}

// The splices applied from the end of the text, so that the places not yet used stay true; an
// insertion at END goes after a replacement that ends there. The text changes only when the
// result reads whole and within the reader's size.
EVCardWrite Apply(std::string& rstrText, std::vector<SSplice> vecSplices)
{
    std::stable_sort(vecSplices.begin(), vecSplices.end(),
                     [](const SSplice& rA, const SSplice& rB) { return rA.stRange.uBegin > rB.stRange.uBegin; });
    std::string strText = rstrText;
    for (const SSplice& rSplice : vecSplices)
    {
        strText.replace(rSplice.stRange.uBegin, rSplice.stRange.uEnd - rSplice.stRange.uBegin, rSplice.strBytes);
    }
    if (strText.size() > CVCardEditor::uMAX_TEXT_BYTES)
    {
        return EVCardWrite::eTOO_LARGE;
    }
    std::vector<SVCard> vecCheck;
    if (!CVCardReader::Parse(strText.data(), strText.size(), vecCheck))
    {
        return EVCardWrite::eUNREADABLE;
    }
    rstrText.swap(strText);
    return EVCardWrite::eOK;
}

bool WithinBounds(const std::string& rstr)
{
    return rstr.size() <= CVCardEditor::uMAX_VALUE_BYTES;
}

bool WithinBounds(const std::vector<SCardEdit::SValue>& rvecValues)
{
    return std::all_of(rvecValues.begin(), rvecValues.end(),
                       [](const SCardEdit::SValue& r) { return WithinBounds(r.strValue) && WithinBounds(r.strLabel); });
}

// The first whole-word place of the words in the text; npos when none.
size_t WordPlace(const std::string& rstrText, const std::string& rstrWords)
{
    for (size_t uAt = rstrText.find(rstrWords); uAt != std::string::npos; uAt = rstrText.find(rstrWords, uAt + 1))
    {
        const size_t uAfter = uAt + rstrWords.size();
        if ((uAt == 0 || rstrText[uAt - 1] == ' ') && (uAfter == rstrText.size() || rstrText[uAfter] == ' '))
        {
            return uAt;
        }
    }
    return std::string::npos;
}

// FN after the given (1) and family (0) names changed: the composite of the new N when FN was
// the old one's; else FN with the changed names put in place of the old ones where it holds
// them; else the new composite.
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
            return strNew;
        }
        strFn.replace(uAt, strOld.size(), strNewPart);
    }
    return strFn;
}

// N with only the given and family names replaced, when they changed; FN following them. Lines
// missing go before END.
void NameSplices(const std::string& rstrText, const SFound& rFound, const SCardEdit& rEdit,
                 std::vector<SSplice>& rvecSplices)
{
    const SVCardLines& rLines = rFound.stLines;
    const SVCardLines::SRange stAtEnd{rLines.stEnd.uBegin, rLines.stEnd.uBegin};
    SVCardLine stN;
    const bool bN = HasRange(rLines.stN) && CVCardReader::ReadLine(rstrText.data(), rstrText.size(), rLines.stN, stN);
    const std::vector<std::string> vecOld = CVCardReader::SplitN(bN ? stN.strValue : std::string());
    std::vector<std::string> vecNew = vecOld;
    const std::string* apstrEdited[2] = {&rEdit.strFamilyName, &rEdit.strGivenName};
    for (size_t uPart : {0u, 1u})
    {
        if (CVCardReader::PartOfN(vecOld[uPart]) != OneLine(*apstrEdited[uPart]))
        {
            vecNew[uPart] = CVCardReader::Escape(OneLine(*apstrEdited[uPart]));
        }
    }
    if (vecNew == vecOld)
    {
        return;
    }
    const std::string strN = Joined(vecNew, ';');
    rvecSplices.push_back(bN ? SSplice{rLines.stN, Folded(HeadOf(stN) + ":" + strN, rFound.pszEol)}
                             : SSplice{stAtEnd, Folded("N:" + strN, rFound.pszEol)});
    SVCardLine stFn;
    const bool bFn =
        HasRange(rLines.stFn) && CVCardReader::ReadLine(rstrText.data(), rstrText.size(), rLines.stFn, stFn);
    const std::string strOldFn =
        bFn ? CVCardReader::Unescape(stFn.strValue.data(), stFn.strValue.data() + stFn.strValue.size()) : std::string();
    const std::string strFn = FormattedName(strOldFn, vecOld, vecNew);
    if (!bFn)
    {
        rvecSplices.push_back(SSplice{stAtEnd, Folded("FN:" + CVCardReader::Escape(strFn), rFound.pszEol)});
    }
    else if (strFn != strOldFn)
    {
        rvecSplices.push_back(
            SSplice{rLines.stFn, Folded(HeadOf(stFn) + ":" + CVCardReader::Escape(strFn), rFound.pszEol)});
    }
}

// Each of the card's values kept, rewritten in place or removed; new ones before END.
void ValueSplices(const std::string& rstrText, const SFound& rFound, const SCardEdit& rEdit,
                  std::vector<SSplice>& rvecSplices)
{
    const auto keep = [&](bool bUrl, const std::vector<SVCardValue>& rvecOld,
                          const std::vector<SVCardLines::SRange>& rvecRanges) {
        for (size_t uPlace = 0; uPlace < rvecOld.size(); ++uPlace)
        {
            const auto it = std::find_if(rEdit.vecValues.begin(), rEdit.vecValues.end(), [&](const auto& rValue) {
                return rValue.bUrl == bUrl && rValue.nOriginal == static_cast<int>(uPlace);
            });
            SVCardLine stOld;
            if (it == rEdit.vecValues.end())
            {
                rvecSplices.push_back(SSplice{rvecRanges[uPlace], std::string()});
            }
            else if ((it->strValue != rvecOld[uPlace].strValue || it->strLabel != rvecOld[uPlace].strLabel) &&
                     CVCardReader::ReadLine(rstrText.data(), rstrText.size(), rvecRanges[uPlace], stOld))
            {
                rvecSplices.push_back(SSplice{rvecRanges[uPlace], ValueLineOf(*it, &stOld, rFound.pszEol)});
            }
        }
    };
    keep(false, rFound.stCard.vecPhones, rFound.stLines.vecPhones);
    keep(true, rFound.stCard.vecUrls, rFound.stLines.vecUrls);
    std::string strAdded;
    for (const SCardEdit::SValue& rValue : rEdit.vecValues)
    {
        const size_t uCount = rValue.bUrl ? rFound.stCard.vecUrls.size() : rFound.stCard.vecPhones.size();
        if ((rValue.nOriginal < 0 || static_cast<size_t>(rValue.nOriginal) >= uCount) &&
            !OneLine(rValue.strValue).empty())
        {
            strAdded += ValueLineOf(rValue, nullptr, rFound.pszEol);
        }
    }
    if (!strAdded.empty())
    {
        rvecSplices.push_back(SSplice{{rFound.stLines.stEnd.uBegin, rFound.stLines.stEnd.uBegin}, strAdded});
    }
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
}  // namespace

EVCardWrite CVCardEditor::Edit(std::string& rstrText, const std::string& rstrUid, uint64_t uHash,
                               const SCardEdit& rEdit)
{
    if (!WithinBounds(rEdit.vecValues) || !WithinBounds(rEdit.strGivenName) || !WithinBounds(rEdit.strFamilyName))
    {
        return EVCardWrite::eTOO_LARGE;
    }
    SFound stFound;
    const EVCardWrite eFound = Find(rstrText, rstrUid, uHash, stFound);
    if (eFound != EVCardWrite::eOK)
    {
        return eFound;
    }
    std::vector<SSplice> vecSplices;
    if (rEdit.bName)
    {
        NameSplices(rstrText, stFound, rEdit, vecSplices);
    }
    ValueSplices(rstrText, stFound, rEdit, vecSplices);
    return Apply(rstrText, std::move(vecSplices));
}

EVCardWrite CVCardEditor::AddValue(std::string& rstrText, const std::string& rstrUid, uint64_t uHash,
                                   const SCardEdit::SValue& rValue)
{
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
    return Apply(rstrText, {SSplice{stAtEnd, ValueLineOf(rValue, nullptr, stFound.pszEol)}});
}

EVCardWrite CVCardEditor::Delete(std::string& rstrText, const std::string& rstrUid, uint64_t uHash, bool& rbNoneLeft)
{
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
            strText += ValueLineOf(rValue, nullptr, pszEol);
        }
    }
    strText += std::string("END:VCARD") + pszEol;
    rstrText.swap(strText);
    return EVCardWrite::eOK;
}
}  // namespace platform
