// The folder of vCard files: what a read gives (again only for files changed), generated file
// names, private atomic writes that keep a file's mode, edits that change only what was edited
// and only the card as it was read, deletes of exactly that card, values bounded, SIP addresses
// and grouped values kept as other address books read them, and changes seen through inotify on
// the main loop.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <stddef.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "platform/addressbook/CAddressBookFolder.h"
#include "support/TextFileScan.h"

using platform::CAddressBookFolder;
using platform::EVCardWrite;
using platform::RefOf;
using platform::SCardEdit;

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

TEST_F(CAddressBookFolderTest, AddingAValueChangesOnlyTheAddedLineAndKeepsTheFilesMode)
{
    const std::string strBob = Fixture("bob-3.0.vcf");
    Put("bob.vcf", strBob);
    chmod((m_strFolder + "/bob.vcf").c_str(), 0644);
    CAddressBookFolder folder(m_strFolder);
    const auto vecCards = folder.Snapshot();
    ASSERT_EQ(vecCards.size(), 2u);
    ASSERT_EQ(EVCardWrite::eOK, folder.AddValue(RefOf(vecCards[1]), {true, -1, "sip:nobody@example.org", "SIP-URI"}));
    const std::string strAfter = test_support::ReadWholeFile(m_strFolder + "/bob.vcf");
    std::string strExpected = strBob;
    strExpected.insert(vecCards[1].stCard.uEndLine, "IMPP:sip:nobody@example.org\r\n");
    EXPECT_EQ(strAfter, strExpected);
    struct stat st;
    ASSERT_EQ(stat((m_strFolder + "/bob.vcf").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u) << "a file written again keeps its mode";
    // A value with a line end in it never starts a line of its own.
    const auto vecNow = folder.Snapshot();
    ASSERT_EQ(EVCardWrite::eOK, folder.AddValue(RefOf(vecNow[0]), {false, -1, "1\r\nEND:VCARD", ""}));
    EXPECT_EQ(folder.Snapshot().size(), 2u);
}

// Eight files as phones and address books export them: every card but the nested AGENT one is
// read, quoted-printable names decoded, and the one broken card is counted.
TEST_F(CAddressBookFolderTest, ReadsEveryCardOfTheFilesThatExportsWrite)
{
    for (const char* pszName :
         {"export-2.1-qp-softbreak.vcf", "export-2.1-qp-short.vcf", "export-bom.vcf", "export-lf-only.vcf",
          "export-lower-case.vcf", "export-trailing-space.vcf", "export-2.1-agent.vcf", "export-good-then-broken.vcf"})
    {
        Put(pszName, Fixture(pszName));
    }
    CAddressBookFolder folder(m_strFolder);
    const std::shared_ptr<const platform::SAddressBookRead> pRead = folder.Read(nullptr);
    std::vector<std::string> vecNames;
    for (const platform::SAddressBookCard& rCard : pRead->vecCards)
    {
        vecNames.push_back(rCard.stCard.strName);
    }
    std::sort(vecNames.begin(), vecNames.end());
    const std::vector<std::string> vecExpected = {"Ana Silva",
                                                  "Chidi Okafor",
                                                  "Ewa Nowak",
                                                  "J\xC3\xB6rg Berg",
                                                  "J\xC3\xB6rg M\xC3\xBCller-L\xC3\xBC"
                                                  "denscheidt",
                                                  "Kim Lee",
                                                  "Omar Haddad",
                                                  "Ren\xC3\xA9 Fran\xC3\xA7ois",
                                                  "Sara Lindqvist"};
    EXPECT_EQ(vecExpected, vecNames);
    EXPECT_EQ(1u, pRead->uUnreadCards);
    EXPECT_EQ(1u, folder.UnreadCards());
    // A later read that takes the unchanged files from this one counts the same.
    EXPECT_EQ(1u, folder.Read(pRead.get())->uUnreadCards);
    ASSERT_EQ(0, unlink((m_strFolder + "/export-good-then-broken.vcf").c_str()));
    EXPECT_EQ(0u, folder.Read(pRead.get())->uUnreadCards);
    EXPECT_EQ(0u, folder.UnreadCards());
}

TEST_F(CAddressBookFolderTest, ACardThatNoLongerReadsIsNeverRewritten)
{
    Put("alice.vcf", Fixture("alice-4.0.vcf"));
    CAddressBookFolder folder(m_strFolder);
    const auto stCard = folder.Snapshot().at(0);
    // The card itself broken since: nothing of the file is written.
    std::string strBroken = Fixture("alice-4.0.vcf");
    strBroken.insert(strBroken.find("END:VCARD"), "no colon here\r\n");
    Put("alice.vcf", strBroken);
    EXPECT_EQ(EVCardWrite::eUNREADABLE, folder.AddValue(RefOf(stCard), {false, -1, "5", ""}));
    EXPECT_EQ(EVCardWrite::eUNREADABLE, folder.DeleteCard(RefOf(stCard)));
    EXPECT_EQ(test_support::ReadWholeFile(m_strFolder + "/alice.vcf"), strBroken);
    platform::SCardRef stGone = RefOf(stCard);
    stGone.strFile = m_strFolder + "/gone.vcf";
    EXPECT_EQ(EVCardWrite::eCHANGED, folder.AddValue(stGone, {false, -1, "5", ""}));
    // Only card files of the folder itself are ever written.
    stGone.strFile = m_strFolder + "/../alice.vcf";
    EXPECT_EQ(EVCardWrite::eCHANGED, folder.DeleteCard(stGone));
}

// A broken card after a good one: the good one stays editable, and the broken one's bytes stay as
// they are through every write to the file.
TEST_F(CAddressBookFolderTest, ABrokenCardIsNeverWrittenOverByAWriteToItsFile)
{
    const std::string strHalf = "BEGIN:VCARD\r\nFN:half\r\n";
    Put("alice.vcf", Fixture("alice-4.0.vcf") + strHalf);
    CAddressBookFolder folder(m_strFolder);
    const auto stCard = folder.Snapshot().at(0);
    EXPECT_EQ(1u, folder.UnreadCards());
    ASSERT_EQ(EVCardWrite::eOK, folder.AddValue(RefOf(stCard), {false, -1, "5", ""}));
    std::string strAdded = Fixture("alice-4.0.vcf") + strHalf;
    strAdded.insert(strAdded.find("END:VCARD"), "TEL:5\r\n");
    EXPECT_EQ(test_support::ReadWholeFile(m_strFolder + "/alice.vcf"), strAdded);
    // Deleting the good card would leave a file of a broken card only: refused, the file kept.
    EXPECT_EQ(EVCardWrite::eUNREADABLE, folder.DeleteCard(RefOf(folder.Snapshot().at(0))));
    EXPECT_EQ(test_support::ReadWholeFile(m_strFolder + "/alice.vcf"), strAdded);
}

TEST_F(CAddressBookFolderTest, AReadAfterAnotherReadsOnlyTheFilesChangedSince)
{
    Put("a.vcf", "BEGIN:VCARD\r\nFN:A\r\nEND:VCARD\r\n");
    Put("b.vcf", "BEGIN:VCARD\r\nFN:B\r\nEND:VCARD\r\n");
    CAddressBookFolder folder(m_strFolder);
    const auto pFirst = folder.Read(nullptr);
    ASSERT_EQ(2u, pFirst->vecFiles.size());
    Put("b.vcf", "BEGIN:VCARD\r\nFN:Bea\r\nEND:VCARD\r\n");
    Put("c.vcf", "BEGIN:VCARD\r\nFN:C\r\nEND:VCARD\r\n");
    const auto pSecond = folder.Read(pFirst.get());
    ASSERT_EQ(3u, pSecond->vecFiles.size());
    EXPECT_EQ(pFirst->vecFiles[0], pSecond->vecFiles[0]) << "a.vcf is taken from the read before";
    EXPECT_NE(pFirst->vecFiles[1], pSecond->vecFiles[1]);
    ASSERT_EQ(3u, pSecond->vecCards.size());
    EXPECT_EQ("Bea", pSecond->vecCards[1].stCard.strName);
    EXPECT_EQ(pFirst->vecCards[0].nRecordId, pSecond->vecCards[0].nRecordId);
    ASSERT_EQ(0, unlink((m_strFolder + "/a.vcf").c_str()));
    const auto pThird = folder.Read(pSecond.get());
    ASSERT_EQ(2u, pThird->vecCards.size());
    EXPECT_EQ("Bea", pThird->vecCards[0].stCard.strName);
}

// A card with lines an editor never shows: they must come back byte for byte.
const char* const pszRICH_CARD =
    "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:urn:uuid:5f2c0e1a-0000-4000-8000-00000000a11c\r\n"
    "N:Example;Ann;;;\r\nFN:Ann Example\r\nEMAIL;TYPE=work:ann@example.org\r\n"
    "TEL;TYPE=cell:+1 555 0100\r\nX-UNKNOWN;X-PARAM=1:kept as it is\r\n"
    "TEL;TYPE=home:+1 555 0101\r\nPHOTO:data:image/png;base64,iVBORw0KGgo=\r\n"
    "URL;TYPE=SIP-URI:sip:ann@example.org\r\nNOTE:a long note folded\r\n  over two lines\r\n"
    "END:VCARD\r\n";

std::string Replaced(std::string str, const std::string& rstrFrom, const std::string& rstrTo)
{
    const size_t uAt = str.find(rstrFrom);
    return uAt == std::string::npos ? "missing " + rstrFrom : str.replace(uAt, rstrFrom.size(), rstrTo);
}

SCardEdit Edit(std::vector<SCardEdit::SValue> vecValues)
{
    SCardEdit stEdit;
    stEdit.vecValues = std::move(vecValues);
    return stEdit;
}

SCardEdit NameEdit(const char* pszGiven, const char* pszFamily, std::vector<SCardEdit::SValue> vecValues)
{
    SCardEdit stEdit = Edit(std::move(vecValues));
    stEdit.bGivenName = true;
    stEdit.bFamilyName = true;
    stEdit.strGivenName = pszGiven;
    stEdit.strFamilyName = pszFamily;
    return stEdit;
}

TEST_F(CAddressBookFolderTest, EditingACardRewritesOnlyTheEditedLines)
{
    struct SCase
    {
        const char* pszWhat;
        SCardEdit stEdit;
        std::string strExpected;
    };
    const std::string strCard = pszRICH_CARD;
    const auto with = [&strCard](const char* pszFrom, const char* pszTo) { return Replaced(strCard, pszFrom, pszTo); };
    const SCardEdit::SValue stCell{false, 0, "+1 555 0100", "mobile"};
    const SCardEdit::SValue stHome{false, 1, "+1 555 0101", "home"};
    const SCardEdit::SValue stSip{true, 0, "sip:ann@example.org", "SIP-URI"};
    const std::vector<SCase> vecCases = {
        {"nothing changed", NameEdit("Ann", "Example", {stCell, stHome, stSip}), strCard},
        {"a number changed", Edit({{false, 0, "+1 555 0199", "mobile"}, stHome, stSip}),
         with("TEL;TYPE=cell:+1 555 0100\r\n", "TEL;TYPE=cell:+1 555 0199\r\n")},
        {"a label changed", Edit({stCell, {false, 1, "+1 555 0101", "work"}, stSip}),
         with("TEL;TYPE=home:", "TEL;TYPE=work:")},
        {"a number removed", Edit({stCell, stSip}), with("TEL;TYPE=home:+1 555 0101\r\n", "")},
        {"values added", Edit({stCell, stHome, stSip, {false, -1, "555 0102", "main"}, {true, -1, "sip:a@b.c", ""}}),
         with("END:VCARD", "TEL;TYPE=main:555 0102\r\nIMPP:sip:a@b.c\r\nEND:VCARD")},
        {"the name changed", NameEdit("Amy Zed", "Example", {stCell, stHome, stSip}),
         with("N:Example;Ann;;;\r\nFN:Ann Example", "N:Example;Amy Zed;;;\r\nFN:Amy Zed Example")},
    };
    for (const SCase& rCase : vecCases)
    {
        Put("ann.vcf", strCard);
        CAddressBookFolder folder(m_strFolder);
        const auto vecCards = folder.Snapshot();
        ASSERT_EQ(vecCards.size(), 1u);
        ASSERT_EQ(EVCardWrite::eOK, folder.EditCard(RefOf(vecCards[0]), rCase.stEdit)) << rCase.pszWhat;
        EXPECT_EQ(test_support::ReadWholeFile(m_strFolder + "/ann.vcf"), rCase.strExpected) << rCase.pszWhat;
        const auto vecAfter = folder.Snapshot();
        ASSERT_EQ(vecAfter.size(), 1u) << rCase.pszWhat;
        EXPECT_EQ(vecAfter[0].nRecordId, vecCards[0].nRecordId) << "the UID keeps the record: " << rCase.pszWhat;
    }
}

// One letter of a structured name corrected: every other part of N, its parameter and the rest of
// the card stay; FN follows the name where it spells it.
TEST_F(CAddressBookFolderTest, ANameEditChangesOnlyTheEditedPartsOfTheStructuredName)
{
    const std::string strCard = "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:anna\r\n"
                                "N;LANGUAGE=nl:van Dijk;Anna;Maria;Dr.;PhD\r\n"
                                "FN:Dr. Anna Maria van Dijk PhD\r\nTEL;TYPE=cell:+31 6 1234 5678\r\nEND:VCARD\r\n";
    const SCardEdit::SValue stCell{false, 0, "+31 6 1234 5678", "mobile"};
    struct SCase
    {
        const char* pszGiven;
        const char* pszFamily;
        const char* pszFn;  // the card's FN before
        std::string strN;
        std::string strFnAfter;
    };
    const SCase astCases[] = {
        {"Anne", "van Dijk", "Dr. Anna Maria van Dijk PhD", "N;LANGUAGE=nl:van Dijk;Anne;Maria;Dr.;PhD",
         "FN:Dr. Anne Maria van Dijk PhD"},
        {"Anna", "van Dyk", "Dr. Anna Maria van Dijk PhD", "N;LANGUAGE=nl:van Dyk;Anna;Maria;Dr.;PhD",
         "FN:Dr. Anna Maria van Dyk PhD"},
        // An FN of its own making keeps its form.
        {"Anne", "van Dijk", "Anna van Dijk", "N;LANGUAGE=nl:van Dijk;Anne;Maria;Dr.;PhD", "FN:Anne van Dijk"},
    };
    for (const SCase& rCase : astCases)
    {
        const std::string strBefore =
            Replaced(strCard, "FN:Dr. Anna Maria van Dijk PhD", std::string("FN:") + rCase.pszFn);
        Put("anna.vcf", strBefore);
        CAddressBookFolder folder(m_strFolder);
        const auto vecCards = folder.Snapshot();
        ASSERT_EQ(1u, vecCards.size());
        EXPECT_EQ("Anna", vecCards[0].stCard.strGivenName);
        EXPECT_EQ("van Dijk", vecCards[0].stCard.strFamilyName);
        ASSERT_EQ(EVCardWrite::eOK,
                  folder.EditCard(RefOf(vecCards[0]), NameEdit(rCase.pszGiven, rCase.pszFamily, {stCell})));
        const std::string strExpected =
            Replaced(Replaced(strBefore, "N;LANGUAGE=nl:van Dijk;Anna;Maria;Dr.;PhD", rCase.strN),
                     std::string("FN:") + rCase.pszFn, rCase.strFnAfter);
        EXPECT_EQ(strExpected, test_support::ReadWholeFile(m_strFolder + "/anna.vcf")) << rCase.pszFn;
    }
}

TEST_F(CAddressBookFolderTest, EditsKeepTheFilesLineEndsAndOtherCards)
{
    // Two cards with LF line ends; a card named by N alone gets an FN.
    const std::string strTwo = "BEGIN:VCARD\nVERSION:3.0\nFN:First\nTEL:1\nEND:VCARD\n"
                               "BEGIN:VCARD\nVERSION:3.0\nN:Second;Sam;;;\nTEL:2\nEND:VCARD";
    Put("two.vcf", strTwo);
    CAddressBookFolder folder(m_strFolder);
    const auto vecCards = folder.Snapshot();
    ASSERT_EQ(vecCards.size(), 2u);
    ASSERT_EQ(EVCardWrite::eOK, folder.EditCard(RefOf(vecCards[1]), NameEdit("Sam", "Other", {{false, 0, "22", ""}})));
    EXPECT_EQ(test_support::ReadWholeFile(m_strFolder + "/two.vcf"),
              "BEGIN:VCARD\nVERSION:3.0\nFN:First\nTEL:1\nEND:VCARD\n"
              "BEGIN:VCARD\nVERSION:3.0\nN:Other;Sam;;;\nTEL:22\nFN:Sam Other\nEND:VCARD");
    // The first card did not change: its edit applies although its file did.
    ASSERT_EQ(EVCardWrite::eOK, folder.EditCard(RefOf(vecCards[0]), Edit({{false, 0, "1\r\nEND:VCARD", ""}})));
    EXPECT_EQ(folder.Snapshot().size(), 2u);
}

// A sync tool rewrote the card after it was read: the edit, the delete and an added value refuse
// and leave its file as the tool wrote it, whatever changed (a value, the UID).
TEST_F(CAddressBookFolderTest, ACardChangedAfterItWasReadIsNeverOverwritten)
{
    const std::string strCard = pszRICH_CARD;
    const std::string astrRewritten[] = {
        Replaced(strCard, "END:VCARD", "TEL;TYPE=work:+1 555 0102\r\nEND:VCARD"),
        Replaced(strCard, "00000000a11c", "00000000b22d"),
    };
    for (const std::string& rstrRewritten : astrRewritten)
    {
        Put("ann.vcf", strCard);
        CAddressBookFolder folder(m_strFolder);
        const auto stRead = folder.Snapshot().at(0);
        Put("ann.vcf", rstrRewritten);
        EXPECT_EQ(EVCardWrite::eCHANGED, folder.EditCard(RefOf(stRead), Edit({{false, 0, "+1 555 0199", "mobile"}})));
        EXPECT_EQ(EVCardWrite::eCHANGED, folder.DeleteCard(RefOf(stRead)));
        EXPECT_EQ(EVCardWrite::eCHANGED, folder.AddValue(RefOf(stRead), {false, -1, "5", ""}));
        EXPECT_EQ(rstrRewritten, test_support::ReadWholeFile(m_strFolder + "/ann.vcf"));
        // Read again, the card is edited as it is now: the tool's number stays.
        const auto stNow = folder.Snapshot().at(0);
        ASSERT_EQ(EVCardWrite::eOK, folder.AddValue(RefOf(stNow), {false, -1, "5", ""}));
        EXPECT_EQ(Replaced(rstrRewritten, "END:VCARD", "TEL:5\r\nEND:VCARD"),
                  test_support::ReadWholeFile(m_strFolder + "/ann.vcf"));
    }
}

TEST_F(CAddressBookFolderTest, DeletingRemovesExactlyTheCardReadAndItsFileOnlyWhenNoCardIsLeft)
{
    Put("ann.vcf", pszRICH_CARD);
    Put("two.vcf", "BEGIN:VCARD\r\nFN:One\r\nEND:VCARD\r\nBEGIN:VCARD\r\nFN:Two\r\nEND:VCARD\r\n");
    CAddressBookFolder folder(m_strFolder);
    auto vecCards = folder.Snapshot();
    ASSERT_EQ(vecCards.size(), 3u);
    // A copy of Ann's card arrives in a file that sorts first, with the same UID.
    Put("0-copy.vcf", pszRICH_CARD);
    const auto vecWithCopy = folder.Snapshot();
    ASSERT_EQ(4u, vecWithCopy.size());
    EXPECT_NE(vecWithCopy[0].nRecordId, vecWithCopy[1].nRecordId) << "two files, two records";
    ASSERT_EQ(EVCardWrite::eOK, folder.DeleteCard(RefOf(vecCards[0])));
    EXPECT_NE(access((m_strFolder + "/ann.vcf").c_str(), F_OK), 0) << "the file held only this card";
    EXPECT_EQ(pszRICH_CARD, test_support::ReadWholeFile(m_strFolder + "/0-copy.vcf")) << "the copy stays";
    ASSERT_EQ(EVCardWrite::eOK, folder.DeleteCard(RefOf(vecCards[1])));
    EXPECT_EQ(test_support::ReadWholeFile(m_strFolder + "/two.vcf"), "BEGIN:VCARD\r\nFN:Two\r\nEND:VCARD\r\n");
    EXPECT_EQ(EVCardWrite::eCHANGED, folder.DeleteCard(RefOf(vecCards[0]))) << "already gone";
    // The last card of a file with other text goes with its file.
    Put("notes.vcf", "a note before\r\nBEGIN:VCARD\r\nFN:Noted\r\nEND:VCARD\r\n");
    const auto vecNow = folder.Snapshot();
    const auto itNoted =
        std::find_if(vecNow.begin(), vecNow.end(), [](const auto& r) { return r.stCard.strName == "Noted"; });
    ASSERT_NE(itNoted, vecNow.end());
    ASSERT_EQ(EVCardWrite::eOK, folder.DeleteCard(RefOf(*itNoted)));
    EXPECT_NE(access((m_strFolder + "/notes.vcf").c_str(), F_OK), 0);
}

// A card followed by a long run of text that holds no card (a file from elsewhere): deleting the
// card looks through that text once, not again for each of its colons, and the file goes.
TEST_F(CAddressBookFolderTest, DeletingTheCardBeforeALongRunOfOtherTextEndsPromptly)
{
    Put("odd.vcf", "BEGIN:VCARD\r\nFN:Odd\r\nEND:VCARD\r\n" + std::string(256 * 1024, ':'));
    CAddressBookFolder folder(m_strFolder);
    const auto vecCards = folder.Snapshot();
    ASSERT_EQ(1u, vecCards.size());
    const auto tStart = std::chrono::steady_clock::now();
    EXPECT_EQ(EVCardWrite::eOK, folder.DeleteCard(RefOf(vecCards[0])));
    // Linear, this takes milliseconds; a pass per colon takes minutes.
    EXPECT_LT(std::chrono::steady_clock::now() - tStart, std::chrono::seconds(5));
    EXPECT_NE(access((m_strFolder + "/odd.vcf").c_str(), F_OK), 0) << "no card was left in it";
}

// Values and names beyond the bound, or a file grown past what the reader takes, are refused:
// the file stays as it was and readable.
TEST_F(CAddressBookFolderTest, AnOverLongValueIsRefusedAndTheFileStaysReadable)
{
    Put("ann.vcf", pszRICH_CARD);
    CAddressBookFolder folder(m_strFolder);
    const auto stCard = folder.Snapshot().at(0);
    const std::string strHuge(9 * 1024 * 1024, 'x');
    const std::string strLong(platform::CVCardEditor::uMAX_VALUE_BYTES, '7');
    std::vector<SCardEdit::SValue> vecMany(2100, SCardEdit::SValue{false, -1, strLong, ""});
    const SCardEdit astEdits[] = {NameEdit(strHuge.c_str(), "Example", {}), Edit({{false, 0, strHuge, "mobile"}}),
                                  Edit({{false, 0, strLong + "7", "mobile"}}), Edit(vecMany)};
    for (const SCardEdit& rEdit : astEdits)
    {
        EXPECT_EQ(EVCardWrite::eTOO_LARGE, folder.EditCard(RefOf(stCard), rEdit));
        EXPECT_EQ(pszRICH_CARD, test_support::ReadWholeFile(m_strFolder + "/ann.vcf"));
    }
    EXPECT_EQ(EVCardWrite::eTOO_LARGE, folder.AddValue(RefOf(stCard), {false, -1, strHuge, ""}));
    ASSERT_EQ(1u, folder.Snapshot().size()) << "the card still reads";
    // At the bound, a value is written, folded into lines the reader takes.
    ASSERT_EQ(EVCardWrite::eOK, folder.EditCard(RefOf(stCard), Edit({{false, 0, strLong, "mobile"}})));
    const auto vecAfter = folder.Snapshot();
    ASSERT_EQ(1u, vecAfter.size());
    EXPECT_EQ(strLong, vecAfter[0].stCard.vecPhones.at(0).strValue);
}

// SIP addresses are written with their scheme in the forms other address books read as SIP, and
// read back with the label they were written with; a grouped value keeps its group.
TEST_F(CAddressBookFolderTest, SipAddressesRoundTripWithTheirLabelAndSchemeAndGroupsStay)
{
    const std::string strCard = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:carla\r\nFN:Carla\r\n"
                                "item1.URL;TYPE=pref:sip:carla@old.example\r\nitem1.X-ABLabel:SIP\r\n"
                                "URL;TYPE=SIP-URI:sip:carla@home.example\r\nEND:VCARD\r\n";
    Put("carla.vcf", strCard);
    CAddressBookFolder folder(m_strFolder);
    auto stCard = folder.Snapshot().at(0);
    ASSERT_EQ(2u, stCard.stCard.vecUrls.size());
    EXPECT_EQ("SIP-URI", stCard.stCard.vecUrls[1].strLabel) << "the label table reads what it writes";
    const SCardEdit::SValue stHome{true, 1, "sip:carla@home.example", "SIP-URI"};
    ASSERT_EQ(EVCardWrite::eOK, folder.EditCard(RefOf(stCard), Edit({{true, 0, "sip:carla@new.example", ""}, stHome})));
    EXPECT_EQ(
        Replaced(strCard, "item1.URL;TYPE=pref:sip:carla@old.example", "item1.URL;TYPE=pref:sip:carla@new.example"),
        test_support::ReadWholeFile(m_strFolder + "/carla.vcf"));

    // A new address without a scheme, as the Recents screen gives it, and a label changed.
    struct SCase
    {
        SCardEdit::SValue stValue;
        const char* pszLine;
        const char* pszRead;
        const char* pszLabel;
    };
    const SCase astCases[] = {
        {{true, -1, "dora@host.example", "SIP-URI"},
         "IMPP:sip:dora@host.example\r\n",
         "sip:dora@host.example",
         "SIP-URI"},
        {{true, -1, "sips:eve@host.example", "work"},
         "IMPP;TYPE=work:sips:eve@host.example\r\n",
         "sips:eve@host.example",
         "work"},
        {{true, -1, "https://example.org/", "home"},
         "URL;TYPE=home:https://example.org/\r\n",
         "https://example.org/",
         "home"},
    };
    for (const SCase& rCase : astCases)
    {
        stCard = folder.Snapshot().at(0);
        const std::string strBefore = test_support::ReadWholeFile(m_strFolder + "/carla.vcf");
        ASSERT_EQ(EVCardWrite::eOK, folder.AddValue(RefOf(stCard), rCase.stValue));
        EXPECT_EQ(Replaced(strBefore, "END:VCARD", std::string(rCase.pszLine) + "END:VCARD"),
                  test_support::ReadWholeFile(m_strFolder + "/carla.vcf"));
        const auto stAfter = folder.Snapshot().at(0);
        EXPECT_EQ(rCase.pszRead, stAfter.stCard.vecUrls.back().strValue);
        EXPECT_EQ(rCase.pszLabel, stAfter.stCard.vecUrls.back().strLabel);
    }
    // Relabelled, the SIP address stays one.
    stCard = folder.Snapshot().at(0);
    std::vector<SCardEdit::SValue> vecValues;
    for (size_t u = 0; u < stCard.stCard.vecUrls.size(); ++u)
    {
        vecValues.push_back(
            {true, static_cast<int>(u), stCard.stCard.vecUrls[u].strValue, stCard.stCard.vecUrls[u].strLabel});
    }
    vecValues[2].strLabel = "home";
    ASSERT_EQ(EVCardWrite::eOK, folder.EditCard(RefOf(stCard), Edit(vecValues)));
    const std::string strAfter = test_support::ReadWholeFile(m_strFolder + "/carla.vcf");
    EXPECT_NE(std::string::npos, strAfter.find("\r\nIMPP;TYPE=home:sip:dora@host.example\r\n")) << strAfter;
}

// An exported 2.1 card keeps its quoted-printable lines byte for byte through an edit of another
// value, the name passed back as shown (decoded) included.
TEST_F(CAddressBookFolderTest, AnEditKeepsTheQuotedPrintableLinesItDidNotChange)
{
    const std::string strCard = Fixture("export-2.1-qp-softbreak.vcf");
    Put("joerg.vcf", strCard);
    CAddressBookFolder folder(m_strFolder);
    const auto vecCards = folder.Snapshot();
    ASSERT_EQ(1u, vecCards.size());
    const platform::SVCard& rCard = vecCards[0].stCard;
    SCardEdit stEdit = NameEdit(rCard.strGivenName.c_str(), rCard.strFamilyName.c_str(),
                                {{false, 0, "+49 170 7654321", "mobile"}, {false, 1, "+49 30 1234567", "home"}});
    ASSERT_EQ(EVCardWrite::eOK, folder.EditCard(RefOf(vecCards[0]), stEdit));
    // Every line before the edited number is as it was; the number reads back as edited.
    const std::string strAfter = test_support::ReadWholeFile(m_strFolder + "/joerg.vcf");
    const size_t uTel = strCard.find("TEL;CELL:");
    EXPECT_EQ(strCard.substr(0, uTel), strAfter.substr(0, uTel));
    EXPECT_EQ(strCard.substr(strCard.find("TEL;HOME:")), strAfter.substr(strAfter.find("TEL;HOME:")));
    const auto vecAfter = folder.Snapshot();
    ASSERT_EQ(1u, vecAfter.size());
    EXPECT_EQ(rCard.strName, vecAfter[0].stCard.strName);
    ASSERT_EQ(2u, vecAfter[0].stCard.vecPhones.size());
    EXPECT_EQ("+49 170 7654321", vecAfter[0].stCard.vecPhones[0].strValue);
    EXPECT_EQ("mobile", vecAfter[0].stCard.vecPhones[0].strLabel);
}

// The entries of the folder, dot files included.
size_t EntriesIn(const std::string& rstrFolder)
{
    size_t uEntries = 0;
    DIR* pDir = opendir(rstrFolder.c_str());
    while (pDir != nullptr && readdir(pDir) != nullptr)
    {
        ++uEntries;
    }
    if (pDir != nullptr)
    {
        closedir(pDir);
    }
    return uEntries >= 2 ? uEntries - 2 : 0;
}

// A sync tool: it lands its version (its own temporary file in the folder, renamed over the card
// file) when a writer has just read the card file (bAtRead) or when a writer's temporary file
// appears.
class CSyncTool
{
public:
    CSyncTool(const std::string& rstrFolder, const std::string& rstrName, const std::string& rstrVersion, bool bAtRead)
        : m_strTemp(rstrFolder + "/.sync-tool-temp"), m_strPath(rstrFolder + "/" + rstrName)
    {
        std::ofstream(m_strTemp, std::ios::binary) << rstrVersion;
        m_nInotify = inotify_init1(IN_CLOEXEC);
        const bool bWatched = m_nInotify >= 0 && inotify_add_watch(m_nInotify, rstrFolder.c_str(),
                                                                   bAtRead ? IN_CLOSE_NOWRITE : IN_CREATE) >= 0;
        EXPECT_TRUE(bWatched);
        m_thread = std::thread([this, bAtRead, rstrName] {
            alignas(inotify_event) char acBuf[4096];
            pollfd stFd{m_nInotify, POLLIN, 0};
            bool bSeen = false;
            // Bounded only so that a broken writer fails the test instead of hanging it.
            while (!bSeen && poll(&stFd, 1, 30000) > 0)
            {
                const ssize_t nRead = read(m_nInotify, acBuf, sizeof(acBuf));
                for (ssize_t nAt = 0; nAt + static_cast<ssize_t>(sizeof(inotify_event)) <= nRead;)
                {
                    const inotify_event* pEvent = reinterpret_cast<const inotify_event*>(acBuf + nAt);
                    const std::string strWanted = bAtRead ? rstrName : ".tmp";
                    bSeen = bSeen || (pEvent->len > 0 && strstr(pEvent->name, strWanted.c_str()) != nullptr);
                    nAt += static_cast<ssize_t>(sizeof(inotify_event) + pEvent->len);
                }
            }
            m_bLanded = rename(m_strTemp.c_str(), m_strPath.c_str()) == 0;
        });
    }
    // True when it landed its version.
    bool Join()
    {
        m_thread.join();
        close(m_nInotify);
        return m_bLanded;
    }

private:
    const std::string m_strTemp;
    const std::string m_strPath;
    int m_nInotify = -1;
    std::thread m_thread;
    bool m_bLanded = false;
};

// A sync tool lands its version at the racy moments of a write: when the writer has just read the
// card file, or when the writer's temporary file appears. Its version is never lost, whether the
// write is an edit or the removal of the file, and the write answers that the card changed
// whenever it landed before the swap.
TEST_F(CAddressBookFolderTest, ASyncToolsRenameDuringAWriteIsNeverLost)
{
    const std::string strCard = pszRICH_CARD;
    const std::string strPath = m_strFolder + "/ann.vcf";
    unsigned uLost = 0;
    unsigned uRefused = 0;
    const unsigned uTRIALS = 400;
    for (unsigned uTrial = 0; uTrial < uTRIALS; ++uTrial)
    {
        // Deletes only at the read: removing a file makes no temporary file.
        const bool bDelete = uTrial % 4 == 3;
        const bool bAtRead = bDelete || uTrial % 2 == 0;
        Put("ann.vcf", strCard);
        CAddressBookFolder folder(m_strFolder);
        const auto vecCards = folder.Snapshot();
        ASSERT_EQ(vecCards.size(), 1u);
        const std::string strSync =
            Replaced(strCard, "END:VCARD", "NOTE:synced " + std::to_string(uTrial) + "\r\nEND:VCARD");
        CSyncTool syncTool(m_strFolder, "ann.vcf", strSync, bAtRead);
        const EVCardWrite eWrite =
            bDelete ? folder.DeleteCard(RefOf(vecCards[0]))
                    : folder.EditCard(RefOf(vecCards[0]), Edit({{false, 0, "+1 555 0199", "mobile"},
                                                                {false, 1, "+1 555 0101", "home"},
                                                                {true, 0, "sip:ann@example.org", "SIP-URI"}}));
        EXPECT_TRUE(syncTool.Join());
        EXPECT_TRUE(eWrite == EVCardWrite::eOK || eWrite == EVCardWrite::eCHANGED) << static_cast<int>(eWrite);
        uLost += test_support::ReadWholeFile(strPath) != strSync ? 1 : 0;
        uRefused += eWrite == EVCardWrite::eCHANGED ? 1 : 0;
        EXPECT_EQ(1u, EntriesIn(m_strFolder)) << "no temporary file is left behind";
    }
    EXPECT_EQ(uLost, 0u) << "of " << uTRIALS << " trials; " << uRefused << " writes answered that the card changed";
    RecordProperty("RefusedWrites", static_cast<int>(uRefused));
}

// In this process from now on, renameat2 refuses to exchange (EINVAL), as a file system without
// the exchange does.
bool RefuseExchange()
{
    sock_filter astFilter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat2, 0, 3),
        // The flags' low 32 bits.
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[4])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, RENAME_EXCHANGE, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EINVAL & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog stProgram{static_cast<unsigned short>(sizeof(astFilter) / sizeof(astFilter[0])), astFilter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &stProgram) == 0;
}

