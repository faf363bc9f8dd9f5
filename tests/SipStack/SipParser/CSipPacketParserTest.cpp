// Received messages: the RFC 4475 torture messages and our own corpus fed whole and byte by byte,
// start-line and header-block failures, serialization back to text, and bodies.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "SipMessageTestUtil.h"
#include "SipParserTestUtil.h"
#include "SipStack/SipParser/CGenParamList.h"
#include "SipStack/SipParser/CRequestLine.h"
#include "SipStack/SipParser/CSipMessageBody.h"
#include "SipStack/SipParser/CSipStatusLine.h"
#include "SipStack/SipParser/CStringHelper.h"
#include "SipStack/SipParser/CSipUri.h"
#include "SipStack/SipParser/CTelUri.h"

namespace
{
std::string TortureFile(const std::string& rName)
{
    return ReadTestFile(std::string(KV_TEST_DATA) + "/sip/rfc4475/" + rName + ".dat");
}

std::string CorpusFile(const std::string& rName)
{
    return ReadTestFile(std::string(KV_TEST_DATA) + "/sip/" + rName);
}

// Everything a reader can see of a received message, as text.
std::string Outcome(const SReceived& rReceived)
{
    // The result codes, rejected names, parsed headers, body and rewritten message go into one
    // string, so two receptions can be compared with a single check whose failure shows where they
    // differ.
    std::string strOut =
        "append=" + std::to_string(rReceived.resAppend) + " commit=" + std::to_string(rReceived.resCommit);
    for (const std::string& rName : rReceived.vecRejected)
    {
        strOut += " rejected=" + rName;
    }
    strOut += "\n" + DumpParsedHeaders(rReceived.pPacket->GetHeaderList()) + "body=" + rReceived.strBody + "\n";
    // The packet is written out only when a request or status line was parsed. After a failed
    // start line the result codes, the headers and the body are what is left to compare.
    if (rReceived.pPacket->GetRequestLine() != nullptr || rReceived.pPacket->GetStatusLine() != nullptr)
    {
        strOut += SerializePacket(*rReceived.pPacket);
    }
    return strOut;
}

// Fed whole and one byte at a time, the message gives the same packet.
SReceived ReceiveBothWays(const std::string& rText)
{
    // The second argument is the size of the pieces, with 0 for the whole text at once. A
    // difference is reported but does not stop the test, and the packet received whole is the one
    // the caller goes on to check.
    SReceived stWhole = ReceiveMessage(rText, 0);
    SReceived stBytes = ReceiveMessage(rText, 1);
    EXPECT_EQ(Outcome(stWhole), Outcome(stBytes));
    return stWhole;
}

const CSipHeader& Header(const SReceived& rReceived, ESipHeaderType eType, unsigned int uIndex = 0)
{
    // Looks up the first header of the type, then walks to the value asked for. A missing header
    // is reported as a failure here, so callers can use the reference without a check of their
    // own.
    const CSipHeader* pHeader = ParsedHeader(*rReceived.pPacket, eType);
    EXPECT_NE(nullptr, pHeader) << eType;
    if (pHeader == nullptr)
    {
        // A reference has to refer to something, so a missing header gives an empty one that lives
        // as long as the program. The test goes on and fails on its values instead of crashing.
        static CSipHeader s_empty(eHDR_EXTENSION);
        return s_empty;
    }
    // The following headers are counted from 0 without the first one, so index 2 here is
    // InternalGetNextHeader(1). The index is not checked: tests assert ChainLength before they use
    // a higher one.
    return uIndex == 0 ? *pHeader : *pHeader->InternalGetNextHeader(uIndex - 1);
}

unsigned int ChainLength(const SReceived& rReceived, ESipHeaderType eType)
{
    // GetNbNextHeaders leaves out the first header, hence the 1 added: a single value gives 0 + 1.
    return Header(rReceived, eType).GetNbNextHeaders() + 1;
}

std::string Tok(const CToken& rtok)
{
    return Text(rtok);
}

std::string Param(const CSipHeader& rHeader, const char* pszName)
{
    const CToken* ptok = rHeader.GetParam(pszName, nullptr);
    // Keeps a parameter without a value apart from one that is not there: a bare ";rport" gives
    // the empty string, a missing one gives "<absent>".
    return ptok != nullptr ? Text(*ptok) : "<absent>";
}

const CSipUri& SipUriOf(const CSipHeader& rHeader)
{
    static const CSipUri s_empty;
    // The pointer is null when the address holds no SIP URI. As in Header(), the failure is
    // recorded and an empty static object is returned so that the caller can carry on.
    const CSipUri* pUri = rHeader.GetInternalNameAddr().InternalGetSipUri();
    EXPECT_NE(nullptr, pUri);
    return pUri != nullptr ? *pUri : s_empty;
}

std::string Written(const IUri& rUri)
{
    CBlob blob;
    rUri.Serialize(blob);
    return BlobString(blob);
}

using FCheck = std::function<void(const SReceived&)>;

// What RFC 4475 says each valid message carries.
const std::map<std::string, FCheck> s_mapValidTorture = {
    {"wsinv",
     [](const SReceived& r) {
         EXPECT_EQ("INVITE", Tok(r.pPacket->GetRequestLine()->GetMethodToken()));
         EXPECT_EQ("sip:vivekg@chair-dnrc.example.com;unknownparam",
                   Written(*r.pPacket->GetRequestLine()->GetRequestUri()));
         EXPECT_EQ("1918181833n", Param(Header(r, eHDR_TO), "tag"));
         // The display name is kept as received, with its quotes and its backslashes.
         // CStringHelper::QuotedStringToString is the separate step that resolves them.
         EXPECT_EQ("\"J Rosenberg \\\\\\\"\"", Tok(Header(r, eHDR_FROM).GetInternalNameAddr().GetDisplayName()));
         EXPECT_EQ("98asjd8", Param(Header(r, eHDR_FROM), "tag"));
         // The number stays the token received, leading zeros included. Turning it into an integer
         // is left to readers such as GetUint32, so writing the header back does not change it.
         EXPECT_EQ("0068", Tok(Header(r, eHDR_MAX_FORWARDS).GetTokenForm().m_tok1));
         EXPECT_EQ("0009", Tok(Header(r, eHDR_CSEQ).GetTokenForm().m_tok1));
         EXPECT_EQ("INVITE", Tok(Header(r, eHDR_CSEQ).GetTokenForm().m_tok2));
         // An ASSERT in one of these checks leaves only the lambda, not the test that called it.
         // It stands here because the lines below index into the chain, which Header() does not
         // check.
         ASSERT_EQ(3u, ChainLength(r, eHDR_VIA));
         EXPECT_EQ("192.0.2.2", Text(Header(r, eHDR_VIA, 0).GetTokenForm().m_hostPort.GetHost()));
         EXPECT_EQ("TCP", Tok(Header(r, eHDR_VIA, 1).GetTokenForm().m_tok3));
         EXPECT_EQ("z9hG4bK9ikj8", Param(Header(r, eHDR_VIA, 1), "branch"));
         EXPECT_EQ("192.168.255.111", Text(Header(r, eHDR_VIA, 2).GetTokenForm().m_hostPort.GetHost()));
         EXPECT_EQ("z9hG4bK30239", Param(Header(r, eHDR_VIA, 2), "branch"));
         EXPECT_EQ("0.33", Param(Header(r, eHDR_CONTACT), "q"));
         EXPECT_EQ("newvalue", Param(Header(r, eHDR_CONTACT), "newparam"));
         // The parameter is present but has no value, which reads as an empty string and not as
         // "<absent>".
         EXPECT_EQ("", Param(Header(r, eHDR_CONTACT), "secondparam"));
         EXPECT_EQ("sip:services.example.com;lr;unknownwith=value;unknown-no-value",
                   Written(*Header(r, eHDR_ROUTE).GetInternalNameAddr().GetUri()));
         EXPECT_EQ(150u, r.strBody.size());
         // "s :" with nothing after it: an empty Subject is allowed.
         QvResult res = resFE_FAIL;
         const CSipHeader* pSubject = r.pPacket->GetHeaderList().Get(eHDR_SUBJECT, &res, 0);
         ASSERT_NE(nullptr, pSubject);
         EXPECT_TRUE(QV_SUCCEEDED(res)) << res;
         EXPECT_TRUE(pSubject->IsEmptyHeader());
         EXPECT_EQ("", SerializeHeader(*pSubject));
     }},
    {"intmeth",
     [](const SReceived& r) {
         EXPECT_EQ("!interesting-Method0123456789_*+`.%indeed'~", Tok(r.pPacket->GetRequestLine()->GetMethodToken()));
         // A method the parser has no value for is still a valid request. It maps to
         // eSIP_METHOD_UNKNOWN, and the token is then the only place that tells which method it
         // is.
         EXPECT_EQ(eSIP_METHOD_UNKNOWN, r.pPacket->GetRequestLine()->GetMethod());
         const CSipUri* pUri = r.pPacket->GetRequestLine()->InternalGetSipUri();
         ASSERT_NE(nullptr, pUri);
         // The characters ";", "?" and "/" may stand in the user part, so the parser must not end
         // the user at the first of them and start reading parameters or headers. The password
         // after the colon comes back separately.
         EXPECT_EQ("1_unusual.URI~(to-be!sure)&isn't+it$/crazy?,/;;*", Text(pUri->GetUser()));
         ASSERT_NE(nullptr, pUri->GetPassword());
         EXPECT_EQ("&it+has=1,weird!*pas$wo~d_too.(doesn't-it)", Text(*pUri->GetPassword()));
         EXPECT_EQ("z9hG4bK-.!%66*_+`'~", Param(Header(r, eHDR_VIA), "branch"));
         EXPECT_EQ("token1~` token2'+_ token3*%!.-", Tok(Header(r, eHDR_FROM).GetInternalNameAddr().GetDisplayName()));
         EXPECT_EQ("_token~1'+`*%!-.", Param(Header(r, eHDR_FROM), "tag"));
         EXPECT_EQ("intmeth.word%ZK-!.*_+'@word`~)(><:\\/\"][?}{", Tok(Header(r, eHDR_CALL_ID).GetTokenForm().m_tok1));
         EXPECT_EQ("!interesting-Method0123456789_*+`.%indeed'~", Tok(Header(r, eHDR_CSEQ).GetTokenForm().m_tok2));
         EXPECT_EQ("255", Tok(Header(r, eHDR_MAX_FORWARDS).GetTokenForm().m_tok1));
         unsigned int uIndex = 0;
         // An extension header has no type of its own to ask for, so it is looked up by its name.
         // The name here uses punctuation that a token may contain.
         EXPECT_EQ(resS_OK, r.pPacket->GetHeaderList().FindTypeIndex(CString("extensionHeader-!.%*+_`'~"), uIndex));
     }},
    {"esc01",
     [](const SReceived& r) {
         const CSipUri* pUri = r.pPacket->GetRequestLine()->InternalGetSipUri();
         ASSERT_NE(nullptr, pUri);
         // The user comes back with its escapes resolved: an unescaped "@" would have ended the
         // user, so the one seen here must have been written as an escape. Splitting the URI has
         // to come before resolving, or the host would be cut at the wrong place.
         EXPECT_EQ("sips:user@example.com", Text(pUri->GetUser()));
         EXPECT_EQ("example.net", Text(pUri->GetHostPort().GetHost()));
         EXPECT_EQ("user", Text(SipUriOf(Header(r, eHDR_TO)).GetUser()));
         EXPECT_EQ("I have spaces", Text(SipUriOf(Header(r, eHDR_FROM)).GetUser()));
         const CSipUri& rContact = SipUriOf(Header(r, eHDR_CONTACT));
         EXPECT_EQ("caller", Text(rContact.GetUser()));
         ASSERT_NE(nullptr, rContact.GetParamList());
         EXPECT_EQ("lr", Text(rContact.GetParamList()->InternalGetAt(0)->GetName()));
         // Unlike the user, a parameter value keeps its escape: %41 is not turned into "A".
         EXPECT_EQ("value%41", Text(rContact.GetParamList()->InternalGetAt(1)->GetValue()));
         EXPECT_EQ("esc01.239409asdfakjkn23onasd0-3234", Tok(Header(r, eHDR_CALL_ID).GetTokenForm().m_tok1));
         EXPECT_EQ("sdp", Tok(Header(r, eHDR_CONTENT_TYPE).GetTokenForm().m_tok2));
     }},
    {"escnull",
     [](const SReceived& r) {
         // The escapes give real zero bytes inside the user, so the expected text needs its length
         // spelled out: 5 characters, the zero byte and 5 more make 11. Built without a length,
         // the string would end after "null-".
         EXPECT_EQ(std::string("null-\0-null", 11), Text(SipUriOf(Header(r, eHDR_TO)).GetUser()));
         ASSERT_EQ(2u, ChainLength(r, eHDR_CONTACT));
         EXPECT_EQ(std::string("\0", 1), Text(SipUriOf(Header(r, eHDR_CONTACT, 0)).GetUser()));
         EXPECT_EQ(std::string("\0\0", 2), Text(SipUriOf(Header(r, eHDR_CONTACT, 1)).GetUser()));
     }},
    {"esc02",
     [](const SReceived& r) {
         // Percent escapes mean nothing in a method. Resolved, %47 and %45 would give "REGISTER";
         // left alone, the token is an unknown method, and a parser that decoded it would treat
         // the request as another one.
         EXPECT_EQ("RE%47IST%45R", Tok(r.pPacket->GetRequestLine()->GetMethodToken()));
         EXPECT_EQ(eSIP_METHOD_UNKNOWN, r.pPacket->GetRequestLine()->GetMethod());
         EXPECT_EQ("RE%47IST%45R", Tok(Header(r, eHDR_CSEQ).GetTokenForm().m_tok2));
         EXPECT_EQ("\"%Z%45\"", Tok(Header(r, eHDR_TO).GetInternalNameAddr().GetDisplayName()));
         EXPECT_EQ(2u, ChainLength(r, eHDR_CONTACT));
         unsigned int uIndex = 0;
         // The escaped name is not taken for Contact either. The header is found under its literal
         // name and adds nothing to the Contact chain, which stays at 2.
         EXPECT_EQ(resS_OK, r.pPacket->GetHeaderList().FindTypeIndex(CString("C%6Fntact"), uIndex));
         EXPECT_EQ("z9hG4bK209%fzsnel234", Param(Header(r, eHDR_VIA), "branch"));
     }},
    {"lwsdisp",
     [](const SReceived& r) { EXPECT_EQ("caller", Tok(Header(r, eHDR_FROM).GetInternalNameAddr().GetDisplayName())); }},
    {"longreq",
     [](const SReceived& r) {
         // The chain keeps the order of the message, topmost Via first. With 34 values the last
         // index is 33, which is the hop nearest to the sender.
         EXPECT_EQ(34u, ChainLength(r, eHDR_VIA));
         EXPECT_EQ("sip33.example.com", Text(Header(r, eHDR_VIA, 0).GetTokenForm().m_hostPort.GetHost()));
         EXPECT_EQ("host.example.com", Text(Header(r, eHDR_VIA, 33).GetTokenForm().m_hostPort.GetHost()));
         EXPECT_EQ(6000, SipUriOf(Header(r, eHDR_TO)).GetHostPort().GetPort());
         EXPECT_EQ(150u, r.strBody.size());
     }},
    {"dblreq",
     [](const SReceived& r) {
         EXPECT_EQ(eSIP_METHOD_REGISTER, r.pPacket->GetRequestLine()->GetMethod());
         // The body stays empty and the Call-ID below is the first request's: what follows the end
         // of this message does not become part of it.
         EXPECT_EQ("", r.strBody);
         EXPECT_EQ("dblreq.0ha0isndaksdj99sdfafnl3lk233412", Tok(Header(r, eHDR_CALL_ID).GetTokenForm().m_tok1));
     }},
    {"semiuri",
     [](const SReceived& r) {
         const CSipUri* pUri = r.pPacket->GetRequestLine()->InternalGetSipUri();
         ASSERT_NE(nullptr, pUri);
         // The ";par=u" comes before the "@" that ends the user, so it belongs to the user. That
         // is why the URI has no parameter list at all.
         EXPECT_EQ("user;par=u@example.net", Text(pUri->GetUser()));
         EXPECT_EQ("example.com", Text(pUri->GetHostPort().GetHost()));
         EXPECT_EQ(nullptr, pUri->GetParamList());
         ASSERT_EQ(6u, ChainLength(r, eHDR_ACCEPT));
         EXPECT_EQ("sipfrag", Tok(Header(r, eHDR_ACCEPT, 5).GetTokenForm().m_tok2));
     }},
    {"transports",
     [](const SReceived& r) {
         // The transport is the third token of a Via. It is kept as text, so a name the parser
         // does not know, such as "UNKNOWN", is no error at this level.
         const char* const apszTransports[] = {"UDP", "SCTP", "TLS", "UNKNOWN", "TCP"};
         ASSERT_EQ(5u, ChainLength(r, eHDR_VIA));
         for (unsigned int i = 0; i < 5; ++i)
         {
             EXPECT_EQ(apszTransports[i], Tok(Header(r, eHDR_VIA, i).GetTokenForm().m_tok3));
         }
     }},
    {"mpart01",
     [](const SReceived& r) {
         EXPECT_EQ(553u, r.strBody.size());
         // The body object is created on this call from the Content-Type and the payload. The
         // packet keeps it, so it is not deleted here.
         CSipMessageBody* pBody = r.pPacket->CreateSipMessageBody();
         ASSERT_NE(nullptr, pBody);
         ASSERT_EQ(2u, pBody->GetNbSipMessageBodies());
         EXPECT_EQ("Hello", BlobString(*pBody->GetSipMessageBody(0)->GetContent()));
         const std::string strBinary = BlobString(*pBody->GetSipMessageBody(1)->GetContent());
         // The search starts at offset 100, past the first part, and the 10 added is the length of
         // "binary" plus two line ends. What follows is the second part's content, which must
         // match byte for byte, zero bytes included.
         EXPECT_EQ(r.strBody.substr(r.strBody.find("binary\r\n\r\n", 100) + 10, strBinary.size()), strBinary);
         EXPECT_NE(std::string::npos, strBinary.find('\0'));
         // The content must reach exactly to the closing delimiter. That delimiter with its line
         // ends takes 24 bytes, so in a body of 553 the content ends at offset 529; one line end
         // too many or too few would show here.
         EXPECT_EQ(r.strBody.size() - strlen("\r\n--7a9cbec02ceef655--\r\n"),
                   r.strBody.find(strBinary) + strBinary.size());
     }},
    {"unreason",
     [](const SReceived& r) {
         EXPECT_EQ(200, r.pPacket->GetStatusLine()->GetStatusCode());
         // The reason phrase is free text in UTF-8 and comes back byte for byte. The literal is
         // written as escapes so that the encoding of the source does not matter.
         EXPECT_EQ("= 2**3 * 5**2 \xd0\xbd\xd0\xbe \xd1\x81\xd1\x82\xd0\xbe "
                   "\xd0\xb4\xd0\xb5\xd0\xb2\xd1\x8f\xd0\xbd\xd0\xbe\xd1\x81"
                   "\xd1\x82\xd0\xbe \xd0\xb4\xd0\xb5\xd0\xb2\xd1\x8f\xd1\x82\xd1\x8c - "
                   "\xd0\xbf\xd1\x80\xd0\xbe\xd1\x81\xd1\x82"
                   "\xd0\xbe\xd0\xb5",
                   Text(r.pPacket->GetStatusLine()->GetReasonPhrase()));
     }},
    {"noreason",
     [](const SReceived& r) {
         EXPECT_EQ(100, r.pPacket->GetStatusLine()->GetStatusCode());
         // A status line may end right after the code. The phrase is then empty and the line still
         // parses.
         EXPECT_EQ("", Text(r.pPacket->GetStatusLine()->GetReasonPhrase()));
     }},
};

class CTortureValid : public ::testing::TestWithParam<std::string>
{};
}  // namespace

