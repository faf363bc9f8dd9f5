// SIP packets: the process-wide settings, requests and responses built by the packet, response
// addressing, the To tag and the reference count.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <set>
#include <string>

#include "Framework/Cap/CBlob.h"
#include "Framework/Cap/CString.h"
#include "Framework/Cap/IAllocator.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/Xml/CXmlParserExpat.h"
#include "SipMessageTestUtil.h"
#include "SipParserTestUtil.h"
#include "SipStack/SipParser/CRequestLine.h"
#include "SipStack/SipParser/CSipMessageBody.h"
#include "SipStack/SipParser/CSipStatusLine.h"
#include "SipStack/SipParser/CSipTransportTools.h"

namespace
{
// The component registry, the XML parser class and the packet's settings, as the stack's
// start-up provides them.
class CSipPacketEnvironment : public ::testing::Environment
{
public:
    // googletest runs this once before the first test, so all tests share one set of settings. The
    // packet's own settings come last, after the registry and the parser class, and TearDown
    // undoes the steps in reverse order.
    void SetUp() override
    {
        InitializeCString();
        ASSERT_EQ(resS_OK, InitializeECom());
        ASSERT_EQ(resS_OK, InitializeCXmlParserExpat());
        ASSERT_EQ(resS_OK, CSipPacket::InitializeCSipPacket());
    }
    void TearDown() override
    {
        CSipPacket::FinalizeCSipPacket();
        FinalizeCXmlParserExpat();
        FinalizeECom();
    }
};

::testing::Environment* const g_pPacketEnvironment = ::testing::AddGlobalTestEnvironment(new CSipPacketEnvironment);

// To has no tag, so a response has to make one. The top Via carries port 5070 and a unicast maddr,
// both different from the peer address ReceiveRequest sets. Tests edit this text by searching for
// fragments, so those fragments must stay findable if it changes.
const char* const s_pszINVITE =
    "INVITE sip:bob@biloxi.example.com SIP/2.0\r\n"
    "Via: SIP/2.0/UDP pc33.atlanta.example.com:5070;branch=z9hG4bKnashds8;maddr=192.0.2.1\r\n"
    "Via: SIP/2.0/UDP proxy.example.com;branch=z9hG4bK77\r\n"
    "Max-Forwards: 70\r\n"
    "To: Bob <sip:bob@biloxi.example.com>\r\n"
    "From: Alice <sip:alice@atlanta.example.com>;tag=1928301774\r\n"
    "Call-ID: a84b4c76e66710@pc33.atlanta.example.com\r\n"
    "CSeq: 314159 INVITE\r\n"
    "Record-Route: <sip:p1.example.com;lr>, <sip:p2.example.com;lr>\r\n"
    "Timestamp: 54\r\n"
    "Contact: <sip:alice@pc33.atlanta.example.com>\r\n"
    "Content-Length: 0\r\n"
    "\r\n";

// Parsing text gives a packet without a connection, so transport and addresses are filled in by
// hand. Source port 6000 differs from the Via's 5070, which lets a test tell from the port alone
// which of the two a response was aimed at.
PacketPtr ReceiveRequest(const std::string& rText, ESipTransport eTransport = eUDP)
{
    SReceived stReceived = ReceiveMessage(rText, 0);
    EXPECT_TRUE(QV_SUCCEEDED(stReceived.resCommit));
    stReceived.pPacket->SetTransport(eTransport);
    stReceived.pPacket->SetPeerAddr(CSocketAddr("198.51.100.7", 6000));
    stReceived.pPacket->SetLocalAddr(CSocketAddr("198.51.100.1", 5060));
    // The packet is a member of a local struct, which a return statement does not move by itself,
    // so std::move is needed to hand the pointer over.
    return std::move(stReceived.pPacket);
}

// The null reason leaves the phrase to the packet, which derives it from the code: 180 gives
// "Ringing". Callers pass pExtra as a new list and never delete it.
PacketPtr Respond(const CSipPacket& rRequest, unsigned int uCode,
                  CSipPacket::ERecordRouteProcessing eRecordRoute = CSipPacket::eCOPY_RECORD_ROUTE,
                  CHeaderList* pExtra = nullptr)
{
    return PacketPtr(new CSipPacket(rRequest, uCode, nullptr, eRecordRoute, pExtra, nullptr, true));
}

std::string ToTag(const CSipPacket& rPacket)
{
    const CSipHeader* pTo = ParsedHeader(rPacket, eHDR_TO);
    const CToken* ptokTag = pTo != nullptr ? pTo->GetParam("tag", nullptr) : nullptr;
    return ptokTag != nullptr ? std::string(ptokTag->CStr()) : std::string("<none>");
}

// Walks the chain of headers of one type and joins them with ", ". Headers received on separate
// lines and the same values in one list thus give the same string, and order is part of the
// comparison.
std::string Value(const CSipPacket& rPacket, ESipHeaderType eType)
{
    const CSipHeader* pHeader = rPacket.GetHeaderList().Get(eType, nullptr, 0);
    if (pHeader == nullptr)
    {
        // A marker rather than an empty string, so a missing header is not confused with one that
        // has an empty value.
        return "<absent>";
    }
    std::string strOut;
    for (const CSipHeader* p = pHeader; p != nullptr; p = p->InternalGetNextHeader(0))
    {
        strOut += (strOut.empty() ? "" : ", ") + SerializeHeader(*p);
    }
    return strOut;
}
}  // namespace

