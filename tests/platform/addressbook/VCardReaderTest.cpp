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
// Loads a card file from below KV_TEST_DATA and parses it. bExpectParsed is the result Parse has
// to give, false for a file that must yield no card. The checks here are EXPECTs, so the vector
// comes back even after a failure, and a caller has to assert its size, or use at(), before taking
// a card from it.
std::vector<SVCard> ReadFixture(const char* pszName, bool bExpectParsed = true)
{
    const std::string strText = test_support::ReadWholeFile(std::string(KV_TEST_DATA) + "/vcard/" + pszName);
    // Parse fails on an empty text too, so without this check an empty fixture would pass as a
    // broken one when bExpectParsed is false.
    EXPECT_FALSE(strText.empty()) << pszName;
    std::vector<SVCard> vecCards;
    EXPECT_EQ(CVCardReader::Parse(strText.data(), strText.size(), vecCards), bExpectParsed) << pszName;
    return vecCards;
}

// Parses hand-made text and drops Parse's result: a text without a whole card shows as an empty
// vector, which the callers catch by asserting the size or by at().
std::vector<SVCard> ReadText(const std::string& rstrText)
{
    std::vector<SVCard> vecCards;
    CVCardReader::Parse(rstrText.data(), rstrText.size(), vecCards);
    return vecCards;
}

// The text gives cards of those names, in order, and that many broken ones.
void ExpectCards(const std::string& rstrText, const std::vector<std::string>& rvecNames, size_t uBroken,
                 const std::string& rstrWhat)
{
    std::vector<SVCard> vecCards;
    // No case expects 99, so a Parse that leaves the count unwritten fails the comparison below,
    // even where 0 broken cards are expected.
    size_t uBrokenRead = 99;
    // Parse succeeds as soon as one card reads whole, whatever else is broken beside it. The
    // expected result therefore follows from whether names are expected, not from uBroken.
    EXPECT_EQ(!rvecNames.empty(), CVCardReader::Parse(rstrText.data(), rstrText.size(), vecCards, &uBrokenRead))
        << rstrWhat;
    std::vector<std::string> vecNames;
    // With the names in a list of their own, one comparison covers their number, their order and
    // their text, and a failure prints both lists.
    for (const SVCard& rCard : vecCards)
    {
        vecNames.push_back(rCard.strName);
    }
    EXPECT_EQ(rvecNames, vecNames) << rstrWhat;
    EXPECT_EQ(uBroken, uBrokenRead) << rstrWhat;
}

TEST(CVCardReader, ReadsAVersion4CardWithUriNumbersImppAndAnInlinePhoto)
{
    const std::vector<SVCard> vecCards = ReadFixture("alice-4.0.vcf");
    // An ASSERT, since the lines after it index the vector: going on with a wrong size would read
    // past its end. The other size checks before an index do the same.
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
    // The SIP address and the web address share vecUrls, in a fixed order; the scheme stays in the
    // value, while the numbers above are expected without one.
    ASSERT_EQ(rCard.vecUrls.size(), 2u);
    EXPECT_EQ(rCard.vecUrls[0].strValue, "sip:alice@example.org");
    EXPECT_EQ(rCard.vecUrls[1].strValue, "https://alice.example.org/");
    ASSERT_NE(rCard.pPhoto.get(), nullptr);
    // A PNG opens with an eight-byte signature, 0x89 and then the letters PNG. The size check
    // keeps the index below in range, and the 'P' at index 1 shows that the bytes were decoded
    // from their Base64 text.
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
    // These counts would rise if the mail address were filed as a number or a URL as well.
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
    // The flag and the pointer are read together: a remote photo sets the flag and leaves the
    // pointer null, an inline one does the reverse, and a photo that was ignored leaves the flag
    // false and the pointer null.
    EXPECT_EQ(vecCards[0].pPhoto.get(), nullptr);
    // A card without a name is still a card: it counts, its name stays empty and its number is
    // read.
    EXPECT_EQ(vecCards[1].strName, "");
    EXPECT_EQ(vecCards[1].vecPhones.size(), 1u);
}

