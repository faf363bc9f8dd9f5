#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "Framework/Basic/QvTrace.h"
#include "Framework/Startup/CFrameworkInitializer.h"
#include "ZevEngine/Startup/CQ7KZevClientInitializer.h"

namespace
{
class CTraceDir
{
public:
    CTraceDir()
    {
        char szTemplate[] = "/tmp/kv-startup.XXXXXX";
        m_strPath = mkdtemp(szTemplate);
        SetTracePath(m_strPath.c_str());
    }
    ~CTraceDir()
    {
        CQ7KZevClientInitializer::CloseTraceFileForTest();
        SetTracePath("");
        g_szAPPLICATION_TRACE_FILENAME[0] = '\0';
        std::error_code ec;
        std::filesystem::remove_all(m_strPath, ec);
    }
    std::string Read(const char* pszName) const
    {
        std::ifstream in(m_strPath + "/" + pszName, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::string m_strPath;
};

void Write(const std::string& rLine)
{
    ZevTraceHandler(eTRACE_LEVEL4, 0, rLine.c_str(), static_cast<int>(rLine.size() + 1));
}

TEST(ZevTraceHandler, WritesARingPaddedWithBlanks)
{
    struct SCase
    {
        uint32_t uRing;
        uint32_t uFirst;  // length of a first line
        uint32_t uSecond;
        uint32_t uEndPosition;
        uint32_t uFileSize;
        uint32_t uSecondAt;
    };
    const SCase astCases[] = {
        {1000, 990, 20, 20, 1000, 0},    // 10 blanks at 990, the line at 0
        {1000, 980, 20, 20, 1000, 0},    // ends exactly at the ring size: wraps first
        {1000, 979, 20, 999, 999, 979},  // fits
        {0, 990, 20, 1010, 1010, 990},   // no ring yet: grows
    };
    for (const SCase& rst : astCases)
    {
        CTraceDir dir;
        CQ7KZevClientInitializer::SetTraceRingSize(rst.uRing);
        std::string strFirst(rst.uFirst - 1, 'a');
        strFirst += '\n';
        std::string strSecond(rst.uSecond - 1, 'b');
        strSecond += '\n';
        Write(strFirst);
        EXPECT_EQ(rst.uFirst, CQ7KZevClientInitializer::GetTraceFilePosition());
        Write(strSecond);
        EXPECT_EQ(rst.uEndPosition, CQ7KZevClientInitializer::GetTraceFilePosition()) << rst.uFirst;
        std::string strFile = dir.Read("Kavelo-vumo_Traces.txt");
        ASSERT_EQ(rst.uFileSize, strFile.size()) << rst.uFirst;
        EXPECT_EQ(strSecond, strFile.substr(rst.uSecondAt, rst.uSecond)) << rst.uFirst;
        if (rst.uSecondAt == 0)
        {
            EXPECT_EQ(std::string(rst.uRing - rst.uFirst, ' '), strFile.substr(rst.uFirst));
            EXPECT_EQ(strFirst.substr(rst.uSecond), strFile.substr(rst.uSecond, rst.uFirst - rst.uSecond));
        }
        struct stat st;
        ASSERT_EQ(0, stat((dir.m_strPath + "/Kavelo-vumo_Traces.txt").c_str(), &st));
        EXPECT_EQ(0600u, st.st_mode & 0777);
    }
    CQ7KZevClientInitializer::SetTraceRingSize(0);
}

TEST(CQ7KZevClientInitializer, CountedStartRotatesTracesEveryTimeAndSetsTheDefaultNodes)
{
    CTraceDir dir;
    {
        std::ofstream(dir.m_strPath + "/Kavelo-vumo_Traces.txt") << "old run";
    }
    ASSERT_EQ(resS_OK, CQ7KZevClientInitializer::Initialize(4));
    EXPECT_EQ(1u, CQ7KZevClientInitializer::GetInitializationCount());
    EXPECT_EQ(6u, CQ7KZevClientInitializer::GetModulesInitCount());
    EXPECT_EQ("old run", dir.Read("Kavelo-vumo_Traces.bak"));
    ASSERT_EQ(1u, CFrameworkInitializer::GetNumInitParameters());
    EXPECT_STREQ("iOSVersion=4", CFrameworkInitializer::GetInitParameters()[0]);

    struct SNode
    {
        const char* pszPath;
        bool bEnabled;
    };
    const SNode astNodes[] = {
        {"/Assert", true},
        {"/Framework", true},
        {"/Framework/Basic", false},
        {"/Q7KZevClient", true},
        {"/Q7KZevClient/ZevEngine", true},
        {"/Q7KZevClient/ZevEngine/CZezuzSettings/Values", true},
        {"/Q7KZevClient/ZevEngine/CZezuzSettings", false},
        {"/Q7KZevClient/ZevSipEngine/CZezuzSipCall", false},
        {"/Q7KZevClient/ZevAccessPoint/CWiFiSignalStrengthObserver/SsidList", false},
        {"/Q7KZevClient/Battery", false},
        {"/Sce/UaSsp/Registration", false},
    };
    for (const SNode& rst : astNodes)
    {
        STraceNode* pNode = QvTraceFindNode(rst.pszPath);
        ASSERT_NE(nullptr, pNode) << rst.pszPath;
        EXPECT_EQ(rst.bEnabled, pNode->bEnabled) << rst.pszPath;
    }
    // The start-up line went to the trace file, not to standard output.
    EXPECT_NE(std::string::npos, dir.Read("Kavelo-vumo_Traces.txt").find("Initialization Succesfull!"));

    // A second start only rotates; one finish after two starts finishes nothing.
    ASSERT_EQ(resS_OK, CQ7KZevClientInitializer::Initialize(5));
    EXPECT_EQ(2u, CQ7KZevClientInitializer::GetInitializationCount());
    CQ7KZevClientInitializer::Finalize();
    EXPECT_EQ(6u, CQ7KZevClientInitializer::GetModulesInitCount());
    EXPECT_NE(nullptr, QvTraceFindNode("/Q7KZevClient"));
    CQ7KZevClientInitializer::Finalize();
    EXPECT_EQ(0u, CQ7KZevClientInitializer::GetModulesInitCount());
    EXPECT_EQ(0u, CFrameworkInitializer::GetInitializationCount());
    CQ7KZevClientInitializer::Finalize();  // unbalanced: nothing
    EXPECT_EQ(0u, CQ7KZevClientInitializer::GetInitializationCount());
}
}  // namespace