TEST(CSipPacket, InitializingTwiceIsRefused)
{
    // The first initialization is the one in the global environment's SetUp, so this call is the
    // second.
    EXPECT_EQ(resFE_INVALID_STATE, CSipPacket::InitializeCSipPacket());
}

// Follows one INVITE through several responses. The tag must depend on what the request says, not
// on the status code or on the packet object that holds it.
TEST(CSipPacket, ResponseCopiesTheDialogHeadersAndAddsAStableTag)
{
    PacketPtr pRequest = ReceiveRequest(s_pszINVITE);
    PacketPtr pRinging = Respond(*pRequest, 180);
    EXPECT_TRUE(pRinging->IsResponse());
    EXPECT_EQ(180, pRinging->GetStatusLine()->GetStatusCode());
    EXPECT_EQ("Ringing", Text(pRinging->GetStatusLine()->GetReasonPhrase()));
    EXPECT_EQ(Value(*pRequest, eHDR_FROM), Value(*pRinging, eHDR_FROM));
    EXPECT_EQ(Value(*pRequest, eHDR_CALL_ID), Value(*pRinging, eHDR_CALL_ID));
    EXPECT_EQ(Value(*pRequest, eHDR_CSEQ), Value(*pRinging, eHDR_CSEQ));
    EXPECT_EQ("SIP/2.0/UDP pc33.atlanta.example.com:5070;branch=z9hG4bKnashds8;maddr=192.0.2.1, "
              "SIP/2.0/UDP proxy.example.com;branch=z9hG4bK77",
              Value(*pRinging, eHDR_VIA));
    EXPECT_EQ("<sip:p1.example.com;lr>, <sip:p2.example.com;lr>", Value(*pRinging, eHDR_RECORD_ROUTE));
    // Timestamp is echoed in a 100 only; TryingKeepsTimestampAndHasNoTag covers that side.
    EXPECT_EQ("<absent>", Value(*pRinging, eHDR_TIMESTAMP));
    EXPECT_EQ("<absent>", Value(*pRinging, eHDR_CONTACT));

    const std::string strTag = ToTag(*pRinging);
    ASSERT_NE("<none>", strTag);
    EXPECT_EQ(std::string::npos, strTag.find_first_not_of("0123456789"));
    // Comparing the whole value shows that the tag is appended after the address and that the rest
    // of To is unchanged.
    EXPECT_EQ("Bob <sip:bob@biloxi.example.com>;tag=" + strTag, Value(*pRinging, eHDR_TO));
    // The keyed tag is not the plain hash an outsider could compute.
    EXPECT_NE(std::to_string(pRequest->Hash()), strTag);

    // Every response to the request, and to a retransmission of it, carries the same tag.
    EXPECT_EQ(strTag, ToTag(*Respond(*pRequest, 200)));
    // Parsed anew from the same text, so it shares no object with the first request.
    PacketPtr pRetransmission = ReceiveRequest(s_pszINVITE);
    EXPECT_EQ(strTag, ToTag(*Respond(*pRetransmission, 486)));
    // Another dialog gets another tag.
    std::string strOther(s_pszINVITE);
    // Swaps eight characters for eight, so only one digit of the Call-ID differs between the two
    // requests.
    strOther.replace(strOther.find("a84b4c76"), 8, "a84b4c77");
    EXPECT_NE(strTag, ToTag(*Respond(*ReceiveRequest(strOther), 180)));
}