// A folded line goes on after a line break and a blank, and both have to go before the value is
// used; a Base64 photo would otherwise end at its first fold.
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
    // The returned vector is not needed: ReadFixture itself checks that Parse refuses the text.
    ReadFixture("broken.vcf", false);
    // In the quote case the colon lies inside the open quotes, so the line has none left to start
    // its value, and that breaks the card although its END is there. The last two texts hold no
    // BEGIN at all. No text contains a NUL, so strlen gives its full length.
    const char* const apszBroken[] = {
        "BEGIN:VCARD\r\nFN:A\r\n",                        // no END
        "END:VCARD\r\n",                                  // END alone
        "BEGIN:VCARD\r\nFN;X=\"open:A\r\nEND:VCARD\r\n",  // quote never closed
        "",                                               // nothing
        "\xEF\xBB\xBF",                                   // a byte-order mark alone
    };
    for (const char* pszText : apszBroken)
    {
        // A new vector for each text, so that the emptiness check speaks of this text alone and
        // also catches a half-read card left behind by a failed Parse.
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
        // Cards that were begun but not read whole. An END with no open card adds nothing here.
        size_t uBroken;
    };
    // In the third text a BEGIN arrives while A is still open: A is given up and counted, and B
    // starts afresh, giving {"B"} and 1. In the last text each card has a line without a colon, so
    // the count is 2 while Parse itself reports failure, there being no card to return.
    const SCase astCases[] = {
        {"BEGIN:VCARD\nFN:A\nEND:VCARD\nBEGIN:VCARD\nFN:B\n", {"A"}, 1},  // second card cut
        {"BEGIN:VCARD\nFN:A\nno colon\nEND:VCARD\nBEGIN:VCARD\nFN:B\nEND:VCARD\n", {"B"}, 1},
        {"BEGIN:VCARD\nFN:A\nBEGIN:VCARD\nFN:B\nEND:VCARD\n", {"B"}, 1},     // an END missing
        {"END:VCARD\nBEGIN:VCARD\nFN:A\nEND:VCARD\nEND:VCARD\n", {"A"}, 0},  // stray ENDs
        {"BEGIN:VCARD\nFN:A\nx\nEND:VCARD\nBEGIN:VCARD\nFN:B\ny\nEND:VCARD\n", {}, 2},
    };
    for (const SCase& rCase : astCases)
    {
        ExpectCards(rCase.pszText, rCase.vecNames, rCase.uBroken, rCase.pszText);
    }
}

TEST(CVCardReader, EscapesAndOffsets)
{
    const std::string strText = "BEGIN:VCARD\nVERSION:4.0\nFN:Smith\\, John\\nJr\\\\\nEND:VCARD\n";
    const std::vector<SVCard> vecCards = ReadText(strText);
    ASSERT_EQ(vecCards.size(), 1u);
    EXPECT_EQ(vecCards[0].strName, "Smith, John\nJr\\");
    EXPECT_EQ(vecCards[0].uBegin, 0u);
    // uEndLine is where the END line starts, not where the card stops; the 9 is the length of
    // END:VCARD.
    EXPECT_EQ(strText.compare(vecCards[0].uEndLine, 9, "END:VCARD"), 0);
    // Escape goes the other way: comma, semicolon and backslash get a backslash in front, and a
    // line break becomes a backslash and an n, so that the value stays on one line and is not
    // split at its semicolons.
    EXPECT_EQ(CVCardReader::Escape("a,b;c\\d\ne"), "a\\,b\\;c\\\\d\\ne");
}

TEST(CVCardReader, DataPhotosOverTheCapOrNotBase64AreIgnored)
{
    // 1 MiB + 3 bytes of zeros: "AAAA" per 3 bytes.
    const std::string strHuge(((CVCardReader::uMAX_PHOTO_BYTES + 3) / 3 + 1) * 4, 'A');
    // The division above rounds down and the + 1 makes up for it, so strHuge decodes to more than
    // uMAX_PHOTO_BYTES whatever remainder the cap leaves by 3. The second photo is a data URI
    // without the base64 mark, and the third has a '*', which is outside the Base64 alphabet.
    const std::string astrPhotos[] = {"PHOTO:data:image/png;base64," + strHuge, "PHOTO:data:image/png,rawbytes",
                                      "PHOTO;ENCODING=b:not*base64"};
    for (const std::string& rstrPhoto : astrPhotos)
    {
        const std::vector<SVCard> vecCards = ReadText("BEGIN:VCARD\r\nFN:P\r\n" + rstrPhoto + "\r\nEND:VCARD\r\n");
        // A photo that cannot be used costs the card its photo and nothing else.
        ASSERT_EQ(vecCards.size(), 1u);
        // The message is cut to 40 characters because the first photo line is longer than the cap
        // itself.
        EXPECT_FALSE(vecCards[0].pPhoto) << rstrPhoto.substr(0, 40);
        EXPECT_FALSE(vecCards[0].bRemotePhoto);
    }
}
// Labels come from one table read both ways; an IMPP address in a SIP scheme is a SIP address.
TEST(CVCardReader, LabelsAreReadFromTheTableTheWriterUses)
{
    // Each line tries one rule: with home and cell together the label is mobile; a bare WORK
    // counts as a type; an IMPP with a sip address and no type is labelled SIP-URI; one with a
    // type keeps that type's label; and an xmpp address without a type gets an empty label.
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
    // Each label has to survive the way to its vCard type and back. One that did not would come
    // back changed when a written card is read again.
    for (const char* pszLabel : {"mobile", "home", "work", "main", "fax", "pager", "other", "SIP-URI"})
    {
        EXPECT_EQ(pszLabel, CVCardReader::LabelOfType(CVCardReader::TypeOfLabel(pszLabel))) << pszLabel;
    }
    // A label outside the table has no type, and the empty string says so.
    EXPECT_EQ("", CVCardReader::TypeOfLabel("custom"));
}

