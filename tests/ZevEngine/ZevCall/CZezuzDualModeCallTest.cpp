// The dual-mode call's dialled-text rules: dial rules, the target a number or URI is sent to,
// the far end's display text, and the cellular stub every cellular placement goes through.
#include <gtest/gtest.h>

#include <string>

#include "CallTestSupport.h"
#include "Framework/Cap/CBlob.h"
#include "Framework/ECom/EComFactory.h"
#include "Sce/SceCoreComponents/ISceUserConfig.h"
#include "Sce/SceUaSsp/IUaSspRegistrationConfig.h"
#include "SipStack/SipParser/CHostPort.h"
#include "SipStack/SipParser/CNameAddr.h"
#include "SipStack/SipParser/CSipUri.h"
#include "ZevEngine/Config/CZezuzAccountSettings.h"
#include "ZevEngine/Config/CZezuzSettings.h"
#include "ZevEngine/ZevCall/CGsmCall.h"
#include "ZevEngine/ZevCall/CZezuzDualModeCall.h"

namespace
{
using namespace call_test;

// The blob carries its length separately, so the string is built from pointer and size and does
// not rely on a terminating null.
std::string Text(const CNameAddr& rAddress)
{
    CBlob blob;
    rAddress.Serialize(blob);
    return std::string(reinterpret_cast<const char*>(blob.GetData()), blob.GetSize());
}

// Uses EXPECT because gtest's ASSERT macros cannot stand in a function that returns a value. After
// a failed parse the test therefore goes on with whatever the address holds.
CNameAddr Parse(const char* pszText)
{
    CNameAddr address;
    const char* pc = pszText;
    EXPECT_EQ(resS_OK, address.Parse(pc, pc + strlen(pszText), CNameAddr::eANGLE_BRACKETS_OPTIONAL)) << pszText;
    return address;
}

// An account in a settings document of its own, and the client engine's user configuration
// with at most one registrar.
class CDialling : public testing::Test
{
protected:
    // The order matters: the settings must exist before an account can be added, and the account
    // is enabled before the active one is asked for. The tests work on the pointer from
    // GetActiveAccount; the one from AddAndCommitAccount is released once the account is enabled.
    void SetUp() override
    {
        ASSERT_TRUE(QV_SUCCEEDED(m_settings.InitializeSettings(
            CString(m_dir.Path().c_str()), CString((m_dir / "ZurezadeSettings.xml").c_str()),
            CString((m_dir / "TraceSettings.xml").c_str()), CString(""), CString(""), true)));
        CZezuzAccountSettings* pAccount = m_settings.AddAndCommitAccount();
        ASSERT_NE(nullptr, pAccount);
        pAccount->Enable(true, false);
        pAccount->Release();
        m_pAccount = m_settings.GetActiveAccount();
        ASSERT_NE(nullptr, m_pAccount);
        ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CSceUserConfig, nullptr, &IID_ISceUserConfig,
                                              reinterpret_cast<void**>(&m_pUserConfig)));
    }
    void TearDown() override
    {
        // gtest calls TearDown even after a fatal failure in SetUp, so the configuration may never
        // have been created.
        if (m_pUserConfig != nullptr)
        {
            m_pUserConfig->ReleaseIfRef();
        }
        m_settings.FinalizeSettings();
    }

    // The new CHostPort is handed to the configuration and not deleted here; only the interface
    // reference obtained by QueryIf is given back.
    void SetRegistrar(const char* pszHost, uint16_t uPort)
    {
        IUaSspRegistrationConfig* pRegistration = nullptr;
        ASSERT_EQ(resS_OK,
                  m_pUserConfig->QueryIf(&IID_IUaSspRegistrationConfig, reinterpret_cast<void**>(&pRegistration)));
        pRegistration->AddRegistrar(new CHostPort(CString(pszHost), uPort));
        pRegistration->ReleaseIfRef();
    }

    // Chains the two steps from dialled text to target: the dial rules first, then the address.
    // With bDialRules false the text reaches BuildTargetAddress untouched, not even filtered. Any
    // failure becomes "(none)", so a test that needs the result code must call BuildTargetAddress
    // itself.
    std::string Target(const char* pszDialled, bool bDialRules = true)
    {
        CNameAddr address;
        const CString strNumber =
            bDialRules ? CZezuzDualModeCall::TransformPhoneNumber(pszDialled, true, m_pAccount) : CString(pszDialled);
        if (QV_FAILED(CZezuzDualModeCall::BuildTargetAddress(strNumber, m_pUserConfig, m_pAccount, address)))
        {
            return "(none)";
        }
        return Text(address);
    }

    CTempDir m_dir;
    CZezuzSettings m_settings;
    CZezuzAccountSettings* m_pAccount = nullptr;
    ISceUserConfig* m_pUserConfig = nullptr;
};

