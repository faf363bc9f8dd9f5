// The trace viewers over files of a private folder: the segments, Clear on the current SIP trace
// only, the node switches stored only by Close, every read behind the wait dialog.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "app/Screens/CTraceViewers.h"
#include "app/Shell/CNotificationDialog.h"
#include "app/Shell/ShellTestSupport.h"
#include "platform/ui/CApplicationState.h"
#include "platform/ui/CLocalizedStrings.h"

namespace
{
// Drives the two trace viewers through their actions without a visible window, on files in a
// temporary folder. The fixture's environment supplies the size limit and records clear and
// support requests, so a test can see what a viewer asked for. Node switches live in a fake with
// separate memory and file copies, which shows when they are stored. The wait-dialog test replaces
// the hook that starts a read, holds the reads in a list and runs them by hand.
void WriteTraceFile(const std::string& rstrPath, const std::string& rstrText)
{
    std::ofstream(rstrPath, std::ios::binary | std::ios::trunc) << rstrText;
}

class TraceViewers : public ::testing::Test
{
protected:
    // The callbacks capture the fixture, so the result must not outlive it. The limit is fetched
    // at each call, which lets a test change m_uMax after creating the environment.
    STraceViewerEnvironment Environment()
    {
        STraceViewerEnvironment st;
        st.strFolder = m_folder.Path();
        st.fnMaxFileBytes = [this] { return m_uMax; };
        // Truncates the current trace as well as counting, so a viewer that reads again after
        // Clear finds an empty file.
        st.fnClearSipTraces = [this] {
            ++m_uClears;
            WriteTraceFile(m_folder.Path() + "/" + CSipTraceViewer::ms_pszCURRENT, "");
        };
        st.fnSendToSupport = [this](int nKind) { m_vecKinds.push_back(nKind); };
        return st;
    }
    shell_test::CTempFolder m_folder;
    size_t m_uMax = 1 << 20;
    unsigned m_uClears = 0;
    std::vector<int> m_vecKinds;
};

// Switches as the trace settings keep them: in memory at once, in the file at Save.
class CFakeNodes : public ITraceNodes
{
public:
    std::vector<std::pair<QString, bool>> vecMemory = {{"/Q7KZevClient/Classes", true}, {"/SipStack", true}};
    // Initialised from vecMemory, so it has to be declared after it. Afterwards only Save changes
    // it.
    std::vector<std::pair<QString, bool>> vecFile = vecMemory;

    unsigned Count() override { return static_cast<unsigned>(vecMemory.size()); }
    // An index past the end gives a null name, and IsEnabled gives false, so neither reads outside
    // the vector.
    QString Name(unsigned u) override { return u < vecMemory.size() ? vecMemory[u].first : QString(); }
    bool IsEnabled(unsigned u) override { return u < vecMemory.size() && vecMemory[u].second; }
    void Set(const QString& rstrName, bool bEnabled) override
    {
        for (auto& r : vecMemory)
        {
            r.second = r.first == rstrName ? bEnabled : r.second;
        }
    }
    void Save() override { vecFile = vecMemory; }
};
}  // namespace

TEST_F(TraceViewers, TheSipTraceShowsItsTextWithReplacementsAndClearsOnlyTheCurrentFile)
{
    WriteTraceFile(m_folder.Path() + "/" + CSipTraceViewer::ms_pszCURRENT,
                   "From: Zo\xC3\xAB \xFF<sip:z@example.org>\r\n");
    WriteTraceFile(m_folder.Path() + "/" + CSipTraceViewer::ms_pszBACKUP, "old run\n");
    CSipTraceViewer viewer(Environment());
    viewer.reloadAction();
    // EF BF BD is the UTF-8 form of the replacement character: the lone FF becomes one, while the
    // valid pair C3 AB stays "ë".
    EXPECT_EQ(QString::fromUtf8("From: Zo\xC3\xAB \xEF\xBF\xBD<sip:z@example.org>\r\n"), viewer.Text());
    EXPECT_TRUE(viewer.IsClearEnabled());

    viewer.setSegment(1);
    EXPECT_EQ(QStringLiteral("old run\n"), viewer.Text());
    EXPECT_FALSE(viewer.IsClearEnabled());
    // Called directly although Clear is disabled, so the action itself has to refuse the backup
    // segment.
    viewer.clearAction();
    EXPECT_EQ(0u, m_uClears) << "the backup is never cleared";

    viewer.setSegment(0);
    EXPECT_TRUE(viewer.IsClearEnabled());
    viewer.clearAction();
    EXPECT_EQ(1u, m_uClears);
    EXPECT_TRUE(viewer.Text().isEmpty());
    // Going back to the backup reads it again and shows that clearing left that file alone.
    viewer.setSegment(1);
    EXPECT_EQ(QStringLiteral("old run\n"), viewer.Text());

    viewer.sendToSupportAction();
    EXPECT_EQ(std::vector<int>{1}, m_vecKinds);
}

