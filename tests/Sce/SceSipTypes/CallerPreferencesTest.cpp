// Caller preferences of a request and the contact sorter that applies them.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Sce/SceSipTypes/CSceCallerPreferences.h"
#include "Sce/SceSipTypes/CSceSipCallerPrefsSorter.h"
#include "Sce/SceSipTypes/CSceSipFeatureSet.h"
#include "SceSipTypesTestUtil.h"
#include "SipStack/SipParser/CSipUri.h"

namespace
{
using TGroups = std::vector<std::vector<std::string>>;

// The Contact lines of a data file (comments skipped), joined as header lines.
std::string DataLines(const char* pszFile)
{
    // The whole file is read first. A file that can't be opened reads as empty text, so the result
    // is an empty string, which the RFC test asserts against before it sorts anything.
    std::istringstream in(ReadDataFile(pszFile));
    std::string strLine;
    std::string strOut;
    while (std::getline(in, strLine))
    {
        // A blank line must not get through, because in a SIP message it ends the header block and
        // the headers after it would no longer be read as headers. A '#' counts as a comment mark
        // only in the first column.
        if (!strLine.empty() && strLine[0] != '#')
        {
            // getline has removed the newline, and ReceiveRequest expects each extra header to end
            // in CR LF, so the line end is put back here.
            strOut += strLine + "\r\n";
        }
    }
    return strOut;
}

// A contact without a SIP URI gives "?", so a wrong result shows up as a failed comparison of
// groups and not as a null dereference.
std::string User(const CSipHeader& rContact)
{
    const CSipUri* pUri = rContact.GetInternalNameAddr().InternalGetSipUri();
    return pUri != nullptr ? pUri->GetUser().CStr() : "?";
}

// Sorts the Contacts of a REGISTER-like message by the preferences of a request; the user parts,
// one list per q value.
struct SSorted
{
    // The two results are kept apart because they can differ: when every contact is rejected,
    // sorting succeeds while fetching the sorted contacts fails.
    QvResult resSort = resS_OK;
    QvResult resGet = resS_OK;
    // The outer order is that of the lists handed out, highest q first; the inner order is that of
    // the headers chained in one list.
    TGroups groups;
};

// Both messages go through the real parser, so the tests can be written as header text. The
// contacts come from one packet and the preferences from another, and both must be in the sorter
// before SortContacts runs. Failures in these steps are only recorded as expectations, and the
// caller compares the results that are returned.
SSorted Sort(const std::string& rstrContacts, const std::string& rstrMethod, const std::string& rstrPreferences)
{
    SSorted st;
    const PacketPtr pContacts = ReceiveRequest("REGISTER", rstrContacts);
    const PacketPtr pRequest = ReceiveRequest(rstrMethod, rstrPreferences);
    CSceSipCallerPrefsSorter sorter;
    const CSipHeader* pChain = Chain(*pContacts, eHDR_CONTACT);
    EXPECT_NE(nullptr, pChain);
    // The parsed chain belongs to pContacts, while the sorter takes ownership of what it is given.
    // It therefore gets a copy, which includes the headers chained behind the first one.
    EXPECT_EQ(resS_OK, sorter.AddContacts(new CSipHeader(*pChain)));
    EXPECT_EQ(resS_OK, sorter.SetCallerPrefsHeaders(*pRequest));
    st.resSort = sorter.SortContacts();
    CVector<CSipHeader*> vecpSorted;
    st.resGet = sorter.GetSortedContacts(vecpSorted);
    // Each entry is the head of a chain holding the contacts of one q value. When the fetch fails
    // the vector is empty and the groups stay empty too.
    for (unsigned u = 0; u < vecpSorted.GetSize(); ++u)
    {
        std::vector<std::string> vecGroup;
        for (const CSipHeader* p = vecpSorted[u]; p != nullptr; p = p->InternalGetNextHeader(0))
        {
            vecGroup.push_back(User(*p));
        }
        st.groups.push_back(vecGroup);
        // The sorted chains are handed over to the caller, so they are deleted here, after the
        // user parts have been copied into strings.
        delete vecpSorted[u];
    }
    return st;
}

// The parameters follow the closing '>', which makes them parameters of the header and not of the
// URI. The text must be empty or start with ';'.
std::string Contact(const char* pszUser, const char* pszParams)
{
    return std::string("Contact: <sip:") + pszUser + "@h.example.com>" + pszParams + "\r\n";
}

// Opposite directives sit on neighbouring bits and the lower bit wins when both are set: 0x3F
// fills three pairs and leaves bits 0, 2 and 4, which is 0x15. Some pairs also need the proxy bit
// 0: 0x22A has bits 1, 3, 5 and 9, and only 1 and 3 remain, giving 0xA. The last pair, bits 10 and
// 11, does not need it, so 0x800 alone is stored as it is.
TEST(CSceCallerPreferences, RequestDispositionKeepsTheFirstOfEachPair)
{
    struct
    {
        unsigned uIn;
        unsigned uStored;
    } const astCases[] = {
        {0x3F, 0x15},    // proxy, redirect, cancel, no-cancel, fork, no-fork
        {0x2C0, 0x0},    // recurse, no-recurse, sequential without proxy
        {0x3C3, 0x141},  // proxy wins over redirect; recurse and parallel kept
        {0x22A, 0xA},    // redirect, no-cancel; the proxy-only no-fork and sequential dropped
        {0xC00, 0x400}, {0x800, 0x800},
    };
    for (const auto& rst : astCases)
    {
        // A new object for each row keeps the directives of one case from carrying over into the
        // next.
        CSceCallerPreferences prefs;
        prefs.SetRequestDisposition(rst.uIn);
        EXPECT_EQ(rst.uStored, prefs.m_uRequestDisposition) << std::hex << rst.uIn;
    }
    CSceCallerPreferences prefs;
    prefs.SetRequestDisposition(eDIRECTIVE_PROXY | eDIRECTIVE_FORK);
    // The second argument selects the bits to look in. uCURRENT_DISPOSITION means the stored
    // directives, whereas the last check passes a mask of its own and finds the queue bit there
    // although it was never stored.
    EXPECT_TRUE(prefs.IsSetInBitSet(eDIRECTIVE_FORK, CSceCallerPreferences::uCURRENT_DISPOSITION));
    EXPECT_FALSE(prefs.IsSetInBitSet(eDIRECTIVE_NO_FORK, CSceCallerPreferences::uCURRENT_DISPOSITION));
    EXPECT_TRUE(prefs.IsSetInBitSet(eDIRECTIVE_QUEUE, eDIRECTIVE_QUEUE | eDIRECTIVE_FORK));
}

TEST(CSceCallerPreferences, ImportsSetsAndRecognisedDirectives)
{
    // The three headers cover the three things an import fills: the accept sets, the reject sets
    // and the directive bits. Accept-Contact carries two values in one line, so the count below
    // shows how many of them were kept.
    const PacketPtr pRequest = ReceiveRequest("INVITE", "Accept-Contact: *;audio;require, *;q=0.5\r\n"
                                                        "Reject-Contact: *;video\r\n"
                                                        "Request-Disposition: no-such-thing, redirect\r\n");
    CSceCallerPreferences prefs;
    EXPECT_EQ(resS_OK, prefs.ImportPreferences(*pRequest));
    // "*;q=0.5" holds no feature tag: dropped.
    ASSERT_EQ(1u, prefs.m_vecpAcceptContacts.GetSize());
    // The require parameter becomes a flag of the set and is not treated as a feature tag to
    // match.
    EXPECT_TRUE(prefs.m_vecpAcceptContacts[0]->m_bRequire);
    ASSERT_EQ(1u, prefs.m_vecpRejectContacts.GetSize());
    // The comparison is exact, so it also shows that the unrecognised directive leaves no bit
    // behind, not even the one for unknown.
    EXPECT_EQ(static_cast<unsigned>(eDIRECTIVE_REDIRECT), prefs.m_uRequestDisposition);
    // A second import appends.
    EXPECT_EQ(resS_OK, prefs.ImportPreferences(*pRequest));
    EXPECT_EQ(2u, prefs.m_vecpAcceptContacts.GetSize());

    CSceCallerPreferences empty;
    // A request with none of the three headers reports 0x80000001, the same code that a null set
    // gets. Callers must be ready for this result on an ordinary request.
    EXPECT_EQ(0x80000001u, empty.ImportPreferences(*ReceiveRequest("INVITE", "")));
    EXPECT_EQ(0x80000001u, empty.AddAcceptContact(nullptr));
    EXPECT_EQ(0x80000001u, empty.AddRejectContact(nullptr));
    // A set without any tags is accepted when added directly. It is handed over to the preferences
    // and so is not deleted here.
    EXPECT_EQ(resS_OK, empty.AddRejectContact(new CSceSipFeatureSet()));
    CSipHeader contact(eHDR_CONTACT);
    // The helper reads only preference headers, so a Contact header is refused.
    EXPECT_EQ(0x80000001u, empty.ImportAcceptRejectContactsHelper(contact));
}

// With no preferences, q alone decides: b has 1 and leads, while a and c share 0.5 and therefore
// share one list, in the order in which they were added.
TEST(CSceSipCallerPrefsSorter, WithoutPreferencesOrdersByQKeepingInputOrder)
{
    const SSorted st = Sort(Contact("a", ";q=0.5") + Contact("b", ";q=1") + Contact("c", ";q=0.5"), "INVITE", "");
    EXPECT_EQ(resS_OK, st.resSort);
    EXPECT_EQ((TGroups{{"b"}, {"a", "c"}}), st.groups);
}

// Only av carries the video tag. The contact a says nothing about video, which is not the same as
// matching it, so it stays, and so does the contact without tags. None of them gives a q, so the
// survivors share one list.
TEST(CSceSipCallerPrefsSorter, RejectContactRemovesOnlyContactsWithAllItsTags)
{
    const SSorted st = Sort(Contact("av", ";audio;video") + Contact("a", ";audio") + Contact("none", ""), "INVITE",
                            "Reject-Contact: *;video\r\n");
    EXPECT_EQ((TGroups{{"a", "none"}}), st.groups);
}

// Scores reorder the contacts inside a q list. With require, a contact that has tags but does not
// match is removed, while one without any tags stays in the list.
TEST(CSceSipCallerPrefsSorter, RequiredPreferenceDropsAndPlainOneScores)
{
    EXPECT_EQ((TGroups{{"v", "none"}}), Sort(Contact("a", ";audio") + Contact("v", ";video") + Contact("none", ""),
                                             "INVITE", "Accept-Contact: *;video;require\r\n")
                                            .groups);
    // Without require, a stays although it does not match. The full match v moves to the front,
    // and a and none keep their input order behind it.
    EXPECT_EQ((TGroups{{"v", "a", "none"}}), Sort(Contact("a", ";audio") + Contact("v", ";video") + Contact("none", ""),
                                                  "INVITE", "Accept-Contact: *;video\r\n")
                                                 .groups);
    // audio only scores 50 against audio and video: between the full match and no feature tags.
    EXPECT_EQ((TGroups{{"av", "a", "none"}}),
              Sort(Contact("none", "") + Contact("a", ";audio") + Contact("av", ";audio;video"), "INVITE",
                   "Accept-Contact: *;audio;video\r\n")
                  .groups);
}

// The request carries no preference headers, so the method itself serves as the preference.
// Neither x nor y lists MESSAGE, and dropping both would leave nobody to reach, so both are kept
// and ordered by q alone.
TEST(CSceSipCallerPrefsSorter, FailedImplicitPreferencesKeepEveryoneByQ)
{
    const SSorted st =
        Sort(Contact("x", ";methods=\"INVITE\";q=0.3") + Contact("y", ";methods=\"INVITE\";q=0.9"), "MESSAGE", "");
    EXPECT_EQ((TGroups{{"y"}, {"x"}}), st.groups);
    // The method asked for is kept; a contact without tags is never dropped.
    EXPECT_EQ((TGroups{{"m", "none"}}), Sort(Contact("i", ";methods=\"INVITE\"") +
                                                 Contact("m", ";methods=\"MESSAGE,INVITE\"") + Contact("none", ""),
                                             "MESSAGE", "")
                                            .groups);
}

// For a SUBSCRIBE request the implicit preference covers the Event header as well as the method.
// Both contacts accept SUBSCRIBE, but d lists only the dialog package and is dropped, while p has
// presence among its values.
TEST(CSceSipCallerPrefsSorter, ImplicitPreferencesNameTheEventPackages)
{
    EXPECT_EQ((TGroups{{"p"}}), Sort(Contact("d", ";methods=\"SUBSCRIBE\";events=\"dialog\"") +
                                         Contact("p", ";methods=\"SUBSCRIBE\";events=\"presence,dialog\""),
                                     "SUBSCRIBE", "Event: presence\r\n")
                                    .groups);
}

// An explicit rejection has no fallback like that of the implicit preferences: the only contact
// goes and is not brought back.
TEST(CSceSipCallerPrefsSorter, EveryContactRejectedLeavesNothingToHandOut)
{
    const SSorted st = Sort(Contact("v", ";video"), "INVITE", "Reject-Contact: *;video\r\n");
    EXPECT_EQ(resS_OK, st.resSort);
    // An empty result is reported as a failure of the fetch and not of the sort, so a caller has
    // to check both.
    EXPECT_EQ(0x80000001u, st.resGet);
    EXPECT_TRUE(st.groups.empty());
}

TEST(CSceSipCallerPrefsSorter, PreferenceWithoutTagsScoresZero)
{
    // A required value without feature tags is satisfied by no contact that has tags.
    EXPECT_EQ((TGroups{{"none"}}),
              Sort(Contact("a", ";audio") + Contact("none", ""), "INVITE", "Accept-Contact: *;require\r\n").groups);
    // A tagless Reject-Contact value rejects nobody.
    EXPECT_EQ((TGroups{{"a"}}), Sort(Contact("a", ";audio"), "INVITE", "Reject-Contact: *;explicit\r\n").groups);
}

// The q text is turned into whole thousandths: 1.0 gives 1000, 0.5 gives 500 and 0.1234 gives 123.
// An unreadable value such as abc counts as 0, so bad shares the last list with zero.
TEST(CSceSipCallerPrefsSorter, QValuesAreScaledWhateverTheirDecimals)
{
    EXPECT_EQ((TGroups{{"one"}, {"half"}, {"fine"}, {"zero", "bad"}}),
              Sort(Contact("one", ";q=1.0") + Contact("fine", ";q=0.1234") + Contact("zero", ";q=0") +
                       Contact("half", ";q=0.5") + Contact("bad", ";q=abc"),
                   "INVITE", "")
                  .groups);
    // 0.1234 is 123 thousandths, below 0.124 and above 0.123 only by its dropped digit.
    EXPECT_EQ(
        (TGroups{{"b"}, {"a", "c"}}),
        Sort(Contact("a", ";q=0.1234") + Contact("b", ";q=0.124") + Contact("c", ";q=0.123"), "INVITE", "").groups);
}

// The contact's priority of 1 lies above the limit, but a limit as small as this one yields no
// match. Since the preference is required, p is dropped and only the contact without tags remains.
TEST(CSceSipCallerPrefsSorter, TinyNumericPreferenceIsNoMatch)
{
    EXPECT_EQ((TGroups{{"none"}}), Sort(Contact("p", ";priority=\"#=1\"") + Contact("none", ""), "INVITE",
                                        "Accept-Contact: *;priority=\"#>=0.000000000000001\";require\r\n")
                                       .groups);
}

// A bare "*" makes the whole call fail. This differs from "*;require", which also has no feature
// tag but does have a parameter and is accepted.
TEST(CSceSipCallerPrefsSorter, AcceptContactWithoutParametersFails)
{
    const PacketPtr pRequest = ReceiveRequest("INVITE", "Accept-Contact: *\r\n");
    CSceSipCallerPrefsSorter sorter;
    EXPECT_EQ(0x80000001u, sorter.SetCallerPrefsHeaders(*pRequest));
}

TEST(CSceSipCallerPrefsSorter, AddContactsFreesWhatItDoesNotTake)
{
    CSceSipCallerPrefsSorter sorter;
    CSipHeader* pSupported = new CSipHeader(eHDR_SUPPORTED);
    // The token gives the header content, so it is refused for its type and not for being empty.
    pSupported->GetTokenForm().m_tok1 = "timer";
    CSipHeader* pSecond = new CSipHeader(eHDR_SUPPORTED);
    pSecond->GetTokenForm().m_tok1 = "path";
    pSupported->AppendNextHeader(pSecond, false);
    // Ownership passes even when the call fails. Deleting the chain here afterwards would free it
    // twice.
    EXPECT_EQ(0x80000001u, sorter.AddContacts(pSupported));
    EXPECT_EQ(0u, sorter.m_vecpContacts.GetSize());

    // An unparsed Contact ends the walk: the one before it is taken, it and the rest are freed.
    const PacketPtr pContacts = ReceiveRequest("REGISTER", Contact("a", "") + Contact("b", ""));
    CSipHeader* pChain = new CSipHeader(*Chain(*pContacts, eHDR_CONTACT));
    CSipHeader* pEmpty = new CSipHeader(eHDR_CONTACT);
    // Inserting at index 0 puts the empty header straight after the first, so the chain reads a,
    // empty, b. Only a comes before the gap, and one contact taken is enough for success.
    pChain->InsertNextHeader(0, pEmpty, false);
    EXPECT_EQ(resS_OK, sorter.AddContacts(pChain));
    ASSERT_EQ(1u, sorter.m_vecpContacts.GetSize());
    EXPECT_EQ("a", User(*sorter.m_vecpContacts[0]));
}

// The data gives five contacts, u1 to u5. The sort leaves u5 alone in the first list and u1 before
// u4 in the second; u2 and u3 are gone. The second half repeats the matching by hand to show which
// score or rejection causes each of these results.
TEST(CSceSipCallerPrefsSorter, Rfc3841ExampleScoresAndOrdersAsTheRfc)
{
    const std::string strContacts = DataLines("rfc3841-contacts.txt");
    const std::string strPreferences = DataLines("rfc3841-request.txt");
    ASSERT_FALSE(strContacts.empty());
    ASSERT_FALSE(strPreferences.empty());
    const SSorted st = Sort(strContacts, "INVITE", strPreferences);
    EXPECT_EQ(resS_OK, st.resSort);
    EXPECT_EQ((TGroups{{"u5"}, {"u1", "u4"}}), st.groups);

    // The per-preference scores behind that order.
    const PacketPtr pContacts = ReceiveRequest("REGISTER", strContacts);
    const PacketPtr pRequest = ReceiveRequest("INVITE", strPreferences);
    CSceCallerPreferences prefs;
    ASSERT_EQ(resS_OK, prefs.ImportPreferences(*pRequest));
    ASSERT_EQ(3u, prefs.m_vecpAcceptContacts.GetSize());
    ASSERT_EQ(1u, prefs.m_vecpRejectContacts.GetSize());
    std::vector<std::vector<unsigned>> vecScores;
    std::vector<bool> vecRejected;
    // The chain is walked in header order, so index 0 of both vectors is u1, index 2 is u3 and
    // index 3 is u4.
    for (const CSipHeader* p = Chain(*pContacts, eHDR_CONTACT); p != nullptr; p = p->InternalGetNextHeader(0))
    {
        CSceSipFeatureSet set;
        set.ImportFeatureTags(*p->InternalGetParamList(nullptr));
        std::vector<unsigned> vec;
        // The bound of 3 relies on the size asserted above.
        for (unsigned u = 0; u < 3; ++u)
        {
            vec.push_back(set.Match(*prefs.m_vecpAcceptContacts[u]));
        }
        vecScores.push_back(vec);
        const CSceSipFeatureSet& rReject = *prefs.m_vecpRejectContacts[0];
        // Rejection takes two conditions: the contact must carry all the tags of the reject set,
        // and its values must also match. Merely having the tags with other values does not reject
        // it.
        vecRejected.push_back(set.ContainsAllFeatureTags(rReject) && set.Match(rReject) != 0);
    }
    EXPECT_EQ((std::vector<bool>{false, false, true, false, false}), vecRejected);
    // u1 matches the first two preferences fully and only half of the third.
    EXPECT_EQ((std::vector<unsigned>{100, 100, 50}), vecScores[0]);
    EXPECT_EQ(0u, vecScores[1][0]);  // u2: audio FALSE fails the required audio
    // u4 scores 0 on two preferences and still appears in the sorted result, because a zero
    // removes a contact only where the preference is required.
    EXPECT_EQ((std::vector<unsigned>{100, 0, 0}), vecScores[3]);
}
}  // namespace
