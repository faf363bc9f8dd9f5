// The shell's view models and services, with no display: the tab order kept in the settings, the
// interface log, the trace-node switches, the starting tab and the user agent.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <set>
#include <string>
#include <vector>

#include <QFile>
#include <QImage>

#include "Framework/Cap/CVector.h"
#include "ShellTestSupport.h"
#include "ZevEngine/Config/CZezuzSettings.h"
#include "ZevEngine/Startup/CQ7KZevClientInitializer.h"
#include "ZevEngine/ZevEngine/CZevClientManager.h"
#include "app/Shell/Process/CAppDelegate.h"
#include "app/Shell/Tabs/CTabBarModel.h"
#include "app/Shell/CTraceSwitches.h"
#include "app/Shell/QVLog.h"
#include "base/audiounit/CSimulatedAudioDevice.h"
#include "support/AssertRecorder.h"

using shell_test::CTempFolder;
using shell_test::CTraceRecorder;
using shell_test::ReadWholeFile;

namespace
{
// Brackets the whole run: gtest calls SetUp before the first test and TearDown after the last, so
// the tests below share one initialised engine, one trace recorder and one simulated sound device.
class CEngineEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        SetTracePath(m_folder.Path().c_str());
        // A failed result is negative once cast to a signed number. The fatal assertion then
        // leaves SetUp before the recorder and the sound device are installed.
        ASSERT_GE(static_cast<int32_t>(CQ7KZevClientInitializer::Initialize(0)), 0);
        QvTraceSetNewOutputHandler(&CTraceRecorder::Handler);
        // Calls made in this process run the voice engine on a simulated sound device paced by the
        // platform clock: captured blocks drive what a call sends.
        platform::CAudioComponent::Install(
            platform::CSimulatedAudioDevice::Create(16000.0, 160, platform::CSimulatedAudioDevice::eMODE_PACED));
    }
    // Undoes SetUp in reverse order. The output handler goes back to standard output before the
    // engine is finalised, so lines traced during the shutdown are not kept in the recorder.
    void TearDown() override
    {
        platform::CAudioComponent::Install(nullptr);
        QvTraceSetNewOutputHandler(&QvTraceToStdout);
        CQ7KZevClientInitializer::Finalize();
    }

private:
    CTempFolder m_folder;
};
// The registration is the initialiser of a namespace-scope constant so that it runs before main
// starts the tests. gtest takes ownership of the object and deletes it; the pointer here must not
// be deleted.
const auto* const g_pEnvironment = ::testing::AddGlobalTestEnvironment(new CEngineEnvironment());

// A settings document in a folder of its own.
struct SSettingsFolder
{
    // Must stay declared before strDir, whose initialiser reads the folder's path: members are
    // initialised in the order of their declaration.
    CTempFolder folder;
    std::string strDir = folder.Path() + "/";
    std::string Settings() const { return strDir + "ZurezadeSettings.xml"; }
    // May be called several times on one folder with different settings objects; a later one then
    // loads what an earlier one saved. Success codes other than resS_OK count as a failure.
    bool Open(CZezuzSettings& rSettings) const
    {
        const CString str(strDir.c_str());
        return rSettings.InitializeSettings(str, str + "ZurezadeSettings.xml", str + "TraceSettings.xml",
                                            CString("kavelophone.enc"), str + "Application_Settings.enc",
                                            true) == resS_OK;
    }
};

// Runs xmllint through the shell and returns what it printed, errors included, by way of a file
// beside the document. The expression stands in single quotes, so it must hold none itself, and
// the path is unquoted, so it must hold no spaces.
std::string XPath(const std::string& rstrFile, const std::string& rstrExpression)
{
    const std::string strOut = rstrFile + ".xpath";
    const std::string strCommand = "xmllint --xpath '" + rstrExpression + "' " + rstrFile + " > " + strOut + " 2>&1";
    system(strCommand.c_str());
    return ReadWholeFile(strOut);
}

