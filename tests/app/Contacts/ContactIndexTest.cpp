// The contact index over the vCard fixtures: number and SIP-address keys, partial searches,
// cards that are never indexed; the delayed rebuild after changes on the test clock, a change
// during a rebuild, and searches that see one whole index while rebuilds run.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ContactsTestSupport.h"
#include "Framework/Kernel/CTestClock.h"
#include "app/Contacts/CContactIndex.h"
#include "platform/addressbook/CAddressBookFolder.h"
#include "platform/addressbook/CMemoryAddressBook.h"
#include "base/mainloop/CMainLoop.h"
#include "platform/ui/CRunLoop.h"
#include "support/TextFileScan.h"

namespace
{
using platform::ui::CRunLoop;

using contacts_test::Fixture;
using contacts_test::IsSipScheme;

std::string Card(const std::string& rstrName, const std::string& rstrTel)
{
    return "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:" + rstrName + "\r\nUID:" + rstrName + "\r\nTEL:" + rstrTel +
           "\r\nEND:VCARD\r\n";
}

class CContactIndexFixtures : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_book.Add(Fixture("alice-4.0.vcf")));
        ASSERT_TRUE(m_book.Add(Fixture("bob-3.0.vcf")));
        ASSERT_TRUE(m_book.Add(Fixture("carol-3.0-folded.vcf")));
        // A broken file never reaches the book.
        EXPECT_FALSE(m_book.Add(Fixture("broken.vcf")));
    }
    platform::CMemoryAddressBook m_book;
};

std::vector<std::string> Names(const std::vector<SContact>& rvec)
{
    std::vector<std::string> vecNames;
    for (const SContact& rContact : rvec)
    {
        vecNames.push_back(rContact.strName.toStdString() + "/" + rContact.strNumberOrUri.toStdString());
    }
    return vecNames;
}

TEST_F(CContactIndexFixtures, FindsNumbersAndSipAddressesByTheirKeys)
{
    CContactIndex index(m_book, &IsSipScheme);
    const struct
    {
        const char* pszQuery;
        bool bPartial;
        std::vector<std::string> vecExpected;
    } astCases[] = {
        {"15551234567", false, {"Alice Example/15551234567"}},
        {"+15551234567", false, {"Alice Example/15551234567"}},
        {"+1 (555) 123-4567", false, {"Alice Example/15551234567"}},
        {"alice@example.org", false, {"Alice Example/alice@example.org"}},
        {"sip:alice@example.org", false, {"Alice Example/alice@example.org"}},
        {"bob@example.net", false, {"Mr. Bob The Builder/bob@example.net"}},
        {"sips:bob@example.net", false, {"Mr. Bob The Builder/bob@example.net"}},
        // Not a call scheme: never indexed.
        {"https://alice.example.org/", false, {}},
        {"//alice.example.org/", true, {}},
        // The card without FN and N holds 15550001234: never indexed.
        {"1234", true, {"Alice Example/15551234567"}},
        {"1234", false, {}},
        {"", true, {}},
        {"", false, {}},
        {"15552223333", false, {"Carol Fold/15552223333"}},
    };
    for (const auto& rstCase : astCases)
    {
        EXPECT_EQ(Names(index.searchWithNumberOrUri(QString::fromUtf8(rstCase.pszQuery), rstCase.bPartial)),
                  rstCase.vecExpected)
            << rstCase.pszQuery << " partial " << rstCase.bPartial;
    }
}

