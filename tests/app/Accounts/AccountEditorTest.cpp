// The account details editor on a settings store in a temporary folder: its checks on Done, the
// engine calls its change mask leads to, Cancel and Delete.
#include <gtest/gtest.h>

#include <filesystem>

#include "Framework/Cap/CVector.h"
#include "ZevEngine/Config/CZezuzAccountSettings.h"
#include "ZevEngine/Config/CZezuzSettings.h"
#include "app/Accounts/CAccountEditorModel.h"

namespace
{
// Runs the account editor against a real settings store, with the application around it replaced
// by recording callbacks. SetUp opens the store in a fresh folder and makes the callbacks append
// to m_vecEvents, so a test compares both which calls came and their order. AddAccount and
// EditFirst put a temporary copy in m_pCopy, and an editor then works on that copy. Done, a Cancel
// that goes through and a confirmed Delete use the copy up and set the test's pointer to null. A
// refused Done or Cancel leaves it in place.
class CAccountEditorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp writes the folder's final name over the six X characters, so this must be a
        // writable array and not a pointer to a literal.
        char szTemplate[] = "/tmp/kv-editor-XXXXXX";
        m_strFolder = mkdtemp(szTemplate);
        ASSERT_TRUE(QV_SUCCEEDED(m_settings.InitializeSettings(
            CString(m_strFolder.c_str()), CString((m_strFolder + "/ZurezadeSettings.xml").c_str()),
            CString((m_strFolder + "/TraceSettings.xml").c_str()), CString(""), CString(""), true)));
        m_actions.fnNotify = [this](const QString& rstrTitle, const QString&) { m_vecEvents.push_back(rstrTitle); };
        m_actions.fnIsNotificationVisible = [] { return false; };
        m_actions.fnIsAppInitialized = [] { return true; };
        m_actions.fnStartEngine = [this] { m_vecEvents.push_back("start"); };
        m_actions.fnApplyActiveAccountModification = [this](uint32_t uMask) {
            // The mask is recorded in base 16 without a prefix: bit 0 alone reads "apply 1", and
            // all 32 bits read "apply ffffffff".
            m_vecEvents.push_back("apply " + QString::number(uMask, 16));
        };
        m_actions.fnStopKeepAlive = [this] { m_vecEvents.push_back("stop keep-alive"); };
        m_actions.fnResetKeepAlive = [this] { m_vecEvents.push_back("reset keep-alive"); };
        m_actions.fnDismissWizard = [this] { m_vecEvents.push_back("dismiss"); };
    }
    void TearDown() override { std::filesystem::remove_all(m_strFolder); }

    // A new account through the manual road, enabled when none is active.
    bool AddAccount(const char* pszUser, const char* pszRegistrar)
    {
        m_pCopy = m_settings.AddTempAccount(nullptr);
        // Only an account added while none is active gets enabled. A second AddAccount in the same
        // test therefore yields an inactive account, which the later tests count on.
        if (m_settings.GetActiveAccount() == nullptr)
        {
            m_pCopy->Enable(true, false);
        }
        m_pCopy->SetRegistrarAddress(pszRegistrar);
        // The null real account and the false flag stand for a new account; the edit tests pass
        // &m_pReal and true instead.
        CAccountEditorModel editor(m_settings, m_pCopy, nullptr, false, m_actions);
        editor.fieldEdited(1, pszUser);
        editor.fieldEdited(2, "pw");
        return editor.done();
    }

    // A copy of the first account of the store for editing.
    void EditFirst(bool bActive)
    {
        CVector<CZezuzAccountSettings*> vecActive;
        CVector<CZezuzAccountSettings*> vecOthers;
        m_settings.GetAccountsList(vecActive, vecOthers);
        CVector<CZezuzAccountSettings*>& rvec = bActive ? vecActive : vecOthers;
        ASSERT_GT(rvec.GetSize(), 0u);
        m_pReal = rvec[0];
        // Taking the entry out of its list before the lists are released keeps its reference
        // alive. m_pReal now holds that reference, and the editor or the test has to give it up.
        rvec.Erase(0, 1);
        CZezuzSettings::ReleaseAccounts(vecActive);
        CZezuzSettings::ReleaseAccounts(vecOthers);
        m_pCopy = m_settings.AddTempAccount(m_pReal);
    }

    std::string m_strFolder;
    CZezuzSettings m_settings;
    SAccountEditorActions m_actions;
    std::vector<QString> m_vecEvents;
    CZezuzAccountSettings* m_pCopy = nullptr;
    CZezuzAccountSettings* m_pReal = nullptr;
};
}  // namespace