// The stored order as xmllint reads it from the file: the ids by priority.
std::vector<int> StoredOrder(const std::string& rstrFile)
{
    std::vector<int> vec;
    // An error message or empty output becomes 0 in atoi, so a document that can't be queried
    // yields an empty order rather than a failure here.
    const int nCount = atoi(XPath(rstrFile, "count(//GUI/TabBarItems/TabBarItem)").c_str());
    for (int i = 0; i < nCount; ++i)
    {
        // One query for each priority from 0 up. A priority that is missing gives an empty string
        // and so id 0, which then shows up as a mismatch in the caller's comparison.
        vec.push_back(atoi(
            XPath(rstrFile, "string(//GUI/TabBarItems/TabBarItem[Priority=" + std::to_string(i) + "]/Id)").c_str()));
    }
    return vec;
}

// The ids in their default places. There is no tab 4 or 9, so id and position part ways from
// position 4 on: id 5 is at 4, id 8 at 7 and id 11 at 9.
const std::vector<int> g_vecDEFAULT = {0, 1, 2, 3, 5, 6, 7, 8, 10, 11};

// Copies into a standard vector so that the result compares directly with the expected lists.
std::vector<int> Order(const CTabBarModel& rModel)
{
    const QVector<int> vec = rModel.Ids();
    return std::vector<int>(vec.begin(), vec.end());
}
}  // namespace

TEST(CTabBarModel, TheStoredOrderIsUsedOnlyWhenItNamesTenDistinctTabs)
{
    if (system("command -v xmllint > /dev/null 2>&1") != 0)
    {
        GTEST_SKIP() << "xmllint is missing";
    }
    struct SCase
    {
        const char* pszName;
        bool bStore;
        std::vector<int> vecStored;
        std::vector<int> vecExpected;
    };
    // The default with ids 3 and 6 exchanged, at positions 3 and 5.
    const std::vector<int> vecCustom = {0, 1, 2, 6, 5, 3, 7, 8, 10, 11};
    // The refused lists each break one condition: ten entries with 10 twice, nine distinct ids,
    // and ten distinct ids where 4, which has no tab, replaces 5.
    const SCase astCases[] = {
        {"none", false, {}, g_vecDEFAULT},
        {"duplicate 10", true, {0, 1, 2, 3, 5, 6, 7, 8, 10, 10}, g_vecDEFAULT},
        {"nine ids", true, {0, 1, 2, 3, 5, 6, 7, 8, 10}, g_vecDEFAULT},
        {"unknown id", true, {0, 1, 2, 3, 4, 6, 7, 8, 10, 11}, g_vecDEFAULT},
        {"valid custom", true, vecCustom, vecCustom},
    };
    for (const SCase& rCase : astCases)
    {
        SCOPED_TRACE(rCase.pszName);
        SSettingsFolder folder;
        {
            // This settings object lives only in the inner block, so the order checked below has
            // to come from the file and not from memory.
            CZezuzSettings settings;
            ASSERT_TRUE(folder.Open(settings));
            if (rCase.bStore)
            {
                CVector<int> vecIds;
                for (int n : rCase.vecStored)
                {
                    vecIds.Append(n);
                }
                settings.SetTabBarItems(vecIds);
            }
            ASSERT_EQ(resS_OK, settings.SaveSettings());
        }
        // Taken after the save and before Build, so that a later difference can only come from
        // Build.
        const std::string strBefore = ReadWholeFile(folder.Settings());
        CZezuzSettings settings;
        ASSERT_TRUE(folder.Open(settings));
        CTabBarModel model;
        model.Build(&settings);
        EXPECT_EQ(rCase.vecExpected, Order(model));
        // The file is checked as well as the model: after a refused list it must hold the default
        // order, which Build has to put there.
        EXPECT_EQ(rCase.vecExpected, StoredOrder(folder.Settings()));
        if (rCase.vecExpected == vecCustom)
        {
            // A usable order is not written again.
            EXPECT_EQ(strBefore, ReadWholeFile(folder.Settings()));
        }
    }
}