TEST(CSipPacket, TryingKeepsTimestampAndHasNoTag)
{
    PacketPtr pRequest = ReceiveRequest(s_pszINVITE);
    PacketPtr pTrying = Respond(*pRequest, 100);
    EXPECT_EQ("54", Value(*pTrying, eHDR_TIMESTAMP));
    EXPECT_EQ("<none>", ToTag(*pTrying));
}

TEST(CSipPacket, ResponseKeepsAnExistingTag)
{
    std::string strRequest(s_pszINVITE);
    // The search text is 19 characters long and ends in ">". The request line holds the same host
    // without ">", so the first match is in To, and the tag lands there.
    strRequest.replace(strRequest.find("biloxi.example.com>"), 19, "biloxi.example.com>;tag=abc");
    // The temporary request is destroyed at the end of this statement while pOk is read
    // afterwards, so a response must not depend on its request staying alive.
    PacketPtr pOk = Respond(*ReceiveRequest(strRequest), 200);
    EXPECT_EQ("abc", ToTag(*pOk));
    EXPECT_EQ("Bob <sip:bob@biloxi.example.com>;tag=abc", Value(*pOk, eHDR_TO));
}

TEST(CSipPacket, RecordRouteIsCopiedOnlyWhenAsked)
{
    PacketPtr pRequest = ReceiveRequest(s_pszINVITE);
    EXPECT_EQ("<absent>", Value(*Respond(*pRequest, 200, CSipPacket::eDONT_COPY_RECORD_ROUTE), eHDR_RECORD_ROUTE));
}

// These settings are process-wide, so each change is put back before the test ends; otherwise it
// would show up in packets built by later tests.
TEST(CSipPacket, IdentityHeadersFollowTheSettings)
{
    PacketPtr pRequest = ReceiveRequest(s_pszINVITE);
    // The first value identifies this side in requests as User-Agent, the second in responses as
    // Server.
    CSipPacket::SetEntityId(CString("Phone/1.0"), CString("Server/2.0"));
    EXPECT_EQ("Server/2.0", Value(*Respond(*pRequest, 200), eHDR_SERVER));
    CHeaderList* pExtra = new CHeaderList();
    CSipHeader* pServer = new CSipHeader(eHDR_SERVER);
    pServer->GetTokenForm().m_tok1 = "Given/3";
    pExtra->Insert(pServer, CHeaderList::eINSERT_AFTER, false);
    // The caller's header replaces the configured one. Had both been kept, Value would return two
    // entries joined by a comma.
    EXPECT_EQ("Given/3", Value(*Respond(*pRequest, 200, CSipPacket::eCOPY_RECORD_ROUTE, pExtra), eHDR_SERVER));
    CSipPacket::AddServerToResponses(false);
    EXPECT_EQ("<absent>", Value(*Respond(*pRequest, 200), eHDR_SERVER));
    CSipPacket::AddServerToResponses(true);

    PacketPtr pOptions(new CSipPacket(CString("OPTIONS"), nullptr, nullptr));
    EXPECT_EQ("Phone/1.0", Value(*pOptions, eHDR_USER_AGENT));
    CSipPacket::AddUserAgentToRequests(false);
    EXPECT_EQ("<absent>", Value(*PacketPtr(new CSipPacket(CString("OPTIONS"), nullptr, nullptr)), eHDR_USER_AGENT));
    CSipPacket::AddUserAgentToRequests(true);
    // With empty ids the header is left out even though adding it was switched on again just
    // above.
    CSipPacket::SetEntityId(CString(), CString());
    EXPECT_EQ("<absent>", Value(*PacketPtr(new CSipPacket(CString("OPTIONS"), nullptr, nullptr)), eHDR_USER_AGENT));
}