// Where the file system cannot exchange, the file is checked just before it is replaced: an edit
// still writes, and a sync tool's version that lands while the new file is written is kept and the
// edit refused (run in a child process, whose system calls alone are filtered). A landing between
// that last check and the rename, a few microseconds, is the one such a file system leaves open.
TEST_F(CAddressBookFolderTest, WithoutTheExchangeTheFileIsCheckedJustBeforeItIsReplaced)
{
    const pid_t nChild = fork();
    ASSERT_GE(nChild, 0);
    if (nChild == 0)
    {
        const std::string strCard = pszRICH_CARD;
        const std::string strPath = m_strFolder + "/ann.vcf";
        if (!RefuseExchange())
        {
            _exit(10);
        }
        Put("ann.vcf", strCard);
        CAddressBookFolder folder(m_strFolder);
        const SCardEdit stEdit = Edit({{false, 0, "+1 555 0199", "mobile"},
                                       {false, 1, "+1 555 0101", "home"},
                                       {true, 0, "sip:ann@example.org", "SIP-URI"}});
        if (folder.EditCard(RefOf(folder.Snapshot().at(0)), stEdit) != EVCardWrite::eOK ||
            test_support::ReadWholeFile(strPath) != Replaced(strCard, "+1 555 0100", "+1 555 0199"))
        {
            _exit(11);
        }
        unsigned uRefused = 0;
        for (unsigned uTrial = 0; uTrial < 50; ++uTrial)
        {
            Put("ann.vcf", strCard);
            const auto vecCards = folder.Snapshot();
            const std::string strSync =
                Replaced(strCard, "END:VCARD", "NOTE:" + std::to_string(uTrial) + "\r\nEND:VCARD");
            CSyncTool syncTool(m_strFolder, "ann.vcf", strSync, false);
            const EVCardWrite eWrite = folder.EditCard(RefOf(vecCards.at(0)), stEdit);
            if (!syncTool.Join())
            {
                _exit(12);
            }
            if (eWrite != EVCardWrite::eOK && eWrite != EVCardWrite::eCHANGED)
            {
                _exit(13);
            }
            // Refused: the sync tool's version is the one in place.
            if (eWrite == EVCardWrite::eCHANGED && test_support::ReadWholeFile(strPath) != strSync)
            {
                _exit(14);
            }
            uRefused += eWrite == EVCardWrite::eCHANGED ? 1 : 0;
        }
        // The race was met: the check before the rename refused at least once.
        _exit(uRefused > 0 ? 0 : 15);
    }
    int nStatus = 0;
    ASSERT_EQ(nChild, waitpid(nChild, &nStatus, 0));
    ASSERT_TRUE(WIFEXITED(nStatus));
    EXPECT_EQ(0, WEXITSTATUS(nStatus));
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
