// Message bodies: single parts, multipart parsing by delimiter lines, nesting, writing with the
// "level-0" boundaries, and agreement with Python's email package in both directions.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "SipMessageTestUtil.h"
#include "SipParserTestUtil.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CRawHeader.h"
#include "SipStack/SipParser/CSipMessageBody.h"

namespace
{
// Builds a header the way reception does: the value goes in as raw text, then gets parsed. The raw
// header is handed over to the header and not deleted here. The caller owns the result and either
// deletes it, as ParseBody does, or hands it on to a body. A value that does not parse is reported
// with its text, yet the header is still returned.
CSipHeader* ContentType(const std::string& rValue)
{
    CSipHeader* pHeader = new CSipHeader(eHDR_CONTENT_TYPE);
    CRawHeader* pRaw = new CRawHeader();
    pRaw->AppendText(rValue.data(), static_cast<unsigned int>(rValue.size()));
    EXPECT_EQ(resS_OK, pHeader->SetRawHeader(pRaw));
    EXPECT_EQ(resS_OK, pHeader->Parse(0)) << rValue;
    return pHeader;
}

// Parses the payload under the Content-Type value, which the body holds first (as a received
// packet's body does).
QvResult ParseBody(CSipMessageBody& rBody, const std::string& rType, const std::string& rPayload)
{
    CSipHeader* pType = ContentType(rType);
    // The body gets a copy because it takes over the header it is given, while the original is
    // still needed for ParseContent below and is then deleted here.
    EXPECT_EQ(resS_OK, rBody.SetExternalMimeHeaders(new CSipHeader(*pType), nullptr));
    // This blob is gone when the function returns, although the tests go on reading the body
    // afterwards. The parsed content therefore must not depend on it.
    CBlob payload;
    payload.Append(reinterpret_cast<const unsigned char*>(rPayload.data()), static_cast<unsigned int>(rPayload.size()));
    const QvResult res = rBody.ParseContent(*pType, &payload);
    delete pType;
    return res;
}

std::string TypeOf(const CSipMessageBody& rBody)
{
    const CSipHeader* pType = rBody.GetContentType();
    // Parameters such as the boundary are left out, so a tree can be compared with Python's
    // get_content_type(), which gives type and subtype alone.
    return pType == nullptr ? "<none>" : Text(pType->GetTokenForm().m_tok1) + "/" + Text(pType->GetTokenForm().m_tok2);
}

std::string ToHex(const std::string& rBytes)
{
    static const char* const s_pszDigits = "0123456789abcdef";
    std::string strOut;
    // The loop variable has to be unsigned: a byte such as 0xff held in a signed char would be
    // negative and index before the digit table. A CR, 13, gives 13 >> 4 = 0 and 13 & 15 = 13, so
    // "0d".
    for (unsigned char c : rBytes)
    {
        strOut += s_pszDigits[c >> 4];
        strOut += s_pszDigits[c & 15];
    }
    return strOut;
}

std::string FromHex(const std::string& rHex)
{
    std::string strOut;
    // Takes two digits at a time, so "0d0a" gives CR LF. The condition i + 1 < size drops an odd
    // last digit instead of reading half a pair, and an empty string gives an empty result.
    // std::stoi throws on a pair that does not start with a hexadecimal digit.
    for (size_t i = 0; i + 1 < rHex.size(); i += 2)
    {
        strOut += static_cast<char>(std::stoi(rHex.substr(i, 2), nullptr, 16));
    }
    return strOut;
}

// One line per leaf: its depth, its type and its bytes in hexadecimal.
void Leaves(const CSipMessageBody& rBody, unsigned int uDepth, std::string& rOut)
{
    // A body without children counts as a leaf. Containers print no line of their own; they show
    // only in the depth of what lies below them, so a single part has depth 0 and a part of the
    // outermost multipart has depth 1.
    if (rBody.GetNbSipMessageBodies() == 0)
    {
        const CBlob* pContent = rBody.GetContent();
        // Missing and empty content both give an empty hexadecimal field, but the space before it
        // stays: an empty part reads "1 text/x " and a line end. The Python scripts print the same
        // form, and the comparison is made on the exact text.
        rOut += std::to_string(uDepth) + " " + TypeOf(rBody) + " " +
                ToHex(pContent != nullptr ? BlobString(*pContent) : "") + "\n";
        return;
    }
    for (unsigned int i = 0; i < rBody.GetNbSipMessageBodies(); ++i)
    {
        Leaves(*rBody.GetSipMessageBody(i), uDepth + 1, rOut);
    }
}

// Runs a Python script with the input on its standard input; returns its standard output.
std::string RunPython(const std::string& rScript, const std::string& rInput)
{
    // mkstemp writes the real name over the six X characters, so these must be writable arrays and
    // not pointers to literals. The command line and the unlink calls below use the names it left
    // there.
    char szScript[] = "/tmp/kv_mime_scriptXXXXXX";
    char szInput[] = "/tmp/kv_mime_inputXXXXXX";
    const int nScript = mkstemp(szScript);
    const int nInput = mkstemp(szInput);
    // The checks are EXPECT and not ASSERT because an ASSERT returns without a value, which does
    // not compile in a function returning a string. Both files are closed before the command runs,
    // since the shell and Python open them again by name.
    EXPECT_EQ(static_cast<ssize_t>(rScript.size()), write(nScript, rScript.data(), rScript.size()));
    EXPECT_EQ(static_cast<ssize_t>(rInput.size()), write(nInput, rInput.data(), rInput.size()));
    close(nScript);
    close(nInput);
    // The script goes in a file and not through the pipe, so that Python's standard input stays
    // free for the message. popen with "r" gives access to the output only, hence the redirection
    // for the input.
    const std::string strCommand = std::string("/usr/bin/python3 ") + szScript + " < " + szInput;
    std::string strOut;
    FILE* pPipe = popen(strCommand.c_str(), "r");
    if (pPipe != nullptr)
    {
        char acBuffer[4096];
        size_t uRead = 0;
        // Appending by the count read keeps zero bytes and handles output longer than the buffer;
        // a read of 0 ends the loop. If the pipe could not be opened, the result stays empty and
        // the caller's comparison fails.
        while ((uRead = fread(acBuffer, 1, sizeof(acBuffer), pPipe)) > 0)
        {
            strOut.append(acBuffer, uRead);
        }
        pclose(pPipe);
    }
    unlink(szScript);
    unlink(szInput);
    return strOut;
}

// Prints the leaves of a MIME message read from standard input, as Leaves() does.
const char* const s_pszPYTHON_LEAVES = R"(
import sys, email, email.policy
msg = email.message_from_bytes(sys.stdin.buffer.read(), policy=email.policy.compat32)
def walk(m, depth):
    if m.is_multipart():
        for p in m.get_payload():
            walk(p, depth + 1)
    else:
        sys.stdout.write("%d %s %s\n" % (depth, m.get_content_type(), (m.get_payload(decode=True) or b"").hex()))
walk(msg, 0)
)";