TEST(CSipPacket, NewRequestsCarryMaxForwardsUnlessGiven)
{
    PacketPtr pDefault(new CSipPacket(CString("MESSAGE"), nullptr, nullptr));
    EXPECT_TRUE(pDefault->IsRequest());
    EXPECT_EQ("70", Value(*pDefault, eHDR_MAX_FORWARDS));
    // A request built here may open a connection; responses are checked for the opposite in
    // UdpResponsesGoWhereTheTopViaSays.
    EXPECT_TRUE(pDefault->GetNewConnectionAllowed());

    CHeaderList* pHeaders = new CHeaderList();
    CSipHeader* pMaxForwards = new CSipHeader(eHDR_MAX_FORWARDS);
    pMaxForwards->GetTokenForm().m_tok1 = "10";
    pHeaders->Insert(pMaxForwards, CHeaderList::eINSERT_AFTER, false);
    // The given 10 stands alone: a default added beside it would make the value a list of two.
    EXPECT_EQ("10", Value(*PacketPtr(new CSipPacket(CString("MESSAGE"), pHeaders, nullptr)), eHDR_MAX_FORWARDS));

    CSipPacket::SetMaxForwards(5);
    EXPECT_EQ("5", Value(*PacketPtr(new CSipPacket(CString("MESSAGE"), nullptr, nullptr)), eHDR_MAX_FORWARDS));
    // Restores the default, which other tests expect to read as 70.
    CSipPacket::SetMaxForwards(70);
}

TEST(CSipPacket, UdpResponsesGoWhereTheTopViaSays)
{
    struct SCase
    {
        const char* pszVia;
        ESipTransport eTransport;
        const char* pszAddress;
        uint16_t uPort;
    } const aCases[] = {
        // Only a multicast maddr is followed: a unicast one would aim the answer at a third party.
        {"SIP/2.0/UDP host.example.com:5070;maddr=239.1.2.3;branch=z9hG4bK1", eUDP, "239.1.2.3", 5070},
        {"SIP/2.0/UDP host.example.com:5070;maddr=192.0.2.1;branch=z9hG4bK1", eUDP, "198.51.100.7", 5070},
        {"SIP/2.0/UDP host.example.com:5070;maddr=192.0.2.1;received=198.51.100.7;rport=5071;branch=z9hG4bK1", eUDP,
         "198.51.100.7", 5071},
        {"SIP/2.0/UDP host.example.com;branch=z9hG4bK1", eUDP, "198.51.100.7", 5060},
        // The client asked with rport to be answered at its source port.
        {"SIP/2.0/UDP host.example.com:5070;rport=6000;received=198.51.100.7;branch=z9hG4bK1", eUDP, "198.51.100.7",
         6000},
        {"SIP/2.0/UDP host.example.com:5070;rport;branch=z9hG4bK1", eUDP, "198.51.100.7", 5070},
        {"SIP/2.0/TCP host.example.com:5070;maddr=192.0.2.1;branch=z9hG4bK1", eTCP, "198.51.100.7", 6000},
    };
    for (const SCase& rCase : aCases)
    {
        std::string strRequest = "OPTIONS sip:a@b SIP/2.0\r\nVia: ";
        strRequest += rCase.pszVia;
        strRequest += "\r\nTo: <sip:a@b>\r\nFrom: <sip:c@d>;tag=1\r\nCall-ID: x\r\nCSeq: 1 OPTIONS\r\n\r\n";
        PacketPtr pRequest = ReceiveRequest(strRequest, rCase.eTransport);
        // Set on the request only, so that the check on the response proves the flag is carried
        // over.
        pRequest->SetAuthenticatedConnection(true);
        PacketPtr pResponse = Respond(*pRequest, 200);
        EXPECT_EQ(rCase.pszAddress, Text(pResponse->GetPeerAddr().GetAddress(false))) << rCase.pszVia;
        EXPECT_EQ(rCase.uPort, pResponse->GetPeerAddr().GetPort()) << rCase.pszVia;
        EXPECT_EQ(pRequest->GetLocalAddr(), pResponse->GetLocalAddr());
        EXPECT_EQ(rCase.eTransport, pResponse->GetTransport());
        EXPECT_TRUE(pResponse->IsAuthenticatedConnection());
        // A response is not allowed to open a connection of its own.
        EXPECT_FALSE(pResponse->GetNewConnectionAllowed());
    }
}