TEST_F(CContactIndexFixtures, ValuesCarryLabelsKindsAndStableRecordIds)
{
    CContactIndex index(m_book, &IsSipScheme);
    const std::vector<SContact> vecMobile = index.searchWithNumberOrUri(QStringLiteral("15551234567"), false);
    ASSERT_EQ(vecMobile.size(), 1u);
    EXPECT_EQ(vecMobile[0].strLabel, QStringLiteral("mobile"));
    EXPECT_FALSE(vecMobile[0].bIsSipUri);
    EXPECT_EQ(vecMobile[0].nValueId, 0);
    const std::vector<SContact> vecSip = index.searchWithNumberOrUri(QStringLiteral("alice@example.org"), false);
    ASSERT_EQ(vecSip.size(), 1u);
    EXPECT_TRUE(vecSip[0].bIsSipUri);
    EXPECT_EQ(vecSip[0].strLabel, QStringLiteral("SIP-URI")) << "an IMPP address in a SIP scheme";
    EXPECT_EQ(vecSip[0].nRecordId, vecMobile[0].nRecordId);
    EXPECT_GE(vecMobile[0].nRecordId, 0);

    // The same card read again (a restart) keeps its identifier.
    platform::CMemoryAddressBook other;
    ASSERT_TRUE(other.Add(Fixture("alice-4.0.vcf")));
    ASSERT_TRUE(other.Add(Card("Zed", "999")));
    CContactIndex again(other, &IsSipScheme);
    const std::vector<SContact> vecAgain = again.searchWithNumberOrUri(QStringLiteral("15551234567"), false);
    ASSERT_EQ(vecAgain.size(), 1u);
    EXPECT_EQ(vecAgain[0].nRecordId, vecMobile[0].nRecordId);
    // The inline PNG decodes; Bob's remote photo was never fetched.
    EXPECT_FALSE(index.photo(vecMobile[0].nRecordId).isNull());
    const std::vector<SContact> vecBob = index.searchWithNumberOrUri(QStringLiteral("bob@example.net"), false);
    ASSERT_EQ(vecBob.size(), 1u);
    EXPECT_TRUE(index.photo(vecBob[0].nRecordId).isNull());
}

// A book large enough that the build's shared strings are moved about while it runs: every
// value found still carries its own card's name.
TEST(CContactIndexLarge, EveryValueCarriesItsCardsNameInALargeBook)
{
    platform::CMemoryAddressBook book;
    for (int i = 0; i < 1000; ++i)
    {
        const std::string strN = std::to_string(100000 + i);
        ASSERT_TRUE(book.Add("BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Person " + strN + "\r\nTEL;TYPE=cell:+1 555 " + strN +
                             "\r\nTEL;TYPE=home:+44 20 " + strN + "\r\nEND:VCARD\r\n"));
    }
    CContactIndex index(book, &IsSipScheme);
    for (int i = 0; i < 1000; ++i)
    {
        const std::string strN = std::to_string(100000 + i);
        for (const std::string& rstrNumber : {"1555" + strN, "4420" + strN})
        {
            const std::vector<SContact> vecFound =
                index.searchWithNumberOrUri(QString::fromStdString(rstrNumber), false);
            ASSERT_EQ(1u, vecFound.size()) << rstrNumber;
            EXPECT_EQ("Person " + strN, vecFound[0].strName.toStdString());
        }
    }
}

TEST(CContactIndexKeys, NumbersKeepDialCharactersAndLoseOuterPlus)
{
    EXPECT_EQ(CContactIndex::getPhoneNumberKey(QStringLiteral("+1 (555) 123-4567")), QStringLiteral("15551234567"));
    EXPECT_EQ(CContactIndex::getPhoneNumberKey(QStringLiteral("*31#+")), QStringLiteral("*31#"));
    EXPECT_EQ(CContactIndex::getPhoneNumberKey(QStringLiteral("bob@example.org")), QStringLiteral("bob@example.org"));
    EXPECT_TRUE(CContactIndex::getPhoneNumberKey(QString()).isNull());
}

class CContactIndexRebuild : public ::testing::Test
{
protected:
    void RunDue() { CRunLoop::Main().RunDue(); }
    CTestClock m_clock{10000};
};

TEST_F(CContactIndexRebuild, ABurstOfChangesGivesOneRebuildADelayAfterTheLast)
{
    platform::CMemoryAddressBook book;
    ASSERT_TRUE(book.Add(Card("One", "111")));
    CContactIndex index(book, &IsSipScheme);
    ASSERT_EQ(index.BuildCount(), 1u);
    ASSERT_TRUE(book.Add(Card("Two", "222")));
    for (int i = 0; i < 3; ++i)
    {
        index.AddressBookChanged();
        m_clock.AdvanceMs(500);
        RunDue();
    }
    // The third change was at +1000 ms; now +1500.
    m_clock.AdvanceMs(499);
    RunDue();
    EXPECT_FALSE(index.contactsRefreshThreadRunning());
    EXPECT_EQ(index.BuildCount(), 1u);
    m_clock.AdvanceMs(1);
    RunDue();
    index.JoinRebuild();
    EXPECT_EQ(index.BuildCount(), 2u);
    EXPECT_EQ(index.searchWithNumberOrUri(QStringLiteral("222"), false).size(), 1u);
    m_clock.AdvanceMs(5000);
    EXPECT_EQ(CRunLoop::Main().RunDue(), 0u);
}