// Builds a multipart message with the email package: prints the outer Content-Type value, the
// leaves, "BODY" and the body in hexadecimal.
const char* const s_pszPYTHON_BUILD = R"(
import sys, email.policy
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText
from email.mime.base import MIMEBase
pol = email.policy.SMTP
outer = MIMEMultipart("mixed", policy=pol)
outer.preamble = "This is a preamble with -- dashes"
outer.attach(MIMEText("hello\r\n-- not a delimiter\r\n<!-- comment -->\r\n", "plain", policy=pol))
inner = MIMEMultipart("alternative", policy=pol)
inner.attach(MIMEText("<p>hi</p>", "html", policy=pol))
sdp = MIMEBase("application", "sdp", policy=pol)
sdp.set_payload("v=0\r\no=- 1 1 IN IP4 192.0.2.1\r\n")
inner.attach(sdp)
outer.attach(inner)
outer.epilogue = "epilogue"
data = outer.as_bytes(policy=pol)
head, body = data.split(b"\r\n\r\n", 1)
ctype = [l for l in head.split(b"\r\n") if l.lower().startswith(b"content-type:")][0].split(b":", 1)[1].strip()
print(ctype.decode())
def walk(m, depth):
    if m.is_multipart():
        for p in m.get_payload():
            walk(p, depth + 1)
    else:
        print("%d %s %s" % (depth, m.get_content_type(), (m.get_payload(decode=True) or b"").hex()))