TEST(CSipPacket, HashSumsTheDialogValuesAndTheBranch)
{
    PacketPtr pRequest = ReceiveRequest(s_pszINVITE);
    // The sum is kept in 32 bits and wraps. From counts with its tag, and only the top Via's
    // branch is included: z9hG4bK77 from the second Via has no term here.
    const uint32_t uExpected = CSipTransportTools::Hash("Alice <sip:alice@atlanta.example.com>;tag=1928301774") +
                               CSipTransportTools::Hash("Bob <sip:bob@biloxi.example.com>") +
                               CSipTransportTools::Hash("a84b4c76e66710@pc33.atlanta.example.com") +
                               CSipTransportTools::Hash("z9hG4bKnashds8");
    EXPECT_EQ(uExpected, pRequest->Hash());
    PacketPtr pEmpty(new CSipPacket());
    // With none of these headers present there is nothing to add, so the hash is 0.
    EXPECT_EQ(0u, pEmpty->Hash());
}

TEST(CSipPacket, TheLastReleaseDeletesThePacket)
{
    // Held as a raw pointer so that the test alone moves the count. A new packet starts at 1,
    // which is why the first AddRef returns 2. After the Release that returns 0 the pointer must
    // not be used.
    CSipPacket* pPacket = new CSipPacket();
    EXPECT_EQ(2u, pPacket->AddRef());
    EXPECT_EQ(1u, pPacket->Release());
    EXPECT_EQ(0u, pPacket->Release());
}

TEST(CSipPacket, SerializesTheBodyWithItsLengthAndType)
{
    CSipMessageBody* pBody = new CSipMessageBody();
    CSipHeader* pType = new CSipHeader(eHDR_CONTENT_TYPE);
    pType->GetTokenForm().m_tok1 = "application";
    pType->GetTokenForm().m_tok2 = "sdp";
    CBlob* pContent = new CBlob();
    // Five bytes, three characters plus CR and LF, which is the Content-Length expected below.
    pContent->Append("v=0\r\n");
    ASSERT_EQ(resS_OK, pBody->AddBody(pContent, pType, nullptr));
    PacketPtr pResponse(new CSipPacket(*ReceiveRequest(s_pszINVITE), 200, "OK", CSipPacket::eDONT_COPY_RECORD_ROUTE,
                                       nullptr, pBody, true));
    // The checks below depend on header order: Via directly after the status line, and
    // Content-Type directly before Content-Length.
    pResponse->GetHeaderList().Sort();
    const std::string strText = SerializePacket(*pResponse);
    EXPECT_EQ(0u, strText.find("SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP pc33"));
    EXPECT_NE(std::string::npos, strText.find("\r\nContent-Type: application/sdp\r\nContent-Length: 5\r\n\r\nv=0\r\n"));
    // The first match sits exactly five bytes from the end, so the body appears once and nothing
    // follows it.
    EXPECT_EQ(strText.size() - 5, strText.find("v=0\r\n"));
}

