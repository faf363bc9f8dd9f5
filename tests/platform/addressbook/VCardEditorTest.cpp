// Edits as the card's screen makes them: values compared as shown (trimmed), so that lines not
// edited stay byte for byte; a family-first formatted name kept so; only edited values held to the
// bound; a vCard 2.1 quoted-printable line edited in its own form, the others kept.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/addressbook/CVCardEditor.h"
#include "platform/addressbook/CVCardReader.h"

using platform::CVCardEditor;
using platform::CVCardReader;
using platform::EVCardWrite;
using platform::SCardEdit;
using platform::SVCard;

// Named: the unity build puts this file beside the folder's tests.
namespace vcard_editor_test
{
std::string Replaced(std::string str, const std::string& rstrFrom, const std::string& rstrTo)
{
    const size_t uAt = str.find(rstrFrom);
    return uAt == std::string::npos ? "missing " + rstrFrom : str.replace(uAt, rstrFrom.size(), rstrTo);
}

SVCard OnlyCard(const std::string& rstrText)
{
    std::vector<SVCard> vecCards;
    EXPECT_TRUE(CVCardReader::Parse(rstrText.data(), rstrText.size(), vecCards));
    return vecCards.empty() ? SVCard() : vecCards[0];
}

// The edit a screen makes: every value as shown (trimmed) in its place, the names as typed.
SCardEdit ScreenEdit(const SVCard& rCard, const std::string& rstrGiven, const std::string& rstrFamily)
{
    SCardEdit stEdit;
    stEdit.bGivenName = true;
    stEdit.bFamilyName = true;
    stEdit.strGivenName = rstrGiven;
    stEdit.strFamilyName = rstrFamily;
    const auto add = [&](const std::vector<platform::SVCardValue>& rvec, bool bUrl) {
        for (size_t u = 0; u < rvec.size(); ++u)
        {
            std::string strValue = rvec[u].strValue;
            strValue.erase(0, strValue.find_first_not_of(" \t"));
            strValue.erase(strValue.find_last_not_of(" \t") + 1);
            stEdit.vecValues.push_back(SCardEdit::SValue{bUrl, static_cast<int>(u), strValue, rvec[u].strLabel});
        }
    };
    add(rCard.vecPhones, false);
    add(rCard.vecUrls, true);
    return stEdit;
}

// The card's N line, its quoted-printable soft breaks taken out.
std::string NLine(const std::string& rstrText)
{
    std::string strLine;
    for (size_t uAt = rstrText.find("\r\nN;") + 2; uAt < rstrText.size();)
    {
        const size_t uEol = rstrText.find("\r\n", uAt);
        strLine += rstrText.substr(uAt, uEol - uAt);
        if (strLine.empty() || strLine.back() != '=')
        {
            break;
        }
        strLine.pop_back();
        uAt = uEol + 2;
    }
    return strLine;
}

EVCardWrite EditText(std::string& rstrText, const SCardEdit& rEdit)
{
    const SVCard stCard = OnlyCard(rstrText);
    return CVCardEditor::Edit(rstrText, stCard.strUid, stCard.uHash, rEdit);
}
}  // namespace vcard_editor_test

using vcard_editor_test::EditText;
using vcard_editor_test::OnlyCard;
using vcard_editor_test::ScreenEdit;