TEST_F(CContactIndexRebuild, ThreeCardWritesHalfASecondApartGiveOneRebuildASecondAfterTheThird)
{
    char szTemplate[] = "/tmp/kv-contacts-XXXXXX";
    ASSERT_NE(mkdtemp(szTemplate), nullptr);
    const std::string strFolder = szTemplate;
    platform::CMainLoop::Main().AttachCurrentThread();
    {
        platform::CAddressBookFolder folder(strFolder + "/contacts");
        CContactIndex index(folder, &IsSipScheme);
        int nChanges = 0;
        ASSERT_TRUE(folder.Watch([&] {
            ++nChanges;
            index.AddressBookChanged();
        }));
        for (int i = 0; i < 3; ++i)
        {
            if (i != 0)
            {
                m_clock.AdvanceMs(500);
                RunDue();
            }
            const int nBefore = nChanges;
            ASSERT_FALSE(folder.AddCard(Card("W" + std::to_string(i), "70" + std::to_string(i))).empty());
            // Real inotify: wait (in real time, the test clock standing still) for the change.
            for (int nSpin = 0; nSpin < 200 && nChanges == nBefore; ++nSpin)
            {
                platform::CMainLoop::Main().RunOnce(50);
            }
            ASSERT_GT(nChanges, nBefore);
        }
        m_clock.AdvanceMs(999);
        RunDue();
        EXPECT_EQ(index.BuildCount(), 1u);
        EXPECT_TRUE(index.searchWithNumberOrUri(QStringLiteral("702"), false).empty());
        m_clock.AdvanceMs(1);
        RunDue();
        index.JoinRebuild();
        EXPECT_EQ(index.BuildCount(), 2u);
        EXPECT_EQ(index.searchWithNumberOrUri(QStringLiteral("70"), true).size(), 3u);
        folder.StopWatching();
    }
    (void)!system(("rm -rf " + strFolder).c_str());
}

// A book whose reads wait at a gate, so a test can change it while a rebuild reads.
class CGatedBook : public platform::IAddressBook
{
public:
    std::shared_ptr<const platform::SAddressBookRead> Read(const platform::SAddressBookRead* pLast) const override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_nReads;
        m_cond.notify_all();
        m_cond.wait(lock, [this] { return m_bOpen || m_nReads == 1; });
        return m_inner.Read(pLast);
    }
    platform::EVCardWrite AddCard(const platform::SNewCard& rCard, platform::SCardRef* pAdded) override
    {
        return m_inner.AddCard(rCard, pAdded);
    }
    // Nothing here writes.
    platform::EVCardWrite Rewrite(const platform::SCardRef&, const FnChange&) override
    {
        return platform::EVCardWrite::eFAILED;
    }
    void WaitForReads(int n)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cond.wait(lock, [&] { return m_nReads >= n; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bOpen = true;
        m_cond.notify_all();
    }
    platform::CMemoryAddressBook m_inner;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cond;
    mutable int m_nReads = 0;
    bool m_bOpen = false;
};

TEST_F(CContactIndexRebuild, AChangeDuringARebuildStartsItAgainFromAFreshRead)
{
    CGatedBook book;
    ASSERT_TRUE(book.m_inner.Add(Card("One", "111")));
    CContactIndex index(book, &IsSipScheme);
    index.AddressBookChanged();
    m_clock.AdvanceMs(1000);
    RunDue();
    book.WaitForReads(2);
    EXPECT_TRUE(index.contactsRefreshThreadRunning());
    ASSERT_TRUE(book.m_inner.Add(Card("Two", "222")));
    index.AddressBookChanged();
    book.Open();
    index.JoinRebuild();
    EXPECT_FALSE(index.contactsRefreshThreadRunning());
    // The running thread read again; no second thread was scheduled.
    book.WaitForReads(3);
    EXPECT_EQ(index.searchWithNumberOrUri(QStringLiteral("222"), false).size(), 1u);
    m_clock.AdvanceMs(5000);
    EXPECT_EQ(CRunLoop::Main().RunDue(), 0u);
}