std::string SippInvite()
{
    return ReadTestFile(std::string(KV_TEST_DATA) + "/sip/sipp-uac-invite.sip");
}

TEST(CSipPacket, ResponsesToSippsInviteEchoItsHeaders)
{
    // The captured INVITE with a Timestamp added, as a client measuring round trips sends it.
    std::string strInvite = SippInvite();
    // On an empty text the search below would find nothing, and inserting at that position would
    // throw.
    ASSERT_FALSE(strInvite.empty());
    strInvite.insert(strInvite.find("Subject:"), "Timestamp: 1.5 0.25\r\n");
    PacketPtr pRequest = ReceiveRequest(strInvite);
    pRequest->SetPeerAddr(CSocketAddr("127.0.0.1", 5099));
    ASSERT_TRUE(pRequest->IsRequest());
    EXPECT_EQ(eSIP_METHOD_INVITE, pRequest->GetRequestLine()->GetMethod());

    PacketPtr pTrying = Respond(*pRequest, 100);
    PacketPtr pRinging = Respond(*pRequest, 180);
    PacketPtr pOk = Respond(*pRequest, 200);
    for (const CSipPacket* pResponse : {pTrying.get(), pRinging.get(), pOk.get()})
    {
        for (ESipHeaderType eType : {eHDR_FROM, eHDR_CALL_ID, eHDR_CSEQ, eHDR_VIA})
        {
            EXPECT_EQ(Value(*pRequest, eType), Value(*pResponse, eType)) << eType;
        }
        // Answered where the Via says: sipp's address and its sent-by port.
        EXPECT_EQ("127.0.0.1", Text(pResponse->GetPeerAddr().GetAddress(false)));
        EXPECT_EQ(5099, pResponse->GetPeerAddr().GetPort());
        EXPECT_EQ("<absent>", Value(*pResponse, eHDR_CONTACT));
        EXPECT_EQ("<absent>", Value(*pResponse, eHDR_CONTENT_TYPE));
    }
    EXPECT_EQ("1.5 0.25", Value(*pTrying, eHDR_TIMESTAMP));
    EXPECT_EQ("<none>", ToTag(*pTrying));
    // A 100 returns To exactly as received, while the 200 below has the tag appended.
    EXPECT_EQ(Value(*pRequest, eHDR_TO), Value(*pTrying, eHDR_TO));
    EXPECT_EQ("<absent>", Value(*pRinging, eHDR_TIMESTAMP));
    const std::string strTag = ToTag(*pRinging);
    EXPECT_EQ(strTag, ToTag(*pOk));
    EXPECT_EQ("service <sip:service@127.0.0.1:52870>;tag=" + strTag, Value(*pOk, eHDR_TO));
    EXPECT_EQ(strTag, ToTag(*Respond(*ReceiveRequest(strInvite), 180)));

    // Written out, the response reads back with the same headers and the Content-Length added.
    const SReceived stWritten = ReceiveMessage(SerializePacket(*pOk), 0);
    ASSERT_EQ(resS_OK, stWritten.resCommit);
    EXPECT_EQ("0", Value(*stWritten.pPacket, eHDR_CONTENT_LENGTH));
    // Content-Length was added in writing and pOk's own list does not have it, so it is removed
    // before the two lists are compared.
    stWritten.pPacket->GetHeaderList().RemoveHeaderType(eHDR_CONTENT_LENGTH, nullptr);
    EXPECT_TRUE(stWritten.pPacket->GetHeaderList() == pOk->GetHeaderList());
    EXPECT_EQ(200, stWritten.pPacket->GetStatusLine()->GetStatusCode());

    // A request of the same dialog built here carries Max-Forwards 70.
    CHeaderList* pHeaders = new CHeaderList();
    // The header is copied because the new list takes the pointer it is given, while the request
    // keeps its own.
    pHeaders->Insert(new CSipHeader(*ParsedHeader(*pRequest, eHDR_CALL_ID)), CHeaderList::eINSERT_AFTER, false);
    PacketPtr pBye(new CSipPacket(CString("BYE"), pHeaders, nullptr));
    EXPECT_EQ("70", Value(*pBye, eHDR_MAX_FORWARDS));
    EXPECT_EQ(Value(*pRequest, eHDR_CALL_ID), Value(*pBye, eHDR_CALL_ID));
}