walk(outer, 0)
print("BODY")
print(body.hex())
)";
}  // namespace

TEST(CSipMessageBody, SinglePartContentEndsWithTwoZeroBytes)
{
    CSipMessageBody body;
    ASSERT_EQ(resS_OK, ParseBody(body, "application/sdp", "0123456789"));
    ASSERT_NE(nullptr, body.GetContent());
    // The size counts the 10 content bytes alone. The two zero bytes lie just past it, at indexes
    // 10 and 11, so code that reads the content as a terminated string finds its end. The copy
    // below must bring its own pair.
    EXPECT_EQ(10u, body.GetContent()->GetSize());
    EXPECT_EQ(0, body.GetContent()->GetData()[10]);
    EXPECT_EQ(0, body.GetContent()->GetData()[11]);
    CSipMessageBody copy(body);
    EXPECT_EQ(0, copy.GetContent()->GetData()[10]);
    EXPECT_EQ(0, copy.GetContent()->GetData()[11]);
    EXPECT_EQ("application/sdp", TypeOf(copy));
}

TEST(CSipMessageBody, ParsesOrRefusesMultipartPayloads)
{
    struct SCase
    {
        const char* pszWhat;
        const char* pszType;
        std::string strPayload;
        QvResult resExpected;
        const char* pszLeaves;  // per leaf, each ended by "|": depth, type and content as text
    } const aCases[] = {
        {"preamble, two parts, epilogue", "multipart/mixed;boundary=\"abc\"",
         "preamble\r\n--abc\r\nContent-Type: text/html\r\n\r\n<p>x</p>\r\n--abc\r\n\r\nplain\r\n--abc--\r\nepilogue",
         resS_OK, "1 text/html <p>x</p>|1 text/plain plain|"},
        {"boundary at the very start", "multipart/mixed;boundary=abc", "--abc\r\n\r\na\r\n--abc--", resS_OK,
         "1 text/plain a|"},
        {"dashes that are data", "multipart/mixed;boundary=abc",
         "--abc\r\n\r\n<!-- c -->\r\n--ab\r\nx--abc\r\n--abcd\r\n--abc--\r\n", resS_OK,
         "1 text/plain <!-- c -->\r\n--ab\r\nx--abc\r\n--abcd|"},
        {"transport padding after a delimiter", "multipart/mixed;boundary=abc", "--abc  \r\n\r\na\r\n--abc-- \t\r\n",
         resS_OK, "1 text/plain a|"},
        {"empty part right after its headers", "multipart/mixed;boundary=abc",
         "--abc\r\nContent-Type: text/x\r\n\r\n--abc--", resS_OK, "1 text/x |"},
        {"digest parts default to messages", "multipart/digest;boundary=d", "--d\r\n\r\nFrom: x\r\n\r\nhi\r\n--d--",
         resS_OK, "1 message/rfc822 From: x\r\n\r\nhi|"},
        {"nested", "multipart/mixed;boundary=o",
         "--o\r\nContent-Type: "
         "multipart/"
         "alternative;boundary=i\r\n\r\npre\r\n--i\r\n\r\na\r\n--i\r\n\r\nb\r\n--i--\r\nepi\r\n--o\r\n\r\nc\r\n--o--",
         resS_OK, "2 text/plain a|2 text/plain b|1 text/plain c|"},
        {"more parts than the first room holds", "multipart/mixed;boundary=b",
         "--b\r\n\r\n1\r\n--b\r\n\r\n2\r\n--b\r\n\r\n3\r\n--b\r\n\r\n4\r\n--b\r\n\r\n5\r\n--b\r\n\r\n6\r\n--b--",
         resS_OK, "1 text/plain 1|1 text/plain 2|1 text/plain 3|1 text/plain 4|1 text/plain 5|1 text/plain 6|"},
        {"type in capitals", "MULTIPART/Mixed;boundary=abc", "--abc\r\n\r\na\r\n--abc--", resS_OK, "1 text/plain a|"},
        {"a type as long as multipart is one part", "multipaxt/mixed;boundary=abc", "--abc\r\n\r\na\r\n--abc--",
         resS_OK, "0 multipaxt/mixed --abc\r\n\r\na\r\n--abc--|"},
        {"no closing delimiter", "multipart/mixed;boundary=abc", "--abc\r\n\r\na\r\n--abc\r\n\r\nb\r\n",
         resFE_UNEXPECTED, ""},
        {"only a closing delimiter", "multipart/mixed;boundary=abc", "--abc--\r\n", resFE_UNEXPECTED, ""},
        {"no delimiter", "multipart/mixed;boundary=abc", "hello", resFE_UNEXPECTED, ""},
        {"no boundary", "multipart/mixed", "--abc\r\n\r\na\r\n--abc--", resFE_FAIL, ""},
        {"nested without boundary", "multipart/mixed;boundary=o",
         "--o\r\nContent-Type: multipart/mixed\r\n\r\nx\r\n--o--", resFE_UNEXPECTED, ""},
        {"part headers without blank line", "multipart/mixed;boundary=abc", "--abc\r\nContent-Type: text/plain",
         resFE_UNEXPECTED, ""},
        {"empty payload", "multipart/mixed;boundary=abc", "", resFE_UNEXPECTED, ""},
    };
    for (const auto& rCase : aCases)
    {
        SCOPED_TRACE(rCase.pszWhat);
        CSipMessageBody body;
        EXPECT_EQ(rCase.resExpected, ParseBody(body, rCase.pszType, rCase.strPayload));
        // A refused payload has no leaves to compare, so its table entry leaves pszLeaves empty
        // and only the result code counts.
        if (QV_SUCCEEDED(rCase.resExpected))
        {
            std::string strLeaves;
            Leaves(body, 0, strLeaves);
            std::string strExpected;
            // Turns the readable list into the form Leaves() prints. "1 text/plain a|" has its
            // second space at index 12: the first 13 characters are kept, "a" becomes "61", and
            // the start moves on by 14 + 1. Splitting at the second space lets the content hold
            // spaces itself, but it must not hold a "|".
            for (size_t uStart = 0; uStart < strlen(rCase.pszLeaves);)
            {
                const std::string strLine(rCase.pszLeaves + uStart, strchr(rCase.pszLeaves + uStart, '|'));
                const size_t uSecondSpace = strLine.find(' ', strLine.find(' ') + 1);
                strExpected += strLine.substr(0, uSecondSpace + 1) + ToHex(strLine.substr(uSecondSpace + 1)) + "\n";
                uStart += strLine.size() + 1;
            }
            EXPECT_EQ(strExpected, strLeaves);
        }
    }
}