// Values written with blanks around them, a value type and a type in capitals: a name edit changes
// N and FN and nothing else.
TEST(CVCardEditor, ANameEditLeavesPaddedValuesByteForByte)
{
    const std::string strCard = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:pad\r\nN:Example;Ann;;;\r\nFN:Ann Example\r\n"
                                "TEL;VALUE=text;TYPE=CELL:  +41 79 555 01 02 \r\n"
                                "TEL;TYPE=Home:\t044 555 01 03\r\n"
                                "item1.URL;TYPE=SIP-URI: sip:ann@example.org  \r\n"
                                "END:VCARD\r\n";
    std::string strText = strCard;
    ASSERT_EQ(EVCardWrite::eOK, EditText(strText, ScreenEdit(OnlyCard(strCard), "Anne", "Example")));
    EXPECT_EQ(vcard_editor_test::Replaced(strCard, "N:Example;Ann;;;\r\nFN:Ann Example",
                                          "N:Example;Anne;;;\r\nFN:Anne Example"),
              strText);
    // Nothing edited: not one byte written.
    strText = strCard;
    ASSERT_EQ(EVCardWrite::eOK, EditText(strText, ScreenEdit(OnlyCard(strCard), "Ann", " Example ")));
    EXPECT_EQ(strCard, strText);
    // The one number edited is the one line rewritten.
    SCardEdit stEdit = ScreenEdit(OnlyCard(strCard), "Ann", "Example");
    stEdit.vecValues[1].strValue = "044 555 01 99";
    strText = strCard;
    ASSERT_EQ(EVCardWrite::eOK, EditText(strText, stEdit));
    EXPECT_EQ(vcard_editor_test::Replaced(strCard, "TEL;TYPE=Home:\t044 555 01 03", "TEL;TYPE=home:044 555 01 99"),
              strText);
}

// A formatted name that puts the family name first keeps it first when the family name changes.
TEST(CVCardEditor, AFamilyFirstFormattedNameStaysFamilyFirst)
{
    struct SCase
    {
        const char* pszFn;
        const char* pszGiven;
        const char* pszFamily;
        const char* pszFnAfter;
    };
    const SCase astCases[] = {
        {"van Dijk, Anna", "Anna", "de Vries", "de Vries, Anna"},
        {"van Dijk, Anna", "Anne", "de Vries", "de Vries, Anne"},
        {"van Dijk Anna", "Anna", "de Vries", "de Vries Anna"},
        {"VAN DIJK, Anna", "Anna", "de Vries", "de Vries, Anna"},
        {"Anna van Dijk", "Anna", "de Vries", "Anna de Vries"},
    };
    for (const SCase& rCase : astCases)
    {
        const std::string strCard = std::string("BEGIN:VCARD\r\nVERSION:4.0\r\nUID:anna\r\nN:van Dijk;Anna;;;\r\nFN:") +
                                    rCase.pszFn + "\r\nTEL:+31 6 1234 5678\r\nEND:VCARD\r\n";
        std::string strText = strCard;
        ASSERT_EQ(EVCardWrite::eOK, EditText(strText, ScreenEdit(OnlyCard(strCard), rCase.pszGiven, rCase.pszFamily)))
            << rCase.pszFn;
        EXPECT_EQ(OnlyCard(strText).strName, rCase.pszFnAfter) << rCase.pszFn;
        EXPECT_EQ(OnlyCard(strText).strFamilyName, rCase.pszFamily) << rCase.pszFn;
    }
}

// A value of a megabyte the card came with does not stop a rename; an edited value over the bound
// is still refused.
TEST(CVCardEditor, OnlyEditedValuesAreHeldToTheBound)
{
    const std::string strLong(1024 * 1024, 'a');
    const std::string strCard = "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:big\r\nN:Big;Ben;;;\r\nFN:Ben Big\r\n"
                                "TEL:+44 20 7219 4272\r\nURL:https://example.org/" +
                                strLong + "\r\nEND:VCARD\r\n";
    std::string strText = strCard;
    ASSERT_EQ(EVCardWrite::eOK, EditText(strText, ScreenEdit(OnlyCard(strCard), "Benjamin", "Big")));
    EXPECT_EQ(
        vcard_editor_test::Replaced(strCard, "N:Big;Ben;;;\r\nFN:Ben Big", "N:Big;Benjamin;;;\r\nFN:Benjamin Big"),
        strText);

    SCardEdit stEdit = ScreenEdit(OnlyCard(strCard), "Ben", "Big");
    stEdit.vecValues[1].strValue += "b";
    strText = strCard;
    EXPECT_EQ(EVCardWrite::eTOO_LARGE, EditText(strText, stEdit));
    EXPECT_EQ(strCard, strText);
    stEdit = ScreenEdit(OnlyCard(strCard), std::string(CVCardEditor::uMAX_VALUE_BYTES + 1, 'x'), "Big");
    EXPECT_EQ(EVCardWrite::eTOO_LARGE, EditText(strText, stEdit));
    EXPECT_EQ(strCard, strText);
}

