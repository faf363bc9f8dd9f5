// The Recents tab's model over a recorded history: the unseen missed-call count in the badge and
// in "num_recents", which list resets it, the red rows, calling back, clearing one list.
#include <gtest/gtest.h>

#include <fstream>

#include "ScreensTestSupport.h"
#include "app/Screens/CRecentsScreen.h"
#include "app/Shell/Engine/CEngineBridge.h"

namespace
{
using screens_test::SRow;

// Collects the numbers that tapped rows hand over. Giving a sink to the CRecentsScreen constructor
// makes the screen the in-call dialler's list; a screen built without one is the tab's own.
class CNumberSink : public IHistoryControllerDelegate
{
public:
    void EvNumberSelected(const QString& rstrNumber) override { vecNumbers.push_back(rstrNumber.toStdString()); }
    std::vector<std::string> vecNumbers;
};

// Sets up a fixed history and a fake surrounding for the screen. The flags below are the answers
// the screen gets from its environment, while the badge text and the cards record what it sends
// back.
class Recents : public screens_test::CScreensTest
{
protected:
    void SetUp() override
    {
        CScreensTest::SetUp();
        // Each row is list, number, name, with the oldest first: 0 is dialled, 1 answered, 2
        // missed. That gives 2 dialled, 2 answered and 4 missed rows. The screen shows them newest
        // first, so the missed list reads 304, Cy, 302, Ann, a number standing in where the name
        // is null.
        m_delegate.vecRows = {{0, "201", nullptr}, {2, "301", "Ann"}, {1, "101", "Bob"}, {2, "302", nullptr},
                              {1, "102", nullptr}, {2, "303", "Cy"},  {0, "202", "Dee"}, {2, "304", nullptr}};
    }
    SRecentsEnvironment Environment()
    {
        SRecentsEnvironment st;
        // The lambdas hold the fixture, not copies of its flags, so a test can change a flag after
        // building the screen and the next query sees the new value.
        st.fnApplicationActive = [this] { return m_bActive; };
        st.fnModalShown = [this] { return m_bModal; };
        st.fnRecentsTabSelected = [this] { return m_bTabSelected; };
        st.fnSetTabBadge = [this](const QString& rstr) { m_strBadge = rstr; };
        st.fnAddContact = [this](const QString& rstrNumber, const QString& rstrName) {
            m_vecCards.push_back(rstrNumber.toStdString() + " " + rstrName.toStdString());
        };
        return st;
    }
    // Reads the defaults file itself instead of asking the defaults object, so a match proves the
    // count has reached the disk. Gives the first line containing the key, or an empty string when
    // there is none.
    std::string StoredLine() const
    {
        std::ifstream in(DefaultsPath());
        std::string strLine;
        while (std::getline(in, strLine))
        {
            if (strLine.find(CRecentsScreen::ms_pszNUM_RECENTS) != std::string::npos)
            {
                return strLine;
            }
        }
        return std::string();
    }

    bool m_bActive = true;
    bool m_bModal = false;
    bool m_bTabSelected = true;
    QString m_strBadge;
    std::vector<std::string> m_vecCards;
};
}  // namespace

TEST_F(Recents, ThreeMissedCallsShowAsBadgeRedRowsAndSurviveARestart)
{
    {
        CRecentsScreen screen(Environment());
        screen.viewDidLoad();
        // Zeroed after loading, so that just the three calls below are counted.
        m_delegate.uBadgeUpdates = 0;
        for (int i = 0; i < 3; ++i)
        {
            screen.newMissedCall();
        }
        EXPECT_EQ("3", m_strBadge.toStdString());
        EXPECT_EQ("i num_recents 3", StoredLine());
        EXPECT_EQ(3u, m_delegate.uBadgeUpdates) << "the application's badge follows every change";
    }
    // Emptied so that the "3" expected below can come only from the second screen.
    m_strBadge = QString();
    // Opening the same file again plays the restart: the count must now come from what was written
    // there.
    platform::ui::CUserDefaults::Standard().Open(DefaultsPath());
    EXPECT_EQ(3u, CRecentsScreen::StoredMissedCount());

    CRecentsScreen screen(Environment());
    screen.viewDidLoad();
    EXPECT_EQ("3", m_strBadge.toStdString()) << "the badge is back before the list is shown";
    screen.viewWillAppear();
    EXPECT_EQ(CRecentsScreen::eMISSED, screen.Category());
    ASSERT_EQ(4, screen.RowCount());
    const char* apszPeers[] = {"304", "Cy", "302", "Ann"};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(apszPeers[i], screen.peerAt(i).toStdString());
        // The unseen count colours that many rows from the top: with 3 unseen of 4, rows 0 to 2
        // are red and Ann in row 3, the oldest, is not.
        EXPECT_EQ(i < 3, screen.isRedAt(i)) << "row " << i;
    }
    EXPECT_EQ("2026/12/14", screen.dateAt(0).toStdString());
    EXPECT_EQ("09:00:00", screen.timeAt(0).toStdString());
    EXPECT_EQ("", screen.peerAt(4).toStdString()) << "a row the view no longer has stays empty";
}

