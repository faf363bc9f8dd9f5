#include <gtest/gtest.h>

#include <string>

#include "SipParserTestUtil.h"
#include "SipStack/SipParser/CImUri.h"
#include "SipStack/SipParser/CNameAddr.h"
#include "SipStack/SipParser/CTelUri.h"
#include "SipStack/SipParser/SipParserResult.h"

namespace
{
struct SCase
{
    std::string strText;
    CNameAddr::EAngleBracket eBracket;
    QvResult resExpected;
    std::string strDisplay;
    bool bHasUri;
    size_t uConsumed;
    std::string strWritten;
};

class CNameAddrParse : public ::testing::TestWithParam<SCase>
{};

TEST_P(CNameAddrParse, ReadsDisplayNameAndUri)
{
    const SCase& rCase = GetParam();
    CNameAddr nameAddr;
    const char* pc = rCase.strText.c_str();
    EXPECT_EQ(rCase.resExpected, nameAddr.Parse(pc, rCase.eBracket));
    EXPECT_EQ(rCase.strDisplay, Text(nameAddr.GetDisplayName()));
    EXPECT_EQ(rCase.bHasUri, nameAddr.GetUri() != nullptr);
    EXPECT_EQ(rCase.uConsumed, static_cast<size_t>(pc - rCase.strText.c_str()));
    EXPECT_EQ(rCase.strWritten, Serialized(nameAddr));
}

constexpr CNameAddr::EAngleBracket kRequired = CNameAddr::eANGLE_BRACKETS_REQUIRED;
constexpr CNameAddr::EAngleBracket kOptional = CNameAddr::eANGLE_BRACKETS_OPTIONAL;

INSTANTIATE_TEST_SUITE_P(
    Cases, CNameAddrParse,
    ::testing::Values(
        SCase{"\"Bob \\\"B\\\"\" <sip:bob@example.com>;tag=1", kRequired, kMore, "\"Bob \\\"B\\\"\"", true, 33,
              "\"Bob \\\"B\\\"\" <sip:bob@example.com>"},
        SCase{"Bob   Smith  <sip:bob@example.com>", kRequired, resS_OK, "Bob   Smith", true, 34,
              "Bob   Smith <sip:bob@example.com>"},
        SCase{"<sip:bob@example.com> ", kRequired, resS_OK, "", true, 22, "<sip:bob@example.com>"},
        SCase{"sip:bob@example.com;tag=1", kOptional, kMore, "", true, 19, "<sip:bob@example.com>"},
        SCase{"sip:bob@example.com;tag=1", kRequired, resFE_UNEXPECTED, "", false, 0, ""},
        SCase{"<sip:bob@example.com", kRequired, resFE_UNEXPECTED, "", false, 20, ""},
        SCase{"\"Bob\" sip:bob@example.com", kOptional, resFE_INVALID_ARGUMENT, "", false, 0, ""},
        SCase{"\"Bob <sip:bob@example.com>", kRequired, resFE_UNEXPECTED, "", false, 0, ""},
        SCase{"<tel:+1212;ext=5>;x", kRequired, kMore, "", true, 17, "<tel:+1212;ext=5>"},
        SCase{"<im:Bob <bob@example.com>>", kRequired, resS_OK, "Bob", true, 26, "Bob <im:bob@example.com>"},
        SCase{"Alice <im:Bob <bob@example.com>>", kRequired, resS_OK, "Alice", true, 32, "Alice <im:bob@example.com>"},
        SCase{"<urn:service:sos>", kRequired, resS_OK, "", true, 17, "<urn:service:sos>"},
        SCase{"<sip:a@b.com?Replaces=x%3Bto-tag%3D1>", kRequired, resS_OK, "", true, 37,
              "<sip:a@b.com?Replaces=x%3bto-tag%3d1>"},
        SCase{"<>", kRequired, resFE_INVALID_ARGUMENT, "", false, 1, ""}));

TEST(CNameAddr, BareUriKeepsItsDisplayNameCandidateOut)
{
    // A quoted string not followed by "<" is no display name: the bare URI parse then fails on it.
    CNameAddr nameAddr;
    const char* pc = "\"Bob\" x";
    EXPECT_EQ(resFE_INVALID_ARGUMENT, nameAddr.Parse(pc, kOptional));
    EXPECT_EQ(nullptr, nameAddr.GetUri());
}

TEST(CNameAddr, EqualityComparesUrisOnly)
{
    CNameAddr a;
    CNameAddr b;
    const char* pc = "Alice <sip:alice@EXAMPLE.com>";
    ASSERT_EQ(resS_OK, a.Parse(pc, kRequired));
    pc = "\"Someone else\" <sip:alice@example.com>";
    ASSERT_EQ(resS_OK, b.Parse(pc, kRequired));
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(b == a);
    CNameAddr empty;
    EXPECT_FALSE(empty == a);
    EXPECT_FALSE(a == empty);
    EXPECT_FALSE(empty == empty);
    EXPECT_FALSE(a == static_cast<const IUri*>(nullptr));
    const CNameAddr copy(a);
    EXPECT_TRUE(copy == a);
    EXPECT_EQ(Serialized(a), Serialized(copy));
    EXPECT_NE(a.GetUri(), copy.GetUri());
}

TEST(CNameAddr, SipUriAccess)
{
    CNameAddr nameAddr;
    const char* pc = "<tel:+1212>";
    ASSERT_EQ(resS_OK, nameAddr.Parse(pc, kRequired));
    EXPECT_EQ(nullptr, nameAddr.InternalGetSipUri());
    pc = "<sips:bob@example.com>";
    ASSERT_EQ(resS_OK, nameAddr.Parse(pc, kRequired));
    ASSERT_NE(nullptr, nameAddr.InternalGetSipUri());
    EXPECT_EQ(nameAddr.GetUri(), nameAddr.InternalGetSipUri());
    nameAddr.SetSipUri(CString("example.com"), 5061, CString("alice"), CSipUri::eSECURE, CString("Alice"));
    EXPECT_EQ("Alice <sips:alice@example.com:5061>", Serialized(nameAddr));
    CImUri im;
    pc = "Bob <bob@example.com>";
    ASSERT_EQ(resS_OK, im.Parse(IUri::eSPECIAL_CHARACTERS_ALLOWED, pc));
    nameAddr = im;
    EXPECT_EQ("Bob", Text(nameAddr.GetDisplayName()));
    nameAddr.SetUri(new CTelUri(), CString("T"));
    EXPECT_EQ(IUri::eTEL, nameAddr.GetUri()->GetUriType());
    nameAddr.Reset();
    EXPECT_EQ("", Serialized(nameAddr));
}
}  // namespace