TEST(CTabBarModel, AnIdWithoutATabAnswersNothingAndTellsTheAssertion)
{
    SSettingsFolder folder;
    CZezuzSettings settings;
    ASSERT_TRUE(folder.Open(settings));
    CTabBarModel model;
    model.Build(&settings);
    // Created after Build, so it records only the assertions of the lookups below.
    test_support::CAssertRecorder asserts;
    EXPECT_NE(nullptr, model.getControllerOfTabBarItem(2));
    // The answer is a position, not an id: with no tab 4, id 6 comes sixth, at position 5.
    EXPECT_EQ(5, model.getIndexOfTabBarItem(6));
    EXPECT_TRUE(asserts.Expressions().empty());
    EXPECT_EQ(nullptr, model.getControllerOfTabBarItem(4));
    // For an unknown id the answer is the number of tabs, one past the last valid position, so a
    // caller must check it before using it as an index.
    EXPECT_EQ(10, model.getIndexOfTabBarItem(9));
    EXPECT_EQ((std::vector<std::string>{"uIndex != uSize", "uIndex != uSize"}), asserts.Expressions());
}

TEST(CTabBarModel, MovingVoicemailOffTheBarStoresAtOnceAndShowsTheBadge)
{
    SSettingsFolder folder;
    CZezuzSettings settings;
    ASSERT_TRUE(folder.Open(settings));
    CTabBarModel model;
    model.Build(&settings);
    int nStored = 0;
    QObject::connect(&model, &CTabBarModel::orderStored, [&] { ++nStored; });
    EXPECT_FALSE(model.IsVmBadgeShown());
    // Fixed tabs do not move, and a tab dropped where it was changes nothing.
    EXPECT_FALSE(model.moveTab(1, 5));
    EXPECT_FALSE(model.moveTab(3, 3));
    model.endCustomizing(QVariantList{0, 1, 2, 3}, false);
    EXPECT_EQ(0, nStored);

    // Arguments are positions. The two tabs change places and those between stay: 3, 5, 6 becomes
    // 6, 5, 3, where a shift would have given 5, 6, 3.
    EXPECT_TRUE(model.moveTab(3, 5));
    EXPECT_EQ(1, nStored);
    EXPECT_EQ((std::vector<int>{0, 1, 2, 6, 5, 3, 7, 8, 10, 11}), Order(model));
    EXPECT_TRUE(model.IsVmBadgeShown());
    // A second settings object reads the file, which shows that the move saved it without a
    // SaveSettings call from here.
    CZezuzSettings reread;
    ASSERT_TRUE(folder.Open(reread));
    CVector<int> vecStored;
    reread.GetTabBarItems(vecStored);
    ASSERT_EQ(10u, vecStored.GetSize());
    EXPECT_EQ(3, vecStored[5]);
    // Dropped on a fixed tab: the nearest movable place toward the drop.
    EXPECT_TRUE(model.moveTab(5, 1));
    EXPECT_EQ(g_vecDEFAULT, Order(model));
    EXPECT_FALSE(model.IsVmBadgeShown());
}