// A phone's vCard 2.1 export: the edited name is written quoted-printable in the line's charset
// (or UTF-8 where that charset has not the character); the lines not edited stay as they were.
TEST(CVCardEditor, AVersion21QuotedPrintableLineIsEditedInItsOwnForm)
{
    struct SCase
    {
        const char* pszCharset;
        const char* pszFamily;  // as written
        const char* pszGiven;
        const char* pszEditedGiven;
        const char* pszN;  // the N line after
    };
    const SCase astCases[] = {
        {"UTF-8", "M=C3=BCller", "J=C3=B6rg", "J\xC3\xBCrgen",
         "N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:M=C3=BCller;J=C3=BCrgen;;;"},
        {"ISO-8859-1", "M=FCller", "J=F6rg", "J\xC3\xBCrgen",
         "N;CHARSET=ISO-8859-1;ENCODING=QUOTED-PRINTABLE:M=FCller;J=FCrgen;;;"},
        // Beyond Latin-1: the line says UTF-8 from now on.
        {"ISO-8859-1", "M=FCller", "J=F6rg", "\xC5\x81ukasz",
         "N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:M=C3=BCller;=C5=81ukasz;;;"},
    };
    for (const SCase& rCase : astCases)
    {
        const std::string strParams = std::string(";CHARSET=") + rCase.pszCharset + ";ENCODING=QUOTED-PRINTABLE:";
        const std::string strNote =
            "NOTE" + strParams + "Gr=" + (rCase.pszCharset[0] == 'U' ? "C3=BC" : "FC") + "=DFe\r\n";
        const std::string strCard = "BEGIN:VCARD\r\nVERSION:2.1\r\nN" + strParams + rCase.pszFamily + ";" +
                                    rCase.pszGiven + ";;;\r\nTEL;CELL:+49 170 1234567\r\n" + strNote + "END:VCARD\r\n";
        SCardEdit stEdit;
        stEdit.bGivenName = true;
        stEdit.bFamilyName = true;
        stEdit.strGivenName = rCase.pszEditedGiven;
        stEdit.strFamilyName = "M\xC3\xBCller";
        stEdit.vecValues.push_back(
            SCardEdit::SValue{false, 0, "+49 170 1234567", OnlyCard(strCard).vecPhones[0].strLabel});
        std::string strText = strCard;
        ASSERT_EQ(EVCardWrite::eOK, EditText(strText, stEdit)) << rCase.pszN;
        const size_t uN = strText.find("\r\nN;") + 2;
        EXPECT_EQ(rCase.pszN, strText.substr(uN, strText.find("\r\n", uN) - uN));
        EXPECT_NE(std::string::npos, strText.find("\r\nTEL;CELL:+49 170 1234567\r\n" + strNote)) << strText;
        // A card without FN is given one, in the same form.
        EXPECT_NE(std::string::npos, strText.find("\r\nFN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:")) << strText;
    }
}

