// The folder of vCard files: what a read gives, generated file names, private atomic writes, a
// value added to a card with every other byte kept, a broken card never rewritten, and changes
// seen through inotify on the main loop.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>

#include "platform/addressbook/CAddressBookFolder.h"
#include "support/TextFileScan.h"

using platform::CAddressBookFolder;

namespace
{
// "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx.vcf", lower-case hexadecimal.
bool IsUuidFileName(const std::string& rstrName)
{
    if (rstrName.size() != 40 || rstrName.compare(36, 4, ".vcf") != 0 || rstrName[14] != '4')
    {
        return false;
    }
    for (size_t i = 0; i < 36; ++i)
    {
        const bool bDash = i == 8 || i == 13 || i == 18 || i == 23;
        const char c = rstrName[i];
        if (bDash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
        {
            return false;
        }
    }
    return true;
}

class CAddressBookFolderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char szTemplate[] = "/tmp/kv-contacts-XXXXXX";
        ASSERT_NE(mkdtemp(szTemplate), nullptr);
        m_strFolder = szTemplate;
    }
    void TearDown() override { (void)!system(("rm -rf " + m_strFolder).c_str()); }
    void Put(const std::string& rstrName, const std::string& rstrText)
    {
        std::ofstream(m_strFolder + "/" + rstrName, std::ios::binary) << rstrText;
    }
    static std::string Fixture(const char* pszName)
    {
        return test_support::ReadWholeFile(std::string(KV_TEST_DATA) + "/vcard/" + pszName);
    }
    std::string m_strFolder;
};

TEST_F(CAddressBookFolderTest, ReadsEveryCardFileThatReadsAndSkipsTheRest)
{
    Put("alice.vcf", Fixture("alice-4.0.vcf"));
    Put("bob.vcf", Fixture("bob-3.0.vcf"));
    Put("broken.vcf", Fixture("broken.vcf"));
    Put("notes.txt", Fixture("alice-4.0.vcf"));
    Put(".hidden.vcf", Fixture("alice-4.0.vcf"));
    CAddressBookFolder folder(m_strFolder);
    const auto vecCards = folder.Snapshot();
    ASSERT_EQ(vecCards.size(), 3u);
    EXPECT_EQ(vecCards[0].stCard.strName, "Alice Example");
    EXPECT_EQ(vecCards[1].stCard.strName, "Mr. Bob The Builder");
    // Identifiers hold across reads.
    EXPECT_EQ(folder.Snapshot()[1].nRecordId, vecCards[1].nRecordId);
}

// A FIFO or a device named like a card is skipped, not waited on: the read ends at once.
TEST_F(CAddressBookFolderTest, AFifoOrADeviceNamedLikeACardIsSkippedWithoutWaiting)
{
    Put("alice.vcf", Fixture("alice-4.0.vcf"));
    const std::string strFifo = m_strFolder + "/pipe.vcf";
    ASSERT_EQ(0, mkfifo(strFifo.c_str(), 0600));
    ASSERT_EQ(0, symlink("/dev/zero", (m_strFolder + "/zero.vcf").c_str()));
    CAddressBookFolder folder(m_strFolder);
    std::future<std::vector<platform::SAddressBookCard>> cards =
        std::async(std::launch::async, [&folder] { return folder.Snapshot(); });
    const bool bEnded = cards.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!bEnded)
    {
        // A writer that comes and goes frees the blocked open.
        close(open(strFifo.c_str(), O_WRONLY | O_NONBLOCK));
    }
    EXPECT_TRUE(bEnded) << "the read waited for a writer on the FIFO";
    const auto vecCards = cards.get();
    ASSERT_EQ(1u, vecCards.size());
    EXPECT_EQ("Alice Example", vecCards[0].stCard.strName);
}