TEST(CTabBarModel, EveryTabShowsAnIconOfItsOwnFromTheBundle)
{
    SSettingsFolder folder;
    CZezuzSettings settings;
    ASSERT_TRUE(folder.Open(settings));
    CTabBarModel model;
    model.Build(&settings);
    // Holds the file contents rather than the names, so one picture stored under two names is
    // still found.
    std::set<QByteArray> setSeen;
    for (int i = 0; i < model.rowCount(); ++i)
    {
        const QString strSource = model.data(model.index(i), CTabBarModel::eROLE_ICON).toString();
        ASSERT_TRUE(strSource.startsWith(QStringLiteral("qrc:/bundle/"))) << i;
        // Drops "qrc" and keeps the colon: "qrc:/bundle/x.png" becomes ":/bundle/x.png", the form
        // in which QFile opens a resource.
        const QString strPath = strSource.mid(3);
        QFile file(strPath);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << strPath.toStdString();
        const QByteArray bytes = file.readAll();
        EXPECT_TRUE(setSeen.insert(bytes).second) << "the same image twice: " << strPath.toStdString();
        const QImage image = QImage::fromData(bytes, "PNG");
        ASSERT_FALSE(image.isNull()) << strPath.toStdString();
        EXPECT_EQ(QSize(48, 48), image.size());
        // Drawn on a transparent ground: a fair part shows, the corners do not.
        EXPECT_EQ(0, qAlpha(image.pixel(0, 0)));
        int nShown = 0;
        for (int y = 0; y < image.height(); ++y)
        {
            for (int x = 0; x < image.width(); ++x)
            {
                nShown += qAlpha(image.pixel(x, y)) > 128 ? 1 : 0;
            }
        }
        // The integer division gives 230, so at least 231 of the 2304 pixels must be more than
        // half opaque.
        EXPECT_GT(nShown, 48 * 48 / 10) << strPath.toStdString();
    }
    // Loaded by name because the loop above covers only the model's rows.
    EXPECT_FALSE(QImage(QStringLiteral(":/bundle/TabBarMore.png")).isNull());
}

// Each tab's page: its own screen when the program has made the models it needs; without the
// program screens the dial pad and the contact cards stand alone and the others are placeholders;
// without the dial tab's models every tab is a placeholder.
TEST(CTabBarModel, EachTabShowsItsScreenOnlyWhenItsModelsExist)
{
    constexpr unsigned uDIAL = CTabBarModel::eSCREENS_DIAL;
    constexpr unsigned uSETTINGS = CTabBarModel::eSCREENS_SETTINGS;
    constexpr unsigned uPROGRAM = CTabBarModel::eSCREENS_PROGRAM;
    constexpr unsigned uALL = uDIAL | uSETTINGS | uPROGRAM;
    using P = CTabBarModel::EPage;
    // One row for each tab id, with the expected page under three combinations of screen sets.
    // Tabs 5 and 7 depend on the settings set, the others on the program set; only 1 and 2 have a
    // page that needs neither.
    const struct
    {
        int nTabId;
        P eAll;
        P eDialAndSettings;
        P eDialAndProgram;
    } astCases[] = {
        {0, P::ePAGE_RECENTS, P::ePAGE_PLACEHOLDER, P::ePAGE_RECENTS},
        {1, P::ePAGE_CONTACTS, P::ePAGE_CARDS_ALONE, P::ePAGE_CONTACTS},
        {2, P::ePAGE_DIAL, P::ePAGE_DIAL_ALONE, P::ePAGE_DIAL},
        {3, P::ePAGE_VOICEMAIL, P::ePAGE_PLACEHOLDER, P::ePAGE_VOICEMAIL},
        {5, P::ePAGE_RINGTONES, P::ePAGE_RINGTONES, P::ePAGE_PLACEHOLDER},
        {6, P::ePAGE_SPEED_DIAL, P::ePAGE_PLACEHOLDER, P::ePAGE_SPEED_DIAL},
        {7, P::ePAGE_SETTINGS, P::ePAGE_SETTINGS, P::ePAGE_PLACEHOLDER},
        {8, P::ePAGE_SIP_TRACES, P::ePAGE_PLACEHOLDER, P::ePAGE_SIP_TRACES},
        {10, P::ePAGE_ABOUT, P::ePAGE_PLACEHOLDER, P::ePAGE_ABOUT},
        {11, P::ePAGE_HELP, P::ePAGE_PLACEHOLDER, P::ePAGE_HELP},
        // An id without a tab.
        {4, P::ePAGE_PLACEHOLDER, P::ePAGE_PLACEHOLDER, P::ePAGE_PLACEHOLDER},
    };
    for (const auto& rCase : astCases)
    {
        SCOPED_TRACE(rCase.nTabId);
        EXPECT_EQ(rCase.eAll, CTabBarModel::PageOf(rCase.nTabId, uALL));
        EXPECT_EQ(rCase.eDialAndSettings, CTabBarModel::PageOf(rCase.nTabId, uDIAL | uSETTINGS));
        EXPECT_EQ(rCase.eDialAndProgram, CTabBarModel::PageOf(rCase.nTabId, uDIAL | uPROGRAM));
        // Has no column in the table because the answer is the same for every id: without the dial
        // set, the other two sets show nothing.
        EXPECT_EQ(P::ePAGE_PLACEHOLDER, CTabBarModel::PageOf(rCase.nTabId, uSETTINGS | uPROGRAM));
    }
}

