// Watcher-information and resource-list NOTIFY bodies read by the subscriber's parsers: the
// reports in order, the version rules with the refreshes they ask for, bodies found by cid,
// nested lists and what is refused.
#include <string>
#include <vector>

#include "Framework/Cap/CBlob.h"
#include "Framework/Xml/CXmlElement.h"
#include "Sce/SceCoreComponents/CSceResourceListParser.h"
#include "Sce/SceCoreComponents/CSceWatcherInfoParser.h"
#include "Sce/SceCoreComponents/ISceNotificationParserOwner.h"
#include "Sce/SceCoreComponents/SceCoreComponentsTrace.h"
#include "SipStack/SipParser/CRawHeader.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipMessageBody.h"
#include "support/SceEngineHarness.h"
#include "support/TestFiles.h"

namespace
{
using sce_test::CSceEngineHarness;

// Records every report as one line.
class CRecordingOwner : public ISceNotificationParserOwner, public ISceSubscriberMgr
{
public:
    // The recorder has no subscriber to offer, so the callbacks below leave that parameter unused.
    ISceSubscriber* GetParserSubscriber() override { return nullptr; }
    // The recorder is its own manager, which brings reports and refresh requests into one list and
    // makes their order testable.
    ISceSubscriberMgr* GetParserManager() override { return this; }
    STraceNode& GetParserTraceNode() override { return g_stSceSubscriber; }
    void RefreshAfterMissedUpdate(bool bWithBody) override
    {
        // The two texts tell the parsers' requests apart: the tests expect the plain one from
        // watcher information and the one with a body from resource lists.
        m_vecLines.push_back(bWithBody ? "refresh with body" : "refresh");
    }

    void EvSubscriptionStatus(ISceSubscriber*, ESubscriptionStatus) override {}
    void EvResourceStateUpdate(ISceSubscriber*, ISipServerEventControl*, const CSipMessageBody&) override {}
    void EvWatcherInfo(ISceSubscriber*, const SWatcherInfo& rstInfo, bool bFirst) override
    {
        // Fields are URI, id, status/event, name, language, seconds subscribed and expiration. A
        // waiting watcher f with event timeout and expiration 30 reads "watcher sip:f@x f 2/5 - -
        // 0 30 first". URI and id are used without a null check, so the parser has to drop
        // watchers lacking either.
        m_vecLines.push_back(std::string("watcher ") + rstInfo.m_pszWatcherUri + " " + rstInfo.m_pszId + " " +
                             std::to_string(rstInfo.m_eStatus) + "/" + std::to_string(rstInfo.m_eEvent) + " " +
                             Text(rstInfo.m_pszDisplayName) + " " + Text(rstInfo.m_pszLanguage) + " " +
                             std::to_string(rstInfo.m_uDurationSubscribedS) + " " +
                             std::to_string(rstInfo.m_uExpirationS) + (bFirst ? " first" : ""));
    }
    void EvWatcherInfoUpdateDone() override { m_vecLines.push_back("watchers done"); }
    void EvResourceListUpdate(const char* pszListUri, CVector<CXmlElement*>& rvecpNames, bool bFull) override
    {
        // The list's URI and whether its state is full or partial, followed by each of its names
        // in brackets.
        std::string strLine = std::string("list ") + pszListUri + (bFull ? " full" : " partial");
        for (unsigned int i = 0; i < rvecpNames.GetSize(); ++i)
        {
            strLine += " [" + Text(rvecpNames[i]->GetValue()) + "]";
        }
        m_vecLines.push_back(strLine);
    }
    void EvResourceListUpdateDone() override { m_vecLines.push_back("lists done"); }
    void EvResourceListItemUpdate(ISceSubscriber*, const SResourceListResourceInfo* pstInfo) override
    {
        // One line holds the whole resource: its URI, the list it came from, its names in
        // brackets, then its instances as id:state.
        std::string strLine = std::string("resource ") + pstInfo->m_pszResourceUri + " of " + pstInfo->m_pszListUri;
        for (unsigned int i = 0; i < pstInfo->m_vecpNames.GetSize(); ++i)
        {
            strLine += " [" + Text(pstInfo->m_vecpNames[i]->GetValue()) + "]";
        }
        for (unsigned int i = 0; i < pstInfo->m_vecpInstances.GetSize(); ++i)
        {
            const SResourceListInstanceInfo* pstInstance = pstInfo->m_vecpInstances[i];
            strLine += std::string(" ") + pstInstance->m_pszId + ":" + std::to_string(pstInstance->m_eState);
            // An instance may come without a body, or with one that has no content; both print as
            // id:state alone.
            if (pstInstance->m_pBody != nullptr && pstInstance->m_pBody->GetContent() != nullptr)
            {
                const CBlob* pContent = pstInstance->m_pBody->GetContent();
                const std::string strBody(reinterpret_cast<const char*>(pContent->GetData()), pContent->GetSize());
                const size_t uTuple = strBody.find("tuple id=\"");
                // The body is identified by its first tuple id. The text tuple id=" is 10
                // characters long, so the 6 after it are taken, as in "juwigmtboe:3:sg89ae". A
                // body without a tuple prints ":body".
                strLine += uTuple == std::string::npos ? ":body" : ":" + strBody.substr(uTuple + 10, 6);
            }
        }
        m_vecLines.push_back(strLine);
    }

