// The people lists: each person shown by the name it is sorted by, found by a part of its name or
// address or by its number's digits however written; checked as a model by Qt's model tester.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <algorithm>
#include <string>
#include <vector>

#include "app/Contacts/CPeopleList.h"
#include "app/Contacts/ContactCard.h"
#include "app/Contacts/ContactPeople.h"

namespace
{
platform::SAddressBookCard Person(int nRecordId, const char* pszName, std::vector<const char*> vecPhones,
                                  const char* pszUrl = nullptr)
{
    platform::SAddressBookCard st;
    st.nRecordId = nRecordId;
    st.stCard.strName = pszName;
    for (const char* pszPhone : vecPhones)
    {
        st.stCard.vecPhones.push_back({pszPhone, "mobile"});
    }
    if (pszUrl != nullptr)
    {
        st.stCard.vecUrls.push_back({pszUrl, "SIP-URI"});
    }
    return st;
}

std::vector<std::string> Shown(const CPeopleList& rList)
{
    std::vector<std::string> vec;
    for (int nRow = 0; nRow < rList.rowCount(); ++nRow)
    {
        vec.push_back(rList.data(rList.index(nRow, 0), CPeopleModel::eNAME).toString().toStdString());
    }
    return vec;
}

std::vector<const char*> Everyone()
{
    return {"Zed Adams", "amy zimmer", "Bob", "555 0100", "Ann Adams", "Ann Adams"};
}

// The names shown are the names sorted (as the user's language sorts them, case aside): a list
// never looks out of order. A nameless card is listed by its first number; equal names keep the
// book's order.
TEST(CPeopleList, ShowsEachPersonByTheNameItIsSortedBy)
{
    CPeopleList list;
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QAbstractItemModelTester sourceTester(list.sourceModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    std::vector<platform::SAddressBookCard> vecPeople;
    int nId = 1;
    for (const char* pszName : Everyone())
    {
        vecPeople.push_back(std::string(pszName) == "555 0100" ? Person(nId++, "", {"555 0100"})
                                                               : Person(nId++, pszName, {}));
    }
    list.SetPeople(vecPeople);
    EXPECT_EQ((std::vector<std::string>{"555 0100", "amy zimmer", "Ann Adams", "Ann Adams", "Bob", "Zed Adams"}),
              Shown(list));
    EXPECT_EQ(6, list.Total());
    EXPECT_EQ(5, list.RecordIdAt(2));
    EXPECT_EQ(6, list.RecordIdAt(3));
    EXPECT_EQ(-1, list.RecordIdAt(6));
    ASSERT_NE(nullptr, list.Person(5));
    EXPECT_EQ("Ann Adams", list.Person(5)->stCard.strName);
    list.SetPeople({});
    EXPECT_EQ(0, list.rowCount());
    EXPECT_EQ(0, list.Total());
}

// A number is found by its digits however the person or the card wrote them; names and addresses
// by any part, in any case.
TEST(CPeopleList, FindsNumbersByTheirDigitsAndNamesAndAddressesByAnyPart)
{
    CPeopleList list;
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
    list.SetPeople({Person(1, "Carla Swiss", {"+41 79 555 01 01"}), Person(2, "Dan Dots", {"(044) 555.02-02"}),
                    Person(3, "Eve Sip", {}, "sip:eve.box@example.org"),
                    Person(4, "Fay Zeros", {"0041 44 555 03 03"})});
    struct SCase
    {
        const char* pszQuery;
        std::vector<std::string> vecShown;
    };
    const SCase astCases[] = {
        {"0041795550101", {"Carla Swiss"}},
        {"41795550101", {"Carla Swiss"}},
        {"+41 79 555 01 01", {"Carla Swiss"}},
        {"555 01", {"Carla Swiss"}},
        {"044-555-0202", {"Dan Dots"}},
        {"+41 44 555 03 03", {"Fay Zeros"}},
        {"5550", {"Carla Swiss", "Dan Dots", "Fay Zeros"}},
        {"swiss", {"Carla Swiss"}},
        {"EVE.BOX", {"Eve Sip"}},
        {"079 555", {}},
        {"nobody", {}},
        {"", {"Carla Swiss", "Dan Dots", "Eve Sip", "Fay Zeros"}},
    };
    for (const SCase& rCase : astCases)
    {
        list.setFilterText(QString::fromUtf8(rCase.pszQuery));
        EXPECT_EQ(rCase.vecShown, Shown(list)) << rCase.pszQuery;
        EXPECT_EQ(4, list.Total());
    }
}

// Names are found without their accents and in any case, both in the name and in what is typed.
TEST(CPeopleList, FindsNamesWithoutTheirAccentsEitherWay)
{
    CPeopleList list;
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
    list.SetPeople({Person(1, "\xC3\x85str\xC3\xB6m", {}), Person(2, "Astrom", {}),
                    Person(3, "J\xC3\xB6rg M\xC3\xBCller", {}),
                    Person(4,
                           "Ren\xC3\xA9"
                           "e Lef\xC3\xA8vre",
                           {}),
                    Person(5,
                           "Gro\xC3\x9F"
                           "e",
                           {}),
                    Person(6, "S\xC3\xB8ren \xC3\x86rling", {}), Person(7, "Mia Muller", {})});
    struct SCase
    {
        const char* pszQuery;
        std::vector<std::string> vecShown;
    };
    const SCase astCases[] = {
        {"astrom", {"Astrom", "\xC3\x85str\xC3\xB6m"}},
        {"ASTR\xC3\x96M", {"Astrom", "\xC3\x85str\xC3\xB6m"}},
        {"\xC3\xA5str\xC3\xB6m", {"Astrom", "\xC3\x85str\xC3\xB6m"}},
        {"muller", {"J\xC3\xB6rg M\xC3\xBCller", "Mia Muller"}},
        {"M\xC3\x9CLLER", {"J\xC3\xB6rg M\xC3\xBCller", "Mia Muller"}},
        {"lefevre",
         {"Ren\xC3\xA9"
          "e Lef\xC3\xA8vre"}},
        {"renee",
         {"Ren\xC3\xA9"
          "e Lef\xC3\xA8vre"}},
        {"grosse",
         {"Gro\xC3\x9F"
          "e"}},
        {"soren aerling", {"S\xC3\xB8ren \xC3\x86rling"}},
        {"jorg m", {"J\xC3\xB6rg M\xC3\xBCller"}},
        {"mullet", {}},
    };
    for (const SCase& rCase : astCases)
    {
        list.setFilterText(QString::fromUtf8(rCase.pszQuery));
        // Which are found; their order is the collation's.
        std::vector<std::string> vecShown = Shown(list);
        std::sort(vecShown.begin(), vecShown.end());
        EXPECT_EQ(rCase.vecShown, vecShown) << rCase.pszQuery;
    }
}

// As address books sort: by the name shown without the titles around the names of N, so that
// "Dr. Karla Edwards" is among the K's; the name shown keeps its title.
TEST(CPeopleList, SortsByTheNameShownWithoutItsTitles)
{
    CPeopleList list;
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
    const auto titled = [](int nRecordId, const char* pszFn, const char* pszGiven, const char* pszFamily) {
        platform::SAddressBookCard st = Person(nRecordId, pszFn, {});
        st.stCard.bHasN = true;
        st.stCard.strGivenName = pszGiven;
        st.stCard.strFamilyName = pszFamily;
        return st;
    };
    list.SetPeople({titled(1, "Dr. Karla Edwards", "Karla", "Edwards"), Person(2, "Dan Dots", {}),
                    Person(3, "Lena Lund", {}), Person(4, "Kai Berg", {}),
                    titled(5, "Prof. Dr. Adam Zorn PhD", "Adam", "Zorn"), titled(6, "Ms. Xu", "", "Xu"),
                    titled(7, "Keeper", "Karl", "Otto")});
    EXPECT_EQ((std::vector<std::string>{"Prof. Dr. Adam Zorn PhD", "Dan Dots", "Kai Berg", "Dr. Karla Edwards",
                                        "Keeper", "Lena Lund", "Ms. Xu"}),
              Shown(list));
    EXPECT_EQ(QStringLiteral("Karla Edwards"), list.index(3, 0).data(CPeopleModel::eSORT_KEY).toString());
}

// A card without a name is shown by its first number, else address, else e-mail address; a
// blank formatted name counts as none.
TEST(ContactPeople, ANamelessCardIsShownByItsFirstValue)
{
    platform::SVCard stCard;
    stCard.strName = "  ";
    stCard.vecEmails.push_back({"ann@example.org", "work"});
    EXPECT_EQ(QStringLiteral("ann@example.org"), contactpeople::ShownName(stCard));
    stCard.vecUrls.push_back({" sip:ann@example.org ", "SIP-URI"});
    EXPECT_EQ(QStringLiteral("sip:ann@example.org"), contactpeople::ShownName(stCard));
    stCard.vecPhones.push_back({"+1 555 0100", "mobile"});
    EXPECT_EQ(QStringLiteral("+1 555 0100"), contactpeople::ShownName(stCard));
    platform::SAddressBookCard stPerson;
    stPerson.stCard = stCard;
    EXPECT_EQ(QStringLiteral("+1 555 0100"),
              contactcard::ContactOf(stPerson, contactcard::ValuesOf(stCard, false).at(0)).strName);
}

TEST(ContactPeople, SearchDigitsDropSeparatorsAndAnInternationalPrefix)
{
    const char* const apszCases[][2] = {{"+41 79 555 01 01", "41795550101"},
                                        {"0041 (79) 555-01.01", "41795550101"},
                                        {"079/555 01 01", "0795550101"},
                                        {"*31#", ""},
                                        {"bob@example.org", ""},
                                        {"12a", ""}};
    for (const auto& rCase : apszCases)
    {
        EXPECT_EQ(QString::fromUtf8(rCase[1]), contactpeople::SearchDigits(QString::fromUtf8(rCase[0]))) << rCase[0];
    }
}
}  // namespace
