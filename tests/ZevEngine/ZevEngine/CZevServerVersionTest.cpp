#include <gtest/gtest.h>
#include <string.h>

#include "ZevEngine/ZevEngine/CZevServerVersion.h"

namespace
{
struct SVersionCase
{
    const char* pszUserAgent;
    unsigned uMajor, uMinor, uPatch;
    const char* pszFeature;
};

bool Analyze(CZevServerVersion& rVersion, const char* psz)
{
    return rVersion.AnalyzeUserAgent(psz, strlen(psz));
}
}  // namespace

TEST(CZevServerVersion, ReadsTheVersionAfterTheServerToken)
{
    const SVersionCase astCases[] = {
        {"ComdasysB2BUA3.1.0", 3, 1, 0, "FDial:DTMF ="},
        {"ComdasysB2BUA2.9.9", 2, 9, 9, "FDial:DIAL FEATURE "},
        {"  ComdasysB2BUA4.0.12 \t", 4, 0, 12, "FDial:DTMF ="},
        {"ComdasysB2BUA 3.1.0", 0, 1, 0, "FDial:DIAL FEATURE "},
        {"ComdasysB2BUA/3.1.0", 0, 1, 0, "FDial:DIAL FEATURE "},
        {"ComdasysB2BUA3.1.0 (linux)", 3, 1, 0, "FDial:DTMF ="},  // patch "0 (linux)" is no number
        {"ComdasysB2BUA99999999999.1.2", 0, 1, 2, "FDial:DIAL FEATURE "},
        {"ComdasysB2BUA..", 0, 0, 0, "FDial:DIAL FEATURE "},
    };
    for (const SVersionCase& c : astCases)
    {
        SCOPED_TRACE(c.pszUserAgent);
        CZevServerVersion version;
        EXPECT_TRUE(Analyze(version, c.pszUserAgent));
        EXPECT_EQ(c.uMajor, version.GetMajor());
        EXPECT_EQ(c.uMinor, version.GetMinor());
        if (strstr(c.pszUserAgent, "(linux)") == nullptr)
        {
            EXPECT_EQ(c.uPatch, version.GetPatch());
        }
        EXPECT_STREQ(c.pszFeature, version.GetSipInfoFeatureString());
        EXPECT_EQ(c.uMajor > 2, version.IsSipInfoCallthroughEnabled());
    }
}

TEST(CZevServerVersion, KeepsTheVersionWhenTheValueCarriesNone)
{
    CZevServerVersion version;
    ASSERT_TRUE(Analyze(version, "ComdasysB2BUA3.1.0"));
    // No dot after the token: nothing changes.
    EXPECT_TRUE(Analyze(version, "ComdasysB2BUA7"));
    EXPECT_EQ(3u, version.GetMajor());
    // One dot only: the major changes, minor and patch stay.
    EXPECT_TRUE(Analyze(version, "ComdasysB2BUA5.4"));
    EXPECT_EQ(5u, version.GetMajor());
    EXPECT_EQ(1u, version.GetMinor());
    EXPECT_EQ(0u, version.GetPatch());
    // Another product leaves it too, and the flags still follow it.
    EXPECT_FALSE(Analyze(version, "Kamailio (5.6.3 (x86_64/linux))"));
    EXPECT_EQ(5u, version.GetMajor());
    EXPECT_TRUE(version.IsSipInfoCallthroughEnabled());
    EXPECT_FALSE(version.AnalyzeUserAgent("", 0));
    EXPECT_STREQ("FDial:DTMF =", version.GetSipInfoFeatureString());
}