// A name line in a one-byte charset, 8-bit as 3.0 and 4.0 cards write it or quoted-printable as
// 2.1 does, edited: it reads back as typed, in the line's own charset, the other parts of N and the
// lines not edited as they were.
TEST(CVCardEditor, ANameLineInALatinCharsetReadsBackAsTyped)
{
    struct SCase
    {
        const char* pszVersion;
        const char* pszCharset;
        const char* pszFamily;  // as the file has it
        const char* pszGiven;
        const char* pszNAfter;  // the N line after, up to its line end
    };
    const SCase astCases[] = {
        {"3.0", "ISO-8859-1", "M\xFCller", "J\xF6rg", "N;CHARSET=ISO-8859-1:M\xFCller;J\xFCrgen;;Dr.;"},
        {"4.0", "ISO-8859-1", "M\xFCller", "J\xF6rg", "N;CHARSET=ISO-8859-1:M\xFCller;J\xFCrgen;;Dr.;"},
        {"3.0", "windows-1252", "\x8Aimek", "J\xF6rg", "N;CHARSET=windows-1252:\x8Aimek;J\xFCrgen;;Dr.;"},
        {"4.0", "windows-1252", "\x8Aimek", "J\xF6rg", "N;CHARSET=windows-1252:\x8Aimek;J\xFCrgen;;Dr.;"},
        // 2.1 writes a text beyond ASCII quoted-printable, in the line's own charset.
        {"2.1", "ISO-8859-1", "M\xFCller", "J\xF6rg",
         "N;CHARSET=ISO-8859-1;ENCODING=QUOTED-PRINTABLE:M=FCller;J=FCrgen;;Dr.;"},
        {"2.1", "windows-1252", "\x8Aimek", "J\xF6rg",
         "N;CHARSET=windows-1252;ENCODING=QUOTED-PRINTABLE:=8Aimek;J=FCrgen;;Dr.;"},
    };
    for (const SCase& rCase : astCases)
    {
        const std::string strCharset = std::string(";CHARSET=") + rCase.pszCharset;
        const std::string strNote = "NOTE" + strCharset +
                                    ":Gr\xFC\xDF"
                                    "e\r\n";
        const std::string strCard = std::string("BEGIN:VCARD\r\nVERSION:") + rCase.pszVersion + "\r\nUID:u1\r\nN" +
                                    strCharset + ":" + rCase.pszFamily + ";" + rCase.pszGiven + ";;Dr.;\r\nFN" +
                                    strCharset + ":Dr. " + rCase.pszGiven + " " + rCase.pszFamily +
                                    "\r\nTEL;TYPE=cell:+49 170 1234567\r\n" + strNote + "END:VCARD\r\n";
        const SVCard stBefore = OnlyCard(strCard);
        std::string strText = strCard;
        ASSERT_EQ(EVCardWrite::eOK, EditText(strText, ScreenEdit(stBefore, "J\xC3\xBCrgen", stBefore.strFamilyName)))
            << rCase.pszVersion << rCase.pszCharset;
        const SVCard stAfter = OnlyCard(strText);
        EXPECT_EQ("J\xC3\xBCrgen", stAfter.strGivenName) << rCase.pszVersion << rCase.pszCharset;
        EXPECT_EQ(stBefore.strFamilyName, stAfter.strFamilyName) << rCase.pszVersion << rCase.pszCharset;
        EXPECT_EQ("Dr. J\xC3\xBCrgen " + stBefore.strFamilyName, stAfter.strName)
            << rCase.pszVersion << rCase.pszCharset;
        const size_t uN = strText.find("\r\nN") + 2;
        EXPECT_EQ(rCase.pszNAfter, strText.substr(uN, strText.find("\r\n", uN) - uN)) << rCase.pszCharset;
        EXPECT_NE(std::string::npos, strText.find("\r\nTEL;TYPE=cell:+49 170 1234567\r\n" + strNote)) << strText;
    }
}

// A quoted-printable name that is no UTF-8 shows with U+FFFD; the card edited elsewhere, or saved
// as shown, keeps its bytes.
TEST(CVCardEditor, ANameThatIsNoTextKeepsItsBytes)
{
    const std::string strCard =
        "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:u2\r\nN;ENCODING=QUOTED-PRINTABLE:M=FCller;Ana=00;;;\r\n"
        "TEL;TYPE=cell:+49 170 1234567\r\nEND:VCARD\r\n";
    const SVCard stCard = OnlyCard(strCard);
    EXPECT_EQ("Ana\xEF\xBF\xBD M\xEF\xBF\xBDller", stCard.strName);
    std::string strText = strCard;
    ASSERT_EQ(EVCardWrite::eOK, EditText(strText, ScreenEdit(stCard, stCard.strGivenName, stCard.strFamilyName)));
    EXPECT_EQ(strCard, strText);
    SCardEdit stEdit = ScreenEdit(stCard, stCard.strGivenName, stCard.strFamilyName);
    stEdit.vecValues.at(0).strValue = "+49 170 7654321";
    ASSERT_EQ(EVCardWrite::eOK, EditText(strText, stEdit));
    EXPECT_EQ(vcard_editor_test::Replaced(strCard, "1234567", "7654321"), strText);
}