    // A dash keeps the place of a missing value, so that the fields of a line stay countable.
    static std::string Text(const char* psz) { return psz != nullptr ? psz : "-"; }
    std::vector<std::string> m_vecLines;
};

// The caller owns the header. It comes back already parsed, since its type and parameters are read
// from the parsed form.
CSipHeader* ContentType(const std::string& rstrValue)
{
    CSipHeader* pHeader = new CSipHeader(eHDR_CONTENT_TYPE);
    CRawHeader* pRaw = new CRawHeader();
    pRaw->AppendText(rstrValue.data(), static_cast<unsigned int>(rstrValue.size()));
    EXPECT_EQ(resS_OK, pHeader->SetRawHeader(pRaw));
    pHeader->Parse(0);
    return pHeader;
}

// A received body: its Content-Type value and payload.
struct SBody
{
    SBody(const std::string& rstrType, const std::string& rstrPayload)
    {
        CSipHeader* pType = ContentType(rstrType);
        CBlob payload;
        payload.Append(reinterpret_cast<const unsigned char*>(rstrPayload.data()),
                       static_cast<unsigned int>(rstrPayload.size()));
        // The result is kept and not checked here, so a test that depends on a well-formed body
        // must look at m_res itself.
        m_res = m_body.ParseContent(*pType, &payload);
        // The header is needed for parsing first and is then left to the body, which is why it is
        // not deleted here.
        EXPECT_EQ(resS_OK, m_body.SetExternalMimeHeaders(pType, nullptr));
    }
    CSipMessageBody m_body;
    QvResult m_res;
};

// A data file whose first line is the Content-Type value.
SBody* BodyFromFile(const std::string& rstrFile)
{
    // The first line feed separates type and payload and belongs to neither. A file without one
    // gives a type and an empty payload. The caller owns the result.
    const std::string strText = test_support::ReadDataFile(std::string(KV_TEST_DATA) + "/sip/" + rstrFile);
    const size_t uEnd = strText.find('\n');
    return new SBody(strText.substr(0, uEnd), uEnd == std::string::npos ? "" : strText.substr(uEnd + 1));
}

// The URI and the resources are pasted in as they are, so they must already be valid XML; tests
// also use this to leave out attributes on purpose.
std::string Rlmi(const std::string& rstrUri, unsigned int uVersion, bool bFull, const std::string& rstrResources)
{
    return "<?xml version=\"1.0\"?><list xmlns=\"urn:ietf:params:xml:ns:rlmi\" uri=\"" + rstrUri + "\" version=\"" +
           std::to_string(uVersion) + "\" fullState=\"" + (bFull ? "true" : "false") + "\">" + rstrResources +
           "</list>";
}

// A multipart/related body with an RLMI root named "root@x" and the given further parts
// (Content-ID, Content-Type, content).
struct SPart
{
    // Written without angle brackets, which Multipart adds. The cid attribute of an instance uses
    // the same bare form, such as "inner@x".
    std::string m_strId;
    std::string m_strType;
    std::string m_strContent;
};
std::string Multipart(const std::string& rstrBoundary, const std::string& rstrRlmi, const std::vector<SPart>& rvecParts)
{
    // The RLMI part goes first and carries the Content-ID that RelatedType names as its start. The
    // boundary must not occur as a delimiter inside any part, so a nested multipart needs one of
    // its own.
    std::string strText = "--" + rstrBoundary +
                          "\r\nContent-ID: <root@x>\r\nContent-Type: application/rlmi+xml\r\n\r\n" + rstrRlmi + "\r\n";
    for (const SPart& rstPart : rvecParts)
    {
        strText += "--" + rstrBoundary + "\r\nContent-ID: <" + rstPart.m_strId +
                   ">\r\nContent-Type: " + rstPart.m_strType + "\r\n\r\n" + rstPart.m_strContent + "\r\n";
    }
    // The two dashes after the boundary mark the end of the multipart.
    return strText + "--" + rstrBoundary + "--\r\n";
}
std::string RelatedType(const std::string& rstrBoundary)
{
    // The type is put in quotes because the parser does not take the unquoted form for a resource
    // list. The boundary has to be the one given to Multipart.
    return "multipart/related;type=\"application/rlmi+xml\";start=\"<root@x>\";boundary=" + rstrBoundary;
}

class SceNotificationParsersTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(m_engine.SetUp()); }
    void TearDown() override { m_engine.TearDown(); }

    QvResult Winfo(const std::string& rstrDocument)
    {
        // The body lasts for this one call, whereas the version the parser remembers carries over
        // to the next.
        SBody body("application/watcherinfo+xml", rstrDocument);
        return m_winfo.ProcessWatcherInfo(&body.m_body);
    }
    static std::string Watchers(const char* pszVersion, const char* pszState, const std::string& rstrLists)
    {
        // Version and state are passed as text, so a test can write whatever value it likes into
        // them.
        return std::string("<watcherinfo xmlns=\"urn:ietf:params:xml:ns:watcherinfo\" version=\"") + pszVersion +
               "\" state=\"" + pszState + "\">" + rstrLists + "</watcherinfo>";
    }

    CSceEngineHarness m_engine;
    // Declared before the two parsers, which are constructed with a reference to it and are
    // destroyed before it.
    CRecordingOwner m_owner;
    CSceWatcherInfoParser m_winfo{m_owner};
    CSceResourceListParser m_rlmi{m_owner};
};

