// The Settings tab's root, the account list and the ringtone chooser on a settings store in a
// temporary folder; the saved file read back with xmllint, delays on the test clock.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <filesystem>

#include "Framework/Kernel/CTestClock.h"
#include "ZevEngine/Config/CZezuzAccountSettings.h"
#include "ZevEngine/Config/CZezuzSettings.h"
#include "app/Accounts/CAccountListModel.h"
#include "app/Accounts/CChoiceListModel.h"
#include "app/Accounts/CMainSettingsModel.h"
#include "app/Accounts/CRingtoneChooserModel.h"
#include "platform/ui/CRunLoop.h"
#include "AccountsTestSupport.h"

namespace
{
using accounts_test::Shell;

// Runs the settings models against a CZezuzSettings store in a temporary folder and checks them
// through the saved file as well as through their getters. SetUp creates the folder and saves the
// store, the test bodies build a model on m_settings and drive it, and XPath and File read the XML
// back from disk, so a change held only in memory fails. Delayed work runs when Advance moves the
// test clock and drains the main run loop. TearDown drops what is still pending and deletes the
// folder. The ringtone tests need no store and use plain TEST.
class CSettingsScreensTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp writes the unique suffix into this array, so it has to be writable and not a
        // string literal.
        char szTemplate[] = "/tmp/kv-settings-XXXXXX";
        m_strFolder = mkdtemp(szTemplate);
        ASSERT_TRUE(QV_SUCCEEDED(m_settings.InitializeSettings(
            CString(m_strFolder.c_str()), CString(Settings().c_str()),
            CString((m_strFolder + "/TraceSettings.xml").c_str()), CString(""), CString(""), true)));
        ASSERT_TRUE(QV_SUCCEEDED(m_settings.SaveZurezadeSettings()));
    }
    void TearDown() override
    {
        // The main run loop is shared by the whole process, so a pending perform, such as the
        // account list's delayed reload, would otherwise reach into the next test.
        platform::ui::CRunLoop::Main().CancelAllPerforms(nullptr);
        std::filesystem::remove_all(m_strFolder);
    }

    std::string Settings() const { return m_strFolder + "/ZurezadeSettings.xml"; }
    std::string XPath(const std::string& strPath) const
    {
        // The path goes to the shell inside single quotes, so an expression passed here must not
        // hold a single quote itself.
        std::string strValue = Shell("xmllint --xpath '" + strPath + "' " + Settings() + " 2>/dev/null");
        while (!strValue.empty() && strValue.back() == '\n')
        {
            strValue.pop_back();
        }
        return strValue;
    }
    std::string File() const { return Shell("cat " + Settings()); }

    void AddAccount(const char* pszName, bool bEnabled)
    {
        accounts_test::AddAccount(m_settings, pszName, bEnabled);
        m_settings.SaveZurezadeSettings();
    }
    void Advance(uint64_t uMs)
    {
        // Steps of one millisecond let a perform run at its own due time; one jump of uMs would
        // run everything due within it at the end of the jump.
        for (uint64_t u = 0; u < uMs; ++u)
        {
            m_clock.AdvanceMs(1);
            platform::ui::CRunLoop::Main().RunDue();
        }
    }

    // Declared ahead of m_settings, so the clock exists before the store is built and is destroyed
    // after it.
    CTestClock m_clock{100000};
    std::string m_strFolder;
    CZezuzSettings m_settings;
};
}  // namespace

