// What Back does on the settings screens, without a display: a screen leaves at once unless its
// own question waits for an answer; a choice list left by Back applies the value it opened with;
// a sub-screen's edits stay in the account copy after its Back, and the account editor's Cancel
// drops them with the copy.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <filesystem>

#include "Framework/Cap/CVector.h"
#include "ZevEngine/Config/CZezuzAccountSettings.h"
#include "ZevEngine/Config/CZezuzSettings.h"
#include "app/Accounts/CAccountEditorModel.h"
#include "app/Accounts/CAccountListModel.h"
#include "app/Accounts/CChoiceListModel.h"
#include "app/Accounts/CKeepAliveEditorModel.h"
#include "app/Accounts/CMainSettingsModel.h"
#include "app/Accounts/CServerEditorModel.h"
#include "AccountsTestSupport.h"

namespace
{
// Checks leaving a settings screen by driving its models directly, with no QML engine. The fixture
// gives each test its own temporary folder and a settings store holding one account. A test opens
// a child model from its parent, edits it and calls back(), whose bool says whether the screen may
// go. For a choice list, choiceClosed() on the parent must follow, as that is the step that takes
// over the selection. Results are read from the models, from signal spies or from the store again.
class CNavigationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp rewrites the X characters in place, so the template must be a writable array and
        // not a string literal.
        char szTemplate[] = "/tmp/kv-navigation-model-XXXXXX";
        m_strFolder = mkdtemp(szTemplate);
        // A fatal failure here keeps the test body from running, while TearDown() still removes
        // the folder.
        ASSERT_TRUE(QV_SUCCEEDED(m_settings.InitializeSettings(
            CString(m_strFolder.c_str()), CString((m_strFolder + "/ZurezadeSettings.xml").c_str()),
            CString((m_strFolder + "/TraceSettings.xml").c_str()), CString(""), CString(""), true)));
        // The tests rely on this being the only active account: openAccount(0, 0) opens it and
        // StoredRegistrar() reads it.
        accounts_test::AddAccount(m_settings, "A", true);
        m_settings.SaveZurezadeSettings();
        m_settings.SetExtraAccountOptionsVisible(true);
        m_editorActions.fnIsNotificationVisible = [] { return false; };
    }
    // Runs after the test body, so the models, which are locals there, are already gone, while
    // m_settings lives until the fixture is destroyed.
    void TearDown() override { std::filesystem::remove_all(m_strFolder); }

    // The stored account's registrar, as the settings document holds it.
    std::string StoredRegistrar()
    {
        CVector<CZezuzAccountSettings*> vecActive;
        CVector<CZezuzAccountSettings*> vecOthers;
        m_settings.GetAccountsList(vecActive, vecOthers);
        // The address is copied into a std::string before the lists are released. With no active
        // account or more than one the result is "-", which cannot pass for the expected
        // 127.0.0.1.
        std::string strRegistrar = vecActive.GetSize() == 1 ? vecActive[0]->GetRegistrarAddress().CStr() : "-";
        CZezuzSettings::ReleaseAccounts(vecActive);
        CZezuzSettings::ReleaseAccounts(vecOthers);
        return strRegistrar;
    }

    std::string m_strFolder;
    CZezuzSettings m_settings;
    SAccountEditorActions m_editorActions;
};
}  // namespace

TEST_F(CNavigationTest, AScreenLeavesAtOnceUnlessItsQuestionWaits)
{
    CAccountListModel list(m_settings, SAccountListActions(), m_editorActions);
    list.shown();
    auto* pEditor = qobject_cast<CAccountEditorModel*>(list.openAccount(0, 0));
    ASSERT_NE(nullptr, pEditor);
    EXPECT_TRUE(list.back());
    // The braced list is evaluated before the first pass, so all three screens are open together
    // when the first back() is called.
    for (QObject* pScreen : {pEditor->openAdvanced(), pEditor->openExtras(), pEditor->openCodecs(0)})
    {
        // qobject_cast gives null for a null pointer as well as for a wrong type, so this one
        // check covers both.
        ASSERT_NE(nullptr, qobject_cast<CPageModel*>(pScreen)) << pScreen;
        EXPECT_TRUE(qobject_cast<CPageModel*>(pScreen)->back()) << pScreen->metaObject()->className();
    }

    // A port set by hand is asked about when TLS is left: the walk waits for the answer.
    auto* pServer = qobject_cast<CServerEditorModel*>(pEditor->openServer());
    ASSERT_NE(nullptr, pServer);
    pServer->fieldEdited(CServerEditorModel::eREGISTRAR_PORT, "5080");
    auto* pTransports = qobject_cast<CChoiceListModel*>(pServer->openTransportList());
    ASSERT_NE(nullptr, pTransports);
    EXPECT_TRUE(pTransports->back());
    pTransports->choose(2);
    // The spy has to exist before choiceClosed(), because it records only signals emitted after
    // its creation.
    QSignalSpy portQuestions(pServer, &CServerEditorModel::portQuestion);
    pServer->choiceClosed();
    ASSERT_EQ(1, portQuestions.count());
    EXPECT_FALSE(pServer->back());
    pServer->answerPortQuestion(false);
    EXPECT_TRUE(pServer->back());

    // An emptied interval is asked about before anything is stored.
    auto* pKeepAlive = qobject_cast<CKeepAliveEditorModel*>(pEditor->openKeepAlive());
    ASSERT_NE(nullptr, pKeepAlive);
    // The untouched screen leaves at once, which shows that the emptied field below is what holds
    // it.
    EXPECT_TRUE(pKeepAlive->back());
    pKeepAlive->fieldEdited(CKeepAliveEditorModel::eUDP_WIFI, "");
    EXPECT_FALSE(pKeepAlive->back());
    pKeepAlive->answerDisableQuestion(CKeepAliveEditorModel::eSTORE_ZERO);
    EXPECT_TRUE(pKeepAlive->back());
    // The copy goes with the editor's Cancel.
    if (!pEditor->cancel())
    {
        // cancel() returns false when it waits for a confirmation, so the discard is confirmed
        // here to finish the editor.
        pEditor->confirm(CAccountEditorModel::eDISCARD);
    }
}

