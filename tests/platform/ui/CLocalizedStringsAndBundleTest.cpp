/*
 * Checks how a strings table is parsed and looked up, which resource names the bundle refuses, and
 * what it answers for information keys and URL schemes.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/ui/CBundle.h"
#include "platform/ui/CLocalizedStrings.h"

using platform::ui::CBundle;
using platform::ui::CLocalizedStrings;

TEST(CLocalizedStrings, AKeyMissingFromTheTableAnswersItself)
{
    CLocalizedStrings table;
    const std::string strText = "// comment\n\"Dial\" = \"Dial\";\n  \"Quote\" = \"say \\\"hi\\\"\\nnow\";\n"
                                "\"Open\" = \"no end\n\"NoValue\";\n= \"x\";\n\"Last\"=\"ok\"";
    // The three are Dial, Quote with its escapes resolved, and Last, which needs neither spaces
    // nor a closing semicolon. The entries without a closing quote, a value or a key are dropped,
    // and parsing goes on after them.
    EXPECT_EQ(3u, table.Load(strText.data(), strText.size()));
    EXPECT_EQ("say \"hi\"\nnow", table.Get("Quote"));
    EXPECT_EQ("ok", table.Get("Last"));
    EXPECT_EQ("CallWindowRinging", table.Get("CallWindowRinging"));
    EXPECT_FALSE(table.Has("Open"));
    EXPECT_EQ(0u, table.Load(nullptr, 0));
}

TEST(CBundle, ResourceNamesThatLeaveTheBundleAreRefused)
{
    // "x..y" holds no separator and is refused all the same: two dots in a row are enough.
    const char* const apszBad[] = {"", "../etc/passwd", "a/b", "..", "x..y", "\\evil"};
    for (const char* psz : apszBad)
    {
        EXPECT_FALSE(CBundle::IsSafeResourceName(psz)) << psz;
        EXPECT_EQ("", CBundle::PathForResource(psz, "png")) << psz;
    }
    // The type is checked as well as the name, since both become part of the path.
    EXPECT_EQ("", CBundle::PathForResource("Localizable", "../strings"));
    EXPECT_TRUE(CBundle::IsSafeResourceName("TabBarDial"));
}

TEST(CBundle, InformationValuesAndUrlTypes)
{
    EXPECT_EQ(std::string(CBundle::Version()), CBundle::InfoValue("CFBundleVersion"));
    EXPECT_EQ("en", CBundle::InfoValue("CFBundleDevelopmentRegion"));
    EXPECT_EQ("", CBundle::InfoValue("CFBundleIdentifier"));
    EXPECT_EQ("CallUris", CBundle::UrlTypeOf("sip:alice@example.com"));
    // The scheme is matched without regard to case.
    EXPECT_EQ("CallUris", CBundle::UrlTypeOf("SIPS:bob@example.com"));
    EXPECT_EQ("CallUris", CBundle::UrlTypeOf("tel:+15551234"));
    EXPECT_EQ("Action", CBundle::UrlTypeOf("kavelo-vumo:settings"));
    EXPECT_EQ("", CBundle::UrlTypeOf("http://example.com"));
    EXPECT_EQ("", CBundle::UrlTypeOf(":nothing"));
}