TEST(CSipMessageBody, RefusesNestingBeyondItsLimit)
{
    std::string strPayload;
    std::string strClosing;
    // Level i opens with the delimiter of boundary bi and declares boundary b(i+1) for the level
    // inside it. The loop includes its upper bound, so it builds ms_uMAX_NESTING_DEPTH + 2 levels.
    for (unsigned int i = 0; i <= CSipMessageBody::ms_uMAX_NESTING_DEPTH + 1; ++i)
    {
        strPayload += "--b" + std::to_string(i) + "\r\nContent-Type: multipart/mixed;boundary=b" +
                      std::to_string(i + 1) + "\r\n\r\n";
        // The closing delimiter goes in front of those gathered so far, so the innermost level
        // closes first: after two rounds the text is CR LF "--b1--" CR LF "--b0--".
        strClosing = "\r\n--b" + std::to_string(i) + "--" + strClosing;
    }
    CSipMessageBody body;
    EXPECT_EQ(resFE_UNEXPECTED,
              ParseBody(body, "multipart/mixed;boundary=b0", strPayload + "--bx\r\n\r\nx" + strClosing));
}

TEST(CSipMessageBody, WritesLevelBoundariesAndPartLengths)
{
    CSipMessageBody body;
    // The boundary given here is there to be replaced: Serialize writes its own level boundaries
    // and updates the header, as the check on GetContentType() shows. The nested body below starts
    // with no boundary at all and gets one the same way.
    EXPECT_EQ(resS_OK, body.SetExternalMimeHeaders(ContentType("multipart/mixed;boundary=old"), nullptr));
    CBlob* pFirst = new CBlob();
    pFirst->Append("v=0\r\n");
    CSipMessageBody* pSdp = new CSipMessageBody();
    ASSERT_EQ(resS_OK, pSdp->AddBody(pFirst, ContentType("application/sdp"), nullptr));
    body.AddBody(pSdp);
    CSipMessageBody* pNested = new CSipMessageBody();
    EXPECT_EQ(resS_OK, pNested->SetExternalMimeHeaders(ContentType("multipart/alternative"), nullptr));
    CSipMessageBody* pText = new CSipMessageBody();
    CBlob* pHello = new CBlob();
    pHello->Append("hello");
    pText->AddBody(pHello, ContentType("text/plain"), nullptr);
    pNested->AddBody(pText);
    body.AddBody(pNested);

    CBlob written;
    body.Serialize(written);
    // The nested length of 80 covers the whole inner body: 13 for its delimiter line, 26 and 19
    // for the two headers, 2 for the blank line, 5 for "hello" and 15 for the closing delimiter
    // with the CR LF before it. That CR LF belongs to the delimiter, so the SDP part keeps its own
    // line end and counts 5.
    EXPECT_EQ("--level-0\r\nContent-Type: application/sdp\r\nContent-Length: 5\r\n\r\nv=0\r\n"
              "\r\n--level-0\r\nContent-Type: multipart/alternative;boundary=level-0-1\r\nContent-Length: 80\r\n\r\n"
              "--level-0-1\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello\r\n--level-0-1--"
              "\r\n--level-0--",
              BlobString(written));
    EXPECT_EQ("multipart/mixed;boundary=level-0", SerializeHeader(*body.GetContentType()));

    // What was written reads back into the same tree.
    CSipMessageBody again;
    ASSERT_EQ(resS_OK, ParseBody(again, "multipart/mixed;boundary=level-0", BlobString(written)));
    std::string strOriginal;
    std::string strAgain;
    Leaves(body, 0, strOriginal);
    Leaves(again, 0, strAgain);
    EXPECT_EQ(strOriginal, strAgain);
}