TEST(CVCardReader, StructuredNamesAndCardHashes)
{
    // Two cards with the same names, the first with a LANGUAGE parameter on its N line. That
    // parameter is what sets their bytes, and so their hashes, apart.
    const std::string strText = "BEGIN:VCARD\r\nN;LANGUAGE=nl:van Dijk;Anna;Maria,Jo;Dr.;PhD\r\nEND:VCARD\r\n"
                                "BEGIN:VCARD\r\nN:van Dijk;Anna;Maria,Jo;Dr.;PhD\r\nEND:VCARD\r\n";
    const std::vector<SVCard> vecCards = ReadText(strText);
    ASSERT_EQ(vecCards.size(), 2u);
    EXPECT_TRUE(vecCards[0].bHasN);
    EXPECT_EQ("van Dijk", vecCards[0].strFamilyName);
    EXPECT_EQ("Anna", vecCards[0].strGivenName);
    // With no FN line the name is put together from N as prefix, given, additional, family and
    // suffix, although N itself starts with the family name. The comma in Maria,Jo separates two
    // additional names and becomes a space.
    EXPECT_EQ("Dr. Anna Maria Jo van Dijk PhD", vecCards[0].strName);
    // END:VCARD has 9 characters and its line break 2, hence 11. uEnd lies just past that break,
    // so uBegin and uEnd bound the card as a half-open range.
    const size_t uFirstEnd = strText.find("END:VCARD\r\n") + 11;
    EXPECT_EQ(uFirstEnd, vecCards[0].uEnd);
    // Same names, other bytes: another hash; the same bytes elsewhere: the same.
    EXPECT_NE(vecCards[0].uHash, vecCards[1].uHash);
    // The line break put in front moves the card by two bytes. An equal hash shows that neither
    // the card's offset nor the text around it goes into the hash.
    EXPECT_EQ(vecCards[0].uHash, ReadText("\r\n" + strText.substr(0, uFirstEnd)).at(0).uHash);
    // SplitN fills up to five parts and leaves escapes as they stand: the escaped semicolon does
    // not split, and its backslash is still there for the caller to resolve.
    EXPECT_EQ((std::vector<std::string>{"a", "b\\;c", "", "", ""}), CVCardReader::SplitN("a;b\\;c"));
}
// What phones and address books export reads: every card but an AGENT's nested one, names decoded.
TEST(CVCardReader, ReadsWhatPhonesAndAddressBooksExport)
{
    struct SCase
    {
        const char* pszFile;
        std::vector<std::string> vecNames;
        size_t uBroken;
    };
    // The expected names are UTF-8 bytes. A literal is split after \xBC because a hex escape takes
    // in every hex digit that follows, and the d and e of the next letters are such digits. A
    // nested AGENT card adds neither a name nor a broken count.
    const SCase astCases[] = {
        {"export-2.1-qp-softbreak.vcf",
         {"J\xC3\xB6rg M\xC3\xBCller-L\xC3\xBC"
          "denscheidt"},
         0},
        {"export-2.1-qp-short.vcf", {"J\xC3\xB6rg Berg", "Ren\xC3\xA9 Fran\xC3\xA7ois"}, 0},
        {"export-bom.vcf", {"Ewa Nowak"}, 0},
        {"export-lf-only.vcf", {"Chidi Okafor"}, 0},
        {"export-lower-case.vcf", {"Kim Lee"}, 0},
        {"export-trailing-space.vcf", {"Omar Haddad"}, 0},
        {"export-2.1-agent.vcf", {"Sara Lindqvist"}, 0},
        {"export-3.0-agent.vcf", {"Frank Dawson", "Ines Duarte"}, 0},
        {"export-good-then-broken.vcf", {"Ana Silva"}, 1},
    };
    for (const SCase& rCase : astCases)
    {
        ExpectCards(test_support::ReadWholeFile(std::string(KV_TEST_DATA) + "/vcard/" + rCase.pszFile), rCase.vecNames,
                    rCase.uBroken, rCase.pszFile);
    }
    // 2.1's bare types are types; the nested card's number and lines are not the outer card's.
    const std::vector<SVCard> vecSoft = ReadFixture("export-2.1-qp-softbreak.vcf");
    ASSERT_EQ(2u, vecSoft.at(0).vecPhones.size());
    EXPECT_EQ("mobile", vecSoft[0].vecPhones[0].strLabel);
    EXPECT_EQ("home", vecSoft[0].vecPhones[1].strLabel);
    EXPECT_EQ("J\xC3\xB6rg", vecSoft[0].strGivenName);
    EXPECT_EQ("2.1", vecSoft[0].strVersion);
    const std::vector<SVCard> vecAgent = ReadFixture("export-2.1-agent.vcf");
    ASSERT_EQ(1u, vecAgent.size());
    // The nested card's number would make this two if its lines were taken for the outer card's.
    ASSERT_EQ(1u, vecAgent[0].vecPhones.size());
    EXPECT_EQ("+46 8 123 456", vecAgent[0].vecPhones[0].strValue);
    EXPECT_EQ("work", vecAgent[0].vecPhones[0].strLabel);
    ASSERT_EQ(1u, vecAgent[0].vecEmails.size());
    EXPECT_EQ("Sara Lindqvist", vecAgent[0].strName);
    // 3.0's agent inline, its lines escaped: the AGENT line is one of the outer card's, kept as text.
    const std::vector<SVCard> vecInline = ReadFixture("export-3.0-agent.vcf");
    ASSERT_EQ(2u, vecInline.size());
    EXPECT_EQ("dawson-3", vecInline[0].strUid);
    ASSERT_EQ(1u, vecInline[0].vecPhones.size());
    EXPECT_EQ("+1-617-555-1212", vecInline[0].vecPhones[0].strValue);
    EXPECT_EQ("work", vecInline[0].vecPhones[0].strLabel);
    // An address here would mean that the escaped line breaks inside the AGENT value had been
    // taken for real ones.
    EXPECT_TRUE(vecInline[0].vecEmails.empty());
    EXPECT_EQ("Dawson", vecInline[0].strFamilyName);
}