TEST_F(CContactIndexRebuild, SearchesDuringRebuildsSeeOneWholeIndex)
{
    // Two versions of 200 cards: every number ends in "#" or every number ends in "*".
    platform::CMemoryAddressBook book;
    auto fnFill = [&](char cLast) {
        book.Clear();
        for (int i = 0; i < 200; ++i)
        {
            book.Add(Card("P" + std::to_string(i), "5" + std::to_string(1000 + i) + cLast));
        }
    };
    fnFill('#');
    CContactIndex index(book, &IsSipScheme);
    for (int nRound = 0; nRound < 6; ++nRound)
    {
        fnFill(nRound % 2 == 0 ? '*' : '#');
        index.AddressBookChanged();
        m_clock.AdvanceMs(1000);
        RunDue();
        do
        {
            // Searched one after the other, the index may change between the two; each alone is whole.
            const size_t uHashes = index.searchWithNumberOrUri(QStringLiteral("#"), true).size();
            const size_t uStars = index.searchWithNumberOrUri(QStringLiteral("*"), true).size();
            EXPECT_TRUE(uHashes == 200 || uHashes == 0) << uHashes;
            EXPECT_TRUE(uStars == 200 || uStars == 0) << uStars;
        } while (index.contactsRefreshThreadRunning());
        index.JoinRebuild();
    }
}
}  // namespace

namespace
{
// A book whose reads wait until the test lets them go: a folder that takes long to read.
class CHeldBook : public platform::CMemoryAddressBook
{
public:
    std::shared_ptr<const platform::SAddressBookRead> Read(const platform::SAddressBookRead* pLast) const override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cond.wait(lock, [this] { return m_bReleased; });
        lock.unlock();
        return CMemoryAddressBook::Read(pLast);
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bReleased = true;
        m_cond.notify_all();
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cond;
    bool m_bReleased = false;
};
}  // namespace

// The program's launch: the first build runs on the index's own thread, so that a slow book (a
// folder of large photos) never holds the caller, which goes on to register; searches find
// nothing until the index is in, and indexChanged says when it is.
TEST(CContactIndexFirstBuild, OnItsOwnThreadTheCallerNeverWaitsForTheBook)
{
    CHeldBook book;
    ASSERT_TRUE(book.Add(Card("One", "111")));
    std::atomic<int> nChanged{0};
    CContactIndex index(book, &IsSipScheme, CContactIndex::EFirstBuild::eTHREAD);
    QObject::connect(&index, &CContactIndex::indexChanged, [&nChanged] { ++nChanged; });
    EXPECT_FALSE(index.IsBuilt());
    EXPECT_TRUE(index.searchWithNumberOrUri(QStringLiteral("111"), false).empty());
    EXPECT_TRUE(index.Cards().empty());
    book.Release();
    index.JoinRebuild();
    EXPECT_TRUE(index.IsBuilt());
    EXPECT_EQ(1, nChanged.load());
    EXPECT_EQ(1u, index.searchWithNumberOrUri(QStringLiteral("111"), false).size());
    EXPECT_FALSE(index.contactsRefreshThreadRunning());
}

// What a delete leaves and what did not read, as the index's read of a folder tells it: a file of
// two cards keeps one, a file of one goes; a broken file counts.
TEST(CContactIndexFiles, CountsTheCardsOfAFileAndTheCardsThatDidNotRead)
{
    contacts_test::CTempFolder folder;
    folder.Put("two.vcf", Card("One", "111") + Card("Two", "222"));
    folder.Put("three.vcf", Card("Three", "333"));
    platform::CAddressBookFolder book(folder.Path());
    {
        CContactIndex index(book, &IsSipScheme);
        EXPECT_EQ(0u, index.UnreadCards());
    }
    folder.Put("broken.vcf", Fixture("broken.vcf"));
    CContactIndex index(book, &IsSipScheme);
    const std::vector<platform::SAddressBookCard> vecCards = index.Cards();
    ASSERT_EQ(3u, vecCards.size());
    for (const platform::SAddressBookCard& rCard : vecCards)
    {
        const bool bShared = rCard.strFile.find("two.vcf") != std::string::npos;
        EXPECT_EQ(bShared ? 2u : 1u, index.CardsInFile(rCard.strFile)) << rCard.strFile;
    }
    EXPECT_EQ(1u, index.UnreadCards());
}