TEST_F(CNavigationTest, AChoiceListLeftByBackAppliesTheValueItOpenedWith)
{
    // Counts over both passes of the loop and is not reset, so the final 1 is the total for the
    // two lists.
    int nMediaUpdates = 0;
    SMainSettingsActions actions;
    actions.fnUpdateNetworkStatus = [] {};
    actions.fnUpdateMediaConfiguration = [&] { ++nMediaUpdates; };
    // This local is the screen's model; the store it works on is m_settings.
    CMainSettingsModel settings(m_settings, actions);
    struct SCase
    {
        int nList;
        int nStored;
    };
    for (const SCase& rst :
         {SCase{CMainSettingsModel::eNOISE_SUPPRESSION, 3}, SCase{CMainSettingsModel::eSTARTUP_SCREEN, 1}})
    {
        SCOPED_TRACE(rst.nList);
        // The value is written straight to the store before the list opens, so the list has a
        // known value to start from.
        if (rst.nList == CMainSettingsModel::eNOISE_SUPPRESSION)
        {
            m_settings.SetNoiseSuppressionMode(rst.nStored);
        }
        else
        {
            m_settings.SetStartupScreen(static_cast<CZezuzSettings::EStartupScreen>(rst.nStored));
        }
        auto* pList = qobject_cast<CChoiceListModel*>(settings.openList(rst.nList));
        ASSERT_NE(nullptr, pList);
        EXPECT_EQ(rst.nStored, pList->Selection());
        EXPECT_TRUE(pList->back());
        EXPECT_EQ(rst.nStored, pList->Selection());
        // For noise suppression the store holds 3, the list opens on 3, back() leaves it at 3, and
        // this call applies 3 again.
        settings.choiceClosed();
        const int nNow = rst.nList == CMainSettingsModel::eNOISE_SUPPRESSION
                             ? static_cast<int>(m_settings.GetNoiseSuppressionMode())
                             : static_cast<int>(m_settings.GetStartupScreen());
        EXPECT_EQ(rst.nStored, nNow);
    }
    // The same level again still reaches the engine.
    EXPECT_EQ(1, nMediaUpdates);
}

TEST_F(CNavigationTest, SubScreenEditsStayInTheCopyAfterBackAndCancelDropsThem)
{
    CAccountListModel list(m_settings, SAccountListActions(), m_editorActions);
    list.shown();
    auto* pEditor = qobject_cast<CAccountEditorModel*>(list.openAccount(0, 0));
    ASSERT_NE(nullptr, pEditor);
    QSignalSpy confirmations(pEditor, &CAccountEditorModel::confirmationRequested);
    QSignalSpy finished(pEditor, &CAccountEditorModel::finished);

    auto* pServer = qobject_cast<CServerEditorModel*>(pEditor->openServer());
    ASSERT_NE(nullptr, pServer);
    pServer->fieldEdited(CServerEditorModel::eREGISTRAR_ADDRESS, "10.0.0.7");
    ASSERT_TRUE(pServer->back());
    // Opened again, the server screen reads the copy, not the store.
    pServer = qobject_cast<CServerEditorModel*>(pEditor->openServer());
    EXPECT_EQ("10.0.0.7", pServer->RegistrarAddress());
    EXPECT_EQ("127.0.0.1", StoredRegistrar());

    // With an edit in the copy, cancel() only asks: it returns false and emits one confirmation
    // request, and finished stays at 0 until confirm() is called.
    EXPECT_FALSE(pEditor->cancel());
    ASSERT_EQ(1, confirmations.count());
    // The first index picks the emission, the second its argument, which is the value to hand back
    // to confirm().
    EXPECT_EQ(CAccountEditorModel::eDISCARD, confirmations.at(0).at(0).toInt());
    EXPECT_EQ(0, finished.count());
    pEditor->confirm(CAccountEditorModel::eDISCARD);
    EXPECT_EQ(1, finished.count());
    EXPECT_FALSE(pEditor->HasCopy());
    EXPECT_EQ("127.0.0.1", StoredRegistrar());
}
