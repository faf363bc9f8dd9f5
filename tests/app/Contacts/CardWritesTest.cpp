// The one way a card is written from a page: an editor's names are written only when they were
// changed, values emptied are removed, and every write that is not made (too long, changed
// meanwhile, a full disk) says why and leaves the card as it was.
#include <gtest/gtest.h>

#include <QVariantMap>

#include "ContactsTestSupport.h"
#include "app/Contacts/ContactCard.h"
#include "platform/addressbook/CMemoryAddressBook.h"
#include "platform/ui/CLocalizedStrings.h"

namespace
{
using contacts_test::Replaced;

const char* const pszANN = "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:ann\r\nFN:Ann Example\r\n"
                           "TEL;TYPE=cell:+1 555 0100\r\nTEL;TYPE=home:+1 555 0101\r\nEND:VCARD\r\n";

QString Text(const char* pszKey)
{
    return QString::fromStdString(platform::ui::LocalizedString(pszKey));
}

class CardWrites : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_book.Add(pszANN)); }
    platform::SAddressBookCard Loaded() const { return m_book.Snapshot().at(0); }
    std::string Stored() const { return m_book.Text(Loaded().strFile); }
    platform::CMemoryAddressBook m_book;
};

// A card named by FN alone: the editor starts from its last word as the family name; names left
// as they were write no N, names changed write N and FN.
TEST_F(CardWrites, NamesAreWrittenOnlyWhenChangedAndValuesAsEdited)
{
    const platform::SAddressBookCard stAnn = Loaded();
    const contactcard::SNameFields stFields = contactcard::NameFieldsOf(stAnn.stCard);
    EXPECT_EQ(QStringLiteral("Ann"), stFields.strGiven);
    EXPECT_EQ(QStringLiteral("Example"), stFields.strFamily);
    QVariantList lstValues = contactcard::EditableValues(stAnn.stCard);
    ASSERT_EQ(2, lstValues.size());
    QVariantMap mapHome = lstValues[1].toMap();
    mapHome[QStringLiteral("value")] = QStringLiteral("  ");
    lstValues[1] = mapHome;
    lstValues << QVariantMap{
        {"value", " sip:ann@example.org "}, {"rawLabel", "SIP-URI"}, {"url", true}, {"original", -1}};
    EXPECT_EQ(QString(),
              contactcard::Save(m_book, stAnn, QStringLiteral(" Ann "), QStringLiteral("Example"), lstValues));
    EXPECT_EQ(Replaced(pszANN, "TEL;TYPE=home:+1 555 0101\r\n", "IMPP:sip:ann@example.org\r\n"), Stored());

    const platform::SAddressBookCard stNow = Loaded();
    EXPECT_EQ(QString(), contactcard::Save(m_book, stNow, QStringLiteral("Ann"), QStringLiteral("Exemple"),
                                           contactcard::EditableValues(stNow.stCard)));
    EXPECT_EQ(
        Replaced(Replaced(pszANN, "TEL;TYPE=home:+1 555 0101\r\n", "IMPP:sip:ann@example.org\r\nN:Exemple;Ann;;;\r\n"),
                 "FN:Ann Example\r\n", "FN:Ann Exemple\r\n"),
        Stored());
}

TEST_F(CardWrites, AWriteNotMadeSaysWhyAndLeavesTheCardAsItWas)
{
    const platform::SAddressBookCard stAnn = Loaded();
    const QVariantList lstValues = contactcard::EditableValues(stAnn.stCard);
    const QString strLong = QString(QLatin1Char('x')).repeated(contactcard::nMAX_FIELD_CHARS + 1);
    QVariantList lstLong = lstValues;
    QVariantMap mapLong = lstLong[0].toMap();
    mapLong[QStringLiteral("value")] = strLong;
    lstLong[0] = mapLong;
    const QString strTooLong = Text("ContactTooLong").replace(QLatin1String("%@"), QStringLiteral("1000"));
    struct SCase
    {
        const char* pszWhat;
        QString strGiven;
        QVariantList lstValues;
        bool bFail;
        QString strMessage;
        platform::EVCardWrite eResult;
    };
    const SCase astCases[] = {
        {"a name too long", strLong, lstValues, false, strTooLong, platform::EVCardWrite::eTOO_LARGE},
        {"a value too long", QStringLiteral("Ann"), lstLong, false, strTooLong, platform::EVCardWrite::eTOO_LARGE},
        {"a full disk", QStringLiteral("Anne"), lstValues, true, Text("ContactWriteFailed"),
         platform::EVCardWrite::eFAILED},
    };
    for (const SCase& rCase : astCases)
    {
        m_book.FailWrites(rCase.bFail);
        platform::EVCardWrite eResult = platform::EVCardWrite::eOK;
        EXPECT_EQ(rCase.strMessage, contactcard::Save(m_book, stAnn, rCase.strGiven, QStringLiteral("Example"),
                                                      rCase.lstValues, &eResult))
            << rCase.pszWhat;
        EXPECT_EQ(rCase.eResult, eResult) << rCase.pszWhat;
        EXPECT_EQ(pszANN, Stored()) << rCase.pszWhat;
    }
    EXPECT_EQ(Text("ContactWriteFailed"), contactcard::Delete(m_book, stAnn));
    EXPECT_EQ(Text("ContactWriteFailed"), contactcard::AddValue(m_book, stAnn, QStringLiteral("555")));
    m_book.FailWrites(false);

    // Changed meanwhile by another program: nothing of the older read is written.
    m_book.Clear();
    ASSERT_TRUE(m_book.Add(Replaced(pszANN, "END:VCARD", "TEL;TYPE=work:+1 555 0102\r\nEND:VCARD")));
    const std::string strOther = Stored();
    EXPECT_EQ(Text("ContactChanged"),
              contactcard::Save(m_book, stAnn, QStringLiteral("Anne"), QStringLiteral("Example"), lstValues));
    EXPECT_EQ(Text("ContactChanged"), contactcard::Delete(m_book, stAnn));
    EXPECT_EQ(strOther, Stored());
}
}  // namespace

