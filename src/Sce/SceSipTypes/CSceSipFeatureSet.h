// The feature tags one header value carries (a Contact's capabilities, or one Accept-Contact or
// Reject-Contact value with its "require" and "explicit" flags): read from and written to a
// parameter list, scored against another set and tested for containment. A plain value object
// of the engine core thread.
#pragma once

#include <stdint.h>

#include "Framework/Basic/Result.h"
#include "Framework/Cap/CList.h"
#include "Framework/Cap/CMap.h"
#include "Framework/Cap/CString.h"
#include "Sce/SceSipTypes/SipTypes.h"

class CGenParamList;
class CToken;

class CSceSipFeatureSet
{
public:
    enum EFeatureTagDataType
    {
        eSIPTAGTYPE_BOOLEAN = 0,
        eSIPTAGTYPE_TOKEN = 1,
        eSIPTAGTYPE_STRING = 2,
        eSIPTAGTYPE_NUMERIC = 3
    };

    // Stored numeric items also use 3 for a range start ("[") and 4 for its end ("]").
    enum ETagOperator
    {
        eOPERATOR_EQUAL = 0,
        eOPERATOR_LESS_OR_EQUAL = 1,
        eOPERATOR_GREATER_OR_EQUAL = 2
    };

    struct SFeatureTag
    {
        SFeatureTag() : m_eDataType(eSIPTAGTYPE_BOOLEAN), m_uBooleanValue(2) {}

        EFeatureTagDataType m_eDataType;
        // Boolean tags: 0 TRUE, 1 FALSE; 2 while new; 0 for the other types.
        uint32_t m_uBooleanValue;
        // The parameter name as received.
        CString m_strName;
        // Tokens ("!" in front when negated), the string, or numeric items as (operator, number)
        // pairs, a range as "[" start "]" end.
        CList<CString> m_lststrValues;
    };

    // Keys of tags outside the feature-tag table start here.
    static constexpr int nFIRST_OTHER_KEY = 25;

    CSceSipFeatureSet();
    CSceSipFeatureSet(const CSceSipFeatureSet& rOther);
    CSceSipFeatureSet& operator=(const CSceSipFeatureSet& rOther);
    virtual ~CSceSipFeatureSet();

    QvResult AddFeatureTag(ESipFeatureTag eTag, bool bValue);
    // bPositive false stores the token negated.
    QvResult AddFeatureTag(ESipFeatureTag eTag, const CToken& rToken, bool bPositive);
    QvResult AddFeatureTag(ESipFeatureTag eTag, const CString& rstrValue);
    QvResult AddFeatureTag(ESipFeatureTag eTag, ETagOperator eOperator, const CToken& rNumber);
    QvResult AddFeatureTag(ESipFeatureTag eTag, const CToken& rStart, const CToken& rEnd);
    QvResult RemoveFeatureTag(ESipFeatureTag eTag);
    QvResult RemoveTokenFromFeatureTag(ESipFeatureTag eTag, const CToken& rToken);

    QvResult ImportFeatureTags(const CGenParamList& rList);
    QvResult ExportFeatureTags(CGenParamList& rList) const;

    // Percentage (0 to 100) of rOther's tags that this set satisfies; 0 when rOther has none.
    unsigned int Match(const CSceSipFeatureSet& rOther) const;
    bool ContainsAllFeatureTags(const CSceSipFeatureSet& rOther) const;
    // 0 and the value for a string tag, 1 for a tag of another type, 2 when absent.
    unsigned int IsFeatureTagSupported(ESipFeatureTag eTag, CString& rstrValue) const;

    bool IsRequire() const { return m_bRequire; }
    bool IsExplicit() const { return m_bExplicit; }
    void SetRequire(bool bRequire) { m_bRequire = bRequire; }
    void SetExplicit(bool bExplicit) { m_bExplicit = bExplicit; }
    unsigned int GetNbFeatureTags() const { return m_mapFeatureTags.GetSize(); }
    // The tag under a key, or null.
    const SFeatureTag* GetFeatureTag(int nKey) const { return m_mapFeatureTags.FindPtr(nKey); }

    bool m_bRequire;
    bool m_bExplicit;

private:
    typedef CMap<int, SFeatureTag> TTagMap;

    int DecodeOperator(const CString& rstrOperator) const;
    bool IsTagOfGivenType(ESipFeatureTag eTag, EFeatureTagDataType eType) const;
    bool DoesTagExists(ESipFeatureTag eTag, const SFeatureTag** ppstTag) const;

    // The entry of a key for a value of the type: created when absent, null when the key holds
    // another type (traced) or cannot be made.
    SFeatureTag* OpenTag(int nKey, EFeatureTagDataType eType, QvResult& rres);
    QvResult AddBoolean(int nKey, bool bValue);
    QvResult AddToken(int nKey, const CString& rstrToken, bool bPositive);
    QvResult AddString(int nKey, const CString& rstrValue);
    QvResult AddComparison(int nKey, int nOperator, const CString& rstrNumber);
    QvResult AddRange(int nKey, const CString& rstrStart, const CString& rstrEnd);
    // Reads the items of one parameter value into the tag under the key.
    void ImportValue(int nKey, const char* pcStart, const char* pcEnd);

    const SFeatureTag* FindCounterpart(int nKey, const SFeatureTag& rstTag) const;
    static bool MatchBooleanHelper(const SFeatureTag& rstMine, const SFeatureTag& rstOther);
    static bool MatchTokenHelper(const SFeatureTag& rstMine, const SFeatureTag& rstOther);
    static bool MatchStringHelper(const SFeatureTag& rstMine, const SFeatureTag& rstOther);
    static bool MatchNumericHelper(const SFeatureTag& rstMine, const SFeatureTag& rstOther);
    // Whether some number of rstNumbers lies in an item of rstItems.
    static bool IsFeatureTagSupportedNumericHelper(const SFeatureTag& rstNumbers, const SFeatureTag& rstItems);
    bool AreTagsEqual(int nMyKey, const SFeatureTag& rstMine, int nOtherKey, const SFeatureTag& rstOther) const;

    TTagMap m_mapFeatureTags;
};
