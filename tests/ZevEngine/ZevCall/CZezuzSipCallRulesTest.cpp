// Who may move a call: the far end's REFER targets the phone carries out, and the INVITEs with
// Replaces that may take over a dialog.
#include <gtest/gtest.h>

#include <string>

#include "Framework/Network/CSocketAddr.h"
#include "SipStack/SipParser/CNameAddr.h"
#include "ZevEngine/Config/CZezuzAccountSettings.h"
#include "ZevEngine/Config/CZezuzSettings.h"
#include "ZevEngine/ZevCall/CZezuzSipCall.h"
#include "CZezuzSipCallTestSupport.h"
#include "support/SipReceivedText.h"

namespace
{
using sipcall_test::NameAddr;

// Checks two static decisions of the SIP call with plain data, without an engine or a network:
// whether a REFER target may be called, and whether an INVITE with Replaces may take a dialog
// over. The fixture builds settings with one account whose registrar is a host name and whose
// proxy is an address, so a table row can aim at one or the other. Both tests walk a table, pass
// the settings to the decision and compare its answer with the row's flag, then try null arguments
// after the loop.
class CSipCallRules : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QV_SUCCEEDED(m_settings.InitializeSettings(
            CString(m_dir.Path().c_str()), CString((m_dir / "ZurezadeSettings.xml").c_str()),
            CString((m_dir / "TraceSettings.xml").c_str()), CString(""), CString(""), true)));
        m_pAccount = m_settings.AddAndCommitAccount();
        ASSERT_NE(nullptr, m_pAccount);
        m_pAccount->Enable(true, false);
        m_pAccount->SetRegistrarAddress("registrar.example.com");
        m_pAccount->SetProxyAddress("192.0.2.10");
        m_pAccount->EnableProxy(true);
        // The account has to be the active one by now, because the decisions are handed just the
        // settings and not the account.
        ASSERT_NE(nullptr, m_settings.GetActiveAccount());
    }
    // Gives back the reference that AddAndCommitAccount handed out in SetUp; the tests use the
    // pointer until then.
    void TearDown() override { m_pAccount->Release(); }

    // Declared before the settings, so the directory is destroyed after the settings whose files
    // lie in it.
    config_test::CTempDir m_dir;
    CZezuzSettings m_settings;
    CZezuzAccountSettings* m_pAccount = nullptr;
};

TEST_F(CSipCallRules, FarEndReferIsCarriedOutOnlyToTheAccountsOwnDomains)
{
    struct SCase
    {
        const char* pszTarget;
        bool bProxyEnabled;
        bool bAllowed;
    };
    // The whole host decides, whatever its case, port or parameters: REGISTRAR.Example.com:5061
    // passes. A host that merely begins with the registrar's name fails, and so does the
    // registrar's name in the user part. The last two rows fail by their scheme, even though the
    // http one names the registrar's host.
    const SCase astCases[] = {
        {"sip:carol@registrar.example.com", true, true},
        {"sips:carol@REGISTRAR.Example.com:5061;transport=tls", true, true},
        {"sip:carol@192.0.2.10", true, true},
        // The outbound proxy counts only while it is in use.
        {"sip:carol@192.0.2.10", false, false},
        {"sip:carol@evil.example", true, false},
        {"sip:carol@registrar.example.com.evil.example", true, false},
        {"sip:registrar.example.com@evil.example", true, false},
        {"tel:+15550100", true, false},
        {"http://registrar.example.com/", true, false},
    };
    for (const SCase& r : astCases)
    {
        // One account serves all rows, so the proxy switch is set anew each time; otherwise a row
        // would inherit the state of the row before.
        m_pAccount->EnableProxy(r.bProxyEnabled);
        EXPECT_EQ(r.bAllowed, CZezuzSipCall::IsTransferTargetAllowed(NameAddr(r.pszTarget), &m_settings))
            << r.pszTarget << " proxy " << r.bProxyEnabled;
    }
    // The registrar's own domain is refused here, since without settings there is no account to
    // compare it with.
    EXPECT_FALSE(CZezuzSipCall::IsTransferTargetAllowed(NameAddr("sip:carol@registrar.example.com"), nullptr));
}

