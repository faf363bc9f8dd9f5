/*
 * Checks parameter lists of the "name=value" kind as they are parsed, written, compared and
 * edited. Each parameter carries a character set, for headers, SIP URIs or tel URIs, and that set
 * decides how escapes are treated and which rule equality follows. The parse cases run as one
 * parameterized test; the comparison cases build both lists with a helper that goes through the
 * same parser. Describe turns a list into plain strings, so that contents and order can be checked
 * in one step.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SipParserTestUtil.h"
#include "SipStack/SipParser/CGenParamList.h"
#include "SipStack/SipParser/CStringHelper.h"
#include "SipStack/SipParser/SipParserResult.h"

namespace
{
constexpr CGenericParam::ECharSet kHeader = CGenericParam::eCS_SIP_HEADER;
constexpr CGenericParam::ECharSet kSip = CGenericParam::eCS_SIPURI_PARAM;
constexpr CGenericParam::ECharSet kTel = CGenericParam::eCS_TELURI_PARAM;

// "name=value" of each parameter, "name" alone when it has no value.
std::vector<std::string> Describe(const CGenParamList& rList)
{
    std::vector<std::string> vec;
    for (unsigned int i = 0; i < rList.GetSize(); ++i)
    {
        const CGenericParam* pParam = rList.InternalGetAt(i);
        std::string str = Text(pParam->GetName());
        // Only the size tells whether a value is present, so a bare "lr" and a parameter with an
        // empty value look the same here.
        if (pParam->GetValue().GetSize() != 0)
        {
            str += "=" + Text(pParam->GetValue());
        }
        vec.push_back(str);
    }
    return vec;
}

// One parse: the set, separator and start mode go in; the result code, the parameters left in the
// list and the number of bytes passed come out. The last two are checked after failures too.
struct SListCase
{
    CGenericParam::ECharSet eSet;
    std::string strInput;
    CGenParamList::EStartWithSeparator eStart;
    char cSeparator;
    QvResult resExpected;
    std::vector<std::string> vecParams;
    size_t uConsumed;
};

class CGenParamListParse : public ::testing::TestWithParam<SListCase>
{};

TEST_P(CGenParamListParse, ParsesSeparatedParameters)
{
    const SListCase& rCase = GetParam();
    CGenParamList list;
    const char* pc = rCase.strInput.c_str();
    EXPECT_EQ(rCase.resExpected, list.Parse(rCase.eSet, pc, rCase.eStart, rCase.cSeparator));
    EXPECT_EQ(rCase.vecParams, Describe(list));
    EXPECT_EQ(rCase.uConsumed, static_cast<size_t>(pc - rCase.strInput.c_str()));
}

// The mode says whether the text must open with the separator: "a=1" fails at byte 0 under kFirst,
// but is read whole, 3 bytes, under kNoFirst.
constexpr CGenParamList::EStartWithSeparator kFirst = CGenParamList::eSEPARATOR_FIRST;
constexpr CGenParamList::EStartWithSeparator kNoFirst = CGenParamList::eNO_SEPARATOR_FIRST;

// Doubled and trailing separators are tolerated, but a list needs at least one parameter, so ";"
// alone fails. SIP URI parameters are decoded while parsing, names included: "%74ag" becomes
// "tag". Header parameters keep "%41" as it stands, but allow quoted values and blanks around
// separators and "=". In ";tag=1 ; expires = 60 ,x" the blank behind 60 is consumed as well, which
// puts the cursor at 22, on the comma.
INSTANTIATE_TEST_SUITE_P(
    Cases, CGenParamListParse,
    ::testing::Values(
        SListCase{kSip, ";transport=tcp;lr", kFirst, ';', resS_OK, {"transport=tcp", "lr"}, 17},
        SListCase{kSip, ";;a=1", kFirst, ';', resS_OK, {"a=1"}, 5},
        SListCase{kSip, ";a=1;", kFirst, ';', resS_OK, {"a=1"}, 5},
        SListCase{kSip, "a=1", kFirst, ';', resFE_UNEXPECTED, {}, 0},
        SListCase{kSip, "a=1", kNoFirst, ';', resS_OK, {"a=1"}, 3},
        SListCase{kSip, ";a=1;b=2>", kFirst, ';', kMore, {"a=1", "b=2"}, 8},
        SListCase{kSip, ";a=%41%20b", kFirst, ';', resS_OK, {"a=A b"}, 10},
        // Escapes that decode to words every message carries, and such words as written.
        SListCase{kSip, ";%74ag=1;transport=%75dp", kFirst, ';', resS_OK, {"tag=1", "transport=udp"}, 24},
        SListCase{kSip, ";transport=udp;maddr=1.2.3.4>", kFirst, ';', kMore, {"transport=udp", "maddr=1.2.3.4"}, 28},
        SListCase{kHeader,
                  ";branch=z9hG4bK1 ;rport;received=%41",
                  kFirst,
                  ';',
                  resS_OK,
                  {"branch=z9hG4bK1", "rport", "received=%41"},
                  36},
        // "a=" at the end of the text: the failing parameter is dropped, the cursor stays after "=".
        SListCase{kSip, ";x=1;a=", kFirst, ';', resFE_UNEXPECTED, {"x=1"}, 7},
        SListCase{kSip, ";a=", kFirst, ';', resFE_UNEXPECTED, {}, 3},
        SListCase{kSip, ";", kFirst, ';', resFE_UNEXPECTED, {}, 1},
        SListCase{kSip, ";=1", kFirst, ';', resFE_UNEXPECTED, {}, 1},
        SListCase{kHeader, ";tag=1 ; expires = 60 ,x", kFirst, ';', kMore, {"tag=1", "expires=60"}, 22},
        SListCase{kHeader, "; realm=\"a b\";x", kFirst, ';', resS_OK, {"realm=\"a b\"", "x"}, 15},
        SListCase{kHeader, ";realm=\"a b", kFirst, ';', resFE_UNEXPECTED, {}, 7},
        SListCase{kHeader,
                  "realm=\"x\", nonce=\"y\" ,qop=auth",
                  kNoFirst,
                  ',',
                  resS_OK,
                  {"realm=\"x\"", "nonce=\"y\"", "qop=auth"},
                  30},
        SListCase{kHeader, ";a= ", kFirst, ';', resFE_UNEXPECTED, {}, 3},
        SListCase{kTel, ";phone-context=+1-212;ext=5", kFirst, ';', resS_OK, {"phone-context=+1-212", "ext=5"}, 27}));

TEST(CGenericParam, SerializeEscapesUriParametersOnly)
{
    CGenParamList list;
    // The value is given in its decoded form, with a real blank; the escape appears only when it
    // is written.
    list.Append(new CGenericParam(kSip, CString("a"), CString("x y")));
    list.Append(new CGenericParam(kSip, CString("lr"), CString("")));
    // A parameter writes no separator of its own. The list puts them between its parameters and
    // none in front, so its output cannot be fed back to a parse that wants the separator first.
    EXPECT_EQ("a=x%20y;lr", Serialized(*list.InternalGetAt(0)) + ";" + Serialized(*list.InternalGetAt(1)));
    CBlob blob;
    list.Serialize(blob, ';');
    EXPECT_EQ("a=x%20y;lr", BlobText(blob));
    CGenParamList header;
    // Quotes are part of a header value's text, and the blank between them is written unchanged.
    header.Append(new CGenericParam(kHeader, CString("realm"), CString("\"a b\"")));
    header.Append(new CGenericParam(kHeader, CString("qop"), CString("auth")));
    // The blob is emptied between uses so that each expected text can come only from the list just
    // written.
    blob.EraseAll();
    header.Serialize(blob, ',');
    EXPECT_EQ("realm=\"a b\",qop=auth", BlobText(blob));
    blob.EraseAll();
    CGenParamList().Serialize(blob, ';');
    EXPECT_EQ("", BlobText(blob));
    // A parameter that was never given a name writes nothing, not even "=".
    EXPECT_EQ("", Serialized(CGenericParam(kSip)));
}

struct SCompareCase
{
    CGenericParam::ECharSet eSet;
    std::string strA;
    std::string strB;
    bool bEqual;
};

CGenParamList ParseList(CGenericParam::ECharSet eSet, const std::string& strText)
{
    CGenParamList list;
    // Empty text stands for an empty list and must skip the parser, which refuses a lone ";".
    if (!strText.empty())
    {
        const std::string strInput = ";" + strText;
        const char* pc = strInput.c_str();
        // A fatal ASSERT cannot be used in a function that returns a value, so a bad input is
        // reported here and the list is returned as it is.
        EXPECT_TRUE(QV_SUCCEEDED(list.Parse(eSet, pc, CGenParamList::eSEPARATOR_FIRST, ';'))) << strText;
    }
    return list;
}

// Parses the parameters in place (the list's own parse, no copy of it afterwards).
void ParseInto(CGenParamList& rList, CGenericParam::ECharSet eSet, const std::string& strText)
{
    const char* pc = strText.c_str();
    // Plain resS_OK is demanded, so text left over behind the parameters counts as a failure too.
    // The ASSERT leaves only this helper, not the calling test.
    ASSERT_EQ(resS_OK, rList.Parse(eSet, pc, CGenParamList::eNO_SEPARATOR_FIRST, ';')) << strText;
}

TEST(CGenericParam, ChangingAParsedWordLeavesOtherParametersAlone)
{
    // Words that stand in every message may share one text between parameters: a change to one
    // parameter's text must reach no other, in this message or the next.
    for (const CGenericParam::ECharSet eSet : {kSip, kHeader})
    {
        CGenParamList first;
        CGenParamList second;
        ParseInto(first, eSet, "transport=udp;tag");
        ParseInto(second, eSet, "transport=udp;tag");
        // Guards the indexed accesses below, as a parse failure in ParseInto does not stop this
        // test.
        ASSERT_EQ(2u, first.GetSize());
        // Changes a value and a name in place, by two different calls. "udp" becomes "xdp"; "tag"
        // is already in lower case, so it becomes "tab" only through SetAt.
        first.InternalGetAt(0)->GetValue().SetAt(0, 'x');
        first.InternalGetAt(1)->GetName().ToLowerCase();
        first.InternalGetAt(1)->GetName().SetAt(2, 'b');
        EXPECT_EQ("xdp", Text(first.InternalGetAt(0)->GetValue()));
        EXPECT_EQ("tab", Text(first.InternalGetAt(1)->GetName()));
        EXPECT_EQ("udp", Text(second.InternalGetAt(0)->GetValue()));
        EXPECT_EQ("tag", Text(second.InternalGetAt(1)->GetName()));
        // The second list shows that parameters parsed earlier are untouched; this one, parsed
        // after the changes, shows that the words handed to later parses are intact as well.
        CGenParamList third;
        ParseInto(third, eSet, "transport=udp;tag");
        EXPECT_EQ((std::vector<std::string>{"transport=udp", "tag"}), Describe(third));
    }
}

TEST(CGenParamList, ComparesByTheRuleOfItsSet)
{
    // For SIP URIs, a parameter found on one side only is ignored, as with foo, unless it is
    // transport, user, ttl, method or maddr. For tel URIs and headers, both sides must hold the
    // same parameters. Order and letter case do not matter in the rows below. A tel phone-context
    // ignores the dashes in a number, so +1-212 equals +1212, but the plus sign counts.
    const SCompareCase aCases[] = {
        {kSip, "transport=tcp", "", false},
        {kSip, "foo=1", "", true},
        {kSip, "TRANSPORT=TCP", "transport=tcp", true},
        {kSip, "user=phone", "", false},
        {kSip, "ttl=1", "", false},
        {kSip, "method=INVITE", "", false},
        {kSip, "maddr=1.2.3.4", "", false},
        {kSip, "foo=1", "foo=2", false},
        {kSip, "foo=1;lr", "lr;bar=2", true},
        {kSip, "a=%00", "a", false},
        {kTel, "phone-context=+1-212", "phone-context=+1212", true},
        {kTel, "phone-context=example.com", "phone-context=EXAMPLE.COM", true},
        {kTel, "phone-context=example.com", "phone-context=example.org", false},
        {kTel, "phone-context=+1-212", "phone-context=1212", false},
        {kTel, "isub=1", "", false},
        {kTel, "ext=1;isub=2", "isub=2;ext=1", true},
        {kTel, "ext=1", "ext=1;isub=2", false},
        {kHeader, "a=1;b=2", "b=2;a=1", true},
        {kHeader, "a=1", "a=1;b=2", false},
        {kHeader, "a=1", "a=2", false},
        {kHeader, "A=X", "a=x", true},
        {kHeader, "", "", true},
    };
    for (const SCompareCase& rCase : aCases)
    {
        SCOPED_TRACE(rCase.strA + " / " + rCase.strB);
        const CGenParamList a = ParseList(rCase.eSet, rCase.strA);
        const CGenParamList b = ParseList(rCase.eSet, rCase.strB);
        // Equality has to hold in both directions, which matters most for the rows where only one
        // side has the parameter.
        EXPECT_EQ(rCase.bEqual, a == b);
        EXPECT_EQ(rCase.bEqual, b == a);
        EXPECT_TRUE(a == a);
    }
    // Lists of two kinds never compare equal.
    EXPECT_FALSE(ParseList(kSip, "a=1") == ParseList(kHeader, "a=1"));
}

TEST(CGenParamList, EditsByNameAndIndex)
{
    CGenParamList list = ParseList(kSip, "a=1;b=2;A=3;c");
    // Names are found without regard to case, and a name that is not there gives the size of the
    // list, an index at which InternalGetAt returns null.
    EXPECT_EQ(1u, list.FindIndex("B"));
    EXPECT_EQ(list.GetSize(), list.FindIndex("zz"));
    EXPECT_EQ(nullptr, list.InternalGetAt(list.GetSize()));
    // Removing by name takes out every match, here both "a=1" and "A=3", which is why the second
    // call finds nothing.
    EXPECT_TRUE(list.Remove(CString("a")));
    EXPECT_EQ((std::vector<std::string>{"b=2", "c"}), Describe(list));
    EXPECT_FALSE(list.Remove(CString("a")));
    // Set replaces a parameter of the same name where it stands, so "c" turns into "C=9" in second
    // place; "d" is new and goes to the end.
    list.Set(new CGenericParam(kSip, CString("C"), CString("9")));
    list.Set(new CGenericParam(kSip, CString("d"), CString("4")));
    EXPECT_EQ((std::vector<std::string>{"b=2", "C=9", "d=4"}), Describe(list));
    EXPECT_TRUE(list.Remove(0u));
    EXPECT_FALSE(list.Remove(5u));
    // The copy must hold parameters of its own, since it is read after the original has been
    // reset.
    const CGenParamList copy(list);
    list.Reset();
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ((std::vector<std::string>{"C=9", "d=4"}), Describe(copy));
    // A name holding an escaped NUL is found only under its whole text.
    CGenParamList nul = ParseList(kSip, "a%00b=1");
    EXPECT_EQ(nul.GetSize(), nul.FindIndex("a"));
    CString strName;
    // The explicit length of 3 brings the bytes behind the NUL along. A comparison that stopped at
    // the NUL would take this name for "a", which the check before rules out.
    CStringHelper::AssignText(strName, "a\0b", 3);
    EXPECT_EQ(0u, nul.FindIndex(strName));
}

TEST(CGenericParam, MagicCookieNeedsMoreThanSevenCharacters)
{
    // The cookie itself is seven characters long, so alone it is not enough: something must follow
    // it. Case is ignored, and the last value fails because its seventh character is X, not K.
    EXPECT_FALSE(CGenericParam(kHeader, CString("branch"), CString("z9hG4bK")).ViaBranchStartsWithMagicCookie());
    EXPECT_TRUE(CGenericParam(kHeader, CString("branch"), CString("Z9HG4BK776")).ViaBranchStartsWithMagicCookie());
    EXPECT_FALSE(CGenericParam(kHeader, CString("branch"), CString("z9hG4bX776")).ViaBranchStartsWithMagicCookie());
}
}  // namespace