TEST_F(SceNotificationParsersTest, WatcherInfoFullThenPartialWithAGapAsksForOneRefresh)
{
    const std::string strFull = test_support::ReadDataFile(std::string(KV_TEST_DATA) + "/sip/rfc3858-watcherinfo.xml");
    const std::string strPartial =
        test_support::ReadDataFile(std::string(KV_TEST_DATA) + "/sip/rfc3858-watcherinfo-partial.xml");
    EXPECT_EQ(resS_OK, Winfo(strFull));
    // The parser keeps the version it expects next: 1 after document 0, and 4 after document 3
    // below.
    EXPECT_EQ(1u, m_winfo.GetNextVersion());
    EXPECT_EQ(resS_OK, Winfo(strPartial)) << "version 3 after 0: accepted, two updates were missed";
    EXPECT_EQ(4u, m_winfo.GetNextVersion());
    // "first" marks the opening watcher of the full document and does not appear in the partial
    // one. The refresh comes last, after the partial document's watchers were reported, and there
    // is one for the whole gap between 0 and 3.
    EXPECT_EQ((std::vector<std::string>{
                  "watcher sip:userA@example.net 8ajksjda7s 1/1 - - 509 0 first",
                  "watcher sip:userB@example.org hh8juja87s997-ass7 0/0 Mr. Subscriber - 0 0",
                  "watchers done",
                  "watcher sip:userB@example.org hh8juja87s997-ass7 3/4 Mr. Subscriber en 0 0",
                  "watchers done",
                  "refresh",
              }),
              m_owner.m_vecLines);

    m_owner.m_vecLines.clear();
    // Version 4 is due and this is 3 again, so the document is turned down before any watcher is
    // reported.
    EXPECT_TRUE(QV_FAILED(Winfo(strPartial))) << "an older version than expected is refused";
    EXPECT_TRUE(m_owner.m_vecLines.empty());
    // With no watcher list in it, the document is accepted without any line, not even "watchers
    // done".
    EXPECT_EQ(resS_OK, Winfo(Watchers("4", "partial", ""))) << "the next version: no refresh";
    EXPECT_TRUE(m_owner.m_vecLines.empty());

    // Without the reset version 0 would count as older than the 5 now due and be refused.
    m_winfo.ResetVersion();
    EXPECT_EQ(resS_OK, Winfo(strFull)) << "a new subscription takes version 0 again";
    // Two watchers and the closing line, as for the first full document, with no refresh.
    EXPECT_EQ(3u, m_owner.m_vecLines.size());
}

