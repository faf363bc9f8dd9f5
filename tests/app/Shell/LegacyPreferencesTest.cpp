// Preferences of the first versions moved into the settings documents at launch: the account
// only when none is active, the DTMF method mapped, the greylisting limit enforced, every legacy
// key gone and the old password left in no file of the folder.
#include <dirent.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "ShellTestSupport.h"
#include "ZevEngine/Config/CZezuzAccountSettings.h"
#include "ZevEngine/Config/CZezuzSettings.h"
#include "app/Shell/CLegacyPreferences.h"
#include "platform/ui/CUserDefaults.h"

namespace
{
// Unusual enough that a hit in any file of the folder can only be this password.
const char* const g_pszPASSWORD = "Old-Pa55word-7";

class LegacyPreferences : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const CString str((m_folder.Path() + "/").c_str());
        ASSERT_EQ(resS_OK,
                  m_settings.InitializeSettings(str, str + "ZurezadeSettings.xml", str + "TraceSettings.xml",
                                                CString("kavelophone.enc"), str + "Application_Settings.enc", true));
        // Below the limit, so that the 900 expected later can only come from Apply.
        m_settings.SetGreyListingMaxDurationS(30);
    }
    // The standard defaults are shared by the whole process. Opening another file detaches them
    // from the one the test used.
    void TearDown() override { platform::ui::CUserDefaults::Standard().Open(m_folder.Path() + "/unused.txt"); }

    // A defaults file of the old version: one value per line.
    platform::ui::CUserDefaults& Defaults(const std::string& rstrDtmf)
    {
        {
            // The inner block closes the stream, so everything is written before Open reads the
            // file. Truncating drops what an earlier case left.
            std::ofstream out(DefaultsPath(), std::ios::trunc);
            // The first letter gives the type of the value: s for text, i for a number, b for a
            // switch. In the text "\s" stands for a space, so the display name reads back as
            // "Alice A.". num_recents is no legacy key and has to survive.
            out << "s account_name_preference alice\n"
                << "s account_password_preference " << g_pszPASSWORD << "\n"
                << "s server_address_preference sip.example.org\n"
                << "i server_port_preference 5070\n"
                << "s proxy_address_preference proxy.example.org\n"
                << "b force_proxy 1\n"
                << "i expire_timer 600\n"
                << "b via_rport 0\n"
                << "s account_display_name Alice\\sA.\n"
                << "s account_vm_no *97\n"
                << rstrDtmf << "s voice_preferred_codec 3\n"
                << "b allow_3G 0\n"
                << "i starting_screen 1\n"
                << "b agc_enabled 1\n"
                << "b voice_ecan 0\n"
                << "i num_recents 2\n";
        }
        platform::ui::CUserDefaults& rDefaults = platform::ui::CUserDefaults::Standard();
        rDefaults.Open(DefaultsPath());
        return rDefaults;
    }
    std::string DefaultsPath() const { return m_folder.Path() + "/UserDefaults.txt"; }
    unsigned AccountCount()
    {
        CVector<CZezuzAccountSettings*> vecActive;
        CVector<CZezuzAccountSettings*> vecOthers;
        // The accounts come in two lists, and both count: an account added but not active would
        // otherwise go unnoticed. The references are released after the sizes are read.
        m_settings.GetAccountsList(vecActive, vecOthers);
        const unsigned u = vecActive.GetSize() + vecOthers.GetSize();
        CZezuzSettings::ReleaseAccounts(vecActive);
        CZezuzSettings::ReleaseAccounts(vecOthers);
        return u;
    }
    // Files of the folder whose bytes hold the text.
    std::vector<std::string> FilesHolding(const std::string& rstrText) const
    {
        std::vector<std::string> vec;
        // The deleter closes the directory on every way out. The search covers the folder itself
        // and does not go into subfolders.
        std::unique_ptr<DIR, int (*)(DIR*)> pDir(opendir(m_folder.Path().c_str()), &closedir);
        while (const dirent* p = readdir(pDir.get()))
        {
            const std::string strName = p->d_name;
            // The whole file is searched as bytes, so a password left inside a binary document
            // would be found as well.
            if (strName != "." && strName != ".." &&
                shell_test::ReadWholeFile(m_folder.Path() + "/" + strName).find(rstrText) != std::string::npos)
            {
                vec.push_back(strName);
            }
        }
        return vec;
    }

    // Declared before the settings, so the folder outlives the object that works on files in it.
    shell_test::CTempFolder m_folder;
    CZezuzSettings m_settings;
};
}  // namespace