TEST_F(CAccountEditorTest, DoneChecksPortsAndRequiredFieldsInOrder)
{
    const struct
    {
        const char* pszName;
        uint16_t uSipStart, uSipEnd, uRtpFirst, uRtpLast;
        const char* pszUser;
        const char* pszRegistrar;
        bool bProxy;
        const char* pszProxy;
        const char* pszError;  // null: accepted
    } astCases[] = {
        {"SIP ports reversed", 5070, 5060, 10050, 10000, "", "", false, "", "SettingsLocalSipPortError"},
        {"RTP ports reversed", 5060, 5060, 10050, 10000, "u", "r", false, "", "SettingsRtpPortError"},
        {"no user", 5060, 5070, 10000, 10050, "", "r", false, "", "SettingsMissingInfo"},
        {"no registrar", 5060, 5070, 10000, 10050, "u", "", false, "", "SettingsMissingInfo"},
        {"proxy used without address", 5060, 5070, 10000, 10050, "u", "r", true, "", "SettingsMissingInfo"},
        {"proxy unused without address", 5060, 5070, 10000, 10050, "u", "r", false, "", nullptr},
        {"equal port ends", 5060, 5060, 10000, 10000, "u", "r", false, "", nullptr},
    };
    // The first row breaks the SIP range (5070 to 5060), the RTP range (10050 to 10000) and the
    // required fields at once, yet expects the SIP error alone, which fixes the order of the
    // checks. Equal ends such as 5060 to 5060 pass.
    for (const auto& rstCase : astCases)
    {
        SCOPED_TRACE(rstCase.pszName);
        m_vecEvents.clear();
        CZezuzAccountSettings* pCopy = m_settings.AddTempAccount(nullptr);
        pCopy->SetLocalSipPortRangeStart(rstCase.uSipStart);
        pCopy->SetLocalSipPortRangeEnd(rstCase.uSipEnd);
        pCopy->SetRtpPorts(rstCase.uRtpFirst, rstCase.uRtpLast);
        pCopy->SetUsername(rstCase.pszUser);
        pCopy->SetRegistrarAddress(rstCase.pszRegistrar);
        pCopy->EnableProxy(rstCase.bProxy);
        pCopy->SetProxyAddress(rstCase.pszProxy);
        CAccountEditorModel editor(m_settings, pCopy, nullptr, false, m_actions);
        bool bDone = editor.done();
        EXPECT_EQ(rstCase.pszError == nullptr, bDone);
        if (rstCase.pszError != nullptr)
        {
            // Comparing the whole vector also shows that the first failed check ends Done: one
            // message, no engine start and no dismissal.
            EXPECT_EQ((std::vector<QString>{rstCase.pszError}), m_vecEvents);
            EXPECT_NE(nullptr, pCopy);
            // After a refused Done the copy still belongs to the caller, so it is removed here
            // before the next row makes its own.
            m_settings.RemoveTempAccount(pCopy);
        }
        else
        {
            EXPECT_EQ(nullptr, pCopy);
        }
    }
}

TEST_F(CAccountEditorTest, FirstAccountStartsTheEngineAndASecondOneDoesNot)
{
    ASSERT_TRUE(AddAccount("alice", "127.0.0.1"));
    // The engine is started before the wizard is dismissed.
    EXPECT_EQ((std::vector<QString>{"start", "dismiss"}), m_vecEvents);
    EXPECT_EQ(nullptr, m_pCopy);
    ASSERT_NE(nullptr, m_settings.GetActiveAccount());
    m_vecEvents.clear();
    ASSERT_TRUE(AddAccount("bob", "127.0.0.1"));
    // The second account was added disabled because the first is active, so its Done leaves the
    // engine alone.
    EXPECT_EQ((std::vector<QString>{"dismiss"}), m_vecEvents);
}