TEST_F(SceNotificationParsersTest, WatcherInfoFirstDocumentVersionsAndRefusedDocuments)
{
    // Nothing came before it, so version 7 leaves a gap, but a full document brings the complete
    // state and there is nothing to fetch.
    EXPECT_EQ(resS_OK, Winfo(Watchers("7", "full", "")));
    EXPECT_TRUE(m_owner.m_vecLines.empty()) << "a full document never asks for a refresh";
    m_winfo.ResetVersion();
    // The same version as a partial document does need a refresh, because the state it builds on
    // was never received.
    EXPECT_EQ(resS_OK, Winfo(Watchers("7", "partial", "")));
    EXPECT_EQ(std::vector<std::string>{"refresh"}, m_owner.m_vecLines);

    // Each document breaks one rule: state missing, version missing, version not a number, state
    // in the wrong case, foreign namespace, wrong root element, root not closed, no text. Those
    // with a usable version say 9, above the 8 now due, so the version rule is not what refuses
    // them.
    const char* const apszREFUSED[] = {
        "<watcherinfo xmlns=\"urn:ietf:params:xml:ns:watcherinfo\" version=\"9\"/>",
        "<watcherinfo xmlns=\"urn:ietf:params:xml:ns:watcherinfo\" state=\"full\"/>",
        "<watcherinfo xmlns=\"urn:ietf:params:xml:ns:watcherinfo\" version=\"9x\" state=\"full\"/>",
        "<watcherinfo xmlns=\"urn:ietf:params:xml:ns:watcherinfo\" version=\"9\" state=\"Full\"/>",
        "<watcherinfo xmlns=\"urn:other\" version=\"9\" state=\"full\"/>",
        "<info xmlns=\"urn:ietf:params:xml:ns:watcherinfo\" version=\"9\" state=\"full\"/>",
        "<watcherinfo xmlns=\"urn:ietf:params:xml:ns:watcherinfo\" version=\"9\" state=\"full\">",
        "",
    };
    for (const char* pszDocument : apszREFUSED)
    {
        EXPECT_TRUE(QV_FAILED(Winfo(pszDocument))) << pszDocument;
    }
}