TEST_P(CTortureValid, ParsesWithTheValuesTheRfcDescribes)
{
    // The parameter is both the name of the data file and the key into s_mapValidTorture. An empty
    // text would mean the file was not read, so the test stops there.
    const std::string strText = TortureFile(GetParam());
    ASSERT_FALSE(strText.empty());
    const SReceived stReceived = ReceiveBothWays(strText);
    EXPECT_TRUE(stReceived.bHeadersComplete);
    EXPECT_TRUE(QV_SUCCEEDED(stReceived.resCommit)) << stReceived.resCommit;
    EXPECT_TRUE(stReceived.vecRejected.empty());
    // Every header the transport checks parses.
    for (ESipHeaderType eType : {eHDR_FROM, eHDR_TO, eHDR_CALL_ID, eHDR_CSEQ, eHDR_VIA})
    {
        // Asking for the header is what parses it: the commit takes header lines without checking
        // their values, so a bad value would not show in the result above.
        EXPECT_NE(nullptr, ParsedHeader(*stReceived.pPacket, eType, 1)) << eType;
    }
    // at() throws when the name has no entry, so a message added to the list below also needs its
    // check in the map.
    s_mapValidTorture.at(GetParam())(stReceived);
}

INSTANTIATE_TEST_SUITE_P(Rfc4475, CTortureValid,
                         ::testing::Values("wsinv", "intmeth", "esc01", "escnull", "esc02", "lwsdisp", "longreq",
                                           "dblreq", "semiuri", "transports", "mpart01", "unreason", "noreason"));