TEST_F(Recents, WhichListChangeAndWhichDepartureMarkTheMissedCallsSeen)
{
    struct SCase
    {
        const char* pszWhat;
        bool bInCallDialler;
        int nSelect;  // -1: leave the tab instead
        bool bActive;
        bool bModal;
        unsigned uCountAfter;
    };
    // The count falls to 0 in three cases: the tab switches to another list, or the missed list is
    // left with the application active and nothing over it. Choosing the missed list again keeps
    // the 3, and so does any switch in the in-call dialler.
    const SCase astCases[] = {
        {"dialled list", false, 0, true, false, 0},
        {"answered list", false, 1, true, false, 0},
        {"missed list again", false, 2, true, false, 3},
        {"dialled list in the in-call dialler", true, 0, true, false, 3},
        {"leaving the missed list", false, -1, true, false, 0},
        {"a screen over the missed list", false, -1, true, true, 3},
        {"the application in the background", false, -1, false, false, 3},
    };
    for (const SCase& rst : astCases)
    {
        SCOPED_TRACE(rst.pszWhat);
        // Stored anew for each case, since the case before may have left 0.
        platform::ui::CUserDefaults::Standard().SetInteger(CRecentsScreen::ms_pszNUM_RECENTS, 3);
        CNumberSink sink;
        CRecentsScreen screen(Environment(), rst.bInCallDialler ? &sink : nullptr);
        screen.viewDidLoad();
        screen.setNumberMissedCall(CRecentsScreen::StoredMissedCount());
        screen.viewWillAppear();
        screen.selectCategory(2);
        // Changed only once the missed list is up, so every case starts from the same state and
        // the flags bear on the departure alone.
        m_bActive = rst.bActive;
        m_bModal = rst.bModal;
        if (rst.nSelect >= 0)
        {
            screen.selectCategory(rst.nSelect);
        }
        else
        {
            screen.viewDidDisappear();
        }
        EXPECT_EQ(rst.uCountAfter, screen.getMissedCallsCount());
        EXPECT_EQ(rst.uCountAfter, CRecentsScreen::StoredMissedCount());
        EXPECT_EQ(rst.uCountAfter == 0 ? "" : "3", m_strBadge.toStdString()) << "a count of 0 shows no badge";
        m_bActive = true;
        m_bModal = false;
    }
}

TEST_F(Recents, AMissedCallWhileTheMissedListIsShownIsListedAtOnceInRed)
{
    CRecentsScreen screen(Environment());
    screen.viewDidLoad();
    screen.selectCategory(2);
    ASSERT_EQ(4, screen.RowCount());
    // The row must be in the history before newMissedCall, which reads the list again while it is
    // on show: 4 rows become 5.
    m_delegate.vecRows.push_back({2, "305", nullptr});
    screen.newMissedCall();
    EXPECT_EQ(5, screen.RowCount());
    // One unseen call, so just the newest row is red.
    EXPECT_TRUE(screen.isRedAt(0));
    EXPECT_FALSE(screen.isRedAt(1));

    // Elsewhere, the list waits for the next appearance.
    m_bTabSelected = false;
    m_delegate.vecRows.push_back({2, "306", nullptr});
    screen.newMissedCall();
    EXPECT_EQ(5, screen.RowCount());
    // The count still rises from 1 to 2 although the list stays at 5 rows.
    EXPECT_EQ("2", m_strBadge.toStdString());
}

TEST_F(Recents, ClearAllErasesOnlyTheListShownAndCancelNothing)
{
    CRecentsScreen screen(Environment());
    screen.viewDidLoad();
    screen.selectCategory(1);
    screen.clearClick();
    EXPECT_TRUE(screen.IsClearConfirmationShown());
    // Button 1 cancels and button 0 erases.
    screen.clickClearButton(1);
    EXPECT_EQ(2, screen.RowCount()) << "Cancel";
    EXPECT_FALSE(screen.IsClearConfirmationShown());

    screen.clearClick();
    screen.clickClearButton(0);
    EXPECT_EQ(0, screen.RowCount());
    // The other two lists keep their 2 and 4 rows, which shows that the erasing went by category.
    screen.selectCategory(0);
    EXPECT_EQ(2, screen.RowCount());
    screen.selectCategory(2);
    EXPECT_EQ(4, screen.RowCount());

    // A call coming in takes the confirmation away as a Cancel.
    screen.clearClick();
    screen.dismissClearHistory();
    EXPECT_FALSE(screen.IsClearConfirmationShown());
    EXPECT_EQ(4, screen.RowCount());
}