TEST_F(CAccountEditorTest, EditsOfTheActiveAccountResetWhatTheirMaskAsks)
{
    ASSERT_TRUE(AddAccount("alice", "127.0.0.1"));

    // The name alone: the other bit only, no keep-alive reset from the mask.
    m_vecEvents.clear();
    EditFirst(true);
    {
        // The inner block ends the editor before EditFirst fills m_pCopy and m_pReal again, since
        // the editor works through those two members.
        CAccountEditorModel editor(m_settings, m_pCopy, &m_pReal, true, m_actions);
        EXPECT_FALSE(editor.IsDeleteOffered());
        editor.fieldEdited(0, "Home");
        ASSERT_TRUE(editor.done());
    }
    // The keep-alive is stopped before the change is applied and reset after it, even for a mask
    // of 1.
    EXPECT_EQ((std::vector<QString>{"stop keep-alive", "apply 1", "reset keep-alive"}), m_vecEvents);
    EXPECT_EQ(nullptr, m_pReal);

    // The password: every bit.
    m_vecEvents.clear();
    EditFirst(true);
    {
        CAccountEditorModel editor(m_settings, m_pCopy, &m_pReal, true, m_actions);
        editor.fieldEdited(2, "corrected");
        ASSERT_TRUE(editor.done());
    }
    EXPECT_EQ((std::vector<QString>{"stop keep-alive", "apply ffffffff", "reset keep-alive"}), m_vecEvents);
    // Read from the store's active account, not from the copy, so it shows that Done carried the
    // new password over.
    EXPECT_EQ("corrected", std::string(m_settings.GetActiveAccount()->GetPassword().CStr()));
}

TEST_F(CAccountEditorTest, CancelAsksOnlyAfterATouchedFieldAndDeleteOnlyForAnInactiveAccount)
{
    ASSERT_TRUE(AddAccount("alice", "127.0.0.1"));
    ASSERT_TRUE(AddAccount("bob", "127.0.0.1"));

    EditFirst(false);
    {
        CAccountEditorModel editor(m_settings, m_pCopy, &m_pReal, true, m_actions);
        EXPECT_TRUE(editor.cancel());
        EXPECT_EQ(nullptr, m_pCopy);
    }
    // Cancel drops the copy but leaves the real account's reference with the test. It is released
    // here because the next EditFirst overwrites the pointer.
    m_pReal->Release();
    m_pReal = nullptr;

    EditFirst(false);
    {
        CAccountEditorModel editor(m_settings, m_pCopy, &m_pReal, true, m_actions);
        std::vector<int> vecAsked;
        QObject::connect(&editor, &CAccountEditorModel::confirmationRequested,
                         [&](int nConfirmation) { vecAsked.push_back(nConfirmation); });
        // Left unchanged, the field still marks the copy.
        editor.fieldEdited(1, editor.Username());
        // The refused Cancel only asks. The copy stays, so the same editor can go on to Delete.
        EXPECT_FALSE(editor.cancel());
        ASSERT_TRUE(editor.IsDeleteOffered());
        editor.deleteAccount();
        EXPECT_EQ((std::vector<int>{CAccountEditorModel::eDISCARD, CAccountEditorModel::eDELETE}), vecAsked);
        // deleteAccount only raised the question; the deletion happens on this answer, which
        // clears both pointers.
        editor.confirm(CAccountEditorModel::eDELETE);
        EXPECT_EQ(nullptr, m_pCopy);
        EXPECT_EQ(nullptr, m_pReal);
    }
    CVector<CZezuzAccountSettings*> vecActive;
    CVector<CZezuzAccountSettings*> vecOthers;
    m_settings.GetAccountsList(vecActive, vecOthers);
    EXPECT_EQ(1u, vecActive.GetSize());
    EXPECT_EQ(0u, vecOthers.GetSize());
    CZezuzSettings::ReleaseAccounts(vecActive);
    CZezuzSettings::ReleaseAccounts(vecOthers);
}