TEST(CSipMessageBody, OwnershipOfRefusedArguments)
{
    CSipMessageBody body;
    CSipHeader* pCallId = new CSipHeader(eHDR_CALL_ID);
    // A Call-ID is no Content-Type, so the call fails. Neither the header nor the list is deleted
    // here or in the calls below: the body takes ownership of its arguments even when it refuses
    // them, and a caller that freed them too would free them twice.
    EXPECT_EQ(resFE_FAIL, body.SetExternalMimeHeaders(pCallId, new CHeaderList()));
    EXPECT_EQ(nullptr, body.GetExternalMimeHeaders());
    EXPECT_EQ(resFE_FAIL, body.AddBody(nullptr, ContentType("text/plain"), new CHeaderList()));
    EXPECT_EQ(resFE_FAIL, body.AddBody(new CBlob(), nullptr, nullptr));
    EXPECT_EQ(resFE_FAIL, body.AddBody(nullptr));
    // After the refusals the body holds no part, and asking for index 0 gives null.
    EXPECT_EQ(nullptr, body.GetSipMessageBody(0));
}

TEST(CSipMessageBody, WrittenBodiesReadTheSameInPython)
{
    CSipMessageBody body;
    EXPECT_EQ(resS_OK, body.SetExternalMimeHeaders(ContentType("multipart/mixed"), nullptr));
    // The lengths are given explicitly because the second content holds a zero byte, at which a
    // string built from the bare literal would stop. Dashes and line ends inside the contents
    // check that they are not taken for delimiters.
    const std::string astrContents[] = {std::string("hello\r\n-- dashes\r\n<!-- comment -->", 35),
                                        std::string("bin\0\x01\xff\r\ndata", 13), "<p>x</p>"};
    const char* const apszTypes[] = {"text/plain", "application/octet-stream", "text/html"};
    CSipMessageBody* pNested = new CSipMessageBody();
    EXPECT_EQ(resS_OK, pNested->SetExternalMimeHeaders(ContentType("multipart/alternative"), nullptr));
    // The first two parts go into the outer body and the third into the nested one, which is added
    // last. The leaves therefore come out at depths 1, 1 and 2.
    for (unsigned int i = 0; i < 3; ++i)
    {
        CSipMessageBody* pPart = new CSipMessageBody();
        CBlob* pContent = new CBlob();
        pContent->Append(reinterpret_cast<const unsigned char*>(astrContents[i].data()),
                         static_cast<unsigned int>(astrContents[i].size()));
        pPart->AddBody(pContent, ContentType(apszTypes[i]), nullptr);
        (i < 2 ? &body : pNested)->AddBody(pPart);
    }
    body.AddBody(pNested);
    CBlob written;
    body.Serialize(written);

    std::string strOurs;
    Leaves(body, 0, strOurs);
    // The header is read only after Serialize, because that call puts the boundary into it. Taken
    // earlier, the Content-Type would name no boundary and Python could not split the body.
    const std::string strPython =
        RunPython(s_pszPYTHON_LEAVES, "Content-Type: " + SerializeHeader(*body.GetContentType()) +
                                          "\r\nMIME-Version: 1.0\r\n\r\n" + BlobString(written));
    EXPECT_EQ(strOurs, strPython);
}