// Run in a child process by the next test: prints the tags this process gives fixed requests.
TEST(CSipPacketChild, PrintsTheToTagOfAFixedRequest)
{
    // In an ordinary run the variable is unset and the test is skipped;
    // ToTagDiffersAcrossProcesses sets it before starting the child.
    if (getenv("KV_PRINT_TO_TAG") == nullptr)
    {
        GTEST_SKIP() << "runs only as the child of ToTagDiffersAcrossProcesses";
    }
    // The prefix lets the parent pick these lines out of the test runner's own output on the same
    // stream.
    printf("TOTAG=%s\n", ToTag(*Respond(*ReceiveRequest(s_pszINVITE), 180)).c_str());
    printf("TOTAG=%s\n", ToTag(*Respond(*ReceiveRequest(SippInvite()), 180)).c_str());
}

TEST(CSipPacket, ToTagDiffersAcrossProcesses)
{
    // A set drops duplicates, so its final size is the number of different tags seen.
    std::set<std::string> setTags;
    setTags.insert(ToTag(*Respond(*ReceiveRequest(s_pszINVITE), 180)));
    setTags.insert(ToTag(*Respond(*ReceiveRequest(SippInvite()), 180)));
    char szSelf[4096] = {};
    // readlink does not terminate the string. The buffer starts zeroed and its last byte is held
    // back, so the path always ends in a null. A failure returns -1 and stops the test here.
    ASSERT_GT(readlink("/proc/self/exe", szSelf, sizeof(szSelf) - 1), 0);
    // The quotes keep a path with spaces in one piece. The filter matches only the child suite, so
    // a child never runs this test and starts no children itself.
    const std::string strCommand = std::string("'") + szSelf + "' --gtest_filter=CSipPacketChild.* 2>/dev/null";
    // popen's child inherits the environment, so this has to be set before the loop.
    setenv("KV_PRINT_TO_TAG", "1", 1);
    for (int i = 0; i < 2; ++i)
    {
        FILE* pChild = popen(strCommand.c_str(), "r");
        ASSERT_NE(nullptr, pChild);
        char szLine[256];
        unsigned int uTags = 0;
        while (fgets(szLine, sizeof(szLine), pChild) != nullptr)
        {
            const std::string strLine(szLine);
            if (strLine.rfind("TOTAG=", 0) == 0)
            {
                // Skips the six characters of the prefix and stops before the line end: in
                // "TOTAG=123\n" the newline is at 9, so 9 - 6 = 3 characters are taken.
                setTags.insert(strLine.substr(6, strLine.find_first_of("\r\n") - 6));
                ++uTags;
            }
        }
        pclose(pChild);
        // Shows that both lines arrived, so a child that failed to start or print is reported here
        // and not only as a wrong set size.
        EXPECT_EQ(2u, uTags);
    }
    unsetenv("KV_PRINT_TO_TAG");
    // Two requests in three processes: six different tags.
    EXPECT_EQ(6u, setTags.size());
}