// A quoted-printable value longer than a line is broken softly, never inside an "=XX".
TEST(CVCardEditor, ALongQuotedPrintableValueIsBrokenSoftly)
{
    const std::string strCard = "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:A;B;;;\r\n"
                                "FN:B A\r\nEND:VCARD\r\n";
    std::string strGiven;
    for (int i = 0; i < 40; ++i)
    {
        strGiven += "\xC3\xB6";
    }
    SCardEdit stEdit;
    stEdit.bGivenName = true;
    stEdit.bFamilyName = true;
    stEdit.strGivenName = strGiven;
    stEdit.strFamilyName = "A";
    std::string strText = strCard;
    ASSERT_EQ(EVCardWrite::eOK, EditText(strText, stEdit));
    std::string strJoined;
    size_t uStart = strText.find("\r\nN;") + 2;
    for (;;)
    {
        const size_t uEol = strText.find("\r\n", uStart);
        const std::string strLine = strText.substr(uStart, uEol - uStart);
        EXPECT_LE(strLine.size(), 76u);
        if (strLine.empty() || strLine.back() != '=')
        {
            strJoined += strLine;
            break;
        }
        strJoined += strLine.substr(0, strLine.size() - 1);
        uStart = uEol + 2;
    }
    std::string strEncoded;
    for (int i = 0; i < 40; ++i)
    {
        strEncoded += "=C3=B6";
    }
    EXPECT_EQ("N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:A;" + strEncoded + ";;;", strJoined);
}

// A phone's export in its country's charset, only the given name edited (as the card's screen
// hands it back): the family name's bytes stay as the file has them, the given name is written in
// the line's charset where that has it, else the line says UTF-8 and reads as before but for the
// edit. One CHARSET is written where the line had two.
TEST(CVCardEditor, AnEditedNamePartIsWrittenInItsLinesCharsetAndTheOtherPartsKeepTheirBytes)
{
    struct SCase
    {
        const char* pszParams;  // of N and FN
        const char* pszFamily;  // quoted-printable, as the file has it
        const char* pszGiven;
        const char* pszEdited;  // the given name typed
        const char* pszN;       // the N line after
    };
    const SCase astCases[] = {
        {"CHARSET=windows-1251;ENCODING=QUOTED-PRINTABLE", "=C8=E2=E0=ED=EE=E2", "=C8=E2=E0=ED", "Ivan",
         "N;CHARSET=windows-1251;ENCODING=QUOTED-PRINTABLE:=C8=E2=E0=ED=EE=E2;Ivan;;;"},
        {"CHARSET=windows-1251;ENCODING=QUOTED-PRINTABLE", "=C8=E2=E0=ED=EE=E2", "=C8=E2=E0=ED",
         "\xD0\x9F\xD1\x91\xD1\x82\xD1\x80",
         "N;CHARSET=windows-1251;ENCODING=QUOTED-PRINTABLE:=C8=E2=E0=ED=EE=E2;=CF=B8=F2=F0;;;"},
        {"CHARSET=ISO-8859-2;ENCODING=QUOTED-PRINTABLE", "Dvo=F8=E1k", "Anton=EDn", "Anto\xC5\x88",
         "N;CHARSET=ISO-8859-2;ENCODING=QUOTED-PRINTABLE:Dvo=F8=E1k;Anto=F2;;;"},
        {"CHARSET=Shift_JIS;ENCODING=QUOTED-PRINTABLE", "=8ER=93c", "=91=BE=98Y", "Taro",
         "N;CHARSET=Shift_JIS;ENCODING=QUOTED-PRINTABLE:=8ER=93c;Taro;;;"},
        // Beyond the line's charset: relabelled, the family name the same text in UTF-8.
        {"CHARSET=windows-1251;ENCODING=QUOTED-PRINTABLE", "=C8=E2=E0=ED=EE=E2", "=C8=E2=E0=ED", "\xC5\x81ukasz",
         "N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=D0=98=D0=B2=D0=B0=D0=BD=D0=BE=D0=B2;=C5=81ukasz;;;"},
        {"CHARSET=windows-1251;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE", "=C8=E2=E0=ED=EE=E2", "=C8=E2=E0=ED", "Ivan",
         "N;CHARSET=windows-1251;ENCODING=QUOTED-PRINTABLE:=C8=E2=E0=ED=EE=E2;Ivan;;;"},
    };
    for (const SCase& rCase : astCases)
    {
        const std::string strCard = std::string("BEGIN:VCARD\r\nVERSION:2.1\r\nN;") + rCase.pszParams + ":" +
                                    rCase.pszFamily + ";" + rCase.pszGiven + ";;;\r\nFN;" + rCase.pszParams + ":" +
                                    rCase.pszGiven + "=20" + rCase.pszFamily +
                                    "\r\nTEL;CELL:+7 912 345 67 89\r\nEND:VCARD\r\n";
        const SVCard stBefore = OnlyCard(strCard);
        SCardEdit stEdit;
        stEdit.bGivenName = true;
        stEdit.strGivenName = rCase.pszEdited;
        stEdit.vecValues.push_back(SCardEdit::SValue{false, 0, "+7 912 345 67 89", "mobile"});
        std::string strText = strCard;
        ASSERT_EQ(EVCardWrite::eOK, EditText(strText, stEdit)) << rCase.pszN;
        EXPECT_EQ(rCase.pszN, vcard_editor_test::NLine(strText));
        const SVCard stAfter = OnlyCard(strText);
        EXPECT_EQ(stBefore.strFamilyName, stAfter.strFamilyName) << rCase.pszN;
        EXPECT_EQ(rCase.pszEdited, stAfter.strGivenName) << rCase.pszN;
        EXPECT_EQ(std::string(rCase.pszEdited) + " " + stBefore.strFamilyName, stAfter.strName) << rCase.pszN;
        EXPECT_NE(std::string::npos, strText.find("\r\nTEL;CELL:+7 912 345 67 89\r\nEND:VCARD\r\n")) << strText;
    }
}