TEST(CSipPacketParser, TortureInvalidMessagesFailAsTheRfcExplains)
{
    // How each message is refused: by the commit, by a header the transport validates, or by
    // a value the transport's rules refuse (a CSeq or Content-Length out of range, a CSeq
    // method that does not match the request's).
    struct SCase
    {
        const char* pszName;
        QvResult resCommit;
        ESipHeaderType eUnparsable;  // eHDR_EXTENSION: none
        const char* pszRule;         // nullptr: none
    } const aCases[] = {
        {"badinv01", resS_OK, eHDR_VIA, nullptr},
        {"clerr", resS_OK, eHDR_EXTENSION, "length-exceeds-body"},
        {"scalar02", resS_OK, eHDR_EXTENSION, "cseq-not-32-bit"},
        {"scalarlg", resS_OK, eHDR_EXTENSION, "cseq-not-32-bit"},
        {"quotbal", resS_OK, eHDR_TO, nullptr},
        {"ltgtruri", resFE_SIPPARSER_BAD_REQUEST_LINE, eHDR_EXTENSION, nullptr},
        {"lwsruri", resFE_SIPPARSER_BAD_REQUEST_LINE, eHDR_EXTENSION, nullptr},
        {"regbadct", resS_OK, eHDR_CONTACT, nullptr},
        {"badaspec", resS_OK, eHDR_TO, nullptr},
        {"baddn", resS_OK, eHDR_FROM, nullptr},
        {"badvers", resFE_SIPPARSER_VERSION_NOT_SUPPORTED, eHDR_EXTENSION, nullptr},
        {"mismatch01", resS_OK, eHDR_EXTENSION, "cseq-method-mismatch"},
        {"mismatch02", resS_OK, eHDR_EXTENSION, "cseq-method-mismatch"},
        {"bigcode", resFE_INVALID_ARGUMENT, eHDR_EXTENSION, nullptr},
        {"baddate", resS_OK, eHDR_DATE, nullptr},
        {"ncl", resS_OK, eHDR_EXTENSION, "length-not-32-bit"},
    };
    // The three columns are independent ways to fail, and each is checked only where the table
    // names it. A commit result of resS_OK in the table means the fault lies deeper, in a header's
    // value.
    for (const SCase& rCase : aCases)
    {
        SCOPED_TRACE(rCase.pszName);
        const SReceived stReceived = ReceiveBothWays(TortureFile(rCase.pszName));
        // The end of the headers is found whatever the start line or the values hold, because the
        // framing looks only at the line ends.
        EXPECT_TRUE(stReceived.bHeadersComplete);
        EXPECT_EQ(rCase.resCommit, stReceived.resCommit);
        if (rCase.eUnparsable != eHDR_EXTENSION)
        {
            QvResult res = resS_OK;
            // A header that does not parse is still returned, with a failed result beside it.
            // Callers have to look at the result, since a pointer that is not null does not mean
            // that the value can be used.
            EXPECT_NE(nullptr, stReceived.pPacket->GetHeaderList().Get(rCase.eUnparsable, &res, 0));
            EXPECT_TRUE(QV_FAILED(res));
        }
        if (rCase.pszRule == nullptr)
        {
            continue;
        }
        const std::string strRule = rCase.pszRule;
        unsigned int uValue = 0;
        if (strRule == "cseq-not-32-bit")
        {
            EXPECT_TRUE(QV_FAILED(Header(stReceived, eHDR_CSEQ).GetTokenForm().m_tok1.GetUint32(uValue)));
        }
        else if (strRule == "cseq-method-mismatch")
        {
            // The methods are compared as tokens and not by their enum value: two different
            // unknown methods would both be eSIP_METHOD_UNKNOWN and seem to match.
            EXPECT_NE(stReceived.pPacket->GetRequestLine()->GetMethodToken(),
                      Header(stReceived, eHDR_CSEQ).GetTokenForm().m_tok2);
        }
        else
        {
            const CToken& rtokLength = Header(stReceived, eHDR_CONTENT_LENGTH).GetTokenForm().m_tok1;
            if (strRule == "length-not-32-bit")
            {
                EXPECT_FALSE(rtokLength.IsUint32());
            }
            else
            {
                // Here the number itself is fine and fits 32 bits. It only becomes wrong next to
                // the body, which holds fewer bytes than it promises.
                ASSERT_EQ(resS_OK, rtokLength.GetUint32(uValue));
                EXPECT_GT(uValue, stReceived.strBody.size());
            }
        }
    }
}

TEST(CSipPacketParser, TortureApplicationLayerMessagesAreFramedAndParsed)
{
    // Well-formed at this layer; what to answer is the application's business. Two carry a
    // second header of a single-value type, which the commit refuses.
    const std::map<std::string, std::vector<std::string>> mapRejected = {
        {"multi01", {"CSeq", "Call-ID", "To", "From", "Max-Forwards"}}, {"mcl01", {"Content-Length"}}};
    for (const char* pszName : {"insuf", "unkscm", "novelsc", "unksm2", "bext01", "invut", "regaut01", "multi01",
                                "mcl01", "bcast", "zeromf", "cparam01", "cparam02", "regescrt", "sdp01", "inv2543"})
    {
        SCOPED_TRACE(pszName);
        const SReceived stReceived = ReceiveBothWays(TortureFile(pszName));
        EXPECT_TRUE(stReceived.bHeadersComplete);
        // QV_SUCCEEDED is used and not resS_OK because refusing a surplus header is a warning: the
        // commit then gives resSW_SIPPARSER_HEADER_REJECTED and the packet can still be used.
        EXPECT_TRUE(QV_SUCCEEDED(stReceived.resCommit));
        const auto it = mapRejected.find(pszName);
        if (it != mapRejected.end())
        {
            // The comparison is on the whole vector, so the order in which the headers were
            // refused counts as well as their names.
            EXPECT_EQ(it->second, stReceived.vecRejected);
        }
        else
        {
            EXPECT_TRUE(stReceived.vecRejected.empty());
        }
    }
}