TEST_F(SceNotificationParsersTest, WatcherInfoSkipsInvalidWatchersAndStopsAtAListWithoutPackage)
{
    // In the first list just f is valid. The event of a ends in a blank, b writes its status with
    // a capital, c has no id, d has no URI and e is not a watcher element.
    const std::string strLists =
        "<watcher-list resource=\"sip:r@x\" package=\"presence\">"
        "<watcher id=\"a\" status=\"active\" event=\"approved \">sip:a@x</watcher>"
        "<watcher id=\"b\" status=\"Active\" event=\"approved\">sip:b@x</watcher>"
        "<watcher status=\"active\" event=\"approved\">sip:c@x</watcher>"
        "<watcher id=\"d\" status=\"active\" event=\"approved\"></watcher>"
        "<other id=\"e\" status=\"active\" event=\"approved\">sip:e@x</other>"
        "<watcher id=\"f\" status=\"waiting\" event=\"timeout\" expiration=\"30\">sip:f@x</watcher>"
        "</watcher-list>"
        "<watcher-list resource=\"sip:r@x\" package=\"presence\">"
        "<watcher id=\"g\" status=\"terminated\" event=\"noresource\">sip:g@x</watcher>"
        "</watcher-list>"
        "<watcher-list resource=\"sip:r@x\">"
        "<watcher id=\"h\" status=\"active\" event=\"approved\">sip:h@x</watcher>"
        "</watcher-list>";
    // The third list has no package, so h goes unreported and the result becomes a warning. What
    // the earlier lists gave stays valid and is still closed with "watchers done".
    EXPECT_EQ(resSW_WARNING, Winfo(Watchers("0", "full", strLists)));
    // f carries "first" although it is the sixth entry of its list: the mark goes to the first
    // watcher reported, not the first one read. g opens the second list and does not get it again.
    EXPECT_EQ((std::vector<std::string>{
                  "watcher sip:f@x f 2/5 - - 0 30 first",
                  "watcher sip:g@x g 3/7 - - 0 0",
                  "watchers done",
              }),
              m_owner.m_vecLines);
}

TEST_F(SceNotificationParsersTest, Rfc4662ExampleGivesOneReportPerResourceWithBodiesFoundByCid)
{
    std::unique_ptr<SBody> pBody(BodyFromFile("rfc4662-rlmi-multipart.txt"));
    // The parts have to be split before the resource parser can look any of them up by Content-ID.
    ASSERT_EQ(resS_OK, pBody->m_res);
    EXPECT_TRUE(CSceResourceListParser::IsRlmiMultipart(pBody->m_body.GetContentType()));
    EXPECT_EQ(resS_OK, m_rlmi.ProcessResourceList(&pBody->m_body));
    // The list comes first, then its resources. For bob, instance juwigmtboe is active (3) and its
    // cid leads to the part whose tuple id begins with sg89ae. The last two resources print no
    // instance.
    EXPECT_EQ(
        (std::vector<std::string>{
            "list sip:adam-friends@pres.vancouver.example.com full [Buddy List at COM] [Liste der Freunde an COM]",
            "resource sip:bob@vancouver.example.com of sip:adam-friends@pres.vancouver.example.com [Bob Smith] "
            "juwigmtboe:3:sg89ae",
            "resource sip:dave@vancouver.example.com of sip:adam-friends@pres.vancouver.example.com [Dave Jones] "
            "hqzsuxtfyq:3:slie74",
            "resource sip:ed@dallas.example.net of sip:adam-friends@pres.vancouver.example.com [Ed at NET]",
            "resource sip:adam-friends@stockholm.example.org of sip:adam-friends@pres.vancouver.example.com "
            "[My Friends at ORG] [Meine Freunde an ORG]",
            "lists done",
        }),
        m_owner.m_vecLines);
    // Versions are kept per list URI, so several lists can advance independently.
    EXPECT_EQ(1u, m_rlmi.GetListVersion("sip:adam-friends@pres.vancouver.example.com"));

    m_owner.m_vecLines.clear();
    EXPECT_EQ(resS_OK, m_rlmi.ProcessResourceList(&pBody->m_body));
    // A repeat counts as success, so the caller cannot tell it from news by the result alone.
    EXPECT_TRUE(m_owner.m_vecLines.empty()) << "the same version again is ignored";
    m_rlmi.ResetVersions();
    EXPECT_EQ(resS_OK, m_rlmi.ProcessResourceList(&pBody->m_body));
    // Six lines: the list, its four resources and the closing one.
    EXPECT_EQ(6u, m_owner.m_vecLines.size()) << "a new subscription starts the versions again";
}