TEST(CVCardReader, QuotedPrintableAndEightBitValuesAreReadInTheirCharset)
{
    struct SCase
    {
        const char* pszLine;
        const char* pszName;
    };
    // In a=3Db=\r\n=20c the =3D gives an equals sign, the = at the line's end joins the next line,
    // and =20 gives the space: "a=b c". =ZZ and =4 are not two hex digits and stay as written.
    // Smith=5C, John fixes the order: decoding gives a backslash before the comma, and the escape
    // is resolved after that, leaving a plain comma.
    const SCase astCases[] = {
        {"FN;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:J=C3=B6rg", "J\xC3\xB6rg"},
        {"FN;QUOTED-PRINTABLE;CHARSET=ISO-8859-1:Ren=E9", "Ren\xC3\xA9"},
        {"FN;CHARSET=windows-1252;ENCODING=QUOTED-PRINTABLE:=80 5", "\xE2\x82\xAC 5"},
        {"FN;CHARSET=ISO-8859-1:Ren\xE9", "Ren\xC3\xA9"},
        {"fn;encoding=quoted-printable:a=3Db=\r\n=20c", "a=b c"},
        {"FN;ENCODING=QUOTED-PRINTABLE:100=ZZ=4", "100=ZZ=4"},
        {"FN;ENCODING=QUOTED-PRINTABLE:Smith=5C, John", "Smith, John"},
        {"FN;CHARSET=UTF-8:J\xC3\xB6rg", "J\xC3\xB6rg"},
    };
    for (const SCase& rCase : astCases)
    {
        const std::vector<SVCard> vecCards =
            ReadText(std::string("BEGIN:VCARD\r\nVERSION:2.1\r\n") + rCase.pszLine + "\r\nEND:VCARD\r\n");
        ASSERT_EQ(1u, vecCards.size()) << rCase.pszLine;
        EXPECT_EQ(rCase.pszName, vecCards[0].strName) << rCase.pszLine;
    }
    // Decoding is not limited to names: =20 gives a space, 170 follows, the soft break joins the
    // lines, and =201 is =20 and then the digit 1, so the number is "+49 170 1".
    const std::vector<SVCard> vecTel =
        ReadText("BEGIN:VCARD\r\nTEL;CELL;ENCODING=QUOTED-PRINTABLE:+49=20170=\r\n=201\r\nEND:VCARD\r\n");
    ASSERT_EQ(1u, vecTel.size());
    ASSERT_EQ(1u, vecTel[0].vecPhones.size());
    EXPECT_EQ("+49 170 1", vecTel[0].vecPhones[0].strValue);
    EXPECT_EQ("mobile", vecTel[0].vecPhones[0].strLabel);
}