TEST_F(CSipCallRules, ReplacesTakesOverOnlyForTheReplacedDialogsPeer)
{
    struct SCase
    {
        const char* pszFrom;
        const char* pszExtraHeaders;
        const char* pszSource;
        bool bAllowed;
    };
    const SCase astCases[] = {
        {"sip:bob@pbx.example.com", "", "198.51.100.7", true},
        {"sip:bob@PBX.example.com:5070", "", "198.51.100.7", true},
        {"sip:mallory@evil.example", "", "198.51.100.7", false},
        // The user part is compared as written.
        {"sip:BOB@pbx.example.com", "", "198.51.100.7", false},
        {"sip:mallory@evil.example", "Referred-By: <sip:bob@pbx.example.com>\r\n", "198.51.100.7", true},
        {"sip:mallory@evil.example", "Referred-By: <sip:carol@pbx.example.com>\r\n", "198.51.100.7", false},
        // An asserted identity counts only from the account's proxy or registrar.
        {"sip:mallory@evil.example", "P-Asserted-Identity: <sip:bob@pbx.example.com>\r\n", "192.0.2.10", true},
        {"sip:mallory@evil.example", "P-Asserted-Identity: <sip:bob@pbx.example.com>\r\n", "198.51.100.7", false},
        {"sip:mallory@evil.example", "P-Asserted-Identity: <sip:carol@pbx.example.com>\r\n", "192.0.2.10", false},
        {"sip:mallory@evil.example", "Referred-By: not an address\r\n", "198.51.100.7", false},
    };
    const CNameAddr peer = NameAddr("sip:bob@pbx.example.com");
    for (const SCase& r : astCases)
    {
        const std::string strText = std::string("INVITE sip:alice@192.0.2.1 SIP/2.0\r\n"
                                                "Via: SIP/2.0/UDP 198.51.100.7;branch=z9hG4bK1\r\n"
                                                "From: <") +
                                    r.pszFrom +
                                    ">;tag=1\r\n"
                                    "To: <sip:alice@192.0.2.1>\r\n"
                                    "Call-ID: c1\r\n"
                                    "CSeq: 1 INVITE\r\n"
                                    "Replaces: d1;to-tag=a;from-tag=b\r\n" +
                                    r.pszExtraHeaders + "Content-Length: 0\r\n\r\n";
        CSipPacket* pRequest = sip_test::ReceiveHeaderBlock(strText);
        pRequest->SetPeerAddr(CSocketAddr(r.pszSource, 5060));
        EXPECT_EQ(r.bAllowed, CZezuzSipCall::IsReplacementAllowed(pRequest, NameAddr(r.pszFrom), peer, &m_settings))
            << r.pszFrom << " " << r.pszExtraHeaders << " from " << r.pszSource;
        // The test owns the reference from ReceiveHeaderBlock and gives it back once per row.
        pRequest->Release();
    }
    // Without a request there are no headers or source to consult, so the From address alone
    // decides.
    EXPECT_TRUE(CZezuzSipCall::IsReplacementAllowed(nullptr, NameAddr("sip:bob@pbx.example.com"), peer, &m_settings));
    EXPECT_FALSE(CZezuzSipCall::IsReplacementAllowed(nullptr, NameAddr("sip:mallory@evil.example"), peer, &m_settings));
    // The same tel address on both sides is still refused: equal text is not enough when there is
    // no SIP user and host to compare.
    EXPECT_FALSE(CZezuzSipCall::IsReplacementAllowed(nullptr, NameAddr("tel:+15550100"), NameAddr("tel:+15550100"),
                                                     &m_settings));
}
}  // namespace
