// Feature-tag sets: reading tags from parameters, writing them back, scoring and containment.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Sce/SceSipTypes/CSceSipFeatureSet.h"
#include "SceSipTypesTestUtil.h"
#include "SipStack/SipParser/CToken.h"

namespace
{
CGenParamList Params(const std::string& rstrText)
{
    CGenParamList list;
    const char* pc = rstrText.data();
    list.Parse(CGenericParam::eCS_SIP_HEADER, pc, pc + rstrText.size(), CGenParamList::eNO_SEPARATOR_FIRST, ';');
    return list;
}

CSceSipFeatureSet Imported(const std::string& rstrParams)
{
    CSceSipFeatureSet set;
    set.ImportFeatureTags(Params(rstrParams));
    return set;
}

std::vector<std::string> ValuesOf(const CSceSipFeatureSet& rSet, int nKey)
{
    std::vector<std::string> vec;
    const CSceSipFeatureSet::SFeatureTag* pstTag = rSet.GetFeatureTag(nKey);
    for (unsigned u = 0; pstTag != nullptr && u < pstTag->m_lststrValues.GetSize(); ++u)
    {
        vec.push_back(pstTag->m_lststrValues[u].CStr());
    }
    return vec;
}

std::string Exported(const CSceSipFeatureSet& rSet)
{
    CGenParamList list;
    rSet.ExportFeatureTags(list);
    return ParamsText(list);
}

CToken Tok(const char* psz)
{
    return CToken(CToken::eCS_SIPHEADER_PARAM, psz);
}

TEST(CSceSipFeatureSet, ImportsBooleansAndAnInstanceStringAndWritesThemBack)
{
    const std::string strParams = "audio;video;+sip.instance=\"<urn:uuid:00000000-0000-1000-8000-000A95A0E128>\"";
    const CSceSipFeatureSet set = Imported(strParams);
    ASSERT_EQ(3u, set.GetNbFeatureTags());
    EXPECT_EQ(0u, set.GetFeatureTag(eSIPFEATURETAG_AUDIO)->m_uBooleanValue);
    EXPECT_EQ(CSceSipFeatureSet::eSIPTAGTYPE_BOOLEAN, set.GetFeatureTag(eSIPFEATURETAG_VIDEO)->m_eDataType);
    EXPECT_EQ((std::vector<std::string>{"urn:uuid:00000000-0000-1000-8000-000A95A0E128"}),
              ValuesOf(set, eSIPFEATURETAG_SIP_INSTANCE));
    CString strInstance;
    EXPECT_EQ(0u, set.IsFeatureTagSupported(eSIPFEATURETAG_SIP_INSTANCE, strInstance));
    EXPECT_STREQ("urn:uuid:00000000-0000-1000-8000-000A95A0E128", strInstance.CStr());
    EXPECT_EQ(1u, set.IsFeatureTagSupported(eSIPFEATURETAG_AUDIO, strInstance));
    EXPECT_STREQ("", strInstance.CStr());
    EXPECT_EQ(2u, set.IsFeatureTagSupported(eSIPFEATURETAG_TEXT, strInstance));
    EXPECT_EQ(strParams, Exported(set));
}

TEST(CSceSipFeatureSet, ImportsTokenAndNumericLists)
{
    const CSceSipFeatureSet set =
        Imported("methods=\"INVITE,!BYE\";priority=\"#>=2,#<=8\";duplex=full;language=\"#1:5\"");
    EXPECT_EQ((std::vector<std::string>{"INVITE", "!BYE"}), ValuesOf(set, eSIPFEATURETAG_METHODS));
    EXPECT_EQ((std::vector<std::string>{">=", "2", "<=", "8"}), ValuesOf(set, eSIPFEATURETAG_PRIORITY));
    EXPECT_EQ((std::vector<std::string>{"full"}), ValuesOf(set, eSIPFEATURETAG_DUPLEX));
    EXPECT_EQ((std::vector<std::string>{"[", "1", "]", "5"}), ValuesOf(set, eSIPFEATURETAG_LANGUAGE));
    EXPECT_EQ(CSceSipFeatureSet::eSIPTAGTYPE_NUMERIC, set.GetFeatureTag(eSIPFEATURETAG_LANGUAGE)->m_eDataType);
}

TEST(CSceSipFeatureSet, ReadsARangeFollowedByAComparisonAsTwoItems)
{
    const CSceSipFeatureSet set = Imported("priority=\"#1:5,#>=10\"");
    EXPECT_EQ((std::vector<std::string>{"[", "1", "]", "5", ">=", "10"}), ValuesOf(set, eSIPFEATURETAG_PRIORITY));
}

TEST(CSceSipFeatureSet, MalformedNumericFallsBackToATokenAndOpenStringIsKept)
{
    const CSceSipFeatureSet set = Imported("priority=\"#abc\";description=\"<no end\"");
    EXPECT_EQ(CSceSipFeatureSet::eSIPTAGTYPE_TOKEN, set.GetFeatureTag(eSIPFEATURETAG_PRIORITY)->m_eDataType);
    EXPECT_EQ((std::vector<std::string>{"abc"}), ValuesOf(set, eSIPFEATURETAG_PRIORITY));
    EXPECT_EQ((std::vector<std::string>{"no end"}), ValuesOf(set, eSIPFEATURETAG_DESCRIPTION));
}

TEST(CSceSipFeatureSet, NumberedOtherTagsAndSkippedNames)
{
    const CSceSipFeatureSet set = Imported("unknown-name;+x.first=\"abc\";q=0.5;+x.second;expires=60");
    EXPECT_EQ(2u, set.GetNbFeatureTags());
    ASSERT_NE(nullptr, set.GetFeatureTag(25));
    EXPECT_STREQ("+x.first", set.GetFeatureTag(25)->m_strName.CStr());
    ASSERT_NE(nullptr, set.GetFeatureTag(26));
    EXPECT_STREQ("+x.second", set.GetFeatureTag(26)->m_strName.CStr());
    EXPECT_EQ("+x.first=\"abc\";+x.second", Exported(set));

    CSceSipFeatureSet none;
    EXPECT_EQ(0x80000001u, none.ImportFeatureTags(Params("unknown-name;q=1")));
    EXPECT_EQ(0x80000001u, none.ImportFeatureTags(CGenParamList()));
}

TEST(CSceSipFeatureSet, FlagsAreReadOnceAndWrittenFirst)
{
    CSceSipFeatureSet set;
    EXPECT_EQ(0x80000001u, set.ImportFeatureTags(Params("require;explicit")));
    EXPECT_TRUE(set.m_bRequire);
    EXPECT_TRUE(set.m_bExplicit);
    EXPECT_EQ(0u, set.GetNbFeatureTags());
    // Flags alone still export.
    EXPECT_EQ("require;explicit", Exported(set));
    EXPECT_EQ(0x80000001u, CSceSipFeatureSet().ExportFeatureTags(*std::make_unique<CGenParamList>()));
}

TEST(CSceSipFeatureSet, ExportReplacesKnownTagsAndKeepsOtherParameters)
{
    CGenParamList list = Params("q=0.7;audio=\"FALSE\";video;require;expires=3600");
    CSceSipFeatureSet set;
    ASSERT_EQ(resS_OK, set.AddFeatureTag(eSIPFEATURETAG_AUDIO, true));
    ASSERT_EQ(resS_OK, set.AddFeatureTag(eSIPFEATURETAG_METHODS, Tok("INVITE"), true));
    ASSERT_EQ(resS_OK, set.AddFeatureTag(eSIPFEATURETAG_METHODS, Tok("BYE"), true));
    ASSERT_EQ(resS_OK, set.AddFeatureTag(eSIPFEATURETAG_PRIORITY, Tok("1"), Tok("5")));
    ASSERT_EQ(resS_OK, set.ExportFeatureTags(list));
    EXPECT_EQ("q=0.7;audio;expires=3600;priority=\"#1:5\";methods=\"INVITE,BYE\"", ParamsText(list));
}

TEST(CSceSipFeatureSet, AddRefusesAnotherTypeAndNonNumbers)
{
    CSceSipFeatureSet set;
    ASSERT_EQ(resS_OK, set.AddFeatureTag(eSIPFEATURETAG_AUDIO, false));
    EXPECT_EQ(0x80000001u, set.AddFeatureTag(eSIPFEATURETAG_AUDIO, Tok("x"), true));
    EXPECT_EQ(1u, set.GetFeatureTag(eSIPFEATURETAG_AUDIO)->m_uBooleanValue);
    EXPECT_EQ(0x80000001u, set.AddFeatureTag(eSIPFEATURETAG_PRIORITY, CSceSipFeatureSet::eOPERATOR_EQUAL, Tok("1a")));
    EXPECT_EQ(0x80000001u, set.AddFeatureTag(eSIPFEATURETAG_PRIORITY, Tok("1"), Tok("x")));
    EXPECT_EQ(nullptr, set.GetFeatureTag(eSIPFEATURETAG_PRIORITY));
    EXPECT_EQ(0x80000001u, set.AddFeatureTag(eSIPFEATURETAG_UNKNOWN, true));
    ASSERT_EQ(resS_OK, set.AddFeatureTag(eSIPFEATURETAG_DESCRIPTION, CString("a")));
    ASSERT_EQ(resS_OK, set.AddFeatureTag(eSIPFEATURETAG_DESCRIPTION, CString("b")));
    EXPECT_EQ((std::vector<std::string>{"b"}), ValuesOf(set, eSIPFEATURETAG_DESCRIPTION));
}

TEST(CSceSipFeatureSet, RemovesTagsAndTokens)
{
    CSceSipFeatureSet set;
    ASSERT_EQ(resS_OK, set.AddFeatureTag(eSIPFEATURETAG_METHODS, Tok("INVITE"), false));
    EXPECT_EQ(0x80000001u, set.RemoveTokenFromFeatureTag(eSIPFEATURETAG_EVENTS, Tok("x")));
    EXPECT_EQ(resS_OK, set.RemoveTokenFromFeatureTag(eSIPFEATURETAG_METHODS, Tok("invite")));
    EXPECT_EQ(nullptr, set.GetFeatureTag(eSIPFEATURETAG_METHODS));
    EXPECT_EQ(0x80000001u, set.RemoveFeatureTag(eSIPFEATURETAG_METHODS));
    ASSERT_EQ(resS_OK, set.AddFeatureTag(eSIPFEATURETAG_AUDIO, true));
    EXPECT_EQ(0x80000001u, set.RemoveTokenFromFeatureTag(eSIPFEATURETAG_AUDIO, Tok("TRUE")));
    EXPECT_EQ(resS_OK, set.RemoveFeatureTag(eSIPFEATURETAG_AUDIO));
    EXPECT_EQ(0u, set.GetNbFeatureTags());
}

struct SMatchCase
{
    const char* pszMine;
    const char* pszOther;
    unsigned uScore;
};

TEST(CSceSipFeatureSet, MatchScoresTheShareOfTheOthersTags)
{
    const SMatchCase astCases[] = {
        {"audio", "audio;video", 50},
        {"audio", "video", 0},
        {"audio;video", "audio;video", 100},
        {"audio=\"FALSE\"", "audio", 0},
        {"methods=\"INVITE,BYE\"", "methods=\"bye\"", 100},
        {"methods=\"INVITE\"", "methods=\"!INVITE\"", 0},
        {"description=\"<Desk>\"", "description=\"<desk>\"", 0},
        {"description=\"<Desk>\"", "description=\"<Desk>\"", 100},
        {"priority=\"#=2.0\"", "priority=\"#>=2\"", 100},
        {"priority=\"#=1.5\"", "priority=\"#>=2\"", 0},
        {"priority=\"#1:5\"", "priority=\"#=5\"", 100},
        {"priority=\"#1:5\"", "priority=\"#=5.01\"", 0},
        {"priority=\"#>=10\"", "priority=\"#-3:10.0\"", 100},
        {"+x.a=\"p\";+x.b", "+X.B", 100},
        {"+x.a", "+x.b", 0},
        {"audio", "require", 0},
        // Beyond what a 32-bit mantissa holds: no match, never undefined.
        {"priority=\"#>=0.000000000000001\"", "priority=\"#=1\"", 0},
        {"priority=\"#=2147483647\"", "priority=\"#<=0.000000001\"", 0},
        {"priority=\"#=2147483647\"", "priority=\"#>=0.000000001\"", 100},
    };
    for (const SMatchCase& rst : astCases)
    {
        EXPECT_EQ(rst.uScore, Imported(rst.pszMine).Match(Imported(rst.pszOther)))
            << rst.pszMine << " against " << rst.pszOther;
    }
}

TEST(CSceSipFeatureSet, ContainmentLooksAtTagsNotValues)
{
    const CSceSipFeatureSet set = Imported("audio;video;+x.extra");
    EXPECT_TRUE(set.ContainsAllFeatureTags(Imported("video")));
    EXPECT_TRUE(set.ContainsAllFeatureTags(Imported("audio=\"FALSE\";+X.EXTRA")));
    EXPECT_FALSE(set.ContainsAllFeatureTags(Imported("audio;data")));
    EXPECT_TRUE(set.ContainsAllFeatureTags(CSceSipFeatureSet()));
    EXPECT_FALSE(CSceSipFeatureSet().ContainsAllFeatureTags(set));
}

TEST(CSceSipFeatureSet, CopiesAreIndependent)
{
    CSceSipFeatureSet set = Imported("require;methods=\"INVITE\"");
    CSceSipFeatureSet copy(set);
    ASSERT_EQ(resS_OK, set.AddFeatureTag(eSIPFEATURETAG_METHODS, Tok("BYE"), true));
    EXPECT_TRUE(copy.m_bRequire);
    EXPECT_EQ((std::vector<std::string>{"INVITE"}), ValuesOf(copy, eSIPFEATURETAG_METHODS));
    copy = set;
    EXPECT_EQ((std::vector<std::string>{"INVITE", "BYE"}), ValuesOf(copy, eSIPFEATURETAG_METHODS));
}

// RFC 3840 Contact values: each "Contact:" line, imported and exported into its own parameter
// list, must read as the "Export:" line that follows it.
TEST(CSceSipFeatureSet, Rfc3840ContactExamplesRoundTrip)
{
    std::istringstream in(ReadDataFile("rfc3840-contacts.txt"));
    ASSERT_TRUE(in.good());
    std::string strLine;
    std::string strContact;
    unsigned uChecked = 0;
    while (std::getline(in, strLine))
    {
        if (strLine.rfind("Contact: ", 0) == 0)
        {
            strContact = strLine;
            continue;
        }
        if (strLine.rfind("Export: ", 0) != 0)
        {
            continue;
        }
        SCOPED_TRACE(strContact);
        const PacketPtr pPacket = ReceiveRequest("REGISTER", strContact + "\r\n");
        const CSipHeader* pContact = Chain(*pPacket, eHDR_CONTACT);
        ASSERT_NE(nullptr, pContact);
        CGenParamList list(*pContact->InternalGetParamList(nullptr));
        CSceSipFeatureSet set;
        ASSERT_EQ(resS_OK, set.ImportFeatureTags(list));
        ASSERT_EQ(resS_OK, set.ExportFeatureTags(list));
        EXPECT_EQ(strLine.substr(8), ParamsText(list));
        // What was written reads back as the same set.
        CSceSipFeatureSet again;
        ASSERT_EQ(resS_OK, again.ImportFeatureTags(list));
        EXPECT_EQ(100u, again.Match(set));
        EXPECT_EQ(100u, set.Match(again));
        EXPECT_TRUE(again.ContainsAllFeatureTags(set) && set.ContainsAllFeatureTags(again));
        ++uChecked;
    }
    EXPECT_GE(uChecked, 3u);
}
}  // namespace

namespace
{
TEST(CSceSipFeatureSet, LongValueListsWriteBackWhole)
{
    std::string strTokens;
    std::string strNumbers;
    for (int i = 0; i < 3000; ++i)
    {
        strTokens += (i == 0 ? "" : ",") + std::string("m") + std::to_string(i);
        strNumbers += (i == 0 ? "#" : ",#") + std::to_string(i) + ":" + std::to_string(i + 1);
    }
    const std::string strParams = "methods=\"" + strTokens + "\";priority=\"" + strNumbers + "\"";
    const CSceSipFeatureSet set = Imported(strParams);
    EXPECT_EQ(3000u, ValuesOf(set, eSIPFEATURETAG_METHODS).size());
    EXPECT_EQ(12000u, ValuesOf(set, eSIPFEATURETAG_PRIORITY).size());
    EXPECT_EQ("priority=\"" + strNumbers + "\";methods=\"" + strTokens + "\"", Exported(set));
}
}  // namespace