TEST_F(SceNotificationParsersTest, OnlyTheQuotedRlmiTypeMakesAResourceList)
{
    // Letter case in the media type does not matter, but the type parameter must be quoted and
    // name RLMI. Neither another multipart kind nor a bare RLMI document counts as an RLMI
    // multipart.
    const struct
    {
        const char* m_pszType;
        bool m_bRlmi;
    } astCASES[] = {
        {"multipart/related;type=\"application/rlmi+xml\";boundary=b", true},
        {"Multipart/Related;type=\"application/rlmi+xml\";boundary=b", true},
        {"multipart/related;type=application/rlmi+xml;boundary=b", false},
        {"multipart/related;type=\"application/pidf+xml\";boundary=b", false},
        {"multipart/mixed;type=\"application/rlmi+xml\";boundary=b", false},
        {"application/rlmi+xml", false},
    };
    for (const auto& rstCase : astCASES)
    {
        CSipHeader* pType = ContentType(rstCase.m_pszType);
        EXPECT_EQ(rstCase.m_bRlmi, CSceResourceListParser::IsRlmiMultipart(pType)) << rstCase.m_pszType;
        delete pType;
    }
    // The content is a proper RLMI multipart, so the missing quotes in the header are the reason
    // for the refusal, and no report may get out.
    SBody unquoted("multipart/related;type=application/rlmi+xml;boundary=b",
                   Multipart("b", Rlmi("sip:l@x", 1, true, "<resource uri=\"sip:a@x\"/>"), {}));
    EXPECT_TRUE(QV_FAILED(m_rlmi.ProcessResourceList(&unquoted.m_body)));
    EXPECT_TRUE(m_owner.m_vecLines.empty());
}

TEST_F(SceNotificationParsersTest, RlmiVersionsInstancesAndRefreshes)
{
    // Instances 1 to 4 are complete, the fifth has no id and the sixth no state. The second
    // resource lacks a uri, so its instance 7 has nothing to belong to.
    const std::string strResources =
        "<resource uri=\"sip:a@x\"><instance id=\"1\" state=\"Active\"/><instance id=\"2\" state=\"pending\"/>"
        "<instance id=\"3\" state=\"terminated\" reason=\"timeout\"/><instance id=\"4\" state=\"odd\"/>"
        "<instance state=\"active\"/><instance id=\"6\"/></resource>"
        "<resource><instance id=\"7\" state=\"active\"/></resource>";
    // A bare RLMI document is processed too, although IsRlmiMultipart says no to its type.
    SBody first("application/rlmi+xml", Rlmi("sip:l@x", 3, false, strResources));
    EXPECT_EQ(resS_OK, m_rlmi.ProcessResourceList(&first.m_body));
    // Active gives 3 despite its capital, pending 2, terminated for a timeout 8, and the unknown
    // "odd" 0. The two incomplete instances are left out. The refresh is asked for after the
    // resources and before "lists done".
    EXPECT_EQ((std::vector<std::string>{
                  "list sip:l@x partial",
                  "resource sip:a@x of sip:l@x 1:3 2:2 3:8 4:0",
                  "refresh with body",
                  "lists done",
              }),
              m_owner.m_vecLines)
        << "a partial first list of version 3 missed updates; a resource without uri is skipped";

    m_owner.m_vecLines.clear();
    SBody next("application/rlmi+xml", Rlmi("sip:l@x", 4, false, "<resource uri=\"sip:b@x\"/>"));
    // Version 4 follows 3 directly, so even a partial list needs no refresh.
    EXPECT_EQ(resS_OK, m_rlmi.ProcessResourceList(&next.m_body));
    EXPECT_EQ((std::vector<std::string>{"list sip:l@x partial", "resource sip:b@x of sip:l@x", "lists done"}),
              m_owner.m_vecLines);

    m_owner.m_vecLines.clear();
    SBody empty("application/rlmi+xml", Rlmi("sip:l@x", 9, true, "<resource/>"));
    EXPECT_EQ(resSW_WARNING, m_rlmi.ProcessResourceList(&empty.m_body)) << "no resource with a uri";
    // Version 9 was not recorded, so this list still continues from 4 and a later document is
    // judged against that.
    EXPECT_EQ(4u, m_rlmi.GetListVersion("sip:l@x")) << "keeps the old version";

    // Foreign namespace, wrong root element and a root that is not closed. The two list documents
    // carry version 5, which is next after 4, so it is not their version that gets them refused.
    const char* const apszREFUSED[] = {
        "<list xmlns=\"urn:other\" uri=\"sip:l@x\" version=\"5\"/>",
        "<resource xmlns=\"urn:ietf:params:xml:ns:rlmi\" uri=\"sip:l@x\"/>",
        "<list xmlns=\"urn:ietf:params:xml:ns:rlmi\" uri=\"sip:l@x\" version=\"5\">",
    };
    for (const char* pszDocument : apszREFUSED)
    {
        SBody refused("application/rlmi+xml", pszDocument);
        EXPECT_TRUE(QV_FAILED(m_rlmi.ProcessResourceList(&refused.m_body))) << pszDocument;
    }
}

