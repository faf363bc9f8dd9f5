// Linked into every test binary. A test skips when a peer or a reference tool is not on this
// machine; with CI set, scripts/setup has installed them all, so such a skip means the run checked
// less than it reports: the test fails instead and is named in the summary.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace
{
bool SaysToolIsMissing(const std::string& message)
{
    for (const char* reason : {"is not installed", "missing", "is not available"})
    {
        const std::string said(reason);
        if (message.size() >= said.size() && message.compare(message.size() - said.size(), said.size(), said) == 0)
            return true;
    }
    return false;
}

// The first skip for a missing tool in a result, or an empty text.
std::string MissingToolSkip(const testing::TestResult& result)
{
    for (int i = 0; i < result.total_part_count(); ++i)
    {
        const testing::TestPartResult& part = result.GetTestPartResult(i);
        std::string message = part.message();
        while (!message.empty() && (message.back() == '\n' || message.back() == ' ' || message.back() == '.'))
            message.pop_back();
        if (part.skipped() && SaysToolIsMissing(message))
            return message;
    }
    return {};
}

class CMissingToolFailsInCi : public testing::EmptyTestEventListener
{
    void OnTestEnd(const testing::TestInfo& test) override
    {
        if (!test.result()->Skipped())
            return;
        std::string reason = MissingToolSkip(*test.result());
        if (reason.empty())
        {
            const testing::TestSuite* suite = testing::UnitTest::GetInstance()->current_test_suite();
            if (suite)
                reason = MissingToolSkip(suite->ad_hoc_test_result());
        }
        if (!reason.empty())
            ADD_FAILURE() << test.test_suite_name() << "." << test.name()
                          << " skipped under CI, where scripts/setup installs every tool: " << reason;
    }
};

const bool g_bListening = [] {
    const char* ci = std::getenv("CI");
    if (ci && *ci && std::string(ci) != "0" && std::string(ci) != "false")
        testing::UnitTest::GetInstance()->listeners().Append(new CMissingToolFailsInCi);
    return true;
}();
}  // namespace