TEST_F(TraceViewers, AFileIsReadUpToTheMaximumSizeAndAMissingOneShowsNothing)
{
    WriteTraceFile(m_folder.Path() + "/" + CSipTraceViewer::ms_pszCURRENT, std::string(5000, 'a'));
    m_uMax = 1000;
    CSipTraceViewer viewer(Environment());
    viewer.reloadAction();
    // The text is ASCII, one byte per character, so 1000 of the 5000 bytes give 1000 characters.
    EXPECT_EQ(1000, viewer.Text().size());
    // No backup was written. This viewer empties its text for a missing file, unlike the
    // application trace below, which keeps "app" on the screen.
    viewer.setSegment(1);
    EXPECT_TRUE(viewer.Text().isEmpty());

    // The application trace keeps what it showed when a file is missing.
    CFakeNodes nodes;
    CAppTraceScreen screen(Environment(), nodes);
    WriteTraceFile(m_folder.Path() + "/" + CAppTraceScreen::ms_pszCURRENT, "app\n");
    screen.viewWillAppear();
    EXPECT_EQ(QStringLiteral("app\n"), screen.Text());
    screen.setSegment(1);
    EXPECT_EQ(QStringLiteral("app\n"), screen.Text());
}

TEST_F(TraceViewers, AnUncheckedNodeIsStoredOnlyAtClose)
{
    CFakeNodes nodes;
    CAppTraceScreen screen(Environment(), nodes);
    screen.setSegment(2);
    ASSERT_EQ(2, screen.NodeCount());
    EXPECT_EQ(QStringLiteral("/SipStack"), screen.nodeName(1));
    screen.toggleNode(1);
    EXPECT_FALSE(screen.isNodeChecked(1));
    EXPECT_TRUE(nodes.vecFile[1].second) << "not stored before Close";
    // Only indexes 0 and 1 exist, so this toggle must change nothing; the check of node 0 after
    // Close would show a stray change.
    screen.toggleNode(5);
    screen.closeAction();
    EXPECT_FALSE(nodes.vecFile[1].second);
    EXPECT_TRUE(nodes.vecFile[0].second);
    EXPECT_TRUE(screen.IsClosed());
    screen.sendToSupportAction();
    EXPECT_EQ(std::vector<int>{2}, m_vecKinds);
}

// The screen reports the dialog drawn by running the held read.
TEST_F(TraceViewers, AFileIsReadOnlyOnceTheWaitDialogIsShownAndNeverWhenItCannotBe)
{
    using platform::ui::CApplicationState;
    // The state is process-wide and decides whether the dialog can be shown, so the test sets it
    // instead of relying on what ran before.
    CApplicationState::Set(CApplicationState::eACTIVE);
    const CNotificationDialog& rDialog = CNotificationDialog::instance();
    std::vector<std::function<void()>> vecHeld;
    STraceViewerEnvironment st = Environment();
    // Stores the read instead of running it, so the test decides when the dialog counts as drawn.
    st.fnWhenWaitShown = [&](QObject*, std::function<void()> fnRun) { vecHeld.push_back(std::move(fnRun)); };
    WriteTraceFile(m_folder.Path() + "/" + CSipTraceViewer::ms_pszCURRENT, "current\n");
    WriteTraceFile(m_folder.Path() + "/" + CSipTraceViewer::ms_pszBACKUP, "backup\n");
    {
        CSipTraceViewer viewer(st);
        viewer.reloadAction();
        ASSERT_EQ(1u, vecHeld.size());
        EXPECT_TRUE(rDialog.IsWaitVisible());
        EXPECT_EQ(platform::ui::LocalizedString("LoadingTraces"), rDialog.WaitMessage().toStdString());
        EXPECT_TRUE(viewer.Text().isEmpty()) << "nothing read before the dialog is on screen";
        // A segment chosen meanwhile asks for no second read: the held one reads it.
        viewer.setSegment(1);
        EXPECT_EQ(1u, vecHeld.size());
        // The held read uses the segment chosen at the time it runs: it was requested for segment
        // 0 but loads the backup, since segment 1 was selected meanwhile.
        vecHeld[0]();
        EXPECT_EQ(QStringLiteral("backup\n"), viewer.Text());
        EXPECT_FALSE(rDialog.IsWaitVisible());

        // Not active: no dialog and no read.
        CApplicationState::Set(CApplicationState::eINACTIVE);
        // The text stays at the backup although segment 0 is now selected, because no read was
        // started or queued.
        viewer.setSegment(0);
        EXPECT_EQ(1u, vecHeld.size());
        EXPECT_FALSE(rDialog.IsWaitVisible());
        EXPECT_EQ(QStringLiteral("backup\n"), viewer.Text());
        // Has to be active again before the reload below, or no dialog would appear and its
        // removal with the viewer could not be seen.
        CApplicationState::Set(CApplicationState::eACTIVE);

        // A viewer that goes while it waits takes its dialog with it.
        viewer.reloadAction();
        EXPECT_TRUE(rDialog.IsWaitVisible());
    }
    EXPECT_FALSE(rDialog.IsWaitVisible());

    // The application trace shows no dialog for the node switches.
    CFakeNodes nodes;
    CAppTraceScreen screen(st, nodes);
    screen.setSegment(2);
    EXPECT_FALSE(rDialog.IsWaitVisible());
    // The two are the first reload and the one left pending when the viewer was destroyed. The
    // latter is never run.
    EXPECT_EQ(2u, vecHeld.size()) << "only the viewer's last reload is held";
}