// One letter anywhere is enough, so "5551234x" counts as a URI, while digits, blanks, brackets,
// hyphens, plus, star and hash do not. The answer decides whether the dial rules touch the text at
// all.
TEST(CZezuzDualModeCall, SipUriIsAnAtSignOrAnyLetter)
{
    const struct
    {
        const char* pszText;
        bool bSipUri;
    } astCases[] = {
        {"", false},
        {"0123456789*#", false},
        {"+1 (555) 010-99", false},
        {"bob@example.org", true},
        {"5551234x", true},
        {"@", true},
        {"A", true},
    };
    for (const auto& rst : astCases)
    {
        EXPECT_EQ(rst.bSipUri, CZezuzDualModeCall::IsSipUri(rst.pszText)) << rst.pszText;
    }
}

// The order of the rules shows in the first case: +155501099# loses the plus, then the 1, giving
// 55501099#; then 00 goes in front for the plus, and 9 before that, giving 90055501099#. Were the
// plus replaced first, the number would begin with 00 and the prefix 1 would no longer match.
// Empty text still gets the 9.
TEST_F(CDialling, DialRulesRemoveThePrefixReplaceThePlusAndPrepend)
{
    m_pAccount->SetDialPrefixToRemove("1");
    m_pAccount->SetDialPlusAs("00");
    m_pAccount->SetDialPrefixToPrepend("9");
    const struct
    {
        const char* pszDialled;
        bool bRules;
        const char* pszResult;
    } astCases[] = {
        // Filtered to +155501099#, the plus taken off, then the leading 1.
        {"+1 (555) 010-99#", true, "90055501099#"},
        {"+1 (555) 010-99#", false, "+155501099#"},
        // No plus: no replacement; the prefix is removed once only.
        {"11-22", true, "9122"},
        // Text with a letter (the DTMF letters too) or an at sign is a SIP URI and left alone.
        {"*A1B2C3D#", true, "*A1B2C3D#"},
        {"bob@example.org", true, "bob@example.org"},
        {"", true, "9"},
    };
    for (const auto& rst : astCases)
    {
        EXPECT_STREQ(rst.pszResult,
                     CZezuzDualModeCall::TransformPhoneNumber(rst.pszDialled, rst.bRules, m_pAccount).CStr())
            << rst.pszDialled;
    }
}

TEST_F(CDialling, ANumberGoesToTheRegistrarWithTheAccountsSchemePortAndTransport)
{
    SetRegistrar("reg.example.org", 5062);
    m_pAccount->SetDialPrefixToRemove("1");
    m_pAccount->SetDialPlusAs("00");
    m_pAccount->SetDialPrefixToPrepend("9");
    m_pAccount->SetSipTransport(CZezuzAccountSettings::eTLS);
    m_pAccount->ForceSipScheme(true);
    // The hash is escaped as %23, since it may not stand unescaped in the user part of a SIP URI.
    EXPECT_EQ("<sip:90055501099%23@reg.example.org:5062;transport=tls>", Target("+1 (555) 010-99#"));
    // Reads as 123, %23, 4: the escape is followed directly by the dialled 4.
    EXPECT_EQ("<sip:123%234@reg.example.org:5062;transport=tls>", Target("123#4", false));
    m_pAccount->ForceSipScheme(false);
    // With the sips scheme the transport parameter is left out; with sip forced, as above, the
    // parameter is what asks for TLS.
    EXPECT_EQ("<sips:123@reg.example.org:5062>", Target("123", false));
    m_pAccount->SetSipTransport(CZezuzAccountSettings::eTCP);
    m_pAccount->AddTransportTcpToContact(true);
    EXPECT_EQ("<sip:123@reg.example.org:5062;transport=tcp>", Target("123", false));
    // Without this setting the address does not show that the account uses TCP.
    m_pAccount->AddTransportTcpToContact(false);
    EXPECT_EQ("<sip:123@reg.example.org:5062>", Target("123", false));
}