TEST_F(CSettingsScreensTest, EverySwitchAndListIsSavedAtOnceAndReachesTheEngineOnlyWhereItMust)
{
    int nMedia = 0;
    int nNetwork = 0;
    SMainSettingsActions actions;
    actions.fnUpdateMediaConfiguration = [&] { ++nMedia; };
    actions.fnUpdateNetworkStatus = [&] { ++nNetwork; };
    CMainSettingsModel model(m_settings, actions);

    // nList: 0 a switch set to bOn; else a list given the choice nChoice.
    const struct
    {
        const char* pszName;
        int nControl;
        bool bList;
        bool bOn;
        int nChoice;
        const char* pszPath;
        const char* pszStored;
        int nMedia, nNetwork;
    } astCases[] = {
        {"packet data off", CMainSettingsModel::ePACKET_DATA, false, false, 0,
         "string(//Network/PacketData/ConnectionPreference)", "0", 0, 1},
        {"packet data on", CMainSettingsModel::ePACKET_DATA, false, true, 0,
         "string(//Network/PacketData/ConnectionPreference)", "1", 0, 1},
        {"background off", CMainSettingsModel::eBACKGROUND, false, false, 0, "string(//Application/AllowBackground)",
         "0", 0, 0},
        {"gain control on", CMainSettingsModel::eAGC, false, true, 0, "string(//Audio/AutoMicGainControl)", "1", 1, 0},
        {"echo cancellation off", CMainSettingsModel::eECHO_CANCELLATION, false, false, 0,
         "string(//Audio/EchoCancellation)", "0", 1, 0},
        {"call waiting off", CMainSettingsModel::eCALL_WAITING, false, false, 0,
         "string(//Application/Features/CallWaiting)", "0", 0, 0},
        {"start screen contacts", CMainSettingsModel::eSTARTUP_SCREEN, true, false, 1,
         "string(//Application/StartupScreen)", "1", 0, 0},
        {"noise suppression high", CMainSettingsModel::eNOISE_SUPPRESSION, true, false, 3,
         "string(//Audio/NoiseSuppressionMode)", "3", 1, 0},
        {"the same noise level again", CMainSettingsModel::eNOISE_SUPPRESSION, true, false, 3,
         "string(//Audio/NoiseSuppressionMode)", "3", 1, 0},
    };
    // The cases share one model and one store, so their order counts. The last one picks noise
    // mode 3 while 3 is already stored and still expects one media update.
    for (const auto& rstCase : astCases)
    {
        SCOPED_TRACE(rstCase.pszName);
        nMedia = 0;
        nNetwork = 0;
        if (rstCase.bList)
        {
            auto* pList = qobject_cast<CChoiceListModel*>(model.openList(rstCase.nControl));
            ASSERT_NE(nullptr, pList);
            // Both calls are made before the file is checked: choose picks the row and
            // choiceClosed tells the model that its list has gone.
            pList->choose(rstCase.nChoice);
            model.choiceClosed();
        }
        else
        {
            model.setSwitch(rstCase.nControl, rstCase.bOn);
        }
        // Nothing in this loop saves the store, so the value can only be in the file if the model
        // saved it.
        EXPECT_EQ(rstCase.pszStored, XPath(rstCase.pszPath));
        EXPECT_EQ(rstCase.nMedia, nMedia);
        EXPECT_EQ(rstCase.nNetwork, nNetwork);
    }
    EXPECT_TRUE(model.PacketData());
}

TEST_F(CSettingsScreensTest, StoredValuesWithoutATextShowNothingAndOpenUnchecked)
{
    int nMedia = 0;
    SMainSettingsActions actions;
    actions.fnUpdateMediaConfiguration = [&] { ++nMedia; };
    m_settings.SetStartupScreen(7);
    m_settings.SetNoiseSuppressionMode(-2);
    CMainSettingsModel model(m_settings, actions);
    EXPECT_TRUE(model.StartupScreenName().isEmpty());
    EXPECT_TRUE(model.NoiseSuppressionName().isEmpty());
    for (int nList : {CMainSettingsModel::eSTARTUP_SCREEN, CMainSettingsModel::eNOISE_SUPPRESSION})
    {
        auto* pList = qobject_cast<CChoiceListModel*>(model.openList(nList));
        for (int nRow = 0; nRow < pList->Items().size(); ++nRow)
        {
            EXPECT_FALSE(pList->isChecked(nRow));
        }
        // Back: no row was chosen, nothing is written.
        model.choiceClosed();
    }
    // The odd values come through opening and closing unchanged; they are neither clamped nor
    // replaced by a default.
    EXPECT_EQ(7, m_settings.GetStartupScreen());
    EXPECT_EQ(-2, m_settings.GetNoiseSuppressionMode());
    EXPECT_EQ(0, nMedia);
}