TEST_F(Recents, TheInCallDiallersListNeverClearsTheLog)
{
    CNumberSink sink;
    CRecentsScreen screen(Environment(), &sink);
    screen.viewDidLoad();
    screen.selectCategory(2);
    screen.clearClick();
    EXPECT_FALSE(screen.IsClearConfirmationShown());
    // Pressed although no confirmation is up: the erasing itself must be refused, not just the
    // question.
    screen.clickClearButton(0);
    EXPECT_EQ(4, screen.RowCount());
    screen.selectCategory(1);
    EXPECT_EQ(2, screen.RowCount()) << "the log keeps every list";
}

TEST_F(Recents, ARowTapCallsBackOrHandsTheNumberToTheInCallDialler)
{
    // With unseen calls stored, the tab opens on the missed list, so row 1 below is Cy's 303.
    // Calling back also marks the calls seen, taking the count from 2 to 0.
    platform::ui::CUserDefaults::Standard().SetInteger(CRecentsScreen::ms_pszNUM_RECENTS, 2);
    CRecentsScreen tab(Environment());
    tab.viewDidLoad();
    tab.viewWillAppear();
    m_delegate.vecCalls.clear();
    tab.selectRow(1);
    EXPECT_EQ(0u, tab.getMissedCallsCount());
    EXPECT_EQ(std::vector<std::string>{"Dial 303"}, m_delegate.vecCalls);

    CNumberSink sink;
    CRecentsScreen dialler(Environment(), &sink);
    dialler.viewDidLoad();
    dialler.selectCategory(1);
    m_delegate.vecCalls.clear();
    // Row 0 of the answered list is its newest entry, 102.
    dialler.selectRow(0);
    EXPECT_EQ(std::vector<std::string>{"102"}, sink.vecNumbers);
    EXPECT_TRUE(m_delegate.vecCalls.empty()) << "the in-call dialler never dials a row";

    tab.selectCategory(2);
    // Row 3 is the oldest missed call. The detail tap passes its number and name to fnAddContact,
    // which the fixture joins with a space.
    tab.detailRow(3);
    EXPECT_EQ(std::vector<std::string>{"301 Ann"}, m_vecCards);
}

TEST_F(Recents, AStoredValueThatIsNotACountReadsZero)
{
    struct SCase
    {
        const char* pszLine;
        unsigned uCount;
    };
    // Only an entry of type i holding a whole, non-negative number that fits the count is taken. A
    // text entry reads 0 even when it says 4, as do a negative number, one too large for 32 bits
    // and one with trailing characters; an empty file gives 0 too.
    const SCase astCases[] = {
        {"i num_recents 4\n", 4},
        {"s num_recents 4\n", 0},
        {"s num_recents many\n", 0},
        {"i num_recents -3\n", 0},
        {"i num_recents 99999999999\n", 0},
        {"i num_recents 4x\n", 0},
        {"", 0},
    };
    for (const SCase& rst : astCases)
    {
        SCOPED_TRACE(rst.pszLine);
        {
            // The inner block closes the stream, so the line is on file before Open reads it.
            std::ofstream out(DefaultsPath(), std::ios::trunc);
            out << rst.pszLine;
        }
        platform::ui::CUserDefaults::Standard().Open(DefaultsPath());
        EXPECT_EQ(rst.uCount, CRecentsScreen::StoredMissedCount());
        CRecentsScreen screen(Environment());
        screen.viewDidLoad();
        screen.newMissedCall();
        // Counting goes on from the value read: a stored 4 becomes 5, and a rejected entry becomes
        // 1.
        EXPECT_EQ(rst.uCount + 1, screen.getMissedCallsCount());
    }
}

TEST_F(Recents, TheApplicationBadgeAddsMissedCallsAndNewMessages)
{
    struct SCase
    {
        unsigned uMissed;
        int nNew;
        int nBadge;
    };
    // The badge is the sum of both counts, 2 + 1 = 3, but a negative message count adds nothing: 2
    // and -1 give 2, not 1.
    const SCase astCases[] = {{2, 1, 3}, {0, 0, 0}, {3, 0, 3}, {0, 4, 4}, {2, -1, 2}};
    CRecentsScreen screen(Environment());
    SScreens stScreens;
    stScreens.pRecents = &screen;
    Manager().SetScreens(stScreens);
    for (const SCase& rst : astCases)
    {
        SCOPED_TRACE(rst.uMissed);
        screen.setNumberMissedCall(rst.uMissed);
        Manager().setNumberOfNewMessages(rst.nNew, 0);
        EXPECT_EQ(rst.nBadge, CEngineBridge::ApplicationBadgeCount());
    }
}