// The pages follow the models the program has made, whatever the tabs' order.
TEST(CTabBarModel, ThePageRoleFollowsTheScreenSetsAndTellsTheViews)
{
    SSettingsFolder folder;
    CZezuzSettings settings;
    ASSERT_TRUE(folder.Open(settings));
    CTabBarModel model;
    model.Build(&settings);
    // Exchanges ids 0 and 3, so a page chosen by position instead of by id would fail below.
    ASSERT_TRUE(model.moveTab(0, 3));
    // The role is looked up by the name that QML delegates use, so the test doesn't depend on its
    // number.
    const int nPageRole = model.roleNames().key("page");
    auto Page = [&](int nTabId) {
        return model.data(model.index(model.getIndexOfTabBarItem(nTabId)), nPageRole).toInt();
    };
    // Before SetScreenSets is called no set is present, and even the dial tab is a placeholder.
    EXPECT_EQ(CTabBarModel::ePAGE_PLACEHOLDER, Page(2));
    int nChanges = 0;
    // Expects one signal that spans all rows and names only the page role, rather than one signal
    // per row.
    QObject::connect(&model, &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& rFirst, const QModelIndex& rLast, const QList<int>& rlstRoles) {
                         EXPECT_EQ(0, rFirst.row());
                         EXPECT_EQ(model.rowCount() - 1, rLast.row());
                         EXPECT_EQ(QList<int>{nPageRole}, rlstRoles);
                         ++nChanges;
                     });
    model.SetScreenSets(CTabBarModel::eSCREENS_DIAL | CTabBarModel::eSCREENS_PROGRAM);
    EXPECT_EQ(1, nChanges);
    EXPECT_EQ(CTabBarModel::ePAGE_DIAL, Page(2));
    EXPECT_EQ(CTabBarModel::ePAGE_RECENTS, Page(0));
    EXPECT_EQ(CTabBarModel::ePAGE_PLACEHOLDER, Page(7));
    model.SetScreenSets(CTabBarModel::eSCREENS_DIAL | CTabBarModel::eSCREENS_PROGRAM);
    EXPECT_EQ(1, nChanges) << "the same sets change nothing";
}

TEST(QVLog, OneFormattedLineAtLevelFourOnTheInterfaceNode)
{
    ASSERT_NE(nullptr, QvTraceFindNode("/Q7KZevClient/Classes"));
    QvTraceEnableNode("/Q7KZevClient/Classes", false);
    // Throws away lines left by earlier tests, so that the count below covers only this test's
    // calls.
    CTraceRecorder::Get().Take();
    QVLog("[DialPad(%p)::digit] %d", reinterpret_cast<void*>(0x10), 5);
    // A null format must write nothing; the single line expected below covers this too.
    QVLog(nullptr);
    const auto vecLines = CTraceRecorder::Get().Take();
    // Switched off before the assertions, because a fatal one would leave the test with the node
    // still on for those that follow.
    QvTraceDisableNode("/Q7KZevClient/Classes", false);
    ASSERT_EQ(1u, vecLines.size());
    EXPECT_EQ(eTRACE_LEVEL4, vecLines[0].eLevel);
    EXPECT_NE(std::string::npos, vecLines[0].strLine.find("[DialPad(0x10)::digit] 5\n")) << vecLines[0].strLine;
    // Off, the node writes nothing.
    QVLog("%d", 6);
    EXPECT_TRUE(CTraceRecorder::Get().Take().empty());
}