TEST_F(CSettingsScreensTest, DraggingAnAccountIntoTheActiveSectionSwapsThemAndResetsOnLeaving)
{
    AddAccount("A", true);
    AddAccount("B", false);
    AddAccount("C", false);
    std::vector<std::string> vecEvents;
    SAccountListActions actions;
    actions.fnClearVoicemailCounts = [&] { vecEvents.push_back("voicemail 0"); };
    actions.fnResetRegistration = [&] {
        // The name is read when the reset is asked for, so an event of "reset C" also shows that C
        // was already the active account by then.
        vecEvents.push_back("reset " + std::string(m_settings.GetActiveAccount()->GetAccountName().CStr()));
    };
    CAccountListModel list(m_settings, actions, SAccountEditorActions());
    list.shown();
    EXPECT_EQ((QStringList{"A"}), list.Active());
    EXPECT_EQ((QStringList{"B", "C"}), list.Inactive());

    // Reordering inactive rows is on screen only.
    std::string strBefore = File();
    // Arguments are source section and row, then target section and row, with 0 the active section
    // and 1 the inactive one. Here C goes from row 1 to row 0 of the inactive accounts.
    list.move(1, 1, 1, 0);
    EXPECT_EQ((QStringList{"C", "B"}), list.Inactive());
    EXPECT_EQ(strBefore, File());
    // The active account has not changed, so leaving calls neither callback.
    list.leaving();
    EXPECT_TRUE(vecEvents.empty());
    list.shown();
    EXPECT_EQ((QStringList{"B", "C"}), list.Inactive());

    // Active rows cannot be picked up.
    list.move(0, 0, 1, 0);
    EXPECT_EQ(strBefore, File());

    // The reload put C back at row 1. Dropping it on the active section enables C and disables A,
    // and both are saved at once, ahead of any clock step.
    list.move(1, 1, 0, 0);
    EXPECT_EQ("1", XPath("count(//Account[Enabled=1])"));
    EXPECT_EQ("C", XPath("string(//Account[Enabled=1]/Name)"));
    // The drop shows until the reload 0.4 s later.
    Advance(399);
    // The model's lists still give the old arrangement although the file already has C enabled.
    EXPECT_EQ((QStringList{"A"}), list.Active());
    Advance(1);
    EXPECT_EQ((QStringList{"C"}), list.Active());
    // After the reload A stands before B: the inactive accounts follow the stored order, not the
    // place that C left.
    EXPECT_EQ((QStringList{"A", "B"}), list.Inactive());

    list.leaving();
    EXPECT_EQ((std::vector<std::string>{"voicemail 0", "reset C"}), vecEvents);
    // The reset was used up by the first leaving, so a second one adds no event.
    list.leaving();
    EXPECT_EQ(2u, vecEvents.size());
}

TEST_F(CSettingsScreensTest, NoActiveAccountTakesTheDroppedOneAlone)
{
    AddAccount("A", false);
    AddAccount("B", false);
    CAccountListModel list(m_settings, SAccountListActions(), SAccountEditorActions());
    list.shown();
    ASSERT_TRUE(list.Active().isEmpty());
    // Row 1 is B. With no active account there is nothing to swap out, and A stays disabled.
    list.move(1, 1, 0, 0);
    EXPECT_EQ("1", XPath("count(//Account[Enabled=1])"));
    EXPECT_EQ("B", XPath("string(//Account[Enabled=1]/Name)"));
}

// The program's ringtone handler plays only tones it finds in its sounds folder and stores the
// default for any other name: every tone offered must be there.
TEST(CRingtoneChooserModel, EveryToneOfferedIsInTheBundle)
{
    CRingtoneChooserModel chooser(SRingtoneChooserActions{});
    for (int nSection = 0; nSection < chooser.SectionCount(); ++nSection)
    {
        for (const QString& rstrTone : chooser.tones(nSection))
        {
            EXPECT_TRUE(
                std::filesystem::is_regular_file(std::string(KV_BUNDLE_SOUNDS) + "/" + rstrTone.toStdString() + ".wav"))
                << rstrTone.toStdString();
        }
    }
}

