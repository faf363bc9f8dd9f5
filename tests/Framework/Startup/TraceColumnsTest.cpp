#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Framework/Basic/QvTrace.h"
#include "Framework/Kernel/CTestClock.h"
#include "Framework/Time/CTime.h"
#include "StartupTestSupport.h"

namespace
{
std::vector<std::string>& ColumnLines()
{
    static std::vector<std::string> s_vec;
    return s_vec;
}

void CaptureColumn(EQvTraceLevel, unsigned, const char* pszLine, int)
{
    ColumnLines().push_back(pszLine);
}

// The framework's start-up installs the writers of the up-time, local-time and host columns.
TEST(TraceColumns, FrameworkInstallsEveryColumnWriter)
{
    CTestClock clock(771);
    ASSERT_TRUE(clock.IsInstalled());
    ASSERT_EQ(resS_OK, CFrameworkInitializer::Initialize());
    CTime reference;
    reference.SetDateAndTime(2011, 3, 5, 14, 7, 3, 0, true);  // 09:07:03 in the default zone
    CTime::SetSystemTime(reference);
    ASSERT_TRUE(QvTraceSetHostNameField("127.0.0.1"));
    QvTraceSetNewOutputHandler(&CaptureColumn);
    ColumnLines().clear();
    ASSERT_TRUE(QvTraceEnableNode("/Framework", false));

    QvTrace4(0, &g_stFramework, "default columns");
    g_abField[eTRACE_FIELD_LOCAL_TIME] = true;
    g_abField[eTRACE_FIELD_HOST] = true;
    g_abField[eTRACE_FIELD_THREAD] = false;
    QvTrace4(0, &g_stFramework, "every column");
    QvTraceEnableDefaultFields();
    ASSERT_EQ(0u, CFrameworkInitializer::Finalize());

    ASSERT_EQ(2u, ColumnLines().size());
    EXPECT_EQ(0u, ColumnLines()[0].find("<12> |4|||")) << ColumnLines()[0];
    EXPECT_NE(std::string::npos, ColumnLines()[0].find("|771|")) << ColumnLines()[0];
    EXPECT_EQ(0u, ColumnLines()[1].find("<12> Mar  5 09:07:03 127.0.0.1 |4||||771|")) << ColumnLines()[1];
}
}  // namespace