TEST_F(CAddressBookFolderTest, NewCardsGetGeneratedNamesAndPrivateFiles)
{
    CAddressBookFolder folder(m_strFolder);
    const std::string strCard = "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:../../etc/passwd\r\nTEL:123\r\nEND:VCARD\r\n";
    const std::string strPath = folder.AddCard(strCard);
    ASSERT_FALSE(strPath.empty());
    EXPECT_TRUE(IsUuidFileName(strPath.substr(m_strFolder.size() + 1))) << strPath;
    struct stat st;
    ASSERT_EQ(stat(strPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(test_support::ReadWholeFile(strPath), strCard);
    // Nothing is left beside it, and text that is no card is not written.
    EXPECT_EQ(folder.Snapshot().size(), 1u);
    EXPECT_TRUE(folder.AddCard("FN:nothing").empty());
    EXPECT_EQ(system(("test $(ls -A " + m_strFolder + " | wc -l) -eq 1").c_str()), 0);
}

TEST_F(CAddressBookFolderTest, AddingAValueChangesOnlyTheAddedLine)
{
    const std::string strBob = Fixture("bob-3.0.vcf");
    Put("bob.vcf", strBob);
    chmod((m_strFolder + "/bob.vcf").c_str(), 0644);
    CAddressBookFolder folder(m_strFolder);
    const auto vecCards = folder.Snapshot();
    ASSERT_EQ(vecCards.size(), 2u);
    ASSERT_TRUE(folder.AddLineToCard(vecCards[1].nRecordId, "URL;TYPE=SIP-URI:sip:nobody@example.org"));
    const std::string strAfter = test_support::ReadWholeFile(m_strFolder + "/bob.vcf");
    std::string strExpected = strBob;
    strExpected.insert(vecCards[1].stCard.uEndLine, "URL;TYPE=SIP-URI:sip:nobody@example.org\r\n");
    EXPECT_EQ(strAfter, strExpected);
    struct stat st;
    ASSERT_EQ(stat((m_strFolder + "/bob.vcf").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A line that would break the card is refused.
    EXPECT_FALSE(folder.AddLineToCard(vecCards[0].nRecordId, "TEL:1\r\nEND:VCARD"));
}

TEST_F(CAddressBookFolderTest, ACardThatNoLongerReadsIsNeverRewritten)
{
    Put("alice.vcf", Fixture("alice-4.0.vcf"));
    CAddressBookFolder folder(m_strFolder);
    const int nId = folder.Snapshot().at(0).nRecordId;
    const std::string strBroken = Fixture("alice-4.0.vcf") + "BEGIN:VCARD\r\nFN:half\r\n";
    Put("alice.vcf", strBroken);
    EXPECT_FALSE(folder.AddLineToCard(nId, "TEL:5"));
    EXPECT_EQ(test_support::ReadWholeFile(m_strFolder + "/alice.vcf"), strBroken);
    EXPECT_FALSE(folder.AddLineToCard(12345, "TEL:5"));
}

// A card with lines an editor never shows: they must come back byte for byte.
const char* const pszRICH_CARD =
    "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:urn:uuid:5f2c0e1a-0000-4000-8000-00000000a11c\r\n"
    "N:Example;Ann;;;\r\nFN:Ann Example\r\nEMAIL;TYPE=work:ann@example.org\r\n"
    "TEL;TYPE=cell:+1 555 0100\r\nX-UNKNOWN;X-PARAM=1:kept as it is\r\n"
    "TEL;TYPE=home:+1 555 0101\r\nPHOTO:data:image/png;base64,iVBORw0KGgo=\r\n"
    "URL;TYPE=SIP-URI:sip:ann@example.org\r\nNOTE:a long note folded\r\n  over two lines\r\n"
    "END:VCARD\r\n";

TEST_F(CAddressBookFolderTest, EditingACardRewritesOnlyTheEditedLines)
{
    using platform::SCardEdit;
    struct SCase
    {
        const char* pszWhat;
        SCardEdit stEdit;
        std::string strExpected;
    };
    const std::string strCard = pszRICH_CARD;
    const auto with = [&strCard](const char* pszFrom, const char* pszTo) {
        std::string str = strCard;
        const size_t uAt = str.find(pszFrom);
        return uAt == std::string::npos ? std::string("missing ") + pszFrom : str.replace(uAt, strlen(pszFrom), pszTo);
    };
    const SCardEdit::SValue stCell{false, 0, "+1 555 0100", "mobile"};
    const SCardEdit::SValue stHome{false, 1, "+1 555 0101", "home"};
    const SCardEdit::SValue stSip{true, 0, "sip:ann@example.org", "SIP-URI"};
    const std::vector<SCase> vecCases = {
        {"nothing changed", {"Ann Example", {stCell, stHome, stSip}}, strCard},
        {"a number changed",
         {"Ann Example", {{false, 0, "+1 555 0199", "mobile"}, stHome, stSip}},
         with("TEL;TYPE=cell:+1 555 0100\r\n", "TEL;TYPE=cell:+1 555 0199\r\n")},
        {"a label changed",
         {"Ann Example", {stCell, {false, 1, "+1 555 0101", "work"}, stSip}},
         with("TEL;TYPE=home:", "TEL;TYPE=work:")},
        {"a number removed", {"Ann Example", {stCell, stSip}}, with("TEL;TYPE=home:+1 555 0101\r\n", "")},
        {"values added",
         {"Ann Example", {stCell, stHome, stSip, {false, -1, "555 0102", "main"}, {true, -1, "sip:a@b.c", ""}}},
         with("END:VCARD", "TEL;TYPE=main:555 0102\r\nURL:sip:a@b.c\r\nEND:VCARD")},
        {"the name changed",
         {"Amy Zed Example", {stCell, stHome, stSip}},
         with("N:Example;Ann;;;\r\nFN:Ann Example", "N:Example;Amy Zed;;;\r\nFN:Amy Zed Example")},
    };
    for (const SCase& rCase : vecCases)
    {
        Put("ann.vcf", strCard);
        CAddressBookFolder folder(m_strFolder);
        const auto vecCards = folder.Snapshot();
        ASSERT_EQ(vecCards.size(), 1u);
        ASSERT_TRUE(folder.EditCard(vecCards[0].nRecordId, rCase.stEdit)) << rCase.pszWhat;
        EXPECT_EQ(test_support::ReadWholeFile(m_strFolder + "/ann.vcf"), rCase.strExpected) << rCase.pszWhat;
        const auto vecAfter = folder.Snapshot();
        ASSERT_EQ(vecAfter.size(), 1u) << rCase.pszWhat;
        EXPECT_EQ(vecAfter[0].nRecordId, vecCards[0].nRecordId) << "the UID keeps the record: " << rCase.pszWhat;
    }
}

TEST_F(CAddressBookFolderTest, EditsKeepTheFilesLineEndsAndOtherCards)
{
    // Bob's file holds two cards with LF line ends; a card named by N alone gets an FN.
    const std::string strTwo = "BEGIN:VCARD\nVERSION:3.0\nFN:First\nTEL:1\nEND:VCARD\n"
                               "BEGIN:VCARD\nVERSION:3.0\nN:Second;Sam;;;\nTEL:2\nEND:VCARD";
    Put("two.vcf", strTwo);
    CAddressBookFolder folder(m_strFolder);
    const auto vecCards = folder.Snapshot();
    ASSERT_EQ(vecCards.size(), 2u);
    ASSERT_TRUE(folder.EditCard(vecCards[1].nRecordId, {"Sam Other", {{false, 0, "22", ""}}}));
    EXPECT_EQ(test_support::ReadWholeFile(m_strFolder + "/two.vcf"),
              "BEGIN:VCARD\nVERSION:3.0\nFN:First\nTEL:1\nEND:VCARD\n"
              "BEGIN:VCARD\nVERSION:3.0\nN:Other;Sam;;;\nTEL:22\nFN:Sam Other\nEND:VCARD");
    // A value with a line end in it never starts a line of its own.
    ASSERT_TRUE(folder.EditCard(vecCards[0].nRecordId, {"First", {{false, 0, "1\r\nEND:VCARD", ""}}}));
    EXPECT_EQ(folder.Snapshot().size(), 2u);
    EXPECT_FALSE(folder.EditCard(12345, {"x", {}}));
}

TEST_F(CAddressBookFolderTest, DeletingACardRemovesItAndItsFileWhenAlone)
{
    Put("ann.vcf", pszRICH_CARD);
    Put("two.vcf", "BEGIN:VCARD\r\nFN:One\r\nEND:VCARD\r\nBEGIN:VCARD\r\nFN:Two\r\nEND:VCARD\r\n");
    CAddressBookFolder folder(m_strFolder);
    auto vecCards = folder.Snapshot();
    ASSERT_EQ(vecCards.size(), 3u);
    ASSERT_TRUE(folder.DeleteCard(vecCards[0].nRecordId));
    EXPECT_NE(access((m_strFolder + "/ann.vcf").c_str(), F_OK), 0) << "the file held only this card";
    ASSERT_TRUE(folder.DeleteCard(vecCards[1].nRecordId));
    EXPECT_EQ(test_support::ReadWholeFile(m_strFolder + "/two.vcf"), "BEGIN:VCARD\r\nFN:Two\r\nEND:VCARD\r\n");
    EXPECT_FALSE(folder.DeleteCard(vecCards[0].nRecordId)) << "already gone";
}

TEST_F(CAddressBookFolderTest, ChangesByAnyoneAreReportedOnTheMainLoop)
{
    platform::CMainLoop::Main().AttachCurrentThread();
    // On a first start not even the data folder above it exists.
    CAddressBookFolder folder(m_strFolder + "/share/kavelo-vumo/contacts");
    int nChanges = 0;
    ASSERT_TRUE(folder.Watch([&] { ++nChanges; }));
    auto fnWaitForChange = [&] {
        const int nBefore = nChanges;
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (nChanges == nBefore && std::chrono::steady_clock::now() < tEnd)
        {
            platform::CMainLoop::Main().RunOnce(50);
        }
        return nChanges > nBefore;
    };
    const std::string strPath = folder.AddCard(Fixture("alice-4.0.vcf"));
    EXPECT_TRUE(fnWaitForChange());
    Put("share/kavelo-vumo/contacts/bob.vcf", Fixture("bob-3.0.vcf"));
    EXPECT_TRUE(fnWaitForChange());
    ASSERT_EQ(
        rename((m_strFolder + "/share/kavelo-vumo/contacts/bob.vcf").c_str(), (m_strFolder + "/bob-away").c_str()), 0);
    EXPECT_TRUE(fnWaitForChange());
    ASSERT_EQ(unlink(strPath.c_str()), 0);
    EXPECT_TRUE(fnWaitForChange());
    folder.StopWatching();
}
}  // namespace