// Phones and address books of every country export their cards in their own charsets: each is read
// through the system's converter as its text, family and given names apart, and so searched.
TEST(CVCardReader, TextInAnyCharsetTheConverterKnowsIsReadAsItsText)
{
    struct SCase
    {
        const char* pszCharset;
        const char* pszN;  // as the file has it
        const char* pszFamily;
        const char* pszGiven;
    };
    // A two-byte character may end in a byte that is plain ASCII: =8ER is 0x8E followed by the
    // letter R, together one Shift_JIS character. The value therefore has to be converted from its
    // charset before semicolons and backslashes are given a meaning.
    const SCase astCases[] = {
        {"windows-1251", "=C8=E2=E0=ED=EE=E2;=C8=E2=E0=ED;;;", "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2",
         "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD"},
        {"ISO-8859-2", "Dvo=F8=E1k;=A3ukasz;;;", "Dvo\xC5\x99\xC3\xA1k", "\xC5\x81ukasz"},
        {"KOI8-R", "=F0=C5=D4=D2=CF=D7;=E9=D7=C1=CE;;;", "\xD0\x9F\xD0\xB5\xD1\x82\xD1\x80\xD0\xBE\xD0\xB2",
         "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD"},
        // 0x5C is the second byte of a character here, no escape: the name is read whole.
        {"Shift_JIS", "=8ER=93c;=91=BE=98Y=95=5C;;;", "\xE5\xB1\xB1\xE7\x94\xB0",
         "\xE5\xA4\xAA\xE9\x83\x8E\xE8\xA1\xA8"},
        {"GB2312", "=CD=F5;=D0=A1=C3=F7;;;", "\xE7\x8E\x8B", "\xE5\xB0\x8F\xE6\x98\x8E"},
        {"Big5", "=A4=FD;=A4p=A9=FA;;;", "\xE7\x8E\x8B", "\xE5\xB0\x8F\xE6\x98\x8E"},
    };
    for (const SCase& rCase : astCases)
    {
        const std::vector<SVCard> vecCards =
            ReadText(std::string("BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=") + rCase.pszCharset +
                     ";ENCODING=QUOTED-PRINTABLE:" + rCase.pszN + "\r\nEND:VCARD\r\n");
        ASSERT_EQ(1u, vecCards.size()) << rCase.pszCharset;
        EXPECT_EQ(rCase.pszFamily, vecCards[0].strFamilyName) << rCase.pszCharset;
        EXPECT_EQ(rCase.pszGiven, vecCards[0].strGivenName) << rCase.pszCharset;
        // The given name comes first, and the three empty parts of N leave no stray spaces behind.
        EXPECT_EQ(std::string(rCase.pszGiven) + " " + rCase.pszFamily, vecCards[0].strName) << rCase.pszCharset;
    }
    // 8-bit, as 3.0 exports write it, and named in any case.
    const std::vector<SVCard> vecEightBit =
        ReadText("BEGIN:VCARD\r\nVERSION:3.0\r\nFN;CHARSET=WINDOWS-1251:\xC8\xE2\xE0\xED \xC8\xE2\xE0\xED\xEE\xE2\r\n"
                 "END:VCARD\r\n");
    ASSERT_EQ(1u, vecEightBit.size());
    EXPECT_EQ("\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD \xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2",
              vecEightBit[0].strName);
}