TEST(CTraceSwitches, AFreshDocumentHas36NodesAndASwitchReachesTheTraceOnlyWhenSaved)
{
    CTempFolder folder;
    struct CSink : IUiEvent
    {
        void EvApplicationSpecificEvent() override {}
    } sink;
    CZevClientManager* pFacade = new CZevClientManager();
    ASSERT_GE(static_cast<int32_t>(pFacade->Initialize("Kavelo-vumo/test", false, folder.Path().c_str(), &sink)), 0);
    pFacade->SynchronizeNodeSettings();
    CTraceSwitches switches(pFacade);
    ASSERT_EQ(36u, switches.GetTraceNodeCount());
    std::vector<std::string> vecOn;
    // 36 is one past the last index and stands for "not found"; the ASSERT_LT after the loop
    // relies on it.
    unsigned uClasses = 36;
    for (unsigned u = 0; u < 36; ++u)
    {
        std::string strName;
        ASSERT_TRUE(switches.GetTraceNodeName(u, strName));
        if (switches.IsTraceNodeEnabled(u))
        {
            vecOn.push_back(strName);
        }
        uClasses = strName == "/Q7KZevClient/Classes" ? u : uClasses;
    }
    EXPECT_EQ(std::vector<std::string>{"/Assert"}, vecOn);
    // Filled beforehand to show that a failed lookup empties the caller's string instead of
    // leaving it alone.
    std::string strNone = "x";
    EXPECT_FALSE(switches.GetTraceNodeName(36, strNone));
    EXPECT_EQ("", strNone);
    EXPECT_FALSE(switches.IsTraceNodeEnabled(36));
    ASSERT_LT(uClasses, 36u);

    // This is the live trace node. The switches keep their own state, so the two can differ until
    // SaveTraceSettings carries the switch over and writes the file.
    STraceNode* pNode = QvTraceFindNode("/Q7KZevClient/Classes");
    ASSERT_NE(nullptr, pNode);
    switches.SetTraceNode("/Q7KZevClient/Classes", true);
    switches.SetTraceNode("/No/Such/Node", true);
    EXPECT_TRUE(switches.IsTraceNodeEnabled(uClasses));
    EXPECT_FALSE(QvTraceIsOn(pNode, eTRACE_LEVEL4));
    switches.SaveTraceSettings();
    EXPECT_TRUE(QvTraceIsOn(pNode, eTRACE_LEVEL4));
    EXPECT_NE(std::string::npos, ReadWholeFile(folder.Path() + "/TraceSettings.xml").find("/Q7KZevClient/Classes"));
    // Checks the way back, and also leaves the node off for tests that run later in this process.
    switches.SetTraceNode("/Q7KZevClient/Classes", false);
    switches.SaveTraceSettings();
    EXPECT_FALSE(QvTraceIsOn(pNode, eTRACE_LEVEL4));
    pFacade->Finalize();
}

TEST(CAppDelegate, StartupScreenOneSelectsContactsAndEveryOtherValueDial)
{
    // Pairs of a stored value and the expected tab id, 1 for contacts and 2 for the dial pad.
    // Zero, a negative and a large value all fall back to 2.
    const std::array<std::pair<int32_t, int>, 5> astCases = {{{1, 1}, {0, 2}, {7, 2}, {-1, 2}, {2, 2}}};
    for (const auto& r : astCases)
    {
        EXPECT_EQ(r.second, CAppDelegate::StartingViewFor(r.first)) << r.first;
    }
    EXPECT_EQ(std::string("Kavelo-vumo/") + KV_APP_VERSION, CAppDelegate::UserAgent());
}