TEST(CRingtoneChooserModel, ChecksTheStoredToneAndHandsTheChoiceOn)
{
    const struct
    {
        const char* pszStored;
        const char* pszChecked;  // null: none
        // The numbers fit section times 100 plus row: Owl is row 3 of section 2, giving 203. An
        // unknown name gives 204, the last of the five rows in section 2.
        int nScroll;
    } astCases[] = {
        {"", "Default", 0},
        {"Owl", "Owl", 203},
        {"../../etc/passwd", nullptr, 204},
    };
    for (const auto& rstCase : astCases)
    {
        SCOPED_TRACE(rstCase.pszStored);
        std::vector<QString> vecSelected;
        SRingtoneChooserActions actions;
        actions.fnStoredRingtone = [&] { return std::string(rstCase.pszStored); };
        actions.fnSelectRingtone = [&](const QString& rstrName) { vecSelected.push_back(rstrName); };
        CRingtoneChooserModel chooser(actions);
        // Counted over the sections together, so a second checkmark anywhere fails the test.
        int nChecked = 0;
        for (int nSection = 0; nSection < chooser.SectionCount(); ++nSection)
        {
            QStringList tones = chooser.tones(nSection);
            for (int nRow = 0; nRow < tones.size(); ++nRow)
            {
                if (chooser.isChecked(nSection, nRow))
                {
                    ++nChecked;
                    EXPECT_EQ(QString(rstCase.pszChecked), tones[nRow]);
                }
            }
        }
        EXPECT_EQ(rstCase.pszChecked != nullptr ? 1 : 0, nChecked);
        EXPECT_EQ(rstCase.nScroll, chooser.scrollTarget());

        chooser.choose(2, 3);
        EXPECT_TRUE(chooser.isChecked(2, 3));
        // A choice is handed on even when the tone is the stored one, as in the Owl case.
        EXPECT_EQ((std::vector<QString>{"Owl"}), vecSelected);
        // A section past the last is ignored: no further tone is handed on.
        chooser.choose(3, 0);
        EXPECT_EQ(1u, vecSelected.size());
    }
    CRingtoneChooserModel chooser({});
    EXPECT_EQ(11, chooser.tones(0).size());
    EXPECT_EQ(3, chooser.tones(1).size());
    EXPECT_EQ(5, chooser.tones(2).size());
}

TEST_F(CSettingsScreensTest, AnAccountOpenedFromTheListIsCommittedAtTheEndOrDroppedWhenTheListShowsAgain)
{
    AddAccount("A", true);
    AddAccount("B", false);
    AddAccount("C", false);
    SAccountEditorActions editorActions;
    editorActions.fnIsNotificationVisible = [] { return false; };
    CAccountListModel list(m_settings, SAccountListActions(), editorActions);
    list.shown();
    auto* pEditor = qobject_cast<CAccountEditorModel*>(list.openAccount(1, 0));
    ASSERT_NE(nullptr, pEditor);
    EXPECT_EQ("B", pEditor->AccountName());
    pEditor->fieldEdited(0, "B2");
    ASSERT_TRUE(pEditor->done());
    list.shown();
    EXPECT_EQ((QStringList{"C", "B2"}), list.Inactive());

    // Left without Done or Cancel: the copy goes when the list shows again, the account stays.
    ASSERT_NE(nullptr, list.openAccount(1, 0));
    list.shown();
    // No event loop runs here, so objects released with deleteLater go only when their deferred
    // deletes are sent by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ((QStringList{"C", "B2"}), list.Inactive());
    // Still three accounts in the file: neither the commit nor the dropped copy added one.
    EXPECT_EQ("3", XPath("count(//Accounts/Account)"));
}