TEST_F(LegacyPreferences, TheAccountMovesIntoTheSettingsAndTheKeysGo)
{
    struct SCase
    {
        const char* pszDtmfLine;
        int nMethod;
    };
    // The old numbers map 0 to 4, 1 to 2, 2 to 1 and 3 to 4. The last case stores the 2 as text
    // and must give the same 1 as the number does.
    const SCase astCases[] = {
        {"i dtmf_method 0\n", 4}, {"i dtmf_method 1\n", 2}, {"i dtmf_method 2\n", 1},
        {"i dtmf_method 3\n", 4}, {"s dtmf_method 2\n", 1},
    };
    for (const SCase& rst : astCases)
    {
        SCOPED_TRACE(rst.pszDtmfLine);
        // Apply adds an account only when none is active, so the one from the previous case must
        // go first. UpdateActiveAccount then makes the settings notice that it is gone.
        CZezuzAccountSettings* pOld = m_settings.GetActiveAccount();
        if (pOld != nullptr)
        {
            m_settings.RemoveAccount(pOld);
            m_settings.UpdateActiveAccount();
        }
        ASSERT_EQ(0u, AccountCount());
        platform::ui::CUserDefaults& rDefaults = Defaults(rst.pszDtmfLine);
        CLegacyPreferences::Apply(m_settings, rDefaults);

        ASSERT_EQ(1u, AccountCount());
        CZezuzAccountSettings* pAccount = m_settings.GetActiveAccount();
        ASSERT_NE(nullptr, pAccount);
        EXPECT_TRUE(pAccount->IsEnabled());
        EXPECT_STREQ("alice", pAccount->GetUsername().CStr());
        // The account still returns the password, while FilesHolding below finds it in no file as
        // plain bytes.
        EXPECT_STREQ(g_pszPASSWORD, pAccount->GetPassword().CStr());
        EXPECT_STREQ("sip.example.org", pAccount->GetRegistrarAddress().CStr());
        EXPECT_EQ(5070, pAccount->GetRegistrarPort());
        EXPECT_TRUE(pAccount->IsProxyEnabled());
        EXPECT_STREQ("proxy.example.org", pAccount->GetProxyAddress().CStr());
        // expire_timer is taken over unchanged, in seconds.
        EXPECT_EQ(600u, pAccount->GetRegistrationTimerS());
        EXPECT_FALSE(pAccount->IsRportEnabled());
        EXPECT_STREQ("Alice A.", pAccount->GetDisplayName().CStr());
        EXPECT_STREQ("*97", pAccount->GetVoicemailNumber().CStr());
        EXPECT_EQ(rst.nMethod, pAccount->GetDtmfTransportMethod());
        EXPECT_EQ(0, m_settings.GetGprsConnectionPreference());
        EXPECT_EQ(1, m_settings.GetStartupScreen());
        // The two audio switches have opposite values in the file, 1 and 0, so mixing them up
        // would show.
        EXPECT_TRUE(m_settings.IsAutomaticMicGainControlEnabled());
        EXPECT_FALSE(m_settings.IsEchoCancellationEnabled());
        // Set to 30 in SetUp and raised by the first case; later cases show that it stays there.
        EXPECT_EQ(900u, m_settings.GetGreyListingMaxDurationS());

        for (const char* pszKey : CLegacyPreferences::g_apszKEYS)
        {
            EXPECT_FALSE(rDefaults.Has(pszKey)) << pszKey;
        }
        // The exact text is compared, so a legacy key left behind and a foreign key lost both
        // fail.
        const std::string strFile = shell_test::ReadWholeFile(DefaultsPath());
        EXPECT_EQ("i num_recents 2\n", strFile) << "only the legacy keys go";
        EXPECT_EQ(std::vector<std::string>{}, FilesHolding(g_pszPASSWORD));
    }
}

TEST_F(LegacyPreferences, AnAccountPresentIsKeptAndNoneIsAdded)
{
    CZezuzAccountSettings* pAccount = m_settings.AddAndCommitAccount();
    ASSERT_NE(nullptr, pAccount);
    pAccount->SetUsername("bob");
    pAccount->Enable(true, true);
    pAccount->Release();
    // Without this the new account might not yet be the active one, and Apply decides by the
    // active account.
    m_settings.UpdateActiveAccount();

    platform::ui::CUserDefaults& rDefaults = Defaults("i dtmf_method 1\n");
    CLegacyPreferences::Apply(m_settings, rDefaults);
    EXPECT_EQ(1u, AccountCount());
    EXPECT_STREQ("bob", m_settings.GetActiveAccount()->GetUsername().CStr());
    // The keys go even though their values were not used. Otherwise the old password would stay in
    // the defaults file.
    for (const char* pszKey : CLegacyPreferences::g_apszKEYS)
    {
        EXPECT_FALSE(rDefaults.Has(pszKey)) << pszKey;
    }
    EXPECT_EQ(std::vector<std::string>{}, FilesHolding(g_pszPASSWORD));
    EXPECT_EQ(900u, m_settings.GetGreyListingMaxDurationS());
}

TEST_F(LegacyPreferences, WithoutLegacyKeysOnlyTheGreylistingLimitIsSet)
{
    // Defaults() is not called, so there is no file at this path and the defaults hold no legacy
    // key.
    platform::ui::CUserDefaults::Standard().Open(DefaultsPath());
    CLegacyPreferences::Apply(m_settings, platform::ui::CUserDefaults::Standard());
    EXPECT_EQ(0u, AccountCount());
    EXPECT_EQ(900u, m_settings.GetGreyListingMaxDurationS());
    // Looks into the document itself, because the getter above would also pass if the value were
    // in memory only.
    EXPECT_NE(std::string::npos, shell_test::ReadWholeFile(m_folder.Path() + "/ZurezadeSettings.xml").find("900"))
        << "the documents are saved";
}