TEST(CSipPacketParser, OwnCorpusOfTortuousMessagesParses)
{
    const std::map<std::string, FCheck> mapCorpus = {
        {"corpus-folding.sip",
         [](const SReceived& r) {
             EXPECT_EQ(5060, Header(r, eHDR_VIA).GetTokenForm().m_hostPort.GetPort());
             EXPECT_EQ("z9hG4bK776asdhds", Param(Header(r, eHDR_VIA), "branch"));
             EXPECT_EQ("", Param(Header(r, eHDR_VIA), "rport"));
             // Leading zeros survive here as in the torture messages, and so does the CSeq number
             // below: both are tokens.
             EXPECT_EQ("00070", Tok(Header(r, eHDR_MAX_FORWARDS).GetTokenForm().m_tok1));
             EXPECT_EQ("Bob", Tok(Header(r, eHDR_TO).GetInternalNameAddr().GetDisplayName()));
             // The fold, a line end followed by a space, stays inside the value and is not
             // replaced by a single space. Code that shows or compares such text has to allow for
             // line ends in it.
             EXPECT_EQ("\"Alice\r\n Liddell\"", Tok(Header(r, eHDR_FROM).GetInternalNameAddr().GetDisplayName()));
             EXPECT_EQ("1928301774", Param(Header(r, eHDR_FROM), "tag"));
             EXPECT_EQ("000314159", Tok(Header(r, eHDR_CSEQ).GetTokenForm().m_tok1));
             ASSERT_EQ(2u, ChainLength(r, eHDR_CONTACT));
             EXPECT_EQ("3600", Param(Header(r, eHDR_CONTACT, 0), "expires"));
             EXPECT_EQ("0.5", Param(Header(r, eHDR_CONTACT, 1), "q"));
             EXPECT_EQ("lunch\r\n\t tomorrow?", Tok(Header(r, eHDR_SUBJECT).GetTokenForm().m_tok1));
             EXPECT_EQ("Phone/1.0\r\n (compatible)", Tok(Header(r, eHDR_USER_AGENT).GetTokenForm().m_tok1));
             EXPECT_EQ("sdp", Tok(Header(r, eHDR_CONTENT_TYPE).GetTokenForm().m_tok2));
             // For a single part the content is the payload unchanged. This call also creates the
             // packet's body object, so the packet is later written with its MIME headers taken
             // from that object.
             EXPECT_EQ(r.strBody, BlobString(*r.pPacket->CreateSipMessageBody()->GetContent()));
         }},
        {"corpus-lists.sip",
         [](const SReceived& r) {
             EXPECT_EQ(3u, ChainLength(r, eHDR_VIA));
             EXPECT_EQ("second.example.com", Text(Header(r, eHDR_VIA, 2).GetTokenForm().m_hostPort.GetHost()));
             EXPECT_EQ(3u, ChainLength(r, eHDR_CONTACT));
             EXPECT_EQ(3u, ChainLength(r, eHDR_SUPPORTED));
             EXPECT_EQ(5u, ChainLength(r, eHDR_ALLOW));
             EXPECT_EQ("CANCEL", Tok(Header(r, eHDR_ALLOW, 2).GetTokenForm().m_tok1));
             EXPECT_EQ(3u, ChainLength(r, eHDR_ROUTE));
             EXPECT_EQ("843817637684230@998sdasdh09", Tok(Header(r, eHDR_CALL_ID).GetTokenForm().m_tok1));
         }},
        {"corpus-escapes.sip",
         [](const SReceived& r) {
             EXPECT_EQ("bob", Text(r.pPacket->GetRequestLine()->InternalGetSipUri()->GetUser()));
             EXPECT_EQ("\"B\\\"o\\\\b\"", Tok(Header(r, eHDR_TO).GetInternalNameAddr().GetDisplayName()));
             const CSipUri& rTo = SipUriOf(Header(r, eHDR_TO));
             EXPECT_EQ("bob", Text(rTo.GetUser()));
             // The headers after the "?" of the URI form a list of their own. They describe a
             // request to be made with that URI and do not appear among the message's headers.
             ASSERT_NE(nullptr, rTo.GetHeaderList());
             const CSipHeader* pSubject = rTo.GetHeaderList()->Get(eHDR_SUBJECT, nullptr, 0);
             ASSERT_NE(nullptr, pSubject);
             EXPECT_EQ("hi there", SerializeHeader(*pSubject));
             EXPECT_EQ("_~1'+`*%!-.", Param(Header(r, eHDR_FROM), "tag"));
             // A quoted parameter value keeps its quotes, just as a quoted display name does.
             EXPECT_EQ("\"utf-8\"", Param(Header(r, eHDR_CONTENT_TYPE), "charset"));
             EXPECT_EQ("hello", r.strBody);
         }},
        {"corpus-response.sip",
         [](const SReceived& r) {
             EXPECT_EQ(180, r.pPacket->GetStatusLine()->GetStatusCode());
             // White space at the end of the reason phrase is part of it: the two last spaces are
             // not trimmed.
             EXPECT_EQ("Ringing, really (no kidding)  ", Text(r.pPacket->GetStatusLine()->GetReasonPhrase()));
             EXPECT_EQ("05060", Param(Header(r, eHDR_VIA), "rport"));
             EXPECT_EQ("back soon", Tok(Header(r, eHDR_RETRY_AFTER).GetTokenForm().m_tok2));
             EXPECT_EQ(2010, Header(r, eHDR_DATE).GetDate().GetYear());
         }},
    };
    for (const auto& rEntry : mapCorpus)
    {
        SCOPED_TRACE(rEntry.first);
        const std::string strText = CorpusFile(rEntry.first);
        ASSERT_FALSE(strText.empty());
        const SReceived stReceived = ReceiveBothWays(strText);
        EXPECT_TRUE(stReceived.bHeadersComplete);
        EXPECT_EQ(resS_OK, stReceived.resCommit);
        const std::string strDump = DumpParsedHeaders(stReceived.pPacket->GetHeaderList());
        EXPECT_EQ(std::string::npos, strDump.find(": !")) << strDump;
        // The check runs before the message is written out below, so anything it parses or creates
        // in the packet is covered by the second reading too.
        rEntry.second(stReceived);

        // Written out and read again, the message is a fixed point.
        const std::string strOnce = SerializePacket(*stReceived.pPacket);
        const SReceived stAgain = ReceiveMessage(strOnce, 0);
        // The first output is compared with the second and not with the received text, because
        // writing may change the form, for example the order of the MIME headers. What has been
        // written once must not change again.
        EXPECT_EQ(strOnce, SerializePacket(*stAgain.pPacket));
        EXPECT_TRUE(stAgain.pPacket->GetHeaderList() == stReceived.pPacket->GetHeaderList());
    }
}

TEST(CSipPacketParser, UnchangedCanonicalMessagesAreWrittenBackByteForByte)
{
    for (const char* pszName : {"canonical-invite.sip", "canonical-ok.sip"})
    {
        SCOPED_TRACE(pszName);
        const std::string strText = CorpusFile(pszName);
        const SReceived stReceived = ReceiveBothWays(strText);
        ASSERT_EQ(resS_OK, stReceived.resCommit);
        // Needs a file already in the form the parser writes. An unchanged header is then written
        // just as it was received.
        EXPECT_EQ(strText, SerializePacket(*stReceived.pPacket));
        // Reading values does not change what is written.
        ParsedHeader(*stReceived.pPacket, eHDR_FROM);
        ParsedHeader(*stReceived.pPacket, eHDR_CSEQ);
        // The second writing comes after the From and CSeq values were parsed. Parsing must not
        // replace the received text with a rebuilt one, which could differ in spacing or quoting.
        EXPECT_EQ(strText, SerializePacket(*stReceived.pPacket));
    }
}

TEST(CSipPacketParser, OwnInvalidMessagesFail)
{
    struct SCase
    {
        const char* pszName;
        QvResult resCommit;
        const char* pszRule;
    } const aCases[] = {
        {"invalid-version.sip", resFE_SIPPARSER_VERSION_NOT_SUPPORTED, nullptr},
        {"invalid-angle-uri.sip", resFE_SIPPARSER_BAD_REQUEST_LINE, nullptr},
        {"invalid-cseq-method.sip", resS_OK, "cseq-method-mismatch"},
        {"invalid-negative-length.sip", resS_OK, "length-not-32-bit"},
        {"invalid-huge-length.sip", resS_OK, "length-not-32-bit"},
    };
    for (const SCase& rCase : aCases)
    {
        SCOPED_TRACE(rCase.pszName);
        const SReceived stReceived = ReceiveBothWays(CorpusFile(rCase.pszName));
        EXPECT_EQ(rCase.resCommit, stReceived.resCommit);
        // After a failed start line there is no request line object to look at. These entries also
        // have a null pszRule, from which no std::string may be built, so the continue is needed
        // before the comparison below.
        if (rCase.resCommit != resS_OK)
        {
            EXPECT_EQ(nullptr, stReceived.pPacket->GetRequestLine());
            continue;
        }
        if (std::string(rCase.pszRule) == "cseq-method-mismatch")
        {
            EXPECT_NE(stReceived.pPacket->GetRequestLine()->GetMethodToken(),
                      Header(stReceived, eHDR_CSEQ).GetTokenForm().m_tok2);
        }
        else
        {
            // A negative and an oversized length end up the same here: neither is a 32-bit
            // unsigned number, so one check covers both.
            EXPECT_FALSE(Header(stReceived, eHDR_CONTENT_LENGTH).GetTokenForm().m_tok1.IsUint32());
        }
    }
}

// The message model keeps Content-Length and the CSeq number as the tokens received (they are
// token-valued headers); the transport frames and validates with the bounded readers, which
// refuse values that do not fit instead of wrapping. A CSeq method that differs from the
// request's is visible to the transport's check as two tokens.
TEST(CSipPacketParser, NumbersThatDoNotFitAreRefusedByTheReaders)
{
    struct SCase
    {
        const char* pszContentLength;
        const char* pszCSeq;
        // The limits are tried on both sides: 4294967295 is the largest 32-bit value and
        // 4294967296 fits 64 bits only; 18446744073709551615 is the largest 64-bit value and
        // twenty nines fit neither. A sign is refused even where the number would fit, as in "+5",
        // and so is the "0x10" form.
        bool bLengthIsUint32;
        bool bCSeqIsUint32;
        bool bCSeqIsUint64;
        bool bMethodsMatch;
    } const aCases[] = {
        {"0", "1 OPTIONS", true, true, true, true},
        {"4294967295", "4294967295 OPTIONS", true, true, true, true},
        {"-1", "-1 OPTIONS", false, false, false, true},
        {"4294967296", "4294967296 OPTIONS", false, false, true, true},
        {"18446744073709551615", "18446744073709551615 OPTIONS", false, false, true, true},
        {"99999999999999999999", "99999999999999999999 OPTIONS", false, false, false, true},
        {"+5", "+5 OPTIONS", false, false, false, true},
        {"0x10", "1 INVITE", false, true, true, false},
        {"5", "1 BYE", true, true, true, false},
    };
    for (const SCase& rCase : aCases)
    {
        SCOPED_TRACE(std::string(rCase.pszContentLength) + " / " + rCase.pszCSeq);
        const std::string strText =
            std::string("OPTIONS sip:bob@example.com SIP/2.0\r\nVia: SIP/2.0/UDP a;branch=z9hG4bK1\r\n"
                        "To: <sip:bob@example.com>\r\nFrom: <sip:a@b>;tag=1\r\nCall-ID: n1\r\n"
                        "CSeq: ") +
            rCase.pszCSeq + "\r\nContent-Length: " + rCase.pszContentLength + "\r\n\r\n";
        const SReceived stReceived = ReceiveMessage(strText, 0);
        // The commit accepts every row of the table, whatever the numbers are. A caller that
        // trusted this result alone would work with a length it cannot use.
        ASSERT_EQ(resS_OK, stReceived.resCommit);

        const CToken& rtokLength = Header(stReceived, eHDR_CONTENT_LENGTH).GetTokenForm().m_tok1;
        EXPECT_EQ(rCase.pszContentLength, Tok(rtokLength));
        // Starts at 7 so that the check below can tell a reader that sets 0 on refusal from one
        // that leaves the variable alone. The CSeq number is tried in the same way.
        unsigned int uValue = 7;
        EXPECT_EQ(rCase.bLengthIsUint32, rtokLength.IsUint32());
        EXPECT_EQ(rCase.bLengthIsUint32 ? resS_OK : resFE_INVALID_ARGUMENT, rtokLength.GetUint32(uValue));
        if (!rCase.bLengthIsUint32)
        {
            EXPECT_EQ(0u, uValue);
        }

        const CSipHeader& rCSeq = Header(stReceived, eHDR_CSEQ);
        unsigned long long uSequence = 7;
        EXPECT_EQ(rCase.bCSeqIsUint32, rCSeq.GetTokenForm().m_tok1.IsUint32());
        // The sequence number is also read with 64 bits: 4294967296 is refused by the 32-bit check
        // above but read here, so the two readers must not be mixed up when checking a range.
        EXPECT_EQ(rCase.bCSeqIsUint64 ? resS_OK : resFE_INVALID_ARGUMENT,
                  rCSeq.GetTokenForm().m_tok1.GetUint64(uSequence));
        if (!rCase.bCSeqIsUint64)
        {
            EXPECT_EQ(0u, uSequence);
        }
        EXPECT_EQ(rCase.bMethodsMatch,
                  stReceived.pPacket->GetRequestLine()->GetMethodToken() == rCSeq.GetTokenForm().m_tok2);
    }
}