// The editor's values as the card shows them (trimmed), and a value of a megabyte the card came
// with: a rename writes N and FN and nothing else.
TEST(CardWritesAsShown, ARenameLeavesPaddedAndLongValuesAsTheyWere)
{
    const std::string strLong(1024 * 1024, 'a');
    const std::string strCard = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:pad\r\nN:Example;Ann;;;\r\nFN:Ann Example\r\n"
                                "TEL;VALUE=text;TYPE=CELL:  +41 79 555 01 02 \r\n"
                                "URL:https://example.org/" +
                                strLong + "\r\nEND:VCARD\r\n";
    platform::CMemoryAddressBook book;
    ASSERT_TRUE(book.Add(strCard));
    const platform::SAddressBookCard stCard = book.Snapshot().at(0);
    const QVariantList lstValues = contactcard::EditableValues(stCard.stCard);
    ASSERT_EQ(2, lstValues.size());
    EXPECT_EQ(QStringLiteral("+41 79 555 01 02"), lstValues[0].toMap().value(QStringLiteral("value")).toString());
    EXPECT_EQ(QString(), contactcard::Save(book, stCard, QStringLiteral("Anne"), QStringLiteral("Example"), lstValues));
    EXPECT_EQ(Replaced(strCard, "N:Example;Ann;;;\r\nFN:Ann Example", "N:Example;Anne;;;\r\nFN:Anne Example"),
              book.Text(stCard.strFile));
}

// Only the name part the user edited goes back: the other stays byte for byte, whatever its
// charset and whatever the editor's field made of it (a no-break space it trimmed); where a line
// to rewrite holds bytes that are no text, the write is refused and says so.
TEST(CardWritesAsShown, OnlyTheEditedNamePartIsWrittenAndBytesThatAreNoTextAreNeverLost)
{
    struct SCase
    {
        const char* pszWhat;
        const char* pszVersion;
        const char* pszN;       // N and FN as the file has them
        const char* pszNAfter;  // empty: refused
    };
    const SCase astCases[] = {
        {"windows-1251", "2.1",
         "N;CHARSET=windows-1251;ENCODING=QUOTED-PRINTABLE:=C8=E2=E0=ED=EE=E2;=C8=E2=E0=ED;;;\r\n"
         "FN;CHARSET=windows-1251;ENCODING=QUOTED-PRINTABLE:=C8=E2=E0=ED =C8=E2=E0=ED=EE=E2\r\n",
         "N;CHARSET=windows-1251;ENCODING=QUOTED-PRINTABLE:=C8=E2=E0=ED=EE=E2;Ivan;;;\r\n"
         "FN;CHARSET=windows-1251;ENCODING=QUOTED-PRINTABLE:Ivan =C8=E2=E0=ED=EE=E2\r\n"},
        {"a no-break space the field trims", "3.0", "N:M\xC3\xBCller\xC2\xA0;Anna;;;\r\nFN:Anna M\xC3\xBCller\r\n",
         "N:M\xC3\xBCller\xC2\xA0;Ivan;;;\r\nFN:Ivan M\xC3\xBCller\r\n"},
        {"a charset the converter does not know", "2.1",
         "N;CHARSET=X-MAC-NOTHING;ENCODING=QUOTED-PRINTABLE:=C8=E2=E0=ED=EE=E2;=C8=E2=E0=ED;;;\r\n"
         "FN;CHARSET=X-MAC-NOTHING;ENCODING=QUOTED-PRINTABLE:=C8=E2=E0=ED =C8=E2=E0=ED=EE=E2\r\n",
         ""},
    };
    for (const SCase& rCase : astCases)
    {
        const std::string strCard = std::string("BEGIN:VCARD\r\nVERSION:") + rCase.pszVersion + "\r\n" + rCase.pszN +
                                    "TEL;CELL:+7 912 345 67 89\r\nEND:VCARD\r\n";
        platform::CMemoryAddressBook book;
        ASSERT_TRUE(book.Add(strCard)) << rCase.pszWhat;
        const platform::SAddressBookCard stCard = book.Snapshot().at(0);
        const contactcard::SNameFields stFields = contactcard::NameFieldsOf(stCard.stCard);
        platform::EVCardWrite eResult = platform::EVCardWrite::eOK;
        const QString strMessage = contactcard::Save(book, stCard, QStringLiteral("Ivan"), stFields.strFamily,
                                                     contactcard::EditableValues(stCard.stCard), &eResult);
        if (*rCase.pszNAfter == 0)
        {
            EXPECT_EQ(platform::EVCardWrite::eNOT_TEXT, eResult) << rCase.pszWhat;
            EXPECT_EQ(Text("ContactNotText"), strMessage) << rCase.pszWhat;
            EXPECT_FALSE(strMessage.isEmpty());
            EXPECT_EQ(strCard, book.Text(stCard.strFile)) << rCase.pszWhat;
            continue;
        }
        EXPECT_EQ(QString(), strMessage) << rCase.pszWhat;
        EXPECT_EQ(Replaced(strCard, rCase.pszN, rCase.pszNAfter), book.Text(stCard.strFile)) << rCase.pszWhat;
    }
}