// A registrar is set to show that it is not used here: both URIs keep example.org as their host.
// Target applies the dial rules by default, which leave text with an at sign alone.
TEST_F(CDialling, UrisAreKeptAndAUserAtADomainGetsTheSipScheme)
{
    SetRegistrar("reg.example.org", 5060);
    EXPECT_EQ("<sips:bob@example.org>", Target("sips:bob@example.org"));
    EXPECT_EQ("<sip:bob@example.org>", Target("bob@example.org"));
    // Port 5060 is not written.
    EXPECT_EQ("<sip:42@reg.example.org>", Target("42", false));
}

// A bare number has no host of its own, so without a registrar there is nowhere to send it. The
// second call checks the exact code, which Target hides behind "(none)".
TEST_F(CDialling, ANumberWithoutARegistrarIsAnInvalidTarget)
{
    EXPECT_EQ("(none)", Target("42", false));
    CNameAddr address;
    EXPECT_EQ(resFE_INVALID_ARGUMENT, CZezuzDualModeCall::BuildTargetAddress("42", m_pUserConfig, m_pAccount, address));
}

// Host and port must both match for the short form. The host is compared without regard to case,
// and a missing port counts as 5060 for sip, so ":5060" matches and ":5070" does not. Other SIP
// parties are shown as the full URI without display name or brackets, and a tel URI gets a fixed
// text.
TEST_F(CDialling, APartyOfTheRegistrarsDomainShowsItsUserOnly)
{
    SetRegistrar("reg.example.org", 5060);
    const struct
    {
        const char* pszAddress;
        const char* pszText;
    } astCases[] = {
        {"<sip:alice@reg.example.org>", "alice"},
        {"<sip:alice@REG.example.org:5060>", "alice"},
        {"<sip:alice@reg.example.org:5070>", "sip:alice@reg.example.org:5070"},
        {"<sip:alice@other.example.org>", "sip:alice@other.example.org"},
        {"\"Alice\" <sips:alice@other.example.org:5061>", "sips:alice@other.example.org:5061"},
        {"<tel:+15550100>", "Unknown URI"},
    };
    for (const auto& rst : astCases)
    {
        EXPECT_STREQ(rst.pszText, CZezuzDualModeCall::BuildRemotePartyText(Parse(rst.pszAddress), m_pUserConfig).CStr())
            << rst.pszAddress;
    }
}

// The missing port follows the scheme: 5061 for sips, which matches this registrar, and 5060 for
// sip, which does not, so the second party is shown in full.
TEST_F(CDialling, ASipsPartyWithoutPortMatchesARegistrarOn5061)
{
    SetRegistrar("reg.example.org", 5061);
    EXPECT_STREQ("alice",
                 CZezuzDualModeCall::BuildRemotePartyText(Parse("<sips:alice@reg.example.org>"), m_pUserConfig).CStr());
    EXPECT_STREQ("sip:alice@reg.example.org",
                 CZezuzDualModeCall::BuildRemotePartyText(Parse("<sip:alice@reg.example.org>"), m_pUserConfig).CStr());
}

// MakeCall and Terminate return an error, so a caller learns at once that nothing was placed.
// AnswerIncomingCall and RejectCall return resS_OK, so their result says nothing about a real
// call.
TEST(CGsmCall, TheStubIsOneInstanceThatPlacesNothing)
{
    CGsmCall* pCall = CGsmCall::Instance();
    ASSERT_NE(nullptr, pCall);
    EXPECT_EQ(pCall, CGsmCall::Instance());
    EXPECT_EQ(resFE_NOT_IMPLEMENTED, pCall->MakeCall("123", ""));
    EXPECT_EQ(resFE_NOT_IMPLEMENTED, pCall->Terminate());
    // The line is reported as not free although no call exists, so this must not be read as a sign
    // of a call in progress.
    EXPECT_FALSE(pCall->IsLineFree());
    EXPECT_EQ(6, pCall->GetCallStatus());
    EXPECT_EQ(resS_OK, pCall->AnswerIncomingCall());
    EXPECT_EQ(resS_OK, pCall->RejectCall());
    EXPECT_EQ(0u, pCall->GetCallInfo().strName.GetSize());
}
}  // namespace