TEST(CSipPacketParser, StartLineEndsOnlyWithCrLf)
{
    CSipPacket* pPacket = new CSipPacket();
    PacketPtr holder(pPacket);
    const char* pc = "OPTIONS sip:a@b SIP/2.0\nVia: x\r\n";
    // AppendRawData moves the pointer past what it consumed. It stops after the LF although that
    // does not end the line, so the caller has to call again with what is left, here "Via: x" and
    // its line end.
    EXPECT_EQ(resS_SIPPARSER_START_LINE_INCOMPLETE, pPacket->AppendRawData(pc));
    EXPECT_STREQ("Via: x\r\n", pc);
    CSipPacketParser::SRawData* pstRaw = nullptr;
    // While the start line is still open there is no raw data to show, and the call answers with a
    // warning and not a failure.
    EXPECT_EQ(resSW_SIPPARSER_NOTHING_THERE, pPacket->GetRawDataList(pstRaw));
    // The LF-ended line and the next one form the start line; no header line is pending yet.
    EXPECT_EQ(resS_OK, pPacket->AppendRawData(pc));
    EXPECT_EQ('\0', *pc);
    ASSERT_EQ(resS_OK, pPacket->GetRawDataList(pstRaw));
    EXPECT_EQ("OPTIONS sip:a@b SIP/2.0\nVia: x\r\n", Text(pstRaw->m_pStartLine->GetValue()));
    // "Via: x" went into the start line and was not kept as a header. The list exists but is empty
    // until the next line arrives.
    EXPECT_EQ(0u, pstRaw->m_pvecpRawData->GetSize());
    pc = "To: y\r\n\r\n";
    EXPECT_EQ(resS_SIPPARSER_END_OF_HEADERS, pPacket->AppendRawData(pc));
    // The structure fetched before is read again without a new call: it is the packet's own and
    // shows lines that arrive later. The blank line that ended the headers is not counted.
    EXPECT_EQ(1u, pstRaw->m_pvecpRawData->GetSize());
    // The first line with its LF-ended part is no request line.
    EXPECT_EQ(resFE_SIPPARSER_BAD_REQUEST_LINE, pPacket->CommitRawDataList(nullptr));
}

TEST(CSipPacketParser, CommitTellsStatusAndRequestLineFailuresApart)
{
    struct SCase
    {
        const char* pszText;
        QvResult resCommit;
        // Both flags are false when the start line did not parse, so code cannot take "not a
        // response" to mean "a request".
        bool bRequest;
        bool bResponse;
    } const aCases[] = {
        {"SIP/2.0 200 OK\r\nTo: x\r\n\r\n", resS_OK, false, true},
        {"SIP/3.0 200 OK\r\nTo: x\r\n\r\n", resFE_INVALID_ARGUMENT, false, false},
        {"OPTIONS sip:a@b SIP/3.0\r\nTo: x\r\n\r\n", resFE_SIPPARSER_VERSION_NOT_SUPPORTED, false, false},
        {"OPTIONS sip:a@b SIP/2.0\r\nTo: x\r\nTo: y\r\n\r\n", resSW_SIPPARSER_HEADER_REJECTED, true, false},
        {"SIP /2.0 200 OK\r\nTo: x\r\n\r\n", resFE_SIPPARSER_BAD_REQUEST_LINE, false, false},
    };
    for (const SCase& rCase : aCases)
    {
        const SReceived stReceived = ReceiveMessage(rCase.pszText, 0);
        // The same wrong version gives different codes: a line starting with "SIP/3.0" is read as
        // a status line and gives resFE_INVALID_ARGUMENT, while a request ending in it gives the
        // result meant for a 505 answer. "SIP /2.0" with its space is read as a request line and
        // fails as one.
        EXPECT_EQ(rCase.resCommit, stReceived.resCommit) << rCase.pszText;
        EXPECT_EQ(rCase.bRequest, stReceived.pPacket->IsRequest()) << rCase.pszText;
        EXPECT_EQ(rCase.bResponse, stReceived.pPacket->IsResponse()) << rCase.pszText;
        // Headers are committed even when the start line failed.
        EXPECT_NE(nullptr, stReceived.pPacket->GetHeaderList().Get(eHDR_TO, nullptr, 1)) << rCase.pszText;
    }
    PacketPtr pEmpty(new CSipPacket());
    // With nothing appended there is no start line to parse, which has its own code so that it is
    // not confused with a malformed one.
    EXPECT_EQ(resFE_SIPPARSER_NO_START_LINE, pEmpty->CommitRawDataList(nullptr));
}

// The request line's strings share the memory of the headers' block: each side must stay
// readable whatever goes first, and a line too long for the block still parses.
TEST(CSipPacketParser, RequestLineAndHeadersOutliveEachOther)
{
    // Long enough to take the other path named above, where the line does not fit in the block.
    // The short name "alice" takes the shared one.
    const std::string strLongUser(3000, 'u');
    const std::string astrUsers[] = {"alice", strLongUser};
    for (const std::string& rUser : astrUsers)
    {
        const std::string strText = "OPTIONS sip:" + rUser +
                                    "@host.example;transport=tcp SIP/2.0\r\n"
                                    "To: <sip:bob@b.example>\r\nCall-ID: abc\r\n\r\n";
        SReceived stReceived = ReceiveMessage(strText, 0);
        ASSERT_EQ(resS_OK, stReceived.resCommit);
        CSipHeader* pCallId = nullptr;
        // The header taken out of the list belongs to the caller from here on, which is why it is
        // deleted at the end of the round.
        ASSERT_EQ(resS_OK, stReceived.pPacket->GetHeaderList().RemoveHeaderType(eHDR_CALL_ID, &pCallId));
        // The headers go first here, and the request line must still give its user, host and
        // method. The other order follows when the packet itself is released.
        stReceived.pPacket->GetHeaderList().Reset();
        const CSipUri* pUri = stReceived.pPacket->GetRequestLine()->InternalGetSipUri();
        ASSERT_NE(nullptr, pUri);
        EXPECT_EQ(rUser, Text(pUri->GetUser()));
        EXPECT_EQ("host.example", Text(pUri->GetHostPort().GetHost()));
        EXPECT_EQ("OPTIONS", Text(stReceived.pPacket->GetRequestLine()->GetMethodToken()));
        // The header taken out outlives the packet.
        stReceived.pPacket.reset();
        // The header has not been parsed until now, so this reads the received text after the
        // packet is gone. A header that merely pointed into the packet's memory would read freed
        // bytes here.
        QvResult res = pCallId->Parse(1);
        EXPECT_EQ(resS_OK, res);
        EXPECT_EQ("abc", Text(pCallId->GetTokenForm().m_tok1));
        delete pCallId;
    }
}

TEST(CSipPacketParser, ContentLengthIsWrittenFromTheBodyOrKeptFromTheList)
{
    // Without a body object the received Content-Length stays, even when it is wrong.
    const SReceived stReceived = ReceiveMessage("OPTIONS sip:a@b SIP/2.0\r\nContent-Length: 9\r\n\r\nabc", 0);
    // The list says 9 while the payload has 3 bytes, and 9 is written: the packet does not correct
    // a length it received. Code that changes the payload has to see to the length itself.
    EXPECT_EQ("OPTIONS sip:a@b SIP/2.0\r\nContent-Length: 9\r\n\r\nabc", SerializePacket(*stReceived.pPacket));
    // A list without one gets one written from the payload.
    const SReceived stNoLength = ReceiveMessage("OPTIONS sip:a@b SIP/2.0\r\nTo: <sip:x>\r\n\r\nabc", 0);
    // The length of the three bytes "abc" is added after the headers of the list.
    EXPECT_EQ("OPTIONS sip:a@b SIP/2.0\r\nTo: <sip:x>\r\nContent-Length: 3\r\n\r\nabc",
              SerializePacket(*stNoLength.pPacket));
    // The flag is static and so holds for every header in the process. It must be set back below,
    // or the tests that run later would write "t:" where they expect "To:". The check between uses
    // EXPECT, which does not return early and skip that.
    CSipHeader::ms_bUseShortName = true;
    EXPECT_EQ("OPTIONS sip:a@b SIP/2.0\r\nt: <sip:x>\r\nl: 3\r\n\r\nabc", SerializePacket(*stNoLength.pPacket));
    CSipHeader::ms_bUseShortName = false;
}

TEST(CSipPacketParser, BodyCreationNeedsAContentTypeAndHappensOnce)
{
    const SReceived stNoType = ReceiveMessage("MESSAGE sip:a@b SIP/2.0\r\nContent-Length: 3\r\n\r\nabc", 0);
    // Without a Content-Type there is nothing to say how the payload is to be read, so no body
    // object is made and callers must check for null.
    EXPECT_EQ(nullptr, stNoType.pPacket->CreateSipMessageBody());
    const SReceived stText = ReceiveMessage(
        "MESSAGE sip:a@b SIP/2.0\r\nContent-Type: text/plain\r\nContent-Language: en\r\nContent-Length: 3\r\n\r\nabc",
        0);
    CSipMessageBody* pBody = stText.pPacket->CreateSipMessageBody();
    ASSERT_NE(nullptr, pBody);
    // A second call returns the same object, so changes made to the body are not lost and pointers
    // to it stay good for as long as the packet keeps it.
    EXPECT_EQ(pBody, stText.pPacket->CreateSipMessageBody());
    EXPECT_EQ("abc", BlobString(*pBody->GetContent()));
    // As with a body parsed on its own, two zero bytes follow the 3 content bytes, at indexes 3
    // and 4, and the size does not count them.
    EXPECT_EQ(0, pBody->GetContent()->GetData()[3]);
    EXPECT_EQ(0, pBody->GetContent()->GetData()[4]);
    // With a body object the MIME headers are written from it, after the others.
    EXPECT_EQ(
        "MESSAGE sip:a@b SIP/2.0\r\nContent-Language: en\r\nContent-Type: text/plain\r\nContent-Length: 3\r\n\r\nabc",
        SerializePacket(*stText.pPacket));
}