// An editor finds a quoted-printable line whole (its soft breaks too), its value both decoded and
// as written; the nested card's lines are none of the card's.
TEST(CVCardReader, LinesOfAnExportCoverSoftBreaksAndSkipTheNestedCard)
{
    const std::string strText =
        test_support::ReadWholeFile(std::string(KV_TEST_DATA) + "/vcard/export-2.1-qp-softbreak.vcf");
    const std::vector<SVCard> vecCards = ReadText(strText);
    ASSERT_EQ(1u, vecCards.size());
    platform::SVCardLines stLines;
    // The offsets in the card point into the text it was parsed from, so LinesOf has to be given
    // that same text.
    ASSERT_TRUE(CVCardReader::LinesOf(strText.data(), strText.size(), vecCards[0], stLines));
    // A line is a half-open range of the text. Here it spans several physical lines and takes in
    // its final line break, as the search below shows.
    const std::string strN = strText.substr(stLines.stN.uBegin, stLines.stN.uEnd - stLines.stN.uBegin);
    EXPECT_EQ(0u, strN.find("N;CHARSET=UTF-8;"));
    EXPECT_NE(std::string::npos, strN.find("=\r\n=C3=B6=72=67;;;\r\n"));
    platform::SVCardLine stLine;
    ASSERT_TRUE(CVCardReader::ReadLine(strText.data(), strText.size(), stLines.stN, stLine));
    // Decoded, but not yet split: the semicolons between the parts of N are still in place. The
    // literal is cut in two so that the d and e are not read as part of the hex escape.
    EXPECT_EQ("M\xC3\xBCller-L\xC3\xBC"
              "denscheidt;J\xC3\xB6rg;;;",
              stLine.strValue);
    // As written means still encoded, but with the soft breaks taken out: in the text a break
    // stands between =4A and =C3, and here the two are joined.
    EXPECT_EQ("=4D=C3=BC=6C=6C=65=72=2D=4C=C3=BC=64=65=6E=73=63=68=65=69=64=74;=4A=C3=B6=72=67;;;", stLine.strRawValue);
    EXPECT_TRUE(stLine.bQuotedPrintable);
    EXPECT_EQ("UTF-8", stLine.strCharset);
    ASSERT_TRUE(CVCardReader::ReadLine(strText.data(), strText.size(), stLines.vecPhones.at(0), stLine));
    EXPECT_EQ("+49 170 1234567", stLine.strValue);
    // stLine was filled from the N line before, so this also shows that ReadLine resets the flag
    // instead of leaving it set.
    EXPECT_FALSE(stLine.bQuotedPrintable);

    const std::string strAgent = test_support::ReadWholeFile(std::string(KV_TEST_DATA) + "/vcard/export-2.1-agent.vcf");
    const std::vector<SVCard> vecAgent = ReadText(strAgent);
    ASSERT_EQ(1u, vecAgent.size());
    ASSERT_TRUE(CVCardReader::LinesOf(strAgent.data(), strAgent.size(), vecAgent[0], stLines));
    // stLines still held the previous card's numbers, so a count of one shows that LinesOf
    // replaces the list and does not add to it.
    ASSERT_EQ(1u, stLines.vecPhones.size());
    EXPECT_EQ(strAgent.find("TEL;WORK;VOICE"), stLines.vecPhones[0].uBegin);
    EXPECT_EQ(strAgent.find("FN:Sara"), stLines.stFn.uBegin);
    // The nested card's END comes first in the text, so the search runs from the back to find the
    // outer card's.
    EXPECT_EQ(strAgent.rfind("END:VCARD"), stLines.stEnd.uBegin);

    const std::string strInline =
        test_support::ReadWholeFile(std::string(KV_TEST_DATA) + "/vcard/export-3.0-agent.vcf");
    const std::vector<SVCard> vecInline = ReadText(strInline);
    ASSERT_EQ(2u, vecInline.size());
    ASSERT_TRUE(CVCardReader::LinesOf(strInline.data(), strInline.size(), vecInline[0], stLines));
    ASSERT_EQ(1u, stLines.vecPhones.size());
    EXPECT_EQ(strInline.find("TEL;TYPE=WORK"), stLines.vecPhones[0].uBegin);
    EXPECT_EQ(strInline.find("FN:Frank"), stLines.stFn.uBegin);
    // The real line break in the search text passes over the END that is escaped inside the AGENT
    // value, and the + 2 steps over that break to the start of the line.
    EXPECT_EQ(strInline.find("\r\nEND:VCARD") + 2, stLines.stEnd.uBegin);
}