// Bytes that are no text (a charset the converter does not know, a byte that is no character of the
// line's): a part not edited keeps them where its line can be written in its own charset; where a
// line holding them must be rewritten as text, the edit is refused and the text stays as it was.
TEST(CVCardEditor, AnEditThatWouldLoseBytesThatAreNoTextIsRefused)
{
    struct SCase
    {
        const char* pszWhat;
        const char* pszCard;
        bool bGiven;  // else the label of the first number changes
        EVCardWrite eResult;
        const char* pszN;  // the N line after an edit made; empty: as it was
    };
    const SCase astCases[] = {
        {"unknown charset",
         "N;CHARSET=X-MAC-NOTHING;ENCODING=QUOTED-PRINTABLE:=C8=E2=E0=ED=EE=E2;=C8=E2=E0=ED;;;\r\n"
         "FN;CHARSET=X-MAC-NOTHING;ENCODING=QUOTED-PRINTABLE:=C8=E2=E0=ED =C8=E2=E0=ED=EE=E2\r\n"
         "TEL;CELL:+7 912 345 67 89\r\n",
         true, EVCardWrite::eNOT_TEXT, ""},
        {"unknown charset, no FN",
         "N;CHARSET=X-MAC-NOTHING;ENCODING=QUOTED-PRINTABLE:=C8=E2=E0=ED=EE=E2;=C8=E2=E0=ED;;;\r\n"
         "TEL;CELL:+7 912 345 67 89\r\n",
         true, EVCardWrite::eNOT_TEXT, ""},
        {"no character of windows-1252",
         "N;CHARSET=windows-1252;ENCODING=QUOTED-PRINTABLE:M=81ller;Ana;;;\r\n"
         "FN;CHARSET=windows-1252:Ana M\x81ller\r\nTEL;CELL:+7 912 345 67 89\r\n",
         true, EVCardWrite::eNOT_TEXT, ""},
        // N is written in its charset, its bytes kept; FN holds nothing unreadable.
        {"FN without them",
         "N;CHARSET=windows-1252;ENCODING=QUOTED-PRINTABLE:M=81ller;Ana;;;\r\n"
         "FN:Ana\r\nTEL;CELL:+7 912 345 67 89\r\n",
         true, EVCardWrite::eOK, "N;CHARSET=windows-1252;ENCODING=QUOTED-PRINTABLE:M=81ller;Anna;;;"},
        {"a number relabelled",
         "N:Ivanov;Ivan;;;\r\nFN:Ivan Ivanov\r\nTEL;CELL;CHARSET=X-MAC-NOTHING:+7\xA0"
         "912\r\n",
         false, EVCardWrite::eNOT_TEXT, ""},
    };
    for (const SCase& rCase : astCases)
    {
        const std::string strCard = std::string("BEGIN:VCARD\r\nVERSION:2.1\r\n") + rCase.pszCard + "END:VCARD\r\n";
        const SVCard stCard = OnlyCard(strCard);
        ASSERT_EQ(1u, stCard.vecPhones.size()) << rCase.pszWhat;
        SCardEdit stEdit;
        stEdit.bGivenName = rCase.bGiven;
        stEdit.strGivenName = "Anna";
        stEdit.vecValues.push_back(
            SCardEdit::SValue{false, 0, stCard.vecPhones[0].strValue, rCase.bGiven ? "mobile" : "home"});
        std::string strText = strCard;
        EXPECT_EQ(rCase.eResult, EditText(strText, stEdit)) << rCase.pszWhat;
        if (rCase.eResult != EVCardWrite::eOK)
        {
            EXPECT_EQ(strCard, strText) << rCase.pszWhat;
            continue;
        }
        EXPECT_EQ(rCase.pszN, vcard_editor_test::NLine(strText)) << rCase.pszWhat;
    }
}