// The body's MIME headers are copies of the received ones: they stay readable and writable after
// the message's own headers are gone.
TEST(CSipPacketParser, BodyMimeHeadersOutliveTheReceivedHeaders)
{
    const SReceived stText = ReceiveMessage("MESSAGE sip:a@b SIP/2.0\r\nContent-Type: text/plain;charset=utf-8\r\n"
                                            "Content-Language: en, fr\r\nContent-Length: 3\r\n\r\nabc",
                                            0);
    CSipMessageBody* pBody = stText.pPacket->CreateSipMessageBody();
    ASSERT_NE(nullptr, pBody);
    // Empties the message's own list. From here on, whatever MIME header is read or written can
    // come from the body alone.
    stText.pPacket->GetHeaderList().Reset();
    const CHeaderList* pMime = pBody->GetExternalMimeHeaders();
    ASSERT_NE(nullptr, pMime);
    // Starts as a failure so that the resS_OK checked below must have been set by the call.
    QvResult res = resFE_FAIL;
    const CSipHeader* pLanguage = pMime->Get(eHDR_CONTENT_LANGUAGE, &res, 0);
    ASSERT_EQ(resS_OK, res);
    // "en, fr" is one header line with two values: the first header and one following it. The copy
    // must take over the whole chain and not only its head.
    EXPECT_EQ(1u, pLanguage->GetNbNextHeaders());
    EXPECT_EQ("utf-8", Text(*pBody->GetContentType()->GetParam("charset", nullptr)));
    EXPECT_EQ("MESSAGE sip:a@b SIP/2.0\r\nContent-Language: en, fr\r\nContent-Type: text/plain;charset=utf-8\r\n"
              "Content-Length: 3\r\n\r\nabc",
              SerializePacket(*stText.pPacket));
}

// A received body's content lies with the message's headers: it stays readable once they are
// gone, and a copy of the body stays readable once the packet is gone.
TEST(CSipPacketParser, ReceivedBodyContentOutlivesTheHeadersAndItsCopyThePacket)
{
    // 0 feeds the message whole and 7 in small pieces, so the content is tried both when it
    // arrives together with the headers and when it is gathered bit by bit.
    for (size_t uChunk : {size_t{0}, size_t{7}})
    {
        SCOPED_TRACE(uChunk);
        SReceived stText = ReceiveMessage(
            "MESSAGE sip:a@b SIP/2.0\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello", uChunk);
        CSipMessageBody* pBody = stText.pPacket->CreateSipMessageBody();
        ASSERT_NE(nullptr, pBody);
        // The content shares memory with the headers, so removing them must not release it while
        // the body still uses it.
        stText.pPacket->GetHeaderList().Reset();
        ASSERT_NE(nullptr, pBody->GetContent());
        EXPECT_EQ("hello", BlobString(*pBody->GetContent()));
        // The copy is made while the packet is alive and read after it is gone. The original body
        // goes with the packet and must not be used after the reset.
        std::unique_ptr<CSipMessageBody> pCopy(new CSipMessageBody(*pBody));
        stText.pPacket.reset();
        ASSERT_NE(nullptr, pCopy->GetContent());
        EXPECT_EQ("hello", BlobString(*pCopy->GetContent()));
        // The copy carries the two zero bytes as well: "hello" takes indexes 0 to 4, so they are
        // at 5 and 6.
        EXPECT_EQ(0, pCopy->GetContent()->GetData()[5]);
        EXPECT_EQ(0, pCopy->GetContent()->GetData()[6]);
        // A second parse of the same payload replaces the content.
        CBlob payload;
        payload.Append("bye");
        ASSERT_NE(nullptr, pCopy->GetContentType());
        // The type passed in is the body's own header, so the parse must not release that header
        // before it has finished reading it. The shorter text must replace "hello" completely, its
        // length included.
        ASSERT_EQ(resS_OK, pCopy->ParseContent(*pCopy->GetContentType(), &payload));
        EXPECT_EQ("bye", BlobString(*pCopy->GetContent()));
    }
}

// intmeth's To display name holds a quoted pair of a backslash and a NUL byte. Received text is
// framed by its length, and so is the quoted string: the NUL is part of the display name.
TEST(CSipPacketParser, IntmethToWithEscapedNul)
{
    const SReceived stReceived = ReceiveBothWays(TortureFile("intmeth"));
    QvResult res = resS_OK;
    const CSipHeader* pTo = stReceived.pPacket->GetHeaderList().Get(eHDR_TO, &res, 0);
    ASSERT_NE(nullptr, pTo);
    EXPECT_EQ(resS_OK, res);
    // The array is used with its size because the text holds a zero byte; sizeof counts the
    // terminator too, hence the 1 taken off. Each control byte has a backslash before it, as in
    // the received message.
    static const char s_acDisplayName[] = "\"BEL:\\\x07 NUL:\\\0 DEL:\\\x7f\"";
    const std::string strDisplayName(s_acDisplayName, sizeof(s_acDisplayName) - 1);
    EXPECT_EQ(strDisplayName, Tok(pTo->GetInternalNameAddr().GetDisplayName()));
    EXPECT_EQ("1_unusual.URI~(to-be!sure)&isn't+it$/crazy?,/;;*", Text(SipUriOf(*pTo).GetUser()));
    // Resolved, the quoted pairs give the three control bytes.
    CString strResolved = pTo->GetInternalNameAddr().GetDisplayName();
    // Works on the string in place, so it is given a copy and the header keeps its quoted form.
    // The outer quotes and the three backslashes go, and the zero byte must not end the result
    // early.
    ASSERT_EQ(resS_OK, CStringHelper::QuotedStringToString(strResolved));
    static const char s_acResolved[] = "BEL:\x07 NUL:\0 DEL:\x7f";
    EXPECT_EQ(std::string(s_acResolved, sizeof(s_acResolved) - 1), Text(strResolved));
    // Written from its parsed value, the display name keeps every byte.
    CSipHeader copy(*pTo);
    // Taking the raw text away leaves only the parsed value to write from. With the raw text still
    // there, the check below would merely see the received bytes again.
    EXPECT_EQ(resS_OK, copy.SetRawHeader(nullptr));
    EXPECT_EQ(strDisplayName + " <sip:1_unusual.URI~(to-be!sure)&isn't+it$/crazy?,/;;*@example.com>",
              SerializeHeader(copy));
}

TEST(CSipPacketParser, OnlyAVersionAfterTheRequestUriCanMakeAnUnsupportedVersion)
{
    // Request-Line = Method SP Request-URI SP SIP-Version CRLF: where the URI is not followed by
    // white space and a version, the line is malformed (400); a well-formed other version is 505.
    struct SCase
    {
        // The rows differ in what follows the URI: an unexpected character, nothing, white space
        // alone, or a version. Only the last can give the version result, also when there is extra
        // white space in the line or around the slash.
        const char* pszStartLine;
        QvResult resCommit;
    } const aCases[] = {
        {"INVITE sip:bob@biloxi.example.com% SIP/2.0", resFE_SIPPARSER_BAD_REQUEST_LINE},
        {"INVITE sip:bob@biloxi.example.com%SIP/2.0", resFE_SIPPARSER_BAD_REQUEST_LINE},
        {"INVITE sip:bob@biloxi.example.com^ SIP/2.0", resFE_SIPPARSER_BAD_REQUEST_LINE},
        {"INVITE sip:bob@biloxi.example.com", resFE_SIPPARSER_BAD_REQUEST_LINE},
        {"INVITE sip:bob@biloxi.example.com ", resFE_SIPPARSER_BAD_REQUEST_LINE},
        {"INVITE sip:bob@biloxi.example.com %", resFE_SIPPARSER_BAD_REQUEST_LINE},
        {"INVITE sip:bob@biloxi.example.com SIP/7.0", resFE_SIPPARSER_VERSION_NOT_SUPPORTED},
        {"INVITE sip:bob@biloxi.example.com  SIP / 7.0", resFE_SIPPARSER_VERSION_NOT_SUPPORTED},
        {"INVITE sip:bob@biloxi.example.com SIP/2.0", resS_OK},
    };
    for (const SCase& rCase : aCases)
    {
        const std::string strText = std::string(rCase.pszStartLine) + "\r\nTo: x\r\nCall-ID: c\r\n\r\n";
        const SReceived stReceived = ReceiveMessage(strText, 0);
        EXPECT_EQ(rCase.resCommit, stReceived.resCommit) << rCase.pszStartLine;
        // The packet counts as a request in the accepted case alone; a version that is merely
        // unsupported leaves no request line either.
        EXPECT_EQ(rCase.resCommit == resS_OK, stReceived.pPacket->IsRequest()) << rCase.pszStartLine;
    }
}