// Bytes that are no text in the value's charset (a broken UTF-8 sequence, a NUL, any byte beyond
// ASCII of a charset not known here) reach a list as U+FFFD, one for each such byte; well-formed
// UTF-8 is read as it is.
TEST(CVCardReader, BytesThatAreNoCharacterAreReadAsReplacementCharacters)
{
    struct SCase
    {
        const char* pszLine;
        const char* pszName;
    };
    // EF BF BD is U+FFFD in UTF-8. C0 AF is an overlong form, ED A0 80 a surrogate and F4 90 80 80
    // beyond U+10FFFF, so they give two, three and four replacements, one per byte and not one per
    // sequence. In the last case C3 A9 would be a good UTF-8 character, but the line says
    // US-ASCII, and the charset named decides.
    const SCase astCases[] = {
        {"FN;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:M=FCller", "M\xEF\xBF\xBDller"},
        {"FN;ENCODING=QUOTED-PRINTABLE:A=00B", "A\xEF\xBF\xBD"
                                               "B"},
        {"FN;ENCODING=QUOTED-PRINTABLE;CHARSET=ISO-8859-1:A=00B=E9", "A\xEF\xBF\xBD"
                                                                     "B\xC3\xA9"},
        {"FN:M\xFCller", "M\xEF\xBF\xBDller"},
        {"FN:J\xC3", "J\xEF\xBF\xBD"},
        {"FN:\xC0\xAFx", "\xEF\xBF\xBD\xEF\xBF\xBDx"},
        {"FN:\xED\xA0\x80x", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx"},
        {"FN:\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"FN:Ana \xF0\x9F\x98\x80", "Ana \xF0\x9F\x98\x80"},
        {"FN;CHARSET=X-NO-SUCH-CHARSET:Ivan \xE9\xD7\xC1\xCE", "Ivan \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"FN;CHARSET=X-NO-SUCH-CHARSET;ENCODING=QUOTED-PRINTABLE:=E9=D7", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        // A name that would pass the converter an option is no charset.
        {"FN;CHARSET=\"UTF-8//IGNORE\";ENCODING=QUOTED-PRINTABLE:A=E9", "A\xEF\xBF\xBD"},
        // windows-1252 has no character at 0x81, 0x8D, 0x8F, 0x90 and 0x9D; ISO-8859-1 none to show at 0x80..0x9F.
        {"FN;CHARSET=windows-1252;ENCODING=QUOTED-PRINTABLE:=81=8D=8F=90=9D=80",
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xE2\x82\xAC"},
        {"FN;CHARSET=ISO-8859-1;ENCODING=QUOTED-PRINTABLE:A=85B", "A\xEF\xBF\xBD"
                                                                  "B"},
        // Shift_JIS has no character that begins with 0xA0 or 0xFD; a lead byte at the end begins none.
        {"FN;CHARSET=Shift_JIS;ENCODING=QUOTED-PRINTABLE:=A0=FDa=8E", "\xEF\xBF\xBD\xEF\xBF\xBD"
                                                                      "a\xEF\xBF\xBD"},
        {"FN;CHARSET=US-ASCII:Caf\xC3\xA9", "Caf\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const SCase& rCase : astCases)
    {
        const std::vector<SVCard> vecCards =
            ReadText(std::string("BEGIN:VCARD\r\nVERSION:3.0\r\n") + rCase.pszLine + "\r\nEND:VCARD\r\n");
        ASSERT_EQ(1u, vecCards.size()) << rCase.pszLine;
        EXPECT_EQ(rCase.pszName, vecCards[0].strName) << rCase.pszLine;
    }
    // The same rule for the other fields, encoded or raw: parts of N, a number, a mail address and
    // a URL. In +49=FF1 the byte is FF and the 1 after it is a digit of the number.
    const std::vector<SVCard> vecValues = ReadText(
        "BEGIN:VCARD\r\nN;ENCODING=QUOTED-PRINTABLE:M=FCller;J=00rg;;;\r\nTEL;ENCODING=QUOTED-PRINTABLE:+49=FF1\r\n"
        "EMAIL:a\xFF@b.example\r\nURL:https://b.example/\xFF\r\nEND:VCARD\r\n");
    ASSERT_EQ(1u, vecValues.size());
    EXPECT_EQ("M\xEF\xBF\xBDller", vecValues[0].strFamilyName);
    EXPECT_EQ("J\xEF\xBF\xBDrg", vecValues[0].strGivenName);
    EXPECT_EQ("+49\xEF\xBF\xBD"
              "1",
              vecValues[0].vecPhones.at(0).strValue);
    EXPECT_EQ("a\xEF\xBF\xBD@b.example", vecValues[0].vecEmails.at(0).strValue);
    EXPECT_EQ("https://b.example/\xEF\xBF\xBD", vecValues[0].vecUrls.at(0).strValue);
}

TEST(CVCardReader, EncodesQuotedPrintableInTheLinesCharset)
{
    struct SCase
    {
        const char* pszText;
        // An empty charset means UTF-8, both for the encoder and for the line that is read back
        // below.
        const char* pszCharset;
        bool bOk;
        const char* pszEncoded;
    };
    // The text is converted first and its bytes are encoded after that, so the same letter gives
    // =C3=B6 in UTF-8 and =F6 in ISO-8859-1. An equals sign, a space at the end and line breaks
    // are encoded, while a semicolon stays. A character the charset lacks, an unknown charset or
    // broken UTF-8 makes the call fail; nothing is replaced.
    const SCase astCases[] = {
        {"J\xC3\xB6rg", "UTF-8", true, "J=C3=B6rg"},
        {"J\xC3\xB6rg", "", true, "J=C3=B6rg"},
        {"J\xC3\xB6rg", "ISO-8859-1", true, "J=F6rg"},
        {"\xE2\x82\xAC 5", "ISO-8859-1", false, ""},
        {"\xE2\x82\xAC 5", "windows-1252", true, "=80 5"},
        {"a=b;c ", "US-ASCII", true, "a=3Db;c=20"},
        {"\xC3\xB6", "US-ASCII", false, ""},
        {"x", "X-NO-SUCH-CHARSET", false, ""},
        {"\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD", "KOI8-R", true, "=E9=D7=C1=CE"},
        {"\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD", "windows-1251", true, "=C8=E2=E0=ED"},
        {"\xE5\xB1\xB1\xE7\x94\xB0", "Shift_JIS", true, "=8ER=93c"},
        {"\xE5\xB1\xB1\xE7\x94\xB0", "windows-1251", false, ""},
        {"\xC3", "ISO-8859-1", false, ""},
        {"a\r\nb", "UTF-8", true, "a=0D=0Ab"},
    };
    for (const SCase& rCase : astCases)
    {
        // The text set beforehand shows that a failed call leaves the output as it was.
        std::string strOut = "unchanged";
        EXPECT_EQ(rCase.bOk, CVCardReader::EncodeQuotedPrintable(rCase.pszText, rCase.pszCharset, strOut))
            << rCase.pszText << " " << rCase.pszCharset;
        EXPECT_EQ(rCase.bOk ? rCase.pszEncoded : "unchanged", strOut) << rCase.pszText << " " << rCase.pszCharset;
        if (!rCase.bOk)
        {
            continue;
        }
        // What is written reads back as the text.
        const std::vector<SVCard> vecCards =
            ReadText(std::string("BEGIN:VCARD\r\nFN;ENCODING=QUOTED-PRINTABLE;CHARSET=") +
                     (*rCase.pszCharset != 0 ? rCase.pszCharset : "UTF-8") + ":" + strOut + "\r\nEND:VCARD\r\n");
        ASSERT_EQ(1u, vecCards.size());
        // The space at the end and the line break come back as well, because they travel as =20
        // and =0D=0A. None of the texts holds a backslash, which the reader could take for the
        // start of an escape once the value is decoded.
        EXPECT_EQ(rCase.pszText, vecCards[0].strName);
    }
}

// A photo is kept as its text and decoded once, when asked for, for every copy of the card.
TEST(CVCardReader, APhotoIsDecodedOnceWhenAskedForAndSharedByCopies)
{
    const std::vector<SVCard> vecCards = ReadFixture("alice-4.0.vcf");
    ASSERT_EQ(1u, vecCards.size());
    // The copy is made before the photo is asked for. Were it made later, it could simply carry
    // the decoded bytes along, and the test would not show that a decode through one card serves
    // the other.
    const SVCard stCopy = vecCards[0];
    ASSERT_TRUE(stCopy.pPhoto);
    const std::shared_ptr<const std::vector<uint8_t>> pBytes = stCopy.pPhoto.Bytes();
    ASSERT_NE(nullptr, pBytes);
    // This compares addresses, not contents: decoding twice would give equal bytes in two places.
    // pBytes keeps the first result alive, so its address cannot be used again in between.
    EXPECT_EQ(pBytes.get(), vecCards[0].pPhoto.get());
    EXPECT_EQ(0x89, (*vecCards[0].pPhoto)[0]);
    // 2.1's bare BASE64 parameter, folded over lines and ended by a blank line.
    const std::vector<SVCard> vecOld =
        ReadText("BEGIN:VCARD\r\nVERSION:2.1\r\nPHOTO;JPEG;BASE64:\r\n /9j/4AAQ\r\n SkZJRg==\r\n\r\nEND:VCARD\r\n");
    ASSERT_EQ(1u, vecOld.size());
    ASSERT_NE(nullptr, vecOld[0].pPhoto.get());
    // Unfolded, the two pieces are 16 Base64 characters, which stand for 12 bytes, less 2 for the
    // two padding signs: 10.
    EXPECT_EQ(10u, vecOld[0].pPhoto->size());
}
}  // namespace
