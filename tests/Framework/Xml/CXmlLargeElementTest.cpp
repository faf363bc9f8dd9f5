// Elements with very many attributes and namespace declarations: order and lookups. How their
// cost grows with the element's size is measured by the XML benchmark.

#include <algorithm>
#include <string>

#include "XmlTestSupport.h"

using namespace xml_test;

namespace
{
using CXmlLargeElementTest = CDocumentTest;

// <r> declaring n0 ... n(count-1), one child per prefix carrying an attribute in it, and count
// plain attributes on the root.
std::string ManyDeclarations(unsigned uCount)
{
    std::string strText = "<r xmlns='urn:default'";
    for (unsigned u = 0; u < uCount; ++u)
    {
        strText += " xmlns:n" + std::to_string(u) + "='urn:ns:" + std::to_string(u) + "'";
    }
    for (unsigned u = 0; u < uCount; ++u)
    {
        strText += " a" + std::to_string(u) + "='" + std::to_string(u) + "'";
    }
    strText += ">";
    for (unsigned u = 0; u < uCount; ++u)
    {
        const std::string strPrefix = "n" + std::to_string(u);
        strText += "<" + strPrefix + ":e " + strPrefix + ":x='" + std::to_string(u) + "'/>";
    }
    return strText + "</r>";
}
}  // namespace

TEST_F(CXmlLargeElementTest, ThousandsOfDeclarationsAreFoundAndWrittenInOrder)
{
    const unsigned uCount = 3000;
    const std::string strText = ManyDeclarations(uCount);
    CXmlElement* pRoot = Parse(strText);
    ASSERT_NE(nullptr, pRoot);

    // Declarations and attributes keep the order of the text.
    unsigned uIndex = 0;
    for (const SNamespace* pst = pRoot->GetNamespaceDeclarations(); pst != nullptr; pst = pst->pstNext, ++uIndex)
    {
        if (uIndex == 0)
        {
            EXPECT_EQ(nullptr, pst->pszPrefix);
            continue;
        }
        ASSERT_EQ("n" + std::to_string(uIndex - 1), pst->pszPrefix);
    }
    EXPECT_EQ(uCount + 1, uIndex);
    uIndex = 0;
    for (const SAttribute* pst = pRoot->GetAttributes(); pst != nullptr; pst = pst->pstNext, ++uIndex)
    {
        ASSERT_EQ("a" + std::to_string(uIndex), pst->pszName);
    }
    EXPECT_EQ(uCount, uIndex);

    const SNamespace* pstLast = pRoot->GetNamespaceByPrefix("n2999");
    ASSERT_NE(nullptr, pstLast);
    EXPECT_STREQ("urn:ns:2999", pstLast->pszUri);
    const SNamespace* pstFirst = pRoot->GetNamespaceByUri("urn:ns:0");
    ASSERT_NE(nullptr, pstFirst);
    EXPECT_STREQ("n0", pstFirst->pszPrefix);
    EXPECT_EQ(nullptr, pRoot->GetNamespaceByPrefix("n3000"));

    // Every child found its own declaration, and its attribute too.
    const CXmlElement* pChild = pRoot->GetChildElement(1234);
    ASSERT_NE(nullptr, pChild);
    ASSERT_NE(nullptr, pChild->GetNamespace());
    EXPECT_STREQ("n1234", pChild->GetNamespace()->pszPrefix);
    const char* pszValue = nullptr;
    EXPECT_EQ(resS_OK, pChild->GetAttribute("urn:ns:1234", "x", pszValue));
    EXPECT_STREQ("1234", pszValue);

    const std::string strWritten = Text();
    EXPECT_NE(std::string::npos,
              strWritten.find("xmlns:n2998=\"urn:ns:2998\" xmlns:n2999=\"urn:ns:2999\" a0=\"0\" a1=\"1\""));
    EXPECT_NE(std::string::npos, strWritten.find("<n2999:e n2999:x=\"2999\"/>"));
    // What was written reads back the same.
    CHeld<IXmlDocument> copy;
    ASSERT_EQ(resS_OK, NewDocument(copy));
    ASSERT_EQ(resS_OK, ParseText(*copy, strWritten));
    EXPECT_EQ(strWritten, SerializeText(*copy));
}

struct SPrefixCase
{
    const char* pszName;
    bool bCaseSensitive;
    const char* pszAsked;
    const char* pszExpectedUri;  // null: not found
};

const SPrefixCase s_astPrefixCases[] = {
    {"SensitiveExact", true, "Ab", "urn:ab"},    {"SensitiveOtherCaseIsAnotherPrefix", true, "aB", "urn:lower-ab"},
    {"SensitiveUnknown", true, "AB", nullptr},   {"InsensitiveFirstDeclarationWins", false, "AB", "urn:ab"},
    {"InsensitiveExact", false, "aB", "urn:ab"},
};

class CXmlLargeElementPrefix : public CXmlLargeElementTest, public ::testing::WithParamInterface<SPrefixCase>
{};

TEST_P(CXmlLargeElementPrefix, LookupFollowsTheDocumentsCaseSetting)
{
    const SPrefixCase& rCase = GetParam();
    m_document->SetCaseSensitive(rCase.bCaseSensitive);
    CXmlElement* pRoot = Parse("<r xmlns:Ab='urn:ab' xmlns:aB='urn:lower-ab'><c/></r>");
    ASSERT_NE(nullptr, pRoot);
    const SNamespace* pst = pRoot->GetChildElement(0)->GetNamespaceByPrefix(rCase.pszAsked);
    if (rCase.pszExpectedUri == nullptr)
    {
        EXPECT_EQ(nullptr, pst);
        return;
    }
    ASSERT_NE(nullptr, pst);
    EXPECT_STREQ(rCase.pszExpectedUri, pst->pszUri);
}

INSTANTIATE_TEST_SUITE_P(Cases, CXmlLargeElementPrefix, ::testing::ValuesIn(s_astPrefixCases),
                         [](const ::testing::TestParamInfo<SPrefixCase>& rInfo) {
                             return std::string(rInfo.param.pszName);
                         });

TEST_F(CXmlLargeElementTest, UriLookupSkipsADeclarationWhosePrefixIsRedeclaredNearer)
{
    // In c, q is bound elsewhere, so urn:y is not in scope there under any prefix; its sibling d
    // still sees it.
    CXmlElement* pRoot = Parse("<r xmlns:p='urn:x' xmlns:q='urn:y'><c xmlns:q='urn:z'/><d/></r>");
    ASSERT_NE(nullptr, pRoot);
    const SNamespace* pst = pRoot->GetNamespaceByUri("urn:y");
    ASSERT_NE(nullptr, pst);
    EXPECT_STREQ("q", pst->pszPrefix);
    EXPECT_EQ(nullptr, pRoot->GetChildElement(0)->GetNamespaceByUri("urn:y"));
    ASSERT_NE(nullptr, pRoot->GetChildElement(1)->GetNamespaceByUri("urn:y"));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, pRoot->GetChildElement(0)->PrivateAppendAttribute("urn:y", "a", "1", true));
    EXPECT_EQ(resS_OK, pRoot->GetChildElement(1)->PrivateAppendAttribute("urn:y", "a", "1", true));
}
