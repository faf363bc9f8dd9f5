/*
 * Drives one IXmlGenericWriter per test and compares its result codes and the exact text it
 * produces. Start hands a new blob to the writer, the test body issues element, attribute and
 * value calls in document order, and End takes the blob back as a string. Tests of refused input
 * usually go on with valid calls afterwards, so the final text also proves that the refusal wrote
 * nothing and left the document usable. Tables of refused texts, names and namespace declarations
 * and of line-end modes feed parameterised suites that share the same fixture. The last tests
 * cover output through a callback, blob growth and the component's interface handling.
 */
#include <string>
#include <vector>

#include "XmlTestSupport.h"
#include "support/RestoreOnExit.h"

using namespace xml_test;

namespace
{
// gtest builds a new fixture object for each test, so writer state such as an unfinished document
// cannot reach the next test. Within one test the state does carry over from document to document.
class CXmlGenericWriterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body, so no test dereferences a
        // writer that was not created.
        ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CXmlWriter, nullptr, &IID_IXmlGenericWriter, m_writer.Out()));
    }

    // Starts a blob document; the writer owns the blob until End.
    void Start(IXmlGenericWriter::EEolMode eMode = IXmlGenericWriter::eEOL_LF,
               IXmlGenericWriter::EDocumentProlog eProlog = IXmlGenericWriter::ePROLOG_XML_DECLARATION)
    {
        // ASSERT_EQ needs a function returning void and leaves only Start when it fails; the
        // calling test still runs on.
        ASSERT_EQ(resS_OK, m_writer->StartDocument(new CBlob, "UTF-8", eMode, eProlog));
    }

    // Ends the document and returns its text.
    std::string End(QvResult resExpected = resS_OK)
    {
        // Starts as null so that a failed EndDocument can be told from one that handed the blob
        // back.
        CBlob* pBlob = nullptr;
        EXPECT_EQ(resExpected, m_writer->EndDocument(pBlob));
        // The marker text matches no expected document, so a missing blob shows up as a failed
        // comparison instead of a null dereference.
        if (pBlob == nullptr)
        {
            return "<no blob>";
        }
        std::string strText = BlobText(*pBlob);
        // A successful EndDocument passes ownership back to the caller. The text has been copied
        // by now, so the blob can go.
        delete pBlob;
        return strText;
    }

    // Start, End and the test bodies all act on this one writer, so the order of calls in a test
    // is the order in the document.
    CHeld<IXmlGenericWriter> m_writer;
};