namespace
{
// Counts the bytes a blob takes from it: each growth of the blob's storage takes a new block.
class CCountingAllocator : public IAllocator
{
public:
    // Adds up the bytes requested, widened to 64 bits before multiplying. The total never goes
    // down on Release, so it measures all storage ever taken, not what is in use.
    SBlock* Allocate(unsigned uCount, unsigned uSize, SBlock** ppstLast) override
    {
        m_uBytes += uint64_t{uCount} * uSize;
        return AllocateChain(uCount, uSize, ppstLast, [](unsigned uBytes) { return malloc(uBytes); });
    }
    void Release(SBlock* pstChain, unsigned) override
    {
        while (pstChain != nullptr)
        {
            // The link lives inside the block, so it has to be read before the block is freed.
            SBlock* const pstNext = pstChain->m_pstNext;
            free(pstChain);
            pstChain = pstNext;
        }
    }
    uint64_t m_uBytes = 0;
};
}  // namespace

// A refusal copies every Via of the request: written into a new blob, as the transport and the
// kept answers write it, its storage grows a few times, not once per header (which copies all
// written so far each time, and makes a request of 60 KB cost milliseconds).
TEST(CSipPacket, AResponseToARequestOfManyViasIsWrittenInTimeLinearInItsBytes)
{
    // Each Via on a line of its own, as proxies add them, and all of them on one line.
    for (const bool bOneLine : {false, true})
    {
        std::string strInvite = s_pszINVITE;
        std::string strVias;
        // The response writes them as one list.
        std::string strWritten;
        for (unsigned u = 0; u < 300; ++u)
        {
            const std::string strVia = "SIP/2.0/UDP 10.20." + std::to_string(u / 250) + "." +
                                       std::to_string(u % 250 + 1) + ":5060;branch=z9hG4bK-hop" + std::to_string(u) +
                                       ";received=10.20.0.1;x-route=" + std::string(120, 'r');
            // In the one-line form only the first entry gets the header name and the rest follow
            // after commas. In the other form each entry is a complete line.
            strVias += bOneLine ? (u == 0 ? "Via: " : ", ") + strVia : "Via: " + strVia + "\r\n";
            strWritten += ", " + strVia;
        }
        // Placed after the two Vias already in the request. The one-line form has no line end yet,
        // so it is added here.
        strInvite.insert(strInvite.find("Max-Forwards:"), strVias + (bOneLine ? "\r\n" : ""));
        PacketPtr pRequest = ReceiveRequest(strInvite);
        PacketPtr pRefusal(new CSipPacket(*pRequest, 481, "Call Leg/Transaction Does Not Exist",
                                          CSipPacket::eDONT_COPY_RECORD_ROUTE, nullptr, nullptr, true));
        pRefusal->GetHeaderList().Sort();
        CCountingAllocator allocator;
        uint64_t uSize = 0;
        {
            CBlob blob(&allocator);
            pRefusal->Serialize(blob);
            // Copied out because the blob is gone when the sizes are compared after this block.
            uSize = blob.GetSize();
            const std::string strText = BlobText(blob);
            // The search text starts with the branch of the request's second Via, so the added
            // ones must follow it directly, as one unbroken list.
            EXPECT_NE(std::string::npos, strText.find("branch=z9hG4bK77" + strWritten + "\r\n"))
                << "every Via, in order; " << bOneLine;
            EXPECT_EQ(0u, strText.find("SIP/2.0 481 Call Leg/Transaction Does Not Exist\r\nVia: SIP/2.0/UDP "
                                       "pc33.atlanta.example.com:5070;branch=z9hG4bKnashds8;maddr=192.0.2.1, "))
                << bOneLine;
        }
        // The shortest added Via has 194 characters, so 300 of them pass 57000 bytes. This makes
        // sure the limit below is tested on a large message.
        EXPECT_GT(uSize, 300u * 190);
        // Storage that doubles stays under this limit: the blocks add up to less than twice the
        // last one, which is itself less than twice the size written. Growing once per Via would
        // take about 150 times the size, as 1 + 2 + ... + 300 is 45150 Vias' worth of bytes for
        // 300 written.
        EXPECT_LE(allocator.m_uBytes, 4 * uSize) << "bytes taken for " << uSize << " written; " << bOneLine;
    }
}
