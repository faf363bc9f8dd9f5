#include <string>

#include "XmlTestSupport.h"
#include "support/CommandOutput.h"
#include "support/TestFiles.h"

using namespace xml_test;

namespace
{
std::string ReadFile(const std::string& strPath)
{
    return test_support::ReadDataFile(strPath);
}

// Python's reading of the file, printed the way TreeText prints ours.
std::string PythonTreeText(const std::string& strPath)
{
    const std::string strCommand =
        std::string("/usr/bin/python3 ") + KV_TEST_SOURCE_DIR + "/tree_text.py " + strPath + " 2>&1";
    int nStatus = -1;
    const std::string strOutput = test_support::CommandOutput(strCommand, &nStatus);
    EXPECT_EQ(0, nStatus) << strOutput;
    return strOutput;
}

class CXmlRoundTrip : public ::testing::TestWithParam<const char*>
{
protected:
    std::string Path() const { return std::string(KV_TEST_DATA) + "/xml/" + GetParam(); }
};

// Read, written, checked by xmllint, read again: the same tree. (The text itself may differ between
// rounds where two prefixes are bound to one namespace: either may be chosen.)
TEST_P(CXmlRoundTrip, ReadsWritesAndReadsBackTheSameTree)
{
    const std::string strOriginal = ReadFile(Path());
    ASSERT_TRUE(XmllintAccepts(strOriginal));

    CHeld<IXmlDocument> first;
    ASSERT_EQ(resS_OK, NewDocument(first));
    ASSERT_EQ(resS_OK, ParseText(*first, strOriginal));
    const std::string strTree = TreeText(first->GetRootElement());
    EXPECT_EQ(PythonTreeText(Path()), strTree);

    const std::string strWritten = SerializeText(*first);
    EXPECT_TRUE(XmllintAccepts(strWritten)) << strWritten;
    EXPECT_EQ(0u, strWritten.find("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"));

    CHeld<IXmlDocument> second;
    ASSERT_EQ(resS_OK, NewDocument(second));
    ASSERT_EQ(resS_OK, ParseText(*second, strWritten)) << strWritten;
    EXPECT_EQ(strTree, TreeText(second->GetRootElement()));
}

INSTANTIATE_TEST_SUITE_P(Corpus, CXmlRoundTrip,
                         ::testing::Values("settings.xml", "providers.xml", "reginfo.xml", "dialog-info.xml",
                                           "shadowing.xml", "calllog.xml"),
                         [](const ::testing::TestParamInfo<const char*>& rInfo) {
                             std::string strName;
                             for (const char* pc = rInfo.param; *pc != '\0' && *pc != '.'; ++pc)
                             {
                                 strName += (*pc == '-') ? '_' : *pc;
                             }
                             return strName;
                         });

// Copies of every corpus document into one new document, written and read back, keep each tree.
// Copies that gather all declarations on their top cannot take documents that undeclare or
// rebind the default namespace below it: those are refused whole.
TEST(CXmlRoundTripCopies, CopiesOfTheCorpusSurviveTheirOwnText)
{
    struct SFile
    {
        const char* pszName;
        bool bCopiesOntoTheTop;
    };
    const SFile astFiles[] = {{"settings.xml", false},   {"providers.xml", true},  {"reginfo.xml", true},
                              {"dialog-info.xml", true}, {"shadowing.xml", false}, {"calllog.xml", true}};
    CHeld<IXmlDocument> target;
    ASSERT_EQ(resS_OK, NewDocument(target));
    CXmlElement* pRoot = target->CreateRootElement("urn:kavelo:bundle", "b", "bundle");
    ASSERT_NE(nullptr, pRoot);
    std::string strExpected = "{urn:kavelo:bundle}bundle (";
    bool bFirst = true;
    for (const SFile& rFile : astFiles)
    {
        CHeld<IXmlDocument> source;
        ASSERT_EQ(resS_OK, NewDocument(source));
        ASSERT_EQ(resS_OK, ParseText(*source, ReadFile(std::string(KV_TEST_DATA) + "/xml/" + rFile.pszName)));
        const std::string strSource = TreeText(source->GetRootElement());

        const std::string strBefore = TreeText(pRoot);
        CXmlElement* pOnTop = pRoot->CreateElement(*source->GetRootElement(), CXmlElement::eLAST_CHILD,
                                                   CXmlElement::eNSDECLARE_OPTIMIZE, CXmlElement::eNSDECL_NEW_ELEMENT);
        EXPECT_EQ(rFile.bCopiesOntoTheTop, pOnTop != nullptr) << rFile.pszName;
        if (pOnTop != nullptr)
        {
            strExpected += (bFirst ? "" : " ") + strSource;
            bFirst = false;
        }
        else
        {
            EXPECT_EQ(strBefore, TreeText(pRoot)) << rFile.pszName;
        }
        ASSERT_NE(nullptr, pRoot->CreateElement(*source->GetRootElement(), CXmlElement::eLAST_CHILD,
                                                CXmlElement::eNSDECLARE_FORCE, CXmlElement::eNSDECL_EACH_ELEMENT))
            << rFile.pszName;
        strExpected += (bFirst ? "" : " ") + strSource;
        bFirst = false;
    }
    strExpected += ")";
    ASSERT_EQ(strExpected, TreeText(pRoot));

    const std::string strWritten = SerializeText(*target);
    EXPECT_TRUE(XmllintAccepts(strWritten)) << strWritten;
    CHeld<IXmlDocument> reread;
    ASSERT_EQ(resS_OK, NewDocument(reread));
    ASSERT_EQ(resS_OK, ParseText(*reread, strWritten)) << strWritten;
    EXPECT_EQ(strExpected, TreeText(reread->GetRootElement()));
}
}  // namespace