// A start line that arrives whole with its header block is read in the list's copy of the block;
// whatever it holds, the packet is the one it is when the line arrives byte by byte.
TEST(CSipPacketParser, StartLineReadWithItsHeaderBlockGivesWhatItGivesAlone)
{
    // Together with the 30000 characters of the Subject below, this makes the case where line and
    // block cannot share one string.
    const std::string strLongUri = "sip:" + std::string(40000, 'a') + "@b";
    struct SCase
    {
        // A std::string and not a char pointer, because one row holds a zero byte inside the URI.
        // Its length of 40 is 26 bytes for the start line with its line end, 12 for the Call-ID
        // line and 2 for the blank line.
        std::string strText;
        QvResult resCommit;
    } const aCases[] = {
        {"INVITE sip:a@b SIP/2.0\r\nCall-ID: c\r\n\r\n", resS_OK},
        {"SIP/2.0 180 Ringing\r\nCall-ID: c\r\n\r\n", resS_OK},
        {"INVITE sip:a@b SIP/7.0\r\nCall-ID: c\r\n\r\n", resFE_SIPPARSER_VERSION_NOT_SUPPORTED},
        {std::string("INVITE sip:a@b\0x SIP/2.0\r\nCall-ID: c\r\n\r\n", 40), resFE_SIPPARSER_BAD_REQUEST_LINE},
        {"INVITE sip:a@b SIP/2.0 \r\nCall-ID: c\r\n\r\n", resS_OK},
        {"INVITE sip:a@b SIP/2.0\n\r\nCall-ID: c\r\n\r\n", resFE_SIPPARSER_BAD_REQUEST_LINE},
        {"SIP/2.0 180 Ringing\r\nCall-ID: c\r\nTo: <sip:a@b>\r\n\r\nbody", resS_OK},
        // Past the line's CR LF come the header block's bytes, never a continuation of the line.
        {"INVITE sip:a@b SIP/2.0\r\nX:\r\n\r\n", resS_OK},
        // The line and the block together longer than one string: each keeps its own copy.
        {"INVITE " + strLongUri + " SIP/2.0\r\nSubject: " + std::string(30000, 's') + "\r\n\r\n", resS_OK},
    };
    for (const SCase& rCase : aCases)
    {
        // The trace is cut at 60 characters, or the long row would put tens of thousands of them
        // into a failure message.
        SCOPED_TRACE(rCase.strText.substr(0, 60));
        const SReceived stReceived = ReceiveBothWays(rCase.strText);
        EXPECT_EQ(rCase.resCommit, stReceived.resCommit);
    }
    // Every line of the block is found after the start line's copy.
    const SReceived stReceived = ReceiveBothWays("INVITE sip:a@b SIP/2.0\r\nCall-ID: c\r\nMax-Forwards: 9\r\n\r\n");
    // These values are read from the message received whole, the form in which the start line and
    // the header lines lie in one copy. A wrong offset after the start line would cut the header
    // values.
    EXPECT_EQ("sip:a@b", Written(*stReceived.pPacket->GetRequestLine()->GetRequestUri()));
    EXPECT_EQ("c", Tok(Header(stReceived, eHDR_CALL_ID).GetTokenForm().m_tok1));
    EXPECT_EQ("9", Tok(Header(stReceived, eHDR_MAX_FORWARDS).GetTokenForm().m_tok1));
}

// An observer may read and change the start line before the commit, however it arrived.
TEST(CSipPacketParser, StartLineChangedBeforeTheCommitIsWhatIsParsed)
{
    const std::string strText = "OPTIONS sip:a@b SIP/2.0\r\nCall-ID: c\r\n\r\n";
    // The text is 39 bytes long and its start line takes 25. The piece of 30 therefore brings the
    // complete start line and the first 5 characters of the Call-ID line, between the whole
    // message and single bytes.
    for (size_t uChunk : {strText.size(), size_t(1), size_t(30)})
    {
        SCOPED_TRACE(uChunk);
        std::unique_ptr<CSipPacketParser> pPacket(new CSipPacketParser());
        QvResult res = resS_OK;
        for (size_t uFrom = 0; uFrom < strText.size(); uFrom += uChunk)
        {
            // The piece is a vector so that no zero byte follows it: the parser has to stop at the
            // end pointer it is given. It is also gone after each round, so the packet cannot keep
            // pointers into it.
            const std::vector<char> vecPiece(strText.begin() + static_cast<long>(uFrom),
                                             strText.begin() +
                                                 static_cast<long>(std::min(strText.size(), uFrom + uChunk)));
            const char* pc = vecPiece.data();
            // One call may consume only part of the piece, as it does after a line end in the
            // start line, so the call is repeated until the piece is used up or the headers have
            // ended.
            while (pc < vecPiece.data() + vecPiece.size() && res != resS_SIPPARSER_END_OF_HEADERS)
            {
                res = pPacket->AppendRawData(pc, vecPiece.data() + vecPiece.size());
            }
        }
        ASSERT_EQ(resS_SIPPARSER_END_OF_HEADERS, res);
        CSipPacketParser::SRawData* pstRaw = nullptr;
        ASSERT_EQ(resS_OK, pPacket->GetRawDataList(pstRaw));
        ASSERT_NE(nullptr, pstRaw->m_pStartLine);
        // The value of the start line includes its CR LF, so the replacement below brings one as
        // well.
        EXPECT_EQ("OPTIONS sip:a@b SIP/2.0\r\n", Text(pstRaw->m_pStartLine->GetValue()));
        // Changes the user from "a" to "z". If the commit still read the copy made at reception,
        // the URI checked below would be the old one.
        pstRaw->m_pStartLine->ValueToReplace() = "OPTIONS sip:z@b SIP/2.0\r\n";
        ASSERT_EQ(resS_OK, pPacket->CommitRawDataList(nullptr));
        ASSERT_NE(nullptr, pPacket->GetRequestLine());
        EXPECT_EQ("sip:z@b", Written(*pPacket->GetRequestLine()->GetRequestUri()));
        // The Call-ID was not touched, so its value shows that replacing the start line leaves the
        // lines after it where they were.
        const CSipHeader* pHeader = ParsedHeader(*pPacket, eHDR_CALL_ID);
        ASSERT_NE(nullptr, pHeader);
        EXPECT_EQ("c", SerializeHeader(*pHeader));
    }
}

// An observer given the raw lines before the commit may change them: the headers are made from
// what it left, for a message received whole as for one received in pieces.
TEST(CSipPacketParser, RawLinesChangedBeforeTheCommitAreWhatIsParsed)
{
    const std::string strText = "OPTIONS sip:a@b SIP/2.0\r\nCall-ID: first\r\nMax-Forwards: 70\r\n\r\n";
    // The text has 61 bytes, so pieces of 30 come as 30, 30 and 1, and the first two cuts fall
    // inside a header line.
    for (size_t uChunk : {strText.size(), size_t(1), size_t(30)})
    {
        SCOPED_TRACE(uChunk);
        std::unique_ptr<CSipPacketParser> pPacket(new CSipPacketParser());
        QvResult res = resS_OK;
        for (size_t uFrom = 0; uFrom < strText.size(); uFrom += uChunk)
        {
            const std::string strPiece = strText.substr(uFrom, uChunk);
            const char* pc = strPiece.data();
            res = pPacket->AppendRawData(pc, pc + strPiece.size());
        }
        ASSERT_EQ(resS_SIPPARSER_END_OF_HEADERS, res);
        EXPECT_TRUE(pPacket->HasRawData());
        CSipPacketParser::SRawData* pstRaw = nullptr;
        ASSERT_EQ(resS_OK, pPacket->GetRawDataList(pstRaw));
        // The start line is kept apart and not counted here: the two entries are the Call-ID and
        // Max-Forwards lines.
        ASSERT_EQ(2u, pstRaw->m_pvecpRawData->GetSize());
        // GetAt gives a pointer to the element, and the element is itself a pointer, hence the
        // extra dereference.
        CRawHeader* pCallId = *pstRaw->m_pvecpRawData->GetAt(0);
        EXPECT_EQ("Call-ID", Text(pCallId->GetName()));
        EXPECT_EQ("first", Text(pCallId->GetValue()));
        pCallId->ValueToReplace() = "second";
        ASSERT_EQ(resS_OK, pPacket->CommitRawDataList(nullptr));
        // The commit uses up the raw lines. After it there is nothing left to change and
        // GetRawDataList says so; a change to a header has to go through the header list from then
        // on.
        EXPECT_FALSE(pPacket->HasRawData());
        EXPECT_EQ(resSW_SIPPARSER_NOTHING_THERE, pPacket->GetRawDataList(pstRaw));
        const CSipHeader* pHeader = ParsedHeader(*pPacket, eHDR_CALL_ID);
        ASSERT_NE(nullptr, pHeader);
        EXPECT_EQ("second", SerializeHeader(*pHeader));
    }
}

namespace
{
// What a request line alone parses to: its result class and URI, as text.
std::string LineAlone(const std::string& rLine)
{
    // Parses the line with no packet around it, which gives the reference for what a received line
    // must yield. The text form has to stay the same as in LineReceived, since the two are
    // compared as strings.
    CRequestLine line;
    const std::string strText = rLine + "\r\n";
    const char* pc = strText.c_str();
    const QvResult res = line.Parse(pc);
    if (QV_FAILED(res))
    {
        // Failures fall into the two classes a server answers differently: the version result
        // gives "505" and any other failure gives "400".
        return res == resFE_SIPPARSER_VERSION_NOT_SUPPORTED ? "505" : "400";
    }
    // The pointer is null for a URI that is not a SIP one, such as a tel URI, and the text then
    // stops after the URI itself.
    const CSipUri* const pSip = line.InternalGetSipUri();
    return "ok " + Written(*line.GetRequestUri()) +
           (pSip != nullptr ? " user=" + Tok(pSip->GetUser()) + " host=" + Text(pSip->GetHostPort().GetHost()) +
                                  " port=" + std::to_string(pSip->GetHostPort().GetPort()) +
                                  " secure=" + std::to_string(pSip->IsSecure())
                            : std::string());
}

// The same read off a received message's request line.
std::string LineReceived(const SReceived& rReceived)
{
    if (QV_FAILED(rReceived.resCommit))
    {
        // The commit result stands in for the parse result here, with the same split into two
        // classes.
        return rReceived.resCommit == resFE_SIPPARSER_VERSION_NOT_SUPPORTED ? "505" : "400";
    }
    const CRequestLine* const pLine = rReceived.pPacket->GetRequestLine();
    if (pLine == nullptr || pLine->GetRequestUri() == nullptr)
    {
        // LineAlone has no such answer, so a packet that was committed but has no URI cannot pass
        // as equal.
        return "no uri";
    }
    const CSipUri* const pSip = pLine->InternalGetSipUri();
    return "ok " + Written(*pLine->GetRequestUri()) +
           (pSip != nullptr ? " user=" + Tok(pSip->GetUser()) + " host=" + Text(pSip->GetHostPort().GetHost()) +
                                  " port=" + std::to_string(pSip->GetHostPort().GetPort()) +
                                  " secure=" + std::to_string(pSip->IsSecure())
                            : std::string());
}

std::string ReceivedLine(const std::string& rLine)
{
    // The line is received whole and in single bytes, and both must agree before the verdict is
    // read. The two headers only give it a block to arrive with.
    const SReceived stReceived = ReceiveBothWays(rLine + "\r\nCall-ID: c\r\nCSeq: 1 INVITE\r\n\r\n");
    return LineReceived(stReceived);
}
}  // namespace

