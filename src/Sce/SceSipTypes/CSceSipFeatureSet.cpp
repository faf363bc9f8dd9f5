/*
 * Stores SIP feature tags as typed values, reads and writes them as header parameters, and
 * compares two sets. ImportFeatureTags passes each value to ImportValue, which splits it into
 * items for the Add methods; these go through OpenTag, which fixes a tag's data type at its first
 * value. Names from the feature tag table use their table index as map key, while other names get
 * keys from nFIRST_OTHER_KEY upwards. Values other than booleans stay as lists of text, and
 * numbers are parsed only when compared. Import, FindCounterpart and ContainsAllFeatureTags rely
 * on the map's key order or on unbroken keys.
 */
#include "Sce/SceSipTypes/CSceSipFeatureSet.h"

#include <initializer_list>
#include <new>

#include "Sce/SceSipTypes/SceSipTypesTrace.h"
#include "SipStack/SipParser/CGenParamList.h"
#include "SipStack/SipParser/CGenericParam.h"
#include "SipStack/SipParser/CStringHelper.h"
#include "SipStack/SipParser/CToken.h"

namespace
{
// Operator texts by code: the three comparisons, then the range start and end.
const char* const gs_aszOPERATORS[] = {"=", "<=", ">=", "[", "]"};
// These codes are positions in the operator table. A range is stored as four list entries, "[",
// start, "]", end, so the closing sign stands before the end value. A comparison takes two
// entries, operator and number.
constexpr int nOPERATOR_RANGE_START = 3;
constexpr int nOPERATOR_RANGE_END = 4;
const char gs_szTRUE[] = "TRUE";
const char gs_szFALSE[] = "FALSE";
const char gs_szEXPLICIT[] = "explicit";
const char gs_szREQUIRE[] = "require";

bool IsLws(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool IsParamChar(char c)
{
    return CToken::IsInCharSet(c, CToken::eCS_SIPHEADER_PARAM);
}

CString Text(const char* pcStart, const char* pcEnd)
{
    CString str;
    // The end pointer is exclusive and must not lie before the start, as the difference is turned
    // into an unsigned length.
    str.Assign(pcStart, static_cast<unsigned>(pcEnd - pcStart));
    return str;
}

const char* Find(const char* pc, const char* pcEnd, char c)
{
    while (pc < pcEnd && *pc != c)
    {
        ++pc;
    }
    // When the character is missing this is pcEnd, so callers test the result against their end
    // pointer and not against null.
    return pc;
}

// Steps over white space and one "," after an item.
const char* SkipSeparator(const char* pc, const char* pcEnd)
{
    while (pc < pcEnd && IsLws(*pc))
    {
        ++pc;
    }
    return (pc < pcEnd && *pc == ',') ? pc + 1 : pc;
}

int OperatorCode(const CString& rstr)
{
    for (int n = 0; n <= nOPERATOR_RANGE_END; ++n)
    {
        if (rstr == gs_aszOPERATORS[n])
        {
            return n;
        }
    }
    // Codes 0 to 4 are valid, so -1 cannot be mistaken for an operator.
    return -1;
}

// A number as mantissa over a power of ten.
struct SNumber
{
    long long m_nMantissa;
    unsigned long long m_uDivisor;
};

bool ReadNumber(const CString& rstr, SNumber& rstNumber)
{
    int nMantissa = 0;
    unsigned int uDivisor = 1;
    // A zero divisor is refused because CompareNumbers divides by it.
    if (QV_FAILED(CToken(CToken::eCS_SIPHEADER_PARAM, rstr).GetFloat(nMantissa, uDivisor)) || uDivisor == 0)
    {
        return false;
    }
    rstNumber.m_nMantissa = nMantissa;
    rstNumber.m_uDivisor = uDivisor;
    return true;
}

// Exact three-way comparison on the larger divisor; false when scaling would overflow 64 bits.
bool CompareNumbers(const SNumber& rA, const SNumber& rB, int& rnOrder)
{
    // The divisors are powers of ten, so the larger is a multiple of the smaller and the scaling
    // is exact. For 1.5 and 1.25 the pairs 15/10 and 125/100 become 150 and 125, giving an order
    // of 1.
    const unsigned long long uDivisor = rA.m_uDivisor > rB.m_uDivisor ? rA.m_uDivisor : rB.m_uDivisor;
    long long nA = 0;
    long long nB = 0;
    if (__builtin_mul_overflow(rA.m_nMantissa, static_cast<long long>(uDivisor / rA.m_uDivisor), &nA) ||
        __builtin_mul_overflow(rB.m_nMantissa, static_cast<long long>(uDivisor / rB.m_uDivisor), &nB))
    {
        return false;
    }
    rnOrder = nA < nB ? -1 : (nA > nB ? 1 : 0);
    return true;
}

// Whether x satisfies "operator n": "=", "<=" or ">=".
bool SatisfiesComparison(const SNumber& rX, int nOperator, const CString& rstrNumber)
{
    SNumber stN;
    int nOrder = 0;
    // A number that cannot be read, or cannot be compared without overflow, counts as not
    // satisfied.
    if (!ReadNumber(rstrNumber, stN) || !CompareNumbers(rX, stN, nOrder))
    {
        return false;
    }
    switch (nOperator)
    {
    case CSceSipFeatureSet::eOPERATOR_EQUAL: return nOrder == 0;
    case CSceSipFeatureSet::eOPERATOR_LESS_OR_EQUAL: return nOrder <= 0;
    case CSceSipFeatureSet::eOPERATOR_GREATER_OR_EQUAL: return nOrder >= 0;
    default: return false;
    }
}

bool LiesInRange(const SNumber& rX, const CString& rstrStart, const CString& rstrEnd)
{
    SNumber stStart;
    SNumber stEnd;
    int nLow = 0;
    int nHigh = 0;
    // Both ends belong to the range, so 5 lies in 1:5. The numbers are read before they are
    // compared, and a single failure makes the answer false.
    return ReadNumber(rstrStart, stStart) && ReadNumber(rstrEnd, stEnd) && CompareNumbers(stStart, rX, nLow) &&
           CompareNumbers(rX, stEnd, nHigh) && nLow <= 0 && nHigh <= 0;
}

// Whether x lies in one of the numeric items of a value list, tried in order.
bool LiesInItems(const SNumber& rX, const CList<CString>& rlstItems)
{
    const unsigned uSize = rlstItems.GetSize();
    unsigned u = 0;
    // Items have no separators in the list; the operator at u tells how far to step. In ">=", "8",
    // "[", "1", "]", "5" the value 3 fails the comparison at 0, moves on to the range at 2 and is
    // found there.
    while (u + 1 < uSize)
    {
        const int nOperator = OperatorCode(rlstItems[u]);
        // A range is accepted only when its four entries are present and the closing sign is in
        // its place.
        if (nOperator == nOPERATOR_RANGE_START && u + 3 < uSize &&
            OperatorCode(rlstItems[u + 2]) == nOPERATOR_RANGE_END)
        {
            if (LiesInRange(rX, rlstItems[u + 1], rlstItems[u + 3]))
            {
                return true;
            }
            u += 4;
            continue;
        }
        if (nOperator >= 0 && nOperator < nOPERATOR_RANGE_START && SatisfiesComparison(rX, nOperator, rlstItems[u + 1]))
        {
            return true;
        }
        u += 2;
    }
    return false;
}

bool EqualNoCase(const CString& rA, const CString& rB)
{
    return rA.GetSize() == rB.GetSize() && CToken::IsEqualNoCase(rA.CStr(), rA.GetSize(), rB.CStr(), rB.GetSize());
}

bool EqualNoCase(const CString& rA, const char* pszB)
{
    return rA.CaseInsCmp(pszB) == 0;
}
}  // namespace

CSceSipFeatureSet::CSceSipFeatureSet() : m_bRequire(false), m_bExplicit(false)
{
}

CSceSipFeatureSet::CSceSipFeatureSet(const CSceSipFeatureSet& rOther)
    : m_bRequire(rOther.m_bRequire), m_bExplicit(rOther.m_bExplicit), m_mapFeatureTags(rOther.m_mapFeatureTags)
{
}

CSceSipFeatureSet& CSceSipFeatureSet::operator=(const CSceSipFeatureSet& rOther)
{
    if (this != &rOther)
    {
        m_bRequire = rOther.m_bRequire;
        m_bExplicit = rOther.m_bExplicit;
        m_mapFeatureTags = rOther.m_mapFeatureTags;
    }
    return *this;
}

CSceSipFeatureSet::~CSceSipFeatureSet()
{
}

// ---- Adding and removing ----

namespace
{
bool IsTableKey(int nKey)
{
    // Keys that pass this test can index g_aszSIPFEATURETAG.
    return nKey >= 0 && nKey < static_cast<int>(uSIPFEATURETAG_ROWS);
}

QvResult AppendValues(CSceSipFeatureSet::SFeatureTag& rstTag, std::initializer_list<CString> lstValues)
{
    // The order has to be kept, since the list is later read by position.
    for (const CString& rstr : lstValues)
    {
        const QvResult res = rstTag.m_lststrValues.Append(rstr);
        if (QV_FAILED(res))
        {
            return res;
        }
    }
    return resS_OK;
}
}  // namespace

CSceSipFeatureSet::SFeatureTag* CSceSipFeatureSet::OpenTag(int nKey, EFeatureTagDataType eType, QvResult& rres)
{
    SFeatureTag* pstTag = m_mapFeatureTags.FindPtr(nKey);
    // A tag keeps the type of its first value. Mixing types in one list would break the readers,
    // which choose the layout by m_eDataType alone.
    if (pstTag != nullptr && pstTag->m_eDataType != eType)
    {
        QvTrace2(0, &g_stSceSipFeatureSet,
                 "CSceSipFeatureSet(%p)::AddFeatureTag-Replacing existing tag with different data type is not allowed.",
                 static_cast<const void*>(this));
        rres = resFE_FAIL;
        return nullptr;
    }
    if (pstTag == nullptr)
    {
        // The second argument asks the map to create the entry; null then means lack of memory.
        pstTag = m_mapFeatureTags.FindPtr(nKey, true);
        if (pstTag == nullptr)
        {
            rres = resFE_OUT_OF_MEMORY;
            return nullptr;
        }
        pstTag->m_eDataType = eType;
    }
    if (eType != eSIPTAGTYPE_BOOLEAN)
    {
        // For the other types this stays 0, the same value that stands for TRUE in a boolean tag.
        // MatchBooleanHelper reads it without looking at the type.
        pstTag->m_uBooleanValue = 0;
    }
    rres = resS_OK;
    return pstTag;
}

QvResult CSceSipFeatureSet::AddBoolean(int nKey, bool bValue)
{
    QvResult res = resS_OK;
    SFeatureTag* pstTag = OpenTag(nKey, eSIPTAGTYPE_BOOLEAN, res);
    if (pstTag != nullptr)
    {
        // The stored value is inverted: 0 means TRUE and 1 means FALSE.
        pstTag->m_uBooleanValue = bValue ? 0 : 1;
    }
    return res;
}

QvResult CSceSipFeatureSet::AddToken(int nKey, const CString& rstrToken, bool bPositive)
{
    QvResult res = resS_OK;
    SFeatureTag* pstTag = OpenTag(nKey, eSIPTAGTYPE_TOKEN, res);
    // Repeated calls collect alternatives for the same tag. A negated token is stored as text with
    // a leading "!", which is how it is compared and exported too.
    return pstTag != nullptr ? AppendValues(*pstTag, {bPositive ? rstrToken : CString("!") + rstrToken}) : res;
}

QvResult CSceSipFeatureSet::AddString(int nKey, const CString& rstrValue)
{
    QvResult res = resS_OK;
    SFeatureTag* pstTag = OpenTag(nKey, eSIPTAGTYPE_STRING, res);
    // A string tag holds one value, so a later one overwrites the first and is not added to the
    // list.
    if (pstTag != nullptr && !pstTag->m_lststrValues.IsEmpty())
    {
        pstTag->m_lststrValues[0] = rstrValue;
        return resS_OK;
    }
    return pstTag != nullptr ? AppendValues(*pstTag, {rstrValue}) : res;
}

// Numbers are checked before the tag is opened, so a refused value never creates a tag.
QvResult CSceSipFeatureSet::AddComparison(int nKey, int nOperator, const CString& rstrNumber)
{
    // The operator is checked as well because it indexes the operator table below, where only the
    // first three entries are comparisons.
    if (nOperator < eOPERATOR_EQUAL || nOperator > eOPERATOR_GREATER_OR_EQUAL ||
        !CStringHelper::IsNumeric(rstrNumber.CStr()))
    {
        QvTrace2(0, &g_stSceSipFeatureSet,
                 "CSceSipFeatureSet(%p)::AddFeatureTag-The rNumber parameter MUST be a numerical value.",
                 static_cast<const void*>(this));
        return resFE_FAIL;
    }
    QvResult res = resS_OK;
    SFeatureTag* pstTag = OpenTag(nKey, eSIPTAGTYPE_NUMERIC, res);
    return pstTag != nullptr ? AppendValues(*pstTag, {CString(gs_aszOPERATORS[nOperator]), rstrNumber}) : res;
}

QvResult CSceSipFeatureSet::AddRange(int nKey, const CString& rstrStart, const CString& rstrEnd)
{
    if (!CStringHelper::IsNumeric(rstrStart.CStr()) || !CStringHelper::IsNumeric(rstrEnd.CStr()))
    {
        QvTrace2(0, &g_stSceSipFeatureSet,
                 "CSceSipFeatureSet(%p)::AddFeatureTag-Both parameters MUST benumeric values.",
                 static_cast<const void*>(this));
        return resFE_FAIL;
    }
    QvResult res = resS_OK;
    SFeatureTag* pstTag = OpenTag(nKey, eSIPTAGTYPE_NUMERIC, res);
    return pstTag != nullptr ? AppendValues(*pstTag, {CString(gs_aszOPERATORS[nOPERATOR_RANGE_START]), rstrStart,
                                                      CString(gs_aszOPERATORS[nOPERATOR_RANGE_END]), rstrEnd})
                             : res;
}

QvResult CSceSipFeatureSet::AddFeatureTag(ESipFeatureTag eTag, bool bValue)
{
    // The public overloads accept table tags only. Other names enter through ImportFeatureTags,
    // which also records the name that they need for export and comparison.
    return IsTableKey(eTag) ? AddBoolean(eTag, bValue) : resFE_FAIL;
}

QvResult CSceSipFeatureSet::AddFeatureTag(ESipFeatureTag eTag, const CToken& rToken, bool bPositive)
{
    return IsTableKey(eTag) ? AddToken(eTag, rToken, bPositive) : resFE_FAIL;
}

QvResult CSceSipFeatureSet::AddFeatureTag(ESipFeatureTag eTag, const CString& rstrValue)
{
    return IsTableKey(eTag) ? AddString(eTag, rstrValue) : resFE_FAIL;
}

QvResult CSceSipFeatureSet::AddFeatureTag(ESipFeatureTag eTag, ETagOperator eOperator, const CToken& rNumber)
{
    return IsTableKey(eTag) ? AddComparison(eTag, eOperator, rNumber) : resFE_FAIL;
}

QvResult CSceSipFeatureSet::AddFeatureTag(ESipFeatureTag eTag, const CToken& rStart, const CToken& rEnd)
{
    return IsTableKey(eTag) ? AddRange(eTag, rStart, rEnd) : resFE_FAIL;
}

QvResult CSceSipFeatureSet::RemoveFeatureTag(ESipFeatureTag eTag)
{
    if (m_mapFeatureTags.FindPtr(eTag) == nullptr)
    {
        QvTrace2(0, &g_stSceSipFeatureSet,
                 "CSceSipFeatureSet(%p)::RemoveFeatureTag-Cannot remove inexistant feature tag.",
                 static_cast<const void*>(this));
        return resFE_FAIL;
    }
    m_mapFeatureTags.Erase(eTag);
    return resS_OK;
}

QvResult CSceSipFeatureSet::RemoveTokenFromFeatureTag(ESipFeatureTag eTag, const CToken& rToken)
{
    SFeatureTag* pstTag = m_mapFeatureTags.FindPtr(eTag);
    if (pstTag == nullptr || pstTag->m_eDataType != eSIPTAGTYPE_TOKEN)
    {
        QvTrace2(0, &g_stSceSipFeatureSet,
                 "CSceSipFeatureSet(%p)::RemoveTokenFromFeatureTag-Cannot remove from inexistent token feature tag.",
                 static_cast<const void*>(this));
        return resFE_FAIL;
    }
    for (unsigned u = pstTag->m_lststrValues.GetSize(); u-- > 0;)
    {
        const CString& rstrValue = pstTag->m_lststrValues[u];
        // The "!" is left out of the comparison, so removing a token takes out its plain and its
        // negated form.
        const unsigned uSkip = (rstrValue.GetSize() != 0 && rstrValue.CStr()[0] == '!') ? 1 : 0;
        if (CToken::IsEqualNoCase(rstrValue.CStr() + uSkip, rstrValue.GetSize() - uSkip, rToken.CStr(),
                                  rToken.GetSize()))
        {
            pstTag->m_lststrValues.Erase(u, 1);
        }
    }
    if (pstTag->m_lststrValues.IsEmpty())
    {
        // Without its last token the tag goes too; otherwise it would still count in Match and be
        // exported as a bare parameter.
        m_mapFeatureTags.Erase(eTag);
    }
    return resS_OK;
}

// ---- Import and export ----

void CSceSipFeatureSet::ImportValue(int nKey, const char* pc, const char* pcEnd)
{
    // The quotes around the value are dropped by moving both ends inwards; pcEnd stays exclusive
    // throughout.
    while (pc < pcEnd && *pc == '"')
    {
        ++pc;
    }
    while (pcEnd > pc && pcEnd[-1] == '"')
    {
        --pcEnd;
    }
    QvResult res = resS_OK;
    // Each pass reads one item and moves pc forward. The first refused item ends the value, and
    // those before it stay: in "audio,TRUE" the tag has become a token tag, so the boolean is
    // refused.
    while (pc < pcEnd && QV_SUCCEEDED(res))
    {
        if (*pc == '<')
        {
            const char* pcStringEnd = pcEnd;
            // A missing ">" is only traced; the string then runs to the end of the value.
            if (pcStringEnd[-1] == '>')
            {
                while (pcStringEnd > pc && pcStringEnd[-1] == '>')
                {
                    --pcStringEnd;
                }
            }
            else
            {
                QvTrace2(0, &g_stSceSipFeatureSet,
                         "CSceSipFeatureSet(%p)::ImportFeatureTags-Malformed string tag detected.",
                         static_cast<const void*>(this));
            }
            while (pc < pcStringEnd && *pc == '<')
            {
                ++pc;
            }
            res = AddString(nKey, Text(pc, pcStringEnd));
            // A string takes the whole rest of the value, including commas, because a comma may be
            // part of its text.
            pc = pcEnd;
        }
        else if (*pc == '#')
        {
            while (pc < pcEnd && *pc == '#')
            {
                ++pc;
            }
            // The operator or range belongs to this item only: look no further than its ",".
            const char* const pcItemEnd = Find(pc, pcEnd, ',');
            // The search stops at the item's comma. In "#>=5,#1:3" the first item gives operator
            // ">=" and number "5", and the second, having no "=", gives the range from 1 to 3.
            const char* const pcEqual = Find(pc, pcItemEnd, '=');
            const char* const pcColon = Find(pc, pcItemEnd, ':');
            if (pcEqual < pcItemEnd)
            {
                const char* pcNumberEnd = pcEqual + 1;
                while (pcNumberEnd < pcEnd && IsParamChar(*pcNumberEnd))
                {
                    ++pcNumberEnd;
                }
                const int nOperator = DecodeOperator(Text(pc, pcEqual + 1));
                // Both a known operator and at least one character of number are needed; otherwise
                // the item goes to the token fallback below.
                if (nOperator >= eOPERATOR_EQUAL && nOperator <= eOPERATOR_GREATER_OR_EQUAL &&
                    pcNumberEnd > pcEqual + 1)
                {
                    res = AddComparison(nKey, nOperator, Text(pcEqual + 1, pcNumberEnd));
                    pc = SkipSeparator(pcNumberEnd, pcEnd);
                    continue;
                }
            }
            else if (pcColon < pcItemEnd && pcColon > pc && pcColon + 1 < pcItemEnd)
            {
                // The condition above asks for text on both sides of the colon, so ":5" or "5:"
                // does not get here.
                res = AddRange(nKey, Text(pc, pcColon), Text(pcColon + 1, pcItemEnd));
                pc = pcItemEnd < pcEnd ? pcItemEnd + 1 : pcEnd;
                continue;
            }
            QvTrace4(0, &g_stSceSipFeatureSet,
                     "CSceSipFeatureSet(%p)::ImportFeatureTags-Malformed numeric tag detected.",
                     static_cast<const void*>(this));
            const bool bNegated = pc < pcEnd && *pc == '!';
            // A malformed number is kept as a token holding the entire rest of the value, later
            // items included, so no further pass follows.
            res = AddToken(nKey, Text(bNegated ? pc + 1 : pc, pcEnd), !bNegated);
            pc = pcEnd;
        }
        else
        {
            const char* pcTokenEnd = pc;
            while (pcTokenEnd < pcEnd && IsParamChar(*pcTokenEnd))
            {
                ++pcTokenEnd;
            }
            if (pcTokenEnd == pc)
            {
                // Without this exit a character that cannot start an item would keep the loop in
                // place for ever.
                break;
            }
            const CString strItem = Text(pc, pcTokenEnd);
            pc = SkipSeparator(pcTokenEnd, pcEnd);
            // TRUE and FALSE are tested before the token case, in any letter case, so neither word
            // is stored as a token.
            if (EqualNoCase(strItem, gs_szTRUE) || EqualNoCase(strItem, gs_szFALSE))
            {
                res = AddBoolean(nKey, EqualNoCase(strItem, gs_szTRUE));
                continue;
            }
            unsigned uBangs = 0;
            // Several "!" count as one negation, since AddToken puts back a single one: "!!video"
            // is stored as "!video".
            while (uBangs < strItem.GetSize() && strItem.CStr()[uBangs] == '!')
            {
                ++uBangs;
            }
            res = AddToken(nKey, Text(strItem.CStr() + uBangs, strItem.CStr() + strItem.GetSize()), uBangs == 0);
        }
    }
}

QvResult CSceSipFeatureSet::ImportFeatureTags(const CGenParamList& rList)
{
    if (rList.IsEmpty())
    {
        QvTrace2(0, &g_stSceSipFeatureSet,
                 "CSceSipFeatureSet(%p)::ImportFeatureTags-There is no parameters in the param list.",
                 static_cast<const void*>(this));
        return resFE_FAIL;
    }
    // Names outside the table get keys after any this set already holds, so a second import
    // never merges into the first one's tags.
    int nNextOtherKey = nFIRST_OTHER_KEY;
    const unsigned uHeld = m_mapFeatureTags.GetSize();
    // The last map entry has the highest key. If it is the first of the other keys, new names
    // start one above it.
    if (uHeld != 0 && m_mapFeatureTags.GetAt(uHeld - 1)->first >= nNextOtherKey)
    {
        nNextOtherKey = m_mapFeatureTags.GetAt(uHeld - 1)->first + 1;
    }
    for (unsigned u = 0; u < rList.GetSize(); ++u)
    {
        const CGenericParam* pParam = rList.InternalGetAt(u);
        const CString& rstrName = pParam->GetName();
        // The two flags are taken from the list without creating a tag, so they do not count
        // towards the tags needed for success.
        if (!m_bExplicit && EqualNoCase(rstrName, gs_szEXPLICIT))
        {
            m_bExplicit = true;
            continue;
        }
        if (!m_bRequire && EqualNoCase(rstrName, gs_szREQUIRE))
        {
            m_bRequire = true;
            continue;
        }
        int nKey = ::GetFeatureTag(rstrName.CStr());
        if (nKey == eSIPFEATURETAG_UNKNOWN)
        {
            // A name outside the table counts as a feature tag only with a leading "+". Other
            // parameters of the header are passed over.
            if (rstrName.GetSize() == 0 || rstrName.CStr()[0] != '+')
            {
                continue;
            }
            // The key is only tried here and is used up further down, once a tag really exists
            // under it.
            nKey = nNextOtherKey;
        }
        const CString& rstrValue = pParam->GetValue();
        if (rstrValue.IsEmpty())
        {
            // A parameter without a value means TRUE, which is also the form in which export
            // writes it.
            AddBoolean(nKey, true);
        }
        else
        {
            ImportValue(nKey, rstrValue.CStr(), rstrValue.CStr() + rstrValue.GetSize());
        }
        // When the value was refused there may be no entry, and the key is then given to the next
        // name. This keeps the other keys without gaps, as FindCounterpart needs.
        SFeatureTag* pstTag = m_mapFeatureTags.FindPtr(nKey);
        if (pstTag != nullptr)
        {
            pstTag->m_strName = rstrName;
            if (nKey == nNextOtherKey)
            {
                ++nNextOtherKey;
            }
        }
    }
    // The test covers tags from earlier imports as well. A list holding only flags, or only
    // unrelated parameters, fails on a set that has no tags.
    if (m_mapFeatureTags.IsEmpty())
    {
        QvTrace2(0, &g_stSceSipFeatureSet, "CSceSipFeatureSet(%p)::ImportFeatureTags-No feature tags imported.",
                 static_cast<const void*>(this));
        return resFE_FAIL;
    }
    return resS_OK;
}

namespace
{
// The pieces of a tag's value as written in a parameter, without the quotes: an item is one
// or more pieces, items are joined by ",".
template <class FPiece>
void ForEachValuePiece(const CSceSipFeatureSet::SFeatureTag& rstTag, FPiece fnPiece)
{
    const CList<CString>& rlst = rstTag.m_lststrValues;
    switch (rstTag.m_eDataType)
    {
    case CSceSipFeatureSet::eSIPTAGTYPE_BOOLEAN:
        // TRUE yields no piece at all, so its length is 0 and ExportValue leaves the parameter
        // bare.
        if (rstTag.m_uBooleanValue == 1)
        {
            fnPiece(gs_szFALSE, sizeof(gs_szFALSE) - 1);
        }
        break;
    case CSceSipFeatureSet::eSIPTAGTYPE_TOKEN:
        for (unsigned u = 0; u < rlst.GetSize(); ++u)
        {
            if (u != 0)
            {
                fnPiece(",", 1);
            }
            fnPiece(rlst[u].CStr(), rlst[u].GetSize());
        }
        break;
    case CSceSipFeatureSet::eSIPTAGTYPE_STRING:
        if (!rlst.IsEmpty())
        {
            fnPiece("<", 1);
            fnPiece(rlst[0].CStr(), rlst[0].GetSize());
            fnPiece(">", 1);
        }
        break;
    case CSceSipFeatureSet::eSIPTAGTYPE_NUMERIC:
        for (unsigned u = 0; u + 1 < rlst.GetSize();)
        {
            // Every item has its own "#". The entries ">=", "3", "[", "1", "]", "5" come out as
            // #>=3,#1:5, which ImportValue reads back into the same entries.
            fnPiece(u == 0 ? "#" : ",#", u == 0 ? 1 : 2);
            if (OperatorCode(rlst[u]) == nOPERATOR_RANGE_START && u + 3 < rlst.GetSize())
            {
                fnPiece(rlst[u + 1].CStr(), rlst[u + 1].GetSize());
                fnPiece(":", 1);
                fnPiece(rlst[u + 3].CStr(), rlst[u + 3].GetSize());
                u += 4;
            }
            else
            {
                fnPiece(rlst[u].CStr(), rlst[u].GetSize());
                fnPiece(rlst[u + 1].CStr(), rlst[u + 1].GetSize());
                u += 2;
            }
        }
        break;
    }
}

// The value text in double quotes, or empty for a bare parameter; measured first and written
// into one record, so a long list costs its length. False when it cannot be held.
bool ExportValue(const CSceSipFeatureSet::SFeatureTag& rstTag, CString& rstrOut)
{
    unsigned long uLength = 0;
    // The same walk is used to measure and to write, so the reserved size fits what is appended.
    ForEachValuePiece(rstTag, [&uLength](const char*, unsigned uSize) { uLength += uSize; });
    rstrOut = "";
    if (uLength == 0)
    {
        return true;
    }
    // The 2 stands for the quotes. The length is checked before the cast to unsigned short, which
    // would otherwise cut a long one to a small number.
    if (uLength + 2 > CString::uCSTRING_MAX_VALID_SIZE - 1 ||
        QV_FAILED(rstrOut.ReserveCapacity(static_cast<unsigned short>(uLength + 2))))
    {
        return false;
    }
    bool bOk = QV_SUCCEEDED(CStringHelper::AppendText(rstrOut, "\"", 1));
    ForEachValuePiece(rstTag, [&rstrOut, &bOk](const char* pc, unsigned uSize) {
        // After one failed append the remaining pieces are skipped, so no text with a hole in it
        // is reported as good.
        bOk = bOk && QV_SUCCEEDED(CStringHelper::AppendText(rstrOut, pc, uSize));
    });
    return bOk && QV_SUCCEEDED(CStringHelper::AppendText(rstrOut, "\"", 1));
}

void SetFlagParam(CGenParamList& rList, const char* pszName, bool bSet)
{
    // A flag that is not set is removed from the list, so a list used before ends up agreeing with
    // this set.
    if (!bSet)
    {
        rList.Remove(CString(pszName));
        return;
    }
    CGenericParam* pParam = new (std::nothrow) CGenericParam(CGenericParam::eCS_SIP_HEADER, pszName, CString());
    if (pParam != nullptr)
    {
        rList.Set(pParam);
    }
}
}  // namespace

QvResult CSceSipFeatureSet::ExportFeatureTags(CGenParamList& rList) const
{
    // Flags alone are enough to export, although they are not enough for a successful import.
    if (m_mapFeatureTags.IsEmpty() && !m_bRequire && !m_bExplicit)
    {
        QvTrace2(0, &g_stSceSipFeatureSet, "CSceSipFeatureSet(%p)::ExportFeatureTags-No feature tags to export.",
                 static_cast<const void*>(this));
        return resFE_FAIL;
    }
    SetFlagParam(rList, gs_szREQUIRE, m_bRequire);
    SetFlagParam(rList, gs_szEXPLICIT, m_bExplicit);
    for (unsigned u = 0; u < m_mapFeatureTags.GetSize(); ++u)
    {
        const TTagMap::TPair* pPair = m_mapFeatureTags.GetAt(u);
        // Table tags are written with the table's spelling, and other tags with the name kept at
        // import.
        const CString strName =
            IsTableKey(pPair->first) ? CString(g_aszSIPFEATURETAG[pPair->first]) : pPair->second.m_strName;
        if (strName.IsEmpty())
        {
            continue;
        }
        CString strValue;
        // A value that cannot be held is left out entirely, since a bare parameter would read as
        // TRUE.
        if (!ExportValue(pPair->second, strValue))
        {
            continue;
        }
        CGenericParam* pParam = new (std::nothrow) CGenericParam(CGenericParam::eCS_SIP_HEADER, strName, strValue);
        if (pParam == nullptr)
        {
            return resFE_OUT_OF_MEMORY;
        }
        rList.Set(pParam);
    }
    // Lastly, feature tags of the table that the list still has but this set lacks are removed.
    // Parameters the table does not know stay. Going backwards keeps the indexes valid during
    // removal.
    for (unsigned u = rList.GetSize(); u-- > 0;)
    {
        const ESipFeatureTag eTag = ::GetFeatureTag(rList.InternalGetAt(u)->GetName().CStr());
        if (eTag != eSIPFEATURETAG_UNKNOWN && m_mapFeatureTags.FindPtr(eTag) == nullptr)
        {
            rList.Remove(u);
        }
    }
    return resS_OK;
}

// ---- Comparisons ----

int CSceSipFeatureSet::DecodeOperator(const CString& rstrOperator) const
{
    return OperatorCode(rstrOperator);
}

bool CSceSipFeatureSet::IsTagOfGivenType(ESipFeatureTag eTag, EFeatureTagDataType eType) const
{
    const SFeatureTag* pstTag = m_mapFeatureTags.FindPtr(eTag);
    return pstTag != nullptr && pstTag->m_eDataType == eType;
}

bool CSceSipFeatureSet::DoesTagExists(ESipFeatureTag eTag, const SFeatureTag** ppstTag) const
{
    const SFeatureTag* pstTag = m_mapFeatureTags.FindPtr(eTag);
    if (ppstTag != nullptr)
    {
        *ppstTag = pstTag;
    }
    return pstTag != nullptr;
}

const CSceSipFeatureSet::SFeatureTag* CSceSipFeatureSet::FindCounterpart(int nKey, const SFeatureTag& rstTag) const
{
    if (IsTableKey(nKey))
    {
        // A table key means the same tag in both sets, so a direct lookup is enough.
        return m_mapFeatureTags.FindPtr(nKey);
    }
    if (nKey < nFIRST_OTHER_KEY)
    {
        return nullptr;
    }
    // Other keys are given out in import order, so the same name can have different keys in two
    // sets and is searched by name. The first missing key ends the search, which depends on the
    // keys having no gaps.
    for (int nMine = nFIRST_OTHER_KEY;; ++nMine)
    {
        const SFeatureTag* pstMine = m_mapFeatureTags.FindPtr(nMine);
        if (pstMine == nullptr)
        {
            return nullptr;
        }
        if (EqualNoCase(pstMine->m_strName, rstTag.m_strName))
        {
            return pstMine;
        }
    }
}

bool CSceSipFeatureSet::MatchBooleanHelper(const SFeatureTag& rstMine, const SFeatureTag& rstOther)
{
    // The other tag's type is not examined. A tag of another type holds 0, so it matches when this
    // one is TRUE and fails when it is FALSE.
    return rstMine.m_uBooleanValue == rstOther.m_uBooleanValue;
}

bool CSceSipFeatureSet::MatchTokenHelper(const SFeatureTag& rstMine, const SFeatureTag& rstOther)
{
    if (rstOther.m_eDataType != eSIPTAGTYPE_TOKEN)
    {
        return false;
    }
    for (unsigned u = 0; u < rstOther.m_lststrValues.GetSize(); ++u)
    {
        for (unsigned v = 0; v < rstMine.m_lststrValues.GetSize(); ++v)
        {
            // One common token is enough. A negated token is compared with its "!" as plain text,
            // so "!audio" matches "!audio" and not "audio".
            if (EqualNoCase(rstOther.m_lststrValues[u], rstMine.m_lststrValues[v]))
            {
                return true;
            }
        }
    }
    return false;
}

bool CSceSipFeatureSet::MatchStringHelper(const SFeatureTag& rstMine, const SFeatureTag& rstOther)
{
    // Strings are compared with CString's own equality, while tokens go through EqualNoCase.
    return rstOther.m_eDataType == eSIPTAGTYPE_STRING && !rstMine.m_lststrValues.IsEmpty() &&
           !rstOther.m_lststrValues.IsEmpty() && rstMine.m_lststrValues[0] == rstOther.m_lststrValues[0];
}

bool CSceSipFeatureSet::IsFeatureTagSupportedNumericHelper(const SFeatureTag& rstNumbers, const SFeatureTag& rstItems)
{
    const CList<CString>& rlst = rstNumbers.m_lststrValues;
    // A step of two also works for ranges, whose entries pair up as "[" with the start and "]"
    // with the end. Each end of a range is thus tried as a number of its own.
    for (unsigned u = 0; u + 1 < rlst.GetSize(); u += 2)
    {
        SNumber stX;
        if (OperatorCode(rlst[u]) >= 0 && ReadNumber(rlst[u + 1], stX) && LiesInItems(stX, rstItems.m_lststrValues))
        {
            return true;
        }
    }
    return false;
}

bool CSceSipFeatureSet::MatchNumericHelper(const SFeatureTag& rstMine, const SFeatureTag& rstOther)
{
    // Both directions are needed. With "=5" here and 1:10 on the other side, neither 1 nor 10
    // equals 5, but the second call finds 5 within 1:10.
    return rstOther.m_eDataType == eSIPTAGTYPE_NUMERIC && (IsFeatureTagSupportedNumericHelper(rstOther, rstMine) ||
                                                           IsFeatureTagSupportedNumericHelper(rstMine, rstOther));
}

unsigned int CSceSipFeatureSet::Match(const CSceSipFeatureSet& rOther) const
{
    // The share is taken over the other set's tags, so the result depends on which set is asked.
    // Tags that only this set has play no part.
    const unsigned uCount = rOther.m_mapFeatureTags.GetSize();
    if (uCount == 0)
    {
        // An empty set has nothing to match and would lead to a division by zero below.
        return 0;
    }
    unsigned uPoints = 0;
    for (unsigned u = 0; u < uCount; ++u)
    {
        const TTagMap::TPair* pPair = rOther.m_mapFeatureTags.GetAt(u);
        const SFeatureTag* pstMine = FindCounterpart(pPair->first, pPair->second);
        // A missing tag earns no point but still counts in the divisor.
        if (pstMine == nullptr)
        {
            continue;
        }
        bool bPoint = false;
        switch (pstMine->m_eDataType)
        {
        case eSIPTAGTYPE_BOOLEAN: bPoint = MatchBooleanHelper(*pstMine, pPair->second); break;
        case eSIPTAGTYPE_TOKEN: bPoint = MatchTokenHelper(*pstMine, pPair->second); break;
        case eSIPTAGTYPE_STRING: bPoint = MatchStringHelper(*pstMine, pPair->second); break;
        case eSIPTAGTYPE_NUMERIC: bPoint = MatchNumericHelper(*pstMine, pPair->second); break;
        }
        uPoints += bPoint ? 1 : 0;
    }
    // The division rounds down: 2 of 3 tags give 66. Only a match on every tag reaches 100, the
    // value that Score takes as full.
    return uPoints * 100 / uCount;
}

bool CSceSipFeatureSet::AreTagsEqual(int nMyKey, const SFeatureTag& rstMine, int nOtherKey,
                                     const SFeatureTag& rstOther) const
{
    // Only the identity of the tags is compared here, not their values. Two table keys need no
    // look at names; when one side has a key outside the table, the names decide.
    if (IsTableKey(nMyKey) && IsTableKey(nOtherKey))
    {
        return nMyKey == nOtherKey;
    }
    if (IsTableKey(nMyKey) && nOtherKey >= nFIRST_OTHER_KEY)
    {
        return EqualNoCase(rstOther.m_strName, g_aszSIPFEATURETAG[nMyKey]);
    }
    if (IsTableKey(nOtherKey) && nMyKey >= nFIRST_OTHER_KEY)
    {
        return EqualNoCase(rstMine.m_strName, g_aszSIPFEATURETAG[nOtherKey]);
    }
    return EqualNoCase(rstMine.m_strName, rstOther.m_strName);
}

bool CSceSipFeatureSet::ContainsAllFeatureTags(const CSceSipFeatureSet& rOther) const
{
    const unsigned uMine = m_mapFeatureTags.GetSize();
    // The cursor is not reset between tags. Both maps are walked in key order, so each search goes
    // on from where the last tag was found. For table keys 1 and 4 against 1, 2 and 4, it stops at
    // 1, passes 2 and stops at 4.
    unsigned uCursor = 0;
    for (unsigned u = 0; u < rOther.m_mapFeatureTags.GetSize(); ++u)
    {
        const TTagMap::TPair* pOther = rOther.m_mapFeatureTags.GetAt(u);
        while (uCursor < uMine)
        {
            const TTagMap::TPair* pMine = m_mapFeatureTags.GetAt(uCursor);
            if (AreTagsEqual(pMine->first, pMine->second, pOther->first, pOther->second))
            {
                break;
            }
            ++uCursor;
        }
        if (uCursor == uMine)
        {
            return false;
        }
    }
    // An empty set is contained in any set, which is why Reject also asks Match for a result other
    // than 0.
    return true;
}

unsigned int CSceSipFeatureSet::IsFeatureTagSupported(ESipFeatureTag eTag, CString& rstrValue) const
{
    // The output is cleared first, so it can hold text only when the result is 0.
    rstrValue = "";
    const SFeatureTag* pstTag = nullptr;
    if (!DoesTagExists(eTag, &pstTag))
    {
        // The codes are 2 for a missing tag, 1 for a tag that is not a string and 0 for a string
        // tag, whose value is then handed out. Zero therefore does not mean unsupported.
        return 2;
    }
    if (pstTag->m_eDataType != eSIPTAGTYPE_STRING)
    {
        return 1;
    }
    if (!pstTag->m_lststrValues.IsEmpty())
    {
        rstrValue = pstTag->m_lststrValues[0];
    }
    return 0;
}
