// The vCard reader over the 4.0 and 3.0 fixtures and over hand-made lines: names, labels,
// numbers, addresses, photos, and broken cards that give nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/addressbook/CVCardReader.h"
#include "support/TextFileScan.h"

using platform::CVCardReader;
using platform::SVCard;

namespace
{
std::vector<SVCard> ReadFixture(const char* pszName, bool bExpectParsed = true)
{
    const std::string strText = test_support::ReadWholeFile(std::string(KV_TEST_DATA) + "/vcard/" + pszName);
    EXPECT_FALSE(strText.empty()) << pszName;
    std::vector<SVCard> vecCards;
    EXPECT_EQ(CVCardReader::Parse(strText.data(), strText.size(), vecCards), bExpectParsed) << pszName;
    return vecCards;
}

std::vector<SVCard> ReadText(const std::string& rstrText)
{
    std::vector<SVCard> vecCards;
    CVCardReader::Parse(rstrText.data(), rstrText.size(), vecCards);
    return vecCards;
}

TEST(CVCardReader, ReadsAVersion4CardWithUriNumbersImppAndAnInlinePhoto)
{
    const std::vector<SVCard> vecCards = ReadFixture("alice-4.0.vcf");
    ASSERT_EQ(vecCards.size(), 1u);
    const SVCard& rCard = vecCards[0];
    EXPECT_EQ(rCard.strVersion, "4.0");
    EXPECT_EQ(rCard.strName, "Alice Example");
    EXPECT_EQ(rCard.strUid, "urn:uuid:6f1c2a4e-0b7d-4c1e-9a3b-2d5e8f901234");
    ASSERT_EQ(rCard.vecPhones.size(), 2u);
    EXPECT_EQ(rCard.vecPhones[0].strValue, "+1-555-123-4567");
    EXPECT_EQ(rCard.vecPhones[0].strLabel, "mobile");
    EXPECT_EQ(rCard.vecPhones[1].strValue, "+44-20-7946-0958");
    EXPECT_EQ(rCard.vecPhones[1].strLabel, "work");
    ASSERT_EQ(rCard.vecUrls.size(), 2u);
    EXPECT_EQ(rCard.vecUrls[0].strValue, "sip:alice@example.org");
    EXPECT_EQ(rCard.vecUrls[1].strValue, "https://alice.example.org/");
    ASSERT_NE(rCard.pPhoto.get(), nullptr);
    ASSERT_GT(rCard.pPhoto->size(), 8u);
    EXPECT_EQ((*rCard.pPhoto)[1], 'P');
    EXPECT_FALSE(rCard.bRemotePhoto);
}

TEST(CVCardReader, ReadsEmailAddressesWithTheirLabelsApartFromNumbersAndUrls)
{
    const std::vector<SVCard> vecCards = ReadFixture("dora-4.0.vcf");
    ASSERT_EQ(vecCards.size(), 1u);
    ASSERT_EQ(vecCards[0].vecEmails.size(), 1u);
    EXPECT_EQ(vecCards[0].vecEmails[0].strValue, "dora@example.org");
    EXPECT_EQ(vecCards[0].vecEmails[0].strLabel, "work");
    EXPECT_EQ(vecCards[0].vecPhones.size(), 1u);
    EXPECT_EQ(vecCards[0].vecUrls.size(), 2u);
    // Escapes resolved; an empty value is no address.
    const std::vector<SVCard> vecEscaped = ReadText("BEGIN:VCARD\nEMAIL:a\\,b@example.org\nEMAIL:\nEND:VCARD\n");
    ASSERT_EQ(vecEscaped.size(), 1u);
    ASSERT_EQ(vecEscaped[0].vecEmails.size(), 1u);
    EXPECT_EQ(vecEscaped[0].vecEmails[0].strValue, "a,b@example.org");
}

TEST(CVCardReader, ReadsVersion3CardsWithNamesFromNBareTypesAndGroups)
{
    const std::vector<SVCard> vecCards = ReadFixture("bob-3.0.vcf");
    ASSERT_EQ(vecCards.size(), 2u);
    EXPECT_EQ(vecCards[0].strName, "Mr. Bob The Builder");
    ASSERT_EQ(vecCards[0].vecPhones.size(), 2u);
    EXPECT_EQ(vecCards[0].vecPhones[0].strValue, "(555) 987-6543");
    EXPECT_EQ(vecCards[0].vecPhones[0].strLabel, "home");
    EXPECT_EQ(vecCards[0].vecPhones[1].strLabel, "mobile");
    ASSERT_EQ(vecCards[0].vecUrls.size(), 1u);
    EXPECT_EQ(vecCards[0].vecUrls[0].strValue, "sips:bob@example.net");
    // Remote photos are noted, never fetched.
    EXPECT_TRUE(vecCards[0].bRemotePhoto);
    EXPECT_EQ(vecCards[0].pPhoto.get(), nullptr);
    EXPECT_EQ(vecCards[1].strName, "");
    EXPECT_EQ(vecCards[1].vecPhones.size(), 1u);
}

TEST(CVCardReader, UnfoldsLinesAndDecodesA3Photo)
{
    const std::vector<SVCard> vecCards = ReadFixture("carol-3.0-folded.vcf");
    ASSERT_EQ(vecCards.size(), 1u);
    ASSERT_EQ(vecCards[0].vecPhones.size(), 1u);
    EXPECT_EQ(vecCards[0].vecPhones[0].strValue, "+1 555 222 3333");
    EXPECT_NE(vecCards[0].pPhoto.get(), nullptr);
}

TEST(CVCardReader, BrokenTextGivesNoCard)
{
    ReadFixture("broken.vcf", false);
    const char* const apszBroken[] = {
        "BEGIN:VCARD\r\nFN:A\r\n",                        // no END
        "END:VCARD\r\n",                                  // END alone
        "BEGIN:VCARD\r\nFN;X=\"open:A\r\nEND:VCARD\r\n",  // quote never closed
        "",                                               // nothing
        "\xEF\xBB\xBF",                                   // a byte-order mark alone
    };
    for (const char* pszText : apszBroken)
    {
        std::vector<SVCard> vecCards;
        EXPECT_FALSE(CVCardReader::Parse(pszText, strlen(pszText), vecCards)) << pszText;
        EXPECT_TRUE(vecCards.empty()) << pszText;
    }
}

// Each card reads on its own: a broken one is skipped and counted, the others read whole.
TEST(CVCardReader, ABrokenCardIsSkippedAndCountedAndTheOthersRead)
{
    struct SCase
    {
        const char* pszText;
        std::vector<std::string> vecNames;
        size_t uBroken;
    };
    const SCase astCases[] = {
        {"BEGIN:VCARD\nFN:A\nEND:VCARD\nBEGIN:VCARD\nFN:B\n", {"A"}, 1},  // second card cut
        {"BEGIN:VCARD\nFN:A\nno colon\nEND:VCARD\nBEGIN:VCARD\nFN:B\nEND:VCARD\n", {"B"}, 1},
        {"BEGIN:VCARD\nFN:A\nBEGIN:VCARD\nFN:B\nEND:VCARD\n", {"B"}, 1},     // an END missing
        {"END:VCARD\nBEGIN:VCARD\nFN:A\nEND:VCARD\nEND:VCARD\n", {"A"}, 0},  // stray ENDs
        {"BEGIN:VCARD\nFN:A\nx\nEND:VCARD\nBEGIN:VCARD\nFN:B\ny\nEND:VCARD\n", {}, 2},
    };
    for (const SCase& rCase : astCases)
    {
        std::vector<SVCard> vecCards;
        size_t uBroken = 99;
        EXPECT_EQ(!rCase.vecNames.empty(),
                  CVCardReader::Parse(rCase.pszText, strlen(rCase.pszText), vecCards, &uBroken))
            << rCase.pszText;
        std::vector<std::string> vecNames;
        for (const SVCard& rCard : vecCards)
        {
            vecNames.push_back(rCard.strName);
        }
        EXPECT_EQ(rCase.vecNames, vecNames) << rCase.pszText;
        EXPECT_EQ(rCase.uBroken, uBroken) << rCase.pszText;
    }
}

TEST(CVCardReader, EscapesAndOffsets)
{
    const std::string strText = "BEGIN:VCARD\nVERSION:4.0\nFN:Smith\\, John\\nJr\\\\\nEND:VCARD\n";
    const std::vector<SVCard> vecCards = ReadText(strText);
    ASSERT_EQ(vecCards.size(), 1u);
    EXPECT_EQ(vecCards[0].strName, "Smith, John\nJr\\");
    EXPECT_EQ(vecCards[0].uBegin, 0u);
    EXPECT_EQ(strText.compare(vecCards[0].uEndLine, 9, "END:VCARD"), 0);
    EXPECT_EQ(CVCardReader::Escape("a,b;c\\d\ne"), "a\\,b\\;c\\\\d\\ne");
}

TEST(CVCardReader, DataPhotosOverTheCapOrNotBase64AreIgnored)
{
    // 1 MiB + 3 bytes of zeros: "AAAA" per 3 bytes.
    const std::string strHuge(((CVCardReader::uMAX_PHOTO_BYTES + 3) / 3 + 1) * 4, 'A');
    const std::string astrPhotos[] = {"PHOTO:data:image/png;base64," + strHuge, "PHOTO:data:image/png,rawbytes",
                                      "PHOTO;ENCODING=b:not*base64"};
    for (const std::string& rstrPhoto : astrPhotos)
    {
        const std::vector<SVCard> vecCards = ReadText("BEGIN:VCARD\r\nFN:P\r\n" + rstrPhoto + "\r\nEND:VCARD\r\n");
        ASSERT_EQ(vecCards.size(), 1u);
        EXPECT_FALSE(vecCards[0].pPhoto) << rstrPhoto.substr(0, 40);
        EXPECT_FALSE(vecCards[0].bRemotePhoto);
    }
}
// Labels come from one table read both ways; an IMPP address in a SIP scheme is a SIP address.
TEST(CVCardReader, LabelsAreReadFromTheTableTheWriterUses)
{
    const std::vector<SVCard> vecCards =
        ReadText("BEGIN:VCARD\r\nFN:L\r\nTEL;TYPE=home,cell:1\r\nTEL;WORK:2\r\nURL;TYPE=SIP-URI:sip:a@b\r\n"
                 "IMPP:sip:c@d\r\nIMPP;TYPE=work:sips:e@f\r\nIMPP:xmpp:g@h\r\nEND:VCARD\r\n");
    ASSERT_EQ(vecCards.size(), 1u);
    const SVCard& rCard = vecCards[0];
    ASSERT_EQ(2u, rCard.vecPhones.size());
    EXPECT_EQ("mobile", rCard.vecPhones[0].strLabel);
    EXPECT_EQ("work", rCard.vecPhones[1].strLabel);
    ASSERT_EQ(4u, rCard.vecUrls.size());
    EXPECT_EQ("SIP-URI", rCard.vecUrls[0].strLabel);
    EXPECT_EQ("SIP-URI", rCard.vecUrls[1].strLabel);
    EXPECT_EQ("work", rCard.vecUrls[2].strLabel);
    EXPECT_EQ("", rCard.vecUrls[3].strLabel);
    for (const char* pszLabel : {"mobile", "home", "work", "main", "fax", "pager", "other", "SIP-URI"})
    {
        EXPECT_EQ(pszLabel, CVCardReader::LabelOfType(CVCardReader::TypeOfLabel(pszLabel))) << pszLabel;
    }
    EXPECT_EQ("", CVCardReader::TypeOfLabel("custom"));
}

TEST(CVCardReader, StructuredNamesAndCardHashes)
{
    const std::string strText = "BEGIN:VCARD\r\nN;LANGUAGE=nl:van Dijk;Anna;Maria,Jo;Dr.;PhD\r\nEND:VCARD\r\n"
                                "BEGIN:VCARD\r\nN:van Dijk;Anna;Maria,Jo;Dr.;PhD\r\nEND:VCARD\r\n";
    const std::vector<SVCard> vecCards = ReadText(strText);
    ASSERT_EQ(vecCards.size(), 2u);
    EXPECT_TRUE(vecCards[0].bHasN);
    EXPECT_EQ("van Dijk", vecCards[0].strFamilyName);
    EXPECT_EQ("Anna", vecCards[0].strGivenName);
    EXPECT_EQ("Dr. Anna Maria Jo van Dijk PhD", vecCards[0].strName);
    const size_t uFirstEnd = strText.find("END:VCARD\r\n") + 11;
    EXPECT_EQ(uFirstEnd, vecCards[0].uEnd);
    // Same names, other bytes: another hash; the same bytes elsewhere: the same.
    EXPECT_NE(vecCards[0].uHash, vecCards[1].uHash);
    EXPECT_EQ(vecCards[0].uHash, ReadText("\r\n" + strText.substr(0, uFirstEnd)).at(0).uHash);
    EXPECT_EQ((std::vector<std::string>{"a", "b\\;c", "", "", ""}), CVCardReader::SplitN("a;b\\;c"));
}
}  // namespace