// A received Request-URI may be parsed on first access; on either side of what allows that, the
// verdict and the URI are what the line gives parsed on its own.
TEST(CSipPacketParser, ReceivedRequestUriIsWhatTheLineParsesTo)
{
    struct SCase
    {
        const char* pszLine;
        // Null means that no verdict is fixed for the row: the line received and the line parsed
        // alone must agree, whichever way they decide.
        const char* pszVerdict;  // "ok", "400" or "505"
    } const aCases[] = {
        {"INVITE sip:bob@biloxi.example.com SIP/2.0", "ok"},
        {"INVITE sips:bob@biloxi.example.com SIP/2.0", "ok"},
        {"INVITE SIP:bob@biloxi.example.com SIP/2.0", "ok"},
        {"INVITE sip:Bob.O-Neil_1@Biloxi.Example.COM SIP/2.0", "ok"},
        {"INVITE sip:bob@b1 SIP/2.0", "ok"},
        {"INVITE sip:bob@b-c.d SIP/2.0", "ok"},
        {"INVITE sip:bob@192.0.2.1 SIP/2.0", "ok"},
        {"INVITE sip:bob@[2001:db8::1] SIP/2.0", "ok"},
        {"INVITE sip:bob@biloxi.example.com:5060 SIP/2.0", "ok"},
        {"INVITE sip:bob@biloxi.example.com;transport=tcp SIP/2.0", "ok"},
        {"INVITE sip:bob@biloxi.example.com?subject=x SIP/2.0", "ok"},
        {"INVITE sip:bob:secret@biloxi.example.com SIP/2.0", "ok"},
        {"INVITE sip:b%6fb@biloxi.example.com SIP/2.0", "ok"},
        {"INVITE sip:biloxi.example.com SIP/2.0", "ok"},
        {"INVITE tel:+1-201-555-0123 SIP/2.0", "ok"},
        {"INVITE sip:bob@biloxi.example.com. SIP/2.0", nullptr},
        {"INVITE sip:bob@biloxi..com SIP/2.0", "400"},
        {"INVITE sip:bob@-biloxi.com SIP/2.0", "400"},
        {"INVITE sip:bob@biloxi.1 SIP/2.0", nullptr},
        {"INVITE sip:@biloxi.example.com SIP/2.0", nullptr},
        {"INVITE sip:bob@ SIP/2.0", "400"},
        {"INVITE sip:bob@b@c SIP/2.0", "400"},
        {"INVITE sip:bob@biloxi.example.com:99999 SIP/2.0", "400"},
        {"INVITE sip:bob@biloxi.example.com SIP/7.0", "505"},
        {"INVITE sip:bob@biloxi.example.com  SIP/2.0", "ok"},
        {"INVITE sip:bob@biloxi.example.com", "400"},
        {"INVITE sip:bob@biloxi.example.com\tSIP/2.0", nullptr},
        {"INVITE sip:bob@biloxi.example.com SIP/2.0 ", "ok"},
        {"INVITE sip:b\xe9@biloxi.example.com SIP/2.0", "400"},
    };
    for (const SCase& rCase : aCases)
    {
        SCOPED_TRACE(rCase.pszLine);
        const std::string strAlone = LineAlone(rCase.pszLine);
        EXPECT_EQ(strAlone, ReceivedLine(rCase.pszLine));
        if (rCase.pszVerdict != nullptr)
        {
            // Takes the text up to the first space, so "ok sip:bob@b1 ..." gives "ok". "400" has
            // no space; find then returns npos and the whole text is taken.
            EXPECT_EQ(rCase.pszVerdict, strAlone.substr(0, strAlone.find(' ')));
        }
    }
    // Spells out one complete answer, since the comparison above would also hold if both ways were
    // wrong alike. A URI without a port gives port 0 and not the default of its scheme.
    EXPECT_EQ("ok sip:bob@biloxi.example.com user=bob host=biloxi.example.com port=0 secure=0",
              ReceivedLine("INVITE sip:bob@biloxi.example.com SIP/2.0"));
    EXPECT_EQ("ok sips:bob@b.c user=bob host=b.c port=0 secure=1", ReceivedLine("INVITE sips:bob@b.c SIP/2.0"));
}

// The URI's user is read with the user set as it stands: a set changed at run time gives the
// received line what the line gives parsed on its own.
TEST(CSipPacketParser, ReceivedRequestUriFollowsTheUserSetAsChanged)
{
    // Puts the character back when the round ends, also when an ASSERT leaves the test early. The
    // set belongs to the process, so a change left behind would alter what later tests parse.
    struct SRestore
    {
        unsigned int uCharacter;
        bool bWas;
        ~SRestore() { EXPECT_EQ(resS_OK, CToken::SetParserGrammar(uCharacter, bWas, CToken::eCS_SIPURI_USER)); }
    };
    // Tries a letter used in the lines below, the separator that ends the user and the sign that
    // starts an escape.
    for (const char c : {'b', '@', '%'})
    {
        // The state is read before the change and then inverted, so each character is taken out or
        // put in depending on how it stood. The restoring object is made before the change too, so
        // the old state is already held when the set is altered.
        const bool bWas = CToken::IsInCharSet(c, CToken::eCS_SIPURI_USER);
        SRestore stRestore{static_cast<unsigned char>(c), bWas};
        ASSERT_EQ(resS_OK, CToken::SetParserGrammar(static_cast<unsigned char>(c), !bWas, CToken::eCS_SIPURI_USER));
        for (const char* pszLine : {"INVITE sip:bob@biloxi.example.com SIP/2.0", "INVITE sip:al%62@biloxi.com SIP/2.0",
                                    "INVITE sip:al@b@biloxi.com SIP/2.0"})
        {
            SCOPED_TRACE(std::string(1, c) + " " + pszLine);
            // No fixed verdict is possible, since the changed set decides what is valid. Both
            // sides run under the same set, so a shortcut for received lines that relied on the
            // usual characters would give itself away here.
            EXPECT_EQ(LineAlone(pszLine), ReceivedLine(pszLine));
        }
    }
}

// The received URI may first be asked for on several threads at once: all get the one URI.
TEST(CSipPacketParser, ReceivedRequestUriAskedOnSeveralThreadsIsOne)
{
    // The first access happens once per packet, so every round needs a new one. Repeating gives
    // the threads more chances to meet at that moment.
    for (int nRound = 0; nRound < 20; ++nRound)
    {
        const SReceived stReceived =
            ReceiveMessage("INVITE sip:bob@biloxi.example.com SIP/2.0\r\nCall-ID: c\r\n\r\n", 0);
        ASSERT_EQ(resS_OK, stReceived.resCommit);
        const CRequestLine* const pLine = stReceived.pPacket->GetRequestLine();
        // Each thread writes to its own element, so the results need no lock. The elements start
        // as null, which shows a thread that got no URI.
        const IUri* apSeen[4] = {};
        std::vector<std::thread> vecThreads;
        for (const IUri*& rpSeen : apSeen)
        {
            // The reference captured is to the array element and not to the loop variable, so it
            // stays valid after the round that started the thread.
            vecThreads.emplace_back([pLine, &rpSeen] { rpSeen = pLine->GetRequestUri(); });
        }
        for (std::thread& rThread : vecThreads)
        {
            // All threads are joined before the results are read; without that the reads below
            // would race with the writes.
            rThread.join();
        }
        ASSERT_NE(nullptr, apSeen[0]);
        for (const IUri* pSeen : apSeen)
        {
            // The same pointer is asked for and not merely an equal URI: if two threads had each
            // made one, a caller could be left holding a URI the line no longer keeps.
            EXPECT_EQ(apSeen[0], pSeen);
        }
        EXPECT_EQ("sip:bob@biloxi.example.com", Written(*apSeen[0]));
    }
}

// Changes to a received request line before its URI was asked for: a URI set replaces it, a copy
// has it, and a reset leaves none.
TEST(CSipPacketParser, ReceivedRequestLineChangedBeforeItsUriIsRead)
{
    const std::string strText = "INVITE sip:bob@biloxi.example.com SIP/2.0\r\nCall-ID: c\r\n\r\n";
    {
        const SReceived stReceived = ReceiveMessage(strText, 0);
        // The copy is made before the URI has been asked for, so it must take over whatever the
        // line needs to produce it later.
        CRequestLine copy(*stReceived.pPacket->GetRequestLine());
        EXPECT_EQ("INVITE sip:bob@biloxi.example.com SIP/2.0\r\n", Serialized(copy));
        // Copying must leave the source as it was, so the original is written out as well.
        EXPECT_EQ("INVITE sip:bob@biloxi.example.com SIP/2.0\r\n", Serialized(*stReceived.pPacket->GetRequestLine()));
    }
    {
        const SReceived stReceived = ReceiveMessage(strText, 0);
        CRequestLine* const pLine = stReceived.pPacket->GetRequestLine();
        const SParsedUri stUri = ParseUri("sip:carol@chicago.example.com");
        ASSERT_NE(nullptr, stUri.pUri);
        // The line takes over the URI it is given, so it gets a copy of its own and the parsed one
        // stays with stUri. The received URI, not yet read at this point, must not come back in
        // the next call.
        pLine->SetRequestUri(stUri.pUri->GenerateCopy());
        EXPECT_EQ("sip:carol@chicago.example.com", Written(*pLine->GetRequestUri()));
        // Handing back the one it holds keeps it.
        pLine->SetRequestUri(pLine->GetRequestUri());
        EXPECT_EQ("sip:carol@chicago.example.com", Written(*pLine->GetRequestUri()));
        // Setting null removes the URI. The line must then answer null and not fall back on the
        // text it was received with.
        pLine->SetRequestUri(nullptr);
        EXPECT_EQ(nullptr, pLine->GetRequestUri());
    }
    {
        const SReceived stReceived = ReceiveMessage(strText, 0);
        CRequestLine* const pLine = stReceived.pPacket->GetRequestLine();
        // Clears the line while its URI is still unread. Nothing of the received text may be left
        // to parse later, and an empty line writes no text at all, not even a line end.
        pLine->Reset();
        EXPECT_EQ(nullptr, pLine->GetRequestUri());
        EXPECT_EQ("", Serialized(*pLine));
    }
}