TEST(CSipMessageBody, ReadsWhatPythonWrites)
{
    const std::string strOut = RunPython(s_pszPYTHON_BUILD, "");
    // The script prints the type on the first line, then the leaves, then "BODY", then the body on
    // one line. The leaf contents are lowercase hexadecimal, so they cannot hold this marker.
    const size_t uBody = strOut.find("BODY\n");
    ASSERT_NE(std::string::npos, uBody) << strOut;
    const std::string strType = strOut.substr(0, strOut.find('\n'));
    // The leaves start one past the type's line end and stop where "BODY" starts. The body's
    // digits start 5 further on, after "BODY" and its line end, and run to the next line end.
    const std::string strPythonLeaves = strOut.substr(strType.size() + 1, uBody - strType.size() - 1);
    const std::string strPayload = FromHex(strOut.substr(uBody + 5, strOut.find('\n', uBody + 5) - uBody - 5));

    CSipMessageBody body;
    ASSERT_EQ(resS_OK, ParseBody(body, strType, strPayload)) << strType;
    std::string strOurs;
    Leaves(body, 0, strOurs);
    EXPECT_EQ(strPythonLeaves, strOurs);
    // The preamble and epilogue must not count as parts: the outer message has the plain text and
    // the nested alternative.
    EXPECT_EQ(2u, body.GetNbSipMessageBodies());
}