TEST_F(SceNotificationParsersTest, NestedListsFollowTheOuterListAndTooDeepANestingIsRefused)
{
    // Level n holds one resource whose active instance names the multipart of level n + 1.
    auto Nested = [](unsigned int uLevels) {
        // The body is built from the innermost level outwards: each pass wraps what strBody and
        // strType hold from the pass before.
        std::string strBody;
        std::string strType;
        // The test compares before it decrements, so the unsigned counter stops correctly: for two
        // levels the loop runs with 1 and then with 0.
        for (unsigned int uLevel = uLevels; uLevel-- > 0;)
        {
            // Each level has its own boundary, so the outer split does not stop at the delimiters
            // of an inner multipart.
            const std::string strBoundary = "b" + std::to_string(uLevel);
            const std::string strList = "sip:list" + std::to_string(uLevel) + "@x";
            std::vector<SPart> vecParts;
            std::string strInstance;
            // Empty in the first pass alone: the deepest list gets a resource without an instance
            // and no further part, which ends the chain.
            if (!strBody.empty())
            {
                // The multipart built so far becomes a part of this one, and the instance's cid
                // points at it. The Content-ID can repeat, as each level holds just one such part.
                vecParts.push_back({"inner@x", strType, strBody});
                strInstance = "<instance id=\"i\" state=\"active\" cid=\"inner@x\"/>";
            }
            strBody =
                Multipart(strBoundary,
                          Rlmi(strList, 1, true, "<resource uri=\"sip:r@x\">" + strInstance + "</resource>"), vecParts);
            strType = RelatedType(strBoundary);
        }
        // The result is the outermost level, list0; the caller owns it.
        return new SBody(strType, strBody);
    };
    std::unique_ptr<SBody> pTwo(Nested(2));
    ASSERT_EQ(resS_OK, pTwo->m_res);
    EXPECT_EQ(resS_OK, m_rlmi.ProcessResourceList(&pTwo->m_body));
    // The outer list is reported completely before the nested one. "i:3" without a body shows that
    // the nested multipart was followed as a list and not handed on as the instance's content.
    EXPECT_EQ((std::vector<std::string>{
                  "list sip:list0@x full",
                  "resource sip:r@x of sip:list0@x i:3",
                  "list sip:list1@x full",
                  "resource sip:r@x of sip:list1@x",
                  "lists done",
              }),
              m_owner.m_vecLines)
        << "the instance naming the nested list has no body; one end of update after the nested body";

    std::unique_ptr<SBody> pFive(Nested(5));
    ASSERT_EQ(resS_OK, pFive->m_res);
    EXPECT_EQ(resS_OK, m_rlmi.ProcessResourceList(&pFive->m_body)) << "four levels below the top are fine";
    std::unique_ptr<SBody> pSix(Nested(6));
    ASSERT_EQ(resS_OK, pSix->m_res);
    // Needed because list0@x is already known at version 1, and the same version again would be
    // ignored before the nesting is looked at.
    m_rlmi.ResetVersions();
    // Six levels are list0 to list5, so the innermost lies five below the top, one more than is
    // allowed.
    EXPECT_EQ(resFE_FAIL, m_rlmi.ProcessResourceList(&pSix->m_body));
}
}  // namespace