// Holds no line end: in the expected texts the "\n" after it belongs to the line-end mode, not to
// the declaration.
const char s_szDECLARATION[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>";

// A tag goes on a new line with one tab per open ancestor, but an element that holds only text is
// closed on its own line, as with user.
TEST_F(CXmlGenericWriterTest, LaysOutOneElementPerLineWithTabsAndShortEmptyElements)
{
    Start();
    IXmlGenericWriter& w = *m_writer;
    EXPECT_EQ(resS_OK, w.WriteElementStart("s", "settings"));
    // The prefix s was already used by the element's own tag. The writer accepts that, since the
    // declaration can only follow once the tag is open.
    EXPECT_EQ(resS_OK, w.WriteElementAttributesNs("s", "urn:kv:settings"));
    // A null prefix declares the default namespace and gives xmlns="..." without a colon.
    EXPECT_EQ(resS_OK, w.WriteElementAttributesNs(nullptr, "urn:kv:default"));
    EXPECT_EQ(resS_OK, w.WriteElementAttribute(nullptr, "version", 3));
    EXPECT_EQ(resS_OK, w.WriteElementStart(nullptr, "account"));
    EXPECT_EQ(resS_OK, w.WriteElementStart(nullptr, "user"));
    EXPECT_EQ(resS_OK, w.WriteElementValue("alice"));
    EXPECT_EQ(resS_OK, w.WriteElementEnd(false));
    EXPECT_EQ(resS_OK, w.WriteElementStart(nullptr, "codecs"));
    // For an element without content, false gives the short form <codecs/>; true, as used for
    // "empty" below, gives a separate end tag. For elements with content these calls pass false
    // and still get a full end tag.
    EXPECT_EQ(resS_OK, w.WriteElementEnd(false));
    EXPECT_EQ(resS_OK, w.WriteElementEnd(false));
    EXPECT_EQ(resS_OK, w.WriteElementStart(nullptr, "empty"));
    EXPECT_EQ(resS_OK, w.WriteElementEnd(true));
    EXPECT_EQ(resS_OK, w.WriteElementEnd(false));
    EXPECT_EQ(std::string(s_szDECLARATION) +
                  "\n<s:settings xmlns:s=\"urn:kv:settings\" xmlns=\"urn:kv:default\" version=\"3\">"
                  "\n\t<account>"
                  "\n\t\t<user>alice</user>"
                  "\n\t\t<codecs/>"
                  "\n\t</account>"
                  "\n\t<empty></empty>"
                  "\n</s:settings>\n",
              End());
}

// The same escaping applies to namespace URIs, attribute values and text, even where XML would
// allow the raw character, such as an apostrophe inside double quotes. An ampersand becomes &#38;
// rather than a named entity.
TEST_F(CXmlGenericWriterTest, WritesTheFiveSpecialCharactersAsDecimalReferences)
{
    Start(IXmlGenericWriter::eEOL_NONE, IXmlGenericWriter::ePROLOG_NONE);
    EXPECT_EQ(resS_OK, m_writer->WriteElementStart(nullptr, "a"));
    EXPECT_EQ(resS_OK, m_writer->WriteElementAttributesNs("p", "urn:x?a=1&b=\"2\""));
    EXPECT_EQ(resS_OK, m_writer->WriteElementAttribute(nullptr, "v", "say \"hi\" & 'bye' <now>"));
    EXPECT_EQ(resS_OK, m_writer->WriteElementValue("1 < 2 > 0 & \"q\" 'a'"));
    EXPECT_EQ(resS_OK, m_writer->WriteElementEnd(false));
    EXPECT_EQ("<a xmlns:p=\"urn:x?a=1&#38;b=&#34;2&#34;\" v=\"say &#34;hi&#34; &#38; &#39;bye&#39; &#60;now&#62;\">"
              "1 &#60; 2 &#62; 0 &#38; &#34;q&#34; &#39;a&#39;</a>",
              End());
}

// A parser normalises raw TAB, LF and CR in attribute values to blanks and CR in text to LF;
// as references they come back as written.
TEST_F(CXmlGenericWriterTest, WritesTabLineFeedAndCarriageReturnAsReferences)
{
    Start(IXmlGenericWriter::eEOL_NONE, IXmlGenericWriter::ePROLOG_NONE);
    EXPECT_EQ(resS_OK, m_writer->WriteElementStart(nullptr, "a"));
    EXPECT_EQ(resS_OK, m_writer->WriteElementAttribute(nullptr, "v", "x\ty\nz\r"));
    // CR and LF are escaped one by one, so "\r\n" becomes &#13;&#10; and is not merged into a
    // single line end.
    EXPECT_EQ(resS_OK, m_writer->WriteElementValue("l1\r\nl2\t."));
    EXPECT_EQ(resS_OK, m_writer->WriteElementEnd(false));
    EXPECT_EQ("<a v=\"x&#9;y&#10;z&#13;\">l1&#13;&#10;l2&#9;.</a>", End());
}

TEST_F(CXmlGenericWriterTest, KeepsValidUtf8AsItIs)
{
    // Mixes sequences of two, three and four bytes with two borderline cases: U+FFFD lies just
    // below the refused U+FFFE, and 0x7F is a control character that XML 1.0 nevertheless permits.
    const std::string strText = "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\x9E \xEF\xBF\xBD \x7F";
    Start(IXmlGenericWriter::eEOL_NONE, IXmlGenericWriter::ePROLOG_NONE);
    EXPECT_EQ(resS_OK, m_writer->WriteElementStart(nullptr, "a"));
    EXPECT_EQ(resS_OK, m_writer->WriteElementAttribute(nullptr, "v", strText.c_str()));
    EXPECT_EQ(resS_OK, m_writer->WriteElementValue(strText.c_str()));
    EXPECT_EQ(resS_OK, m_writer->WriteElementEnd(false));
    EXPECT_EQ("<a v=\"" + strText + "\">" + strText + "</a>", End());
}

struct SRefusedText
{
    // Becomes the suffix of the test name, so it must be unique in the table and made of letters,
    // digits or underscores.
    const char* pszName;
    const char* pszText;
};

// The first literal is split because a hex escape takes in all hex digits that follow: "\x01b"
// would be the single byte 0x1B and repeat the Escape case. The malformed entries sit at the edges
// of UTF-8: C0 AF is an overlong slash, ED A0 80 encodes the surrogate U+D800, and F4 90 80 80
// would be U+110000, one past the last code point. CutSequence ends after two of three bytes, so
// the terminating null stands where a continuation byte is due.
const SRefusedText s_astRefusedTexts[] = {
    {"ControlByte", "a\x01"
                    "b"},
    {"Escape", "\x1B[0m"},
    {"UnitSeparator", "x\x1F"},
    {"LoneContinuation", "\x80"},
    {"OverlongSlash", "\xC0\xAF"},
    {"OverlongThreeBytes", "\xE0\x80\xAF"},
    {"Surrogate", "\xED\xA0\x80"},
    {"NonCharacterFFFE", "\xEF\xBF\xBE"},
    {"NonCharacterFFFF", "\xEF\xBF\xBF"},
    {"BeyondUnicode", "\xF4\x90\x80\x80"},
    {"LeadF5", "\xF5\x80\x80\x80"},
    {"CutSequence", "ab\xE2\x82"},
    {"LatinOne", "caf\xE9"},
};

// Joins the fixture's writer and helpers with GetParam, so that TEST_P bodies can use both.
class CXmlGenericWriterRefusedText : public CXmlGenericWriterTest, public ::testing::WithParamInterface<SRefusedText>
{};

// Nothing is written for a refused text, so the document stays well-formed.
TEST_P(CXmlGenericWriterRefusedText, RefusesTextThatIsNotXmlCharactersInUtf8)
{
    const char* pszText = GetParam().pszText;
    Start(IXmlGenericWriter::eEOL_NONE, IXmlGenericWriter::ePROLOG_NONE);
    EXPECT_EQ(resS_OK, m_writer->WriteElementStart(nullptr, "a"));
    // All three calls that take free text are tried on the same open tag, so each must refuse by
    // itself and leave the tag open for the next.
    EXPECT_EQ(resFE_FAIL, m_writer->WriteElementAttribute(nullptr, "v", pszText));
    EXPECT_EQ(resFE_FAIL, m_writer->WriteElementAttributesNs("p", pszText));
    EXPECT_EQ(resFE_FAIL, m_writer->WriteElementValue(pszText));
    EXPECT_EQ(resS_OK, m_writer->WriteElementEnd(false));
    // The short form proves that the refused value did not even close the start tag; otherwise the
    // element would no longer count as empty.
    EXPECT_EQ("<a/>", End());
}

// The lambda names each case after its table row, for example
// Texts/CXmlGenericWriterRefusedText.RefusesTextThatIsNotXmlCharactersInUtf8/Escape, instead of a
// bare index.
INSTANTIATE_TEST_SUITE_P(Texts, CXmlGenericWriterRefusedText, ::testing::ValuesIn(s_astRefusedTexts),
                         [](const ::testing::TestParamInfo<SRefusedText>& rInfo) { return rInfo.param.pszName; });

struct SRefusedName
{
    // Only labels the test case. The XML name under test is made of pszPrefix and pszLocal.
    const char* pszName;
    // Null means no prefix. An empty string is not the same and is refused, as the EmptyPrefix row
    // shows.
    const char* pszPrefix;
    const char* pszLocal;
};

// A colon is refused inside a local name because the prefix travels as its own argument.
// Multiplication holds U+00D7, a character that XML leaves out of its name ranges although its
// neighbours are letters. The prefix xmlns is reserved for declarations, which go through
// WriteElementAttributesNs.
const SRefusedName s_astRefusedNames[] = {
    {"Empty", nullptr, ""},
    {"Null", nullptr, nullptr},
    {"Blank", nullptr, "a b"},
    {"Quote", nullptr, "a\"b"},
    {"Angle", nullptr, "a>b"},
    {"Colon", nullptr, "a:b"},
    {"LeadingDigit", nullptr, "1a"},
    {"LeadingDash", nullptr, "-a"},
    {"Multiplication", nullptr, "a\xC3\x97"},
    {"BadPrefix", "p q", "a"},
    {"EmptyPrefix", "", "a"},
    {"XmlnsPrefix", "xmlns", "a"},
    {"InvalidUtf8", nullptr, "a\xFF"},
};

class CXmlGenericWriterRefusedName : public CXmlGenericWriterTest, public ::testing::WithParamInterface<SRefusedName>
{};

TEST_P(CXmlGenericWriterRefusedName, RefusesNamesThatAreNotXmlNames)
{
    const SRefusedName& rName = GetParam();
    Start(IXmlGenericWriter::eEOL_NONE, IXmlGenericWriter::ePROLOG_NONE);
    EXPECT_EQ(resFE_FAIL, m_writer->WriteElementStart(rName.pszPrefix, rName.pszLocal));
    // Succeeds only if the refused start neither opened an element nor used up the single root.
    // The open tag is also needed so that the attribute call below can fail for its name alone.
    EXPECT_EQ(resS_OK, m_writer->WriteElementStart(nullptr, "a"));
    EXPECT_EQ(resFE_FAIL, m_writer->WriteElementAttribute(rName.pszPrefix, rName.pszLocal, "v"));
    EXPECT_EQ(resS_OK, m_writer->WriteElementEnd(false));
    EXPECT_EQ("<a/>", End());
}

INSTANTIATE_TEST_SUITE_P(Names, CXmlGenericWriterRefusedName, ::testing::ValuesIn(s_astRefusedNames),
                         [](const ::testing::TestParamInfo<SRefusedName>& rInfo) { return rInfo.param.pszName; });

TEST_F(CXmlGenericWriterTest, AcceptsNonAsciiNamesAndTheXmlPrefix)
{
    Start(IXmlGenericWriter::eEOL_NONE, IXmlGenericWriter::ePROLOG_NONE);
    // Digits, dots and hyphens are valid here because they come after the first character; the
    // refused table has a digit and a dash in the leading position.
    EXPECT_EQ(resS_OK, m_writer->WriteElementStart(nullptr, "\xC3\xA9l\xC3\xA9ment_1.x-y"));
    // The xml prefix is bound by the namespace standard itself and so needs no declaration on the
    // tag.
    EXPECT_EQ(resS_OK, m_writer->WriteElementAttribute("xml", "lang", "fr"));
    EXPECT_EQ(resS_OK, m_writer->WriteElementEnd(false));
    EXPECT_EQ("<\xC3\xA9l\xC3\xA9ment_1.x-y xml:lang=\"fr\"/>", End());
}

struct SRefusedDeclaration
{
    const char* pszName;
    const char* pszPrefix;
    const char* pszUri;
};

// A prefix cannot be bound to an empty or null URI. The xml prefix and its URI belong only to each
// other, so either one paired with something else is refused, and neither the xmlns prefix nor its
// URI may be declared at all.
const SRefusedDeclaration s_astRefusedDeclarations[] = {
    {"EmptyPrefixedUri", "p", ""},
    {"NullPrefixedUri", "p", nullptr},
    {"XmlPrefixElsewhere", "xml", "urn:other"},
    {"XmlUriOtherPrefix", "p", "http://www.w3.org/XML/1998/namespace"},
    {"XmlUriAsDefault", nullptr, "http://www.w3.org/XML/1998/namespace"},
    {"XmlnsUri", "p", "http://www.w3.org/2000/xmlns/"},
    {"XmlnsPrefix", "xmlns", "urn:x"},
};

class CXmlGenericWriterRefusedDeclaration : public CXmlGenericWriterTest,
                                            public ::testing::WithParamInterface<SRefusedDeclaration>
{};

TEST_P(CXmlGenericWriterRefusedDeclaration, RefusesDeclarationsThatNamespaceRulesForbid)
{
    Start(IXmlGenericWriter::eEOL_NONE, IXmlGenericWriter::ePROLOG_NONE);
    EXPECT_EQ(resS_OK, m_writer->WriteElementStart(nullptr, "a"));
    EXPECT_EQ(resFE_FAIL, m_writer->WriteElementAttributesNs(GetParam().pszPrefix, GetParam().pszUri));
    EXPECT_EQ(resS_OK, m_writer->WriteElementEnd(false));
    EXPECT_EQ("<a/>", End());
}

INSTANTIATE_TEST_SUITE_P(Declarations, CXmlGenericWriterRefusedDeclaration,
                         ::testing::ValuesIn(s_astRefusedDeclarations),
                         [](const ::testing::TestParamInfo<SRefusedDeclaration>& rInfo) {
                             return rInfo.param.pszName;
                         });

TEST_F(CXmlGenericWriterTest, AcceptsTheUndeclarationOfTheDefaultNamespace)
{
    Start(IXmlGenericWriter::eEOL_NONE, IXmlGenericWriter::ePROLOG_NONE);
    EXPECT_EQ(resS_OK, m_writer->WriteElementStart(nullptr, "a"));
    // A null URI is accepted only together with the null prefix, where it writes xmlns="" and
    // cancels an inherited default namespace. With the prefix "p" the same null is refused.
    EXPECT_EQ(resS_OK, m_writer->WriteElementAttributesNs(nullptr, nullptr));
    // Redundant but legal: this is the one URI the xml prefix may be declared with.
    EXPECT_EQ(resS_OK, m_writer->WriteElementAttributesNs("xml", "http://www.w3.org/XML/1998/namespace"));
    EXPECT_EQ(resS_OK, m_writer->WriteElementEnd(false));
    EXPECT_EQ("<a xmlns=\"\" xmlns:xml=\"http://www.w3.org/XML/1998/namespace\"/>", End());
}

TEST_F(CXmlGenericWriterTest, RefusesANameTwiceOnOneTag)
{
    Start(IXmlGenericWriter::eEOL_NONE, IXmlGenericWriter::ePROLOG_NONE);
    EXPECT_EQ(resS_OK, m_writer->WriteElementStart(nullptr, "a"));
    EXPECT_EQ(resS_OK, m_writer->WriteElementAttributesNs("p", "urn:p"));
    // The prefix alone decides; a different URI does not make it a new declaration.
    EXPECT_EQ(resFE_FAIL, m_writer->WriteElementAttributesNs("p", "urn:q"));
    EXPECT_EQ(resS_OK, m_writer->WriteElementAttribute(nullptr, "x", "1"));
    EXPECT_EQ(resFE_FAIL, m_writer->WriteElementAttribute(nullptr, "x", "2"));
    // Names are compared together with their prefix, so p:x can stand beside the plain x.
    EXPECT_EQ(resS_OK, m_writer->WriteElementAttribute("p", "x", "3"));
    EXPECT_EQ(resFE_FAIL, m_writer->WriteElementAttribute("p", "x", "4"));
    // Each tag has its own names.
    EXPECT_EQ(resS_OK, m_writer->WriteElementStart(nullptr, "b"));
    EXPECT_EQ(resS_OK, m_writer->WriteElementAttribute(nullptr, "x", "5"));
    EXPECT_EQ(resS_OK, m_writer->WriteElementEnd(false));
    EXPECT_EQ(resS_OK, m_writer->WriteElementEnd(false));
    EXPECT_EQ("<a xmlns:p=\"urn:p\" x=\"1\" p:x=\"3\"><b x=\"5\"/></a>", End());
}

TEST_F(CXmlGenericWriterTest, RefusesASecondRootAndADocumentWithoutElement)
{
    Start(IXmlGenericWriter::eEOL_NONE, IXmlGenericWriter::ePROLOG_NONE);
    EXPECT_EQ(resS_OK, m_writer->WriteElementStart(nullptr, "a"));
    EXPECT_EQ(resS_OK, m_writer->WriteElementEnd(false));
    // The root is already closed, and an XML document may have only one. The End below still
    // succeeds, so the refusal does not spoil the finished document.
    EXPECT_EQ(resFE_FAIL, m_writer->WriteElementStart(nullptr, "b"));
    EXPECT_EQ("<a/>", End());

    // Without an element the document cannot end; it stays in progress.
    Start(IXmlGenericWriter::eEOL_LF);
    CBlob* pBlob = nullptr;
    // The writer keeps the blob on failure and leaves pBlob null, so there is nothing to delete
    // here; the End at the bottom collects it.
    EXPECT_EQ(resFE_FAIL, m_writer->EndDocument(pBlob));
    EXPECT_EQ(nullptr, pBlob);
    EXPECT_EQ(resS_OK, m_writer->WriteElementStart(nullptr, "c"));
    EXPECT_EQ(resS_OK, m_writer->WriteElementEnd(false));
    EXPECT_EQ(std::string(s_szDECLARATION) + "\n<c/>\n", End());
}

TEST_F(CXmlGenericWriterTest, PutsAChildAfterTextOnTheSameLine)
{
    Start();
    EXPECT_EQ(resS_OK, m_writer->WriteElementStart(nullptr, "a"));
    EXPECT_EQ(resS_OK, m_writer->WriteElementValue("text"));
    EXPECT_EQ(resS_OK, m_writer->WriteElementStart(nullptr, "b"));
    EXPECT_EQ(resS_OK, m_writer->WriteElementEnd(false));
    EXPECT_EQ(resS_OK, m_writer->WriteElementEnd(false));
    // Text holds back the line break only for what directly follows it. Once b has ended, the
    // usual layout resumes and </a> gets its own line.
    EXPECT_EQ(std::string(s_szDECLARATION) + "\n<a>text<b/>\n</a>\n", End());
}

struct SEolCase
{
    const char* pszName;
    IXmlGenericWriter::EEolMode eMode;
    const char* pszExpected;
};

// The mode governs indentation as well as line ends: None drops the tabs too. In the other modes
// d, at depth two, gets two tabs, and a line end also follows the closed root.
const SEolCase s_astEolCases[] = {
    {"Lf", IXmlGenericWriter::eEOL_LF, "<r>\n\t<c>\n\t\t<d/>\n\t</c>\n</r>\n"},
    {"Cr", IXmlGenericWriter::eEOL_CR, "<r>\r\t<c>\r\t\t<d/>\r\t</c>\r</r>\r"},
    {"CrLf", IXmlGenericWriter::eEOL_CRLF, "<r>\r\n\t<c>\r\n\t\t<d/>\r\n\t</c>\r\n</r>\r\n"},
    {"None", IXmlGenericWriter::eEOL_NONE, "<r><c><d/></c></r>"},
};

class CXmlGenericWriterEol : public CXmlGenericWriterTest, public ::testing::WithParamInterface<SEolCase>
{};

TEST_P(CXmlGenericWriterEol, EndsLinesAndIndentsAsTheModeSays)
{
    Start(GetParam().eMode, IXmlGenericWriter::ePROLOG_NONE);
    EXPECT_EQ(resS_OK, m_writer->WriteElementStart(nullptr, "r"));
    EXPECT_EQ(resS_OK, m_writer->WriteElementStart(nullptr, "c"));
    EXPECT_EQ(resS_OK, m_writer->WriteElementStart(nullptr, "d"));
    EXPECT_EQ(resS_OK, m_writer->WriteElementEnd(false));
    EXPECT_EQ(resS_OK, m_writer->WriteElementEnd(false));
    EXPECT_EQ(resS_OK, m_writer->WriteElementEnd(false));
    EXPECT_EQ(GetParam().pszExpected, End());
}

INSTANTIATE_TEST_SUITE_P(Modes, CXmlGenericWriterEol, ::testing::ValuesIn(s_astEolCases),
                         [](const ::testing::TestParamInfo<SEolCase>& rInfo) { return rInfo.param.pszName; });

TEST_F(CXmlGenericWriterTest, FormatsNumbersLikePrintf)
{
    Start(IXmlGenericWriter::eEOL_NONE, IXmlGenericWriter::ePROLOG_NONE);
    EXPECT_EQ(resS_OK, m_writer->WriteElementStart(nullptr, "n"));
    // Written as a subtraction because 2147483648 does not fit an int; negating that literal would
    // give an argument of another type and not test the int overload.
    EXPECT_EQ(resS_OK, m_writer->WriteElementAttribute(nullptr, "i", -2147483647 - 1));
    EXPECT_EQ(resS_OK, m_writer->WriteElementAttribute(nullptr, "u", 4294967295u));
    // Floats come out with six decimals, as with %f. 1.5 and 0.25 are exact in binary, so no
    // rounding blurs the expected text.
    EXPECT_EQ(resS_OK, m_writer->WriteElementAttribute(nullptr, "f", 1.5f));
    EXPECT_EQ(resS_OK, m_writer->WriteElementStart(nullptr, "a"));
    EXPECT_EQ(resS_OK, m_writer->WriteElementValue(-7));
    EXPECT_EQ(resS_OK, m_writer->WriteElementEnd(false));
    EXPECT_EQ(resS_OK, m_writer->WriteElementStart(nullptr, "b"));
    EXPECT_EQ(resS_OK, m_writer->WriteElementValue(7u));
    EXPECT_EQ(resS_OK, m_writer->WriteElementEnd(false));
    EXPECT_EQ(resS_OK, m_writer->WriteElementStart(nullptr, "c"));
    EXPECT_EQ(resS_OK, m_writer->WriteElementValue(-0.25f));
    EXPECT_EQ(resS_OK, m_writer->WriteElementEnd(false));
    EXPECT_EQ(resS_OK, m_writer->WriteElementEnd(false));
    EXPECT_EQ("<n i=\"-2147483648\" u=\"4294967295\" f=\"1.500000\"><a>-7</a><b>7</b><c>-0.250000</c></n>", End());
}

TEST_F(CXmlGenericWriterTest, RefusesOperationsInTheWrongStateWithoutWriting)
{
    Start(IXmlGenericWriter::eEOL_NONE, IXmlGenericWriter::ePROLOG_NONE);
    // No element is open yet, so a value, an end tag and an attribute have nothing to belong to.
    EXPECT_EQ(resFE_FAIL, m_writer->WriteElementValue("x"));
    EXPECT_EQ(resFE_FAIL, m_writer->WriteElementEnd(false));
    EXPECT_EQ(resFE_FAIL, m_writer->WriteElementAttribute(nullptr, "x", "1"));
    EXPECT_EQ(resS_OK, m_writer->WriteElementStart(nullptr, "a"));
    EXPECT_EQ(resS_OK, m_writer->WriteElementValue("v"));
    // The value has closed the start tag, so it is too late for attributes and namespace
    // declarations, although the element itself is still open.
    EXPECT_EQ(resFE_FAIL, m_writer->WriteElementAttribute(nullptr, "x", "1"));
    EXPECT_EQ(resFE_FAIL, m_writer->WriteElementAttributesNs("p", "urn:p"));
    // With the element still open the document cannot end and stays in progress.
    CBlob* pBlob = nullptr;
    EXPECT_EQ(resFE_FAIL, m_writer->EndDocument(pBlob));
    EXPECT_EQ(nullptr, pBlob);
    EXPECT_EQ(resS_OK, m_writer->WriteElementEnd(false));
    EXPECT_EQ("<a>v</a>", End());
}

TEST_F(CXmlGenericWriterTest, RefusesToStartWhileADocumentIsInProgressAndTakesTheBlob)
{
    Start();
    // The refused blobs are destroyed by the writer (the leak checker sees it otherwise).
    EXPECT_EQ(resFE_FAIL,
              m_writer->StartDocument(new CBlob, "UTF-8", IXmlGenericWriter::eEOL_LF, IXmlGenericWriter::ePROLOG_NONE));
    CBlob* pBlob = nullptr;
    // Fails for the first document, which the refused StartDocument left in progress; the element
    // calls below then complete it.
    EXPECT_EQ(resFE_FAIL, m_writer->EndDocument(pBlob));  // no element yet
    EXPECT_EQ(resS_OK, m_writer->WriteElementStart(nullptr, "a"));
    EXPECT_EQ(resS_OK, m_writer->WriteElementEnd(false));
    // Checks the result itself, so the returned text is dropped. The document must be finished
    // here, or the calls below would be refused for being in progress rather than for their
    // arguments.
    End();

    EXPECT_EQ(resFE_FAIL,
              m_writer->StartDocument(new CBlob, nullptr, IXmlGenericWriter::eEOL_LF, IXmlGenericWriter::ePROLOG_NONE));
    // Such an encoding name would end the declaration early and inject markup. It is refused even
    // though this prolog mode writes no declaration.
    EXPECT_EQ(resFE_FAIL, m_writer->StartDocument(new CBlob, "UTF-8\"?><x", IXmlGenericWriter::eEOL_LF,
                                                  IXmlGenericWriter::ePROLOG_NONE));
    EXPECT_EQ(resFE_FAIL, m_writer->StartDocument(new CBlob, "UTF-8", IXmlGenericWriter::eEOL_LF,
                                                  static_cast<IXmlGenericWriter::EDocumentProlog>(2)));
    EXPECT_EQ(resFE_FAIL, m_writer->StartDocument(static_cast<CBlob*>(nullptr), "UTF-8", IXmlGenericWriter::eEOL_LF,
                                                  IXmlGenericWriter::ePROLOG_NONE));
}

TEST_F(CXmlGenericWriterTest, StartsASecondDocumentWithoutDeclarationOnANewLine)
{
    Start(IXmlGenericWriter::eEOL_LF, IXmlGenericWriter::ePROLOG_NONE);
    EXPECT_EQ(resS_OK, m_writer->WriteElementStart(nullptr, "a"));
    EXPECT_EQ(resS_OK, m_writer->WriteElementEnd(false));
    EXPECT_EQ("<a/>\n", End());
    Start(IXmlGenericWriter::eEOL_LF, IXmlGenericWriter::ePROLOG_NONE);
    EXPECT_EQ(resS_OK, m_writer->WriteElementStart(nullptr, "b"));
    EXPECT_EQ(resS_OK, m_writer->WriteElementEnd(false));
    // The writer remembers that it has already produced a document: the second one opens with a
    // line end even though it goes into a fresh blob. The first had none.
    EXPECT_EQ("\n<b/>\n", End());
}

// CollectOutput is a plain function and cannot capture the test's string, so its target and its
// result are passed through globals.
std::string* g_pstrOutput = nullptr;
int g_nOutputResult = 0;

int CollectOutput(const char* pszText, unsigned int uLength)
{
    // Uses the given length and does not rely on a terminating null. The text is stored before the
    // result is returned, so it is kept even when the callback reports an error.
    g_pstrOutput->append(pszText, uLength);
    return g_nOutputResult;
}

TEST_F(CXmlGenericWriterTest, WritesThroughAnOutputFunctionAndReturnsItsResult)
{
    std::string strOutput;
    {
        // The guards come before StartDocument so that the callback has a target from the first
        // byte on.
        const test_support::CRestoreOnExit<std::string*> restoreOutput(g_pstrOutput, &strOutput);
        const test_support::CRestoreOnExit<int> restoreResult(g_nOutputResult, 0);
        int nOpaque = 0;
        ASSERT_EQ(resS_OK, m_writer->StartDocument(&CollectOutput, &nOpaque, "UTF-8", IXmlGenericWriter::eEOL_LF,
                                                   IXmlGenericWriter::ePROLOG_XML_DECLARATION));
        EXPECT_EQ(resS_OK, m_writer->WriteElementStart(nullptr, "a"));
        g_nOutputResult = static_cast<int>(resFE_OUT_OF_MEMORY);
        // The callback's own code comes back unchanged. Its "v" was still collected, which is why
        // it appears in the expected text.
        EXPECT_EQ(resFE_OUT_OF_MEMORY, m_writer->WriteElementValue("v"));
        g_nOutputResult = 0;
        // An output error does not lock the writer; once the callback succeeds again, the document
        // can be completed.
        EXPECT_EQ(resS_OK, m_writer->WriteElementEnd(false));
        EXPECT_EQ(resS_OK, m_writer->EndDocument());
        // The first EndDocument closed the document, so there is nothing left to end.
        EXPECT_EQ(resFE_FAIL, m_writer->EndDocument());
        EXPECT_EQ(std::string(s_szDECLARATION) + "\n<a>v</a>\n", strOutput);
    }

    // A null function is accepted, but nothing can be written then.
    ASSERT_EQ(resS_OK, m_writer->StartDocument(static_cast<IXmlGenericWriter::PFNOutput>(nullptr), nullptr, "UTF-8",
                                               IXmlGenericWriter::eEOL_LF, IXmlGenericWriter::ePROLOG_NONE));
    EXPECT_EQ(resFE_FAIL, m_writer->WriteElementStart(nullptr, "a"));
}

TEST_F(CXmlGenericWriterTest, AppendsAfterTheBlobsBytesAndGrowsItGeometrically)
{
    // The raw pointer is kept to watch the capacity while the writer owns the blob. End deletes
    // the blob, so the pointer must not be used after that.
    CBlob* pBlob = new CBlob;
    ASSERT_EQ(resS_OK, pBlob->Append("head:"));
    ASSERT_EQ(resS_OK,
              m_writer->StartDocument(pBlob, "UTF-8", IXmlGenericWriter::eEOL_NONE, IXmlGenericWriter::ePROLOG_NONE));
    EXPECT_EQ(resS_OK, m_writer->WriteElementStart(nullptr, "r"));
    unsigned uGrowths = 0;
    // Taken after the root tag is written, so that only growth caused by the items is counted.
    unsigned uCapacity = pBlob->GetCapacity();
    for (int i = 0; i < 2000; ++i)
    {
        EXPECT_EQ(resS_OK, m_writer->WriteElementStart(nullptr, "item"));
        EXPECT_EQ(resS_OK, m_writer->WriteElementValue(i));
        EXPECT_EQ(resS_OK, m_writer->WriteElementEnd(false));
        if (pBlob->GetCapacity() != uCapacity)
        {
            ++uGrowths;
            uCapacity = pBlob->GetCapacity();
        }
    }
    EXPECT_EQ(resS_OK, m_writer->WriteElementEnd(false));
    std::string strText = End();
    // Position 0 means the text begins with this string: the bytes already in the blob are kept
    // and the document follows them directly.
    EXPECT_EQ(0u, strText.find("head:<r><item>0</item><item>1</item>"));
    // The items add 32890 bytes: 2000 times 13 for the tags plus 6890 digits. Doubling reaches
    // that in at most 16 steps even from one byte, while growing by, say, 256 bytes at a time
    // would take over 120.
    EXPECT_LT(uGrowths, 20u);
}

TEST_F(CXmlGenericWriterTest, AnswersOnlyItsOwnInterface)
{
    // A non-null start value, so that the null check below proves QueryIf cleared the pointer on
    // refusal.
    void* pInterface = reinterpret_cast<void*>(1);
    EXPECT_EQ(resFE_TARVOFW_ECOM_NO_INTERFACE, m_writer->QueryIf(&IID_IXmlDocument, &pInterface));
    EXPECT_EQ(nullptr, pInterface);
    IXmlGenericWriter* pWriter = nullptr;
    ASSERT_EQ(resS_OK, m_writer->QueryIf(&IID_IXmlGenericWriter, reinterpret_cast<void**>(&pWriter)));
    EXPECT_EQ(m_writer.Get(), pWriter);
    // The successful QueryIf handed out a reference of its own, which has to be given back apart
    // from the one m_writer holds.
    pWriter->ReleaseIfRef();
}

// Needs no writer, hence no fixture. Calling CreateInstance directly makes the result the
// component's own answer, not that of CreateEComInstance.
TEST(CXmlGenericWriterComponent, RefusesANullOut)
{
    EXPECT_EQ(resFE_INVALID_ARGUMENT, CXmlGenericWriter::CreateInstance(nullptr, nullptr));
}
}  // namespace