// A 2.1 line that must become quoted-printable names that encoding once, whatever ENCODING (or a
// bare one) it had: a reader goes by the first, and the parts not edited read back as they were.
TEST(CVCardEditor, ALineMadeQuotedPrintableNamesOneEncoding)
{
    for (const char* pszParams : {"N;ENCODING=8BIT", "N;ENCODING;CHARSET=UTF-8", "N;CHARSET;CHARSET=windows-1251"})
    {
        const std::string strCard = std::string("BEGIN:VCARD\r\nVERSION:2.1\r\n") + pszParams +
                                    ":Fran=E7ois;Ren;;;\r\nFN:Ren Fran=E7ois\r\nEND:VCARD\r\n";
        SCardEdit stEdit;
        stEdit.bGivenName = true;
        stEdit.strGivenName = "J\xC3\xB6rg";
        std::string strText = strCard;
        ASSERT_EQ(EVCardWrite::eOK, EditText(strText, stEdit)) << pszParams;
        const SVCard stAfter = OnlyCard(strText);
        EXPECT_EQ("Fran=E7ois", stAfter.strFamilyName) << pszParams << "\n" << strText;
        EXPECT_EQ("J\xC3\xB6rg", stAfter.strGivenName) << pszParams << "\n" << strText;
        EXPECT_EQ("J\xC3\xB6rg Fran=E7ois", stAfter.strName) << pszParams << "\n" << strText;
    }
}

// A name whose one part ends with a lone "\" (read as itself) is given a given name: the lone
// escape is escaped, so that the family name reads as before.
TEST(CVCardEditor, AGivenNameAddedAfterALoneEscapeLeavesTheFamilyNameAsItRead)
{
    const std::string strCard = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:u3\r\nN:Back\\\r\nEND:VCARD\r\n";
    ASSERT_EQ("Back\\", OnlyCard(strCard).strFamilyName);
    SCardEdit stEdit;
    stEdit.bGivenName = true;
    stEdit.strGivenName = "Slash";
    std::string strText = strCard;
    ASSERT_EQ(EVCardWrite::eOK, EditText(strText, stEdit));
    EXPECT_EQ("Back\\", OnlyCard(strText).strFamilyName) << strText;
    EXPECT_EQ("Slash", OnlyCard(strText).strGivenName) << strText;
    // The family name edited too: its lone escape goes with it.
    stEdit.bFamilyName = true;
    stEdit.strFamilyName = "Front";
    strText = strCard;
    ASSERT_EQ(EVCardWrite::eOK, EditText(strText, stEdit));
    EXPECT_EQ("Front", OnlyCard(strText).strFamilyName) << strText;
    EXPECT_EQ("Slash", OnlyCard(strText).strGivenName) << strText;
}
