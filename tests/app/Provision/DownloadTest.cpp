// The provider list and its images fetched from a local HTTPS server: the challenge answered
// once, redirects kept on the server, certificates checked, bodies that are not a list refused,
// the hour rule and the 45 s time-out on the test clock, and the image queue.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <filesystem>

#include "Framework/Kernel/CTestClock.h"
#include "app/Provision/CPreconfiguredProviders.h"
#include "app/Provision/CProviderDownloader.h"
#include "app/Provision/ProvisionTestSupport.h"

using namespace provision_test;

namespace
{
// Serves both as the key of a route and as the path expected in the server's request log, so the
// two stay equal when the path changes.
const char* const pszLIST = "/SipProviders/Providers.xml";
// The Authorization value that follows from strUser and strPassword in Endpoint(), since Basic
// sends user, colon and password in base64. A change to either of them needs this line changed as
// well.
const char* const pszBASIC = "Basic S2F2ZWxvdnVtbzpwNW13MmthOXpl";

// Every test gets a fixture of its own and with it an empty documents folder. A test sets routes
// on a server, points a downloader at it through Endpoint(), runs the download with Fetch(), then
// judges by the server's request log, the stored file and the recorded download time.
class CDownloadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        InitializeModules();
        // The time of the last list download is static and outlives each downloader. Without the
        // reset a success in one test would make the hour rule suppress the fetch of the next.
        CProviderDownloader::ResetLastListDownload();
    }

    // A template because only Port() is needed of the server: CHttpsServer and CSilentServer both
    // fit without a common base.
    template <typename TServer>
    SProvisioningEndpoint Endpoint(const TServer& rServer) const
    {
        SProvisioningEndpoint endpoint;
        endpoint.strHost = "127.0.0.1";
        endpoint.uPort = rServer.Port();
        endpoint.strCaFile = tls_test::Keys().ca.strCertificateFile;
        // The application's default credential, as its settings hold it.
        endpoint.strUser = "Kavelovumo";
        endpoint.strPassword = "p5mw2ka9ze";
        return endpoint;
    }

    // A route serving a body from a file of the server's folder.
    static std::string Route(CHttpsServer& rServer, const std::string& strPath, const std::string& strBody,
                             const std::string& strExtra = "")
    {
        // The counter is static and runs on over all tests, so each route gets its own body file.
        // Several routes can then be built before the first is served, as the table of bad bodies
        // does, without one overwriting another's body.
        std::string strFile = rServer.Folder() + "/body" + std::to_string(s_uFiles++);
        WriteFile(strFile, strBody);
        // Gives one member of a JSON object; the caller adds the outer braces and the commas
        // between routes. strExtra goes in right after the file name, so it must begin with its
        // own comma, as in ', "auth": true'. Nothing is escaped here: path and file name must hold
        // no quote or backslash.
        return "\"" + strPath + "\": {\"body_file\": \"" + strFile + "\"" + strExtra + "}";
    }

    // Runs one list download to its end; false when it never ended.
    static bool Fetch(CProviderDownloader& rDownloader)
    {
        rDownloader.DownloadProviderList();
        // A failed download ends in eIDLE just as a good one does, and so does a call that starts
        // no request. True therefore means only that it ended; the tests tell success by
        // GetLastListDownloadMs() and by the stored file.
        return RunUntil([&] { return rDownloader.GetState() == CProviderDownloader::eIDLE; });
    }

    static std::string Png(int nWidth, int nHeight)
    {
        QImage image(nWidth, nHeight, QImage::Format_ARGB32);
        image.fill(Qt::red);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        // A buffer has no file name whose extension could tell the format, so it is named here.
        image.save(&buffer, "PNG");
        return bytes.toStdString();
    }

    // Inline, so that the static member needs no definition outside the class.
    static inline unsigned s_uFiles = 0;
    CTempFolder m_documents;
};
}  // namespace

// The credential is not offered unasked: the first request goes out bare, the server's challenge
// follows, and only the second request carries it.
TEST_F(CDownloadTest, ChallengeIsAnsweredOnceWithBasicAndTheListIsStoredPrivately)
{
    CHttpsServer server("127.0.0.1", tls_test::Keys().localhost);
    ASSERT_TRUE(server.IsStarted());
    std::string strList = MakeList("2", {{"Alpha"}});
    server.SetRoutes("{" + Route(server, pszLIST, strList, ", \"auth\": true") + "}");

    CProviderDownloader downloader(m_documents.Path(), Endpoint(server));
    downloader.Load();
    ASSERT_TRUE(Fetch(downloader));

    std::vector<SRequest> vecRequests = server.Requests();
    // Guards the indexing below; what may follow the first two requests is of no interest here.
    ASSERT_GE(vecRequests.size(), 2u);
    EXPECT_EQ(pszLIST, vecRequests[0].strPath);
    EXPECT_EQ("", vecRequests[0].strAuthorization);
    EXPECT_EQ(pszLIST, vecRequests[1].strPath);
    EXPECT_EQ(pszBASIC, vecRequests[1].strAuthorization);
    std::string strStored = m_documents.Path() + "/Providers.xml";
    EXPECT_EQ(strList, ReadFile(strStored));
    struct stat st = {};
    ASSERT_EQ(0, stat(strStored.c_str(), &st));
    // The mask drops the file type bits, leaving the permissions: read and write for the owner,
    // nothing for group and others.
    EXPECT_EQ(0600u, st.st_mode & 0777u);
    EXPECT_STREQ("2", downloader.GetList()->GetVersion());
    EXPECT_TRUE(CProviderDownloader::GetLastListDownloadMs().has_value());
}

// With a wrong password the server challenges the second request too. The downloader must then
// give up instead of sending the same credential again.
TEST_F(CDownloadTest, SecondChallengeCancelsTheRequest)
{
    CHttpsServer server("127.0.0.1", tls_test::Keys().localhost);
    ASSERT_TRUE(server.IsStarted());
    server.SetRoutes("{" + Route(server, pszLIST, MakeList("2", {{"Alpha"}}), ", \"auth\": true") + "}");
    SProvisioningEndpoint endpoint = Endpoint(server);
    endpoint.strPassword = "wrong";

    CProviderDownloader downloader(m_documents.Path(), endpoint);
    downloader.Load();
    ASSERT_TRUE(Fetch(downloader));

    std::vector<SRequest> vecRequests = server.Requests();
    // Exactly two: a third request would mean that the second challenge had been answered.
    ASSERT_EQ(2u, vecRequests.size());
    EXPECT_EQ("", vecRequests[0].strAuthorization);
    EXPECT_NE("", vecRequests[1].strAuthorization);
    EXPECT_EQ("", ReadFile(m_documents.Path() + "/Providers.xml"));
    // A failed fetch records no time, so the hour rule does not hold back the next attempt.
    EXPECT_FALSE(CProviderDownloader::GetLastListDownloadMs().has_value());
}

// Each refused target differs from the list's own address in one respect: the host with its port,
// the scheme, or the port alone. The last part shows the opposite case, a redirect that stays on
// the server and is followed.
TEST_F(CDownloadTest, RedirectsLeaveNeitherTheHostNorHttps)
{
    CHttpsServer server("127.0.0.1", tls_test::Keys().localhost);
    CHttpsServer other("127.0.0.2", tls_test::Keys().localhost);
    ASSERT_TRUE(server.IsStarted());
    ASSERT_TRUE(other.IsStarted());
    std::string strList = MakeList("2", {{"Alpha"}});
    // The other host offers a valid list at the same path, so a redirect followed to it would show
    // in its request log and in the stored file.
    other.SetRoutes("{" + Route(other, pszLIST, strList) + "}");
    const std::string astrRefused[] = {
        "https://127.0.0.2:" + std::to_string(other.Port()) + pszLIST,
        "http://127.0.0.1:" + std::to_string(server.Port()) + "/SipProviders/Other.xml",
        "https://127.0.0.1:" + std::to_string(other.Port()) + pszLIST,
    };
    for (const std::string& rstrLocation : astrRefused)
    {
        SCOPED_TRACE(rstrLocation);
        // Were a time recorded in one round, the later rounds would send no request at all and
        // their checks would hold for the wrong reason.
        CProviderDownloader::ResetLastListDownload();
        std::string strRoutes = "{\"" + std::string(pszLIST) + "\": {\"status\": 302, \"location\": \"" + rstrLocation +
                                "\"}, " + Route(server, "/SipProviders/Other.xml", strList) + "}";
        server.SetRoutes(strRoutes);
        CProviderDownloader downloader(m_documents.Path(), Endpoint(server));
        downloader.Load();
        ASSERT_TRUE(Fetch(downloader));
        EXPECT_FALSE(CProviderDownloader::GetLastListDownloadMs().has_value());
        EXPECT_EQ("", ReadFile(m_documents.Path() + "/Providers.xml"));
    }
    // Checked after the loop, so that it covers the three rounds together. The loop below does the
    // same for the first server: it was asked for the list path and never for Other.xml, the
    // target of the http redirect.
    EXPECT_TRUE(other.Requests().empty());
    for (const SRequest& rRequest : server.Requests())
    {
        EXPECT_EQ(pszLIST, rRequest.strPath);
    }

    // Within the server the redirect is followed, without the credential.
    server.SetRoutes("{\"" + std::string(pszLIST) +
                     "\": {\"status\": 302, \"location\": \"/SipProviders/Other.xml\", \"auth\": true}, " +
                     Route(server, "/SipProviders/Other.xml", strList) + "}");
    CProviderDownloader downloader(m_documents.Path(), Endpoint(server));
    downloader.Load();
    ASSERT_TRUE(Fetch(downloader));
    EXPECT_EQ(strList, ReadFile(m_documents.Path() + "/Providers.xml"));
    std::vector<SRequest> vecRequests = server.Requests();
    // The list path demands the credential before it redirects, so the downloader has already sent
    // it once when it comes to Other.xml. An empty header there shows that it was dropped on the
    // way, not that it was never used.
    auto itOther = std::find_if(vecRequests.begin(), vecRequests.end(),
                                [](const SRequest& r) { return r.strPath == "/SipProviders/Other.xml"; });
    // Must come before itOther is dereferenced below.
    ASSERT_NE(vecRequests.end(), itOther);
    EXPECT_EQ("", itOther->strAuthorization);
}

// With 3 redirects the chain is list, R1, R2, Final; with 4 it is list, R1, R2, R3, Final, and the
// step from R3 to Final is the one refused.
TEST_F(CDownloadTest, ThreeRedirectsAreFollowedAndAFourthIsRefused)
{
    CHttpsServer server("127.0.0.1", tls_test::Keys().localhost);
    ASSERT_TRUE(server.IsStarted());
    std::string strList = MakeList("2", {{"Alpha"}});
    // The two counts lie on either side of CHttpsGet::uMAX_REDIRECTS only while that is 3. If the
    // limit changes, this pair must move with it, or both rounds test the same side.
    for (unsigned uRedirects : {3u, 4u})
    {
        SCOPED_TRACE(uRedirects);
        // The list path, then /SipProviders/R1 ... R(n-1), each moving on; the last lands on the list.
        std::string strRoutes = "{" + Route(server, "/SipProviders/Final.xml", strList);
        for (unsigned u = 0; u < uRedirects; ++u)
        {
            std::string strFrom = u == 0 ? pszLIST : "/SipProviders/R" + std::to_string(u);
            // For u = 2 of 3, u + 1 equals the count and the target is Final.xml; for u = 0 it is
            // R1, which the next turn adds as a source.
            std::string strTo =
                u + 1 == uRedirects ? "/SipProviders/Final.xml" : "/SipProviders/R" + std::to_string(u + 1);
            strRoutes += ", \"" + strFrom + "\": {\"status\": 302, \"location\": \"" + strTo + "\"}";
        }
        server.SetRoutes(strRoutes + "}");
        // Both rounds share the folder. The first stores the list, so the file is emptied here for
        // the second round to find "" after its refusal.
        WriteFile(m_documents.Path() + "/Providers.xml", "");
        CProviderDownloader::ResetLastListDownload();
        // The server's log runs on over both rounds. Only requests from this index on belong to
        // the current round; otherwise the Final.xml of the first round would count for the
        // second.
        const size_t uBefore = server.Requests().size();
        CProviderDownloader downloader(m_documents.Path(), Endpoint(server));
        downloader.Load();
        ASSERT_TRUE(Fetch(downloader));
        std::vector<SRequest> vecRequests = server.Requests();
        const bool bFinalAsked = std::any_of(vecRequests.begin() + static_cast<long>(uBefore), vecRequests.end(),
                                             [](const SRequest& r) { return r.strPath == "/SipProviders/Final.xml"; });
        EXPECT_EQ(uRedirects <= CHttpsGet::uMAX_REDIRECTS, bFinalAsked);
        EXPECT_EQ(uRedirects <= CHttpsGet::uMAX_REDIRECTS, CProviderDownloader::GetLastListDownloadMs().has_value());
        EXPECT_EQ(uRedirects <= CHttpsGet::uMAX_REDIRECTS ? strList : "",
                  ReadFile(m_documents.Path() + "/Providers.xml"));
    }
}

// One certificate is self-signed and the other is made out to another name. Either must end the
// connection before HTTP begins.
TEST_F(CDownloadTest, UntrustedOrMisnamedCertificatesAreRefused)
{
    const tls_test::SIdentity* apIdentities[] = {&tls_test::Keys().selfSigned, &tls_test::Keys().otherName};
    for (const tls_test::SIdentity* pIdentity : apIdentities)
    {
        CHttpsServer server("127.0.0.1", *pIdentity);
        ASSERT_TRUE(server.IsStarted());
        server.SetRoutes("{" + Route(server, pszLIST, MakeList("2", {{"Alpha"}})) + "}");
        CProviderDownloader downloader(m_documents.Path(), Endpoint(server));
        downloader.Load();
        ASSERT_TRUE(Fetch(downloader));
        // An empty log shows that the certificate is checked before the request is sent: the
        // server does not even learn the path.
        EXPECT_TRUE(server.Requests().empty());
        EXPECT_EQ("", ReadFile(m_documents.Path() + "/Providers.xml"));
    }
}

// Each block uses a new downloader, which shows that the hour is counted across objects and not
// within one.
TEST_F(CDownloadTest, ListIsFetchedAgainOnlyAfterMoreThanAnHour)
{
    CHttpsServer server("127.0.0.1", tls_test::Keys().localhost);
    ASSERT_TRUE(server.IsStarted());
    server.SetRoutes("{" + Route(server, pszLIST, MakeList("2", {{"Alpha"}})) + "}");
    CTestClock clock(1000);
    {
        CProviderDownloader downloader(m_documents.Path(), Endpoint(server));
        downloader.Load();
        ASSERT_TRUE(Fetch(downloader));
        EXPECT_EQ(1000u, CProviderDownloader::GetLastListDownloadMs().value_or(0));
    }
    // The clock now stands at 3601000, exactly 3600000 ms after the download at 1000. An hour to
    // the millisecond is not yet more than an hour, so the next call must ask nothing.
    clock.AdvanceMs(3600000);
    {
        CProviderDownloader downloader(m_documents.Path(), Endpoint(server));
        downloader.DownloadProviderList();
        // The state is read straight after the call, with no events served: a request that was
        // begun would already show as eLIST.
        EXPECT_EQ(CProviderDownloader::eIDLE, downloader.GetState());
    }
    // Now 3600500 ms have passed since the download, and the list is fetched again.
    clock.AdvanceMs(500);
    {
        CProviderDownloader downloader(m_documents.Path(), Endpoint(server));
        downloader.DownloadProviderList();
        EXPECT_EQ(CProviderDownloader::eLIST, downloader.GetState());
        ASSERT_TRUE(RunUntil([&] { return downloader.GetState() == CProviderDownloader::eIDLE; }));
    }
    unsigned uListRequests = 0;
    for (const SRequest& rRequest : server.Requests())
    {
        uListRequests += rRequest.strPath == pszLIST ? 1 : 0;
    }
    // The first and the third block asked; the second did not.
    EXPECT_EQ(2u, uListRequests);
}

namespace
{
// A server on 127.0.0.1 that takes connections into its backlog and never answers.
class CSilentServer
{
public:
    // Nothing here calls accept(). The kernel completes the TCP connection for a listening socket
    // by itself, so a client connects, sends its first TLS message and then waits without end,
    // which is the stall the time-out test needs.
    CSilentServer()
    {
        m_nSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays 0, so the kernel picks a free one and getsockname() tells which. If any
        // step fails, m_uPort remains 0, and the test checks for that before it goes on.
        sockaddr_in stAddress = {};
        stAddress.sin_family = AF_INET;
        stAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t uLength = sizeof(stAddress);
        if (m_nSocket >= 0 && bind(m_nSocket, reinterpret_cast<sockaddr*>(&stAddress), sizeof(stAddress)) == 0 &&
            listen(m_nSocket, 4) == 0 && getsockname(m_nSocket, reinterpret_cast<sockaddr*>(&stAddress), &uLength) == 0)
        {
            m_uPort = ntohs(stAddress.sin_port);
        }
    }
    ~CSilentServer()
    {
        if (m_nSocket >= 0)
        {
            close(m_nSocket);
        }
    }
    // A copy would close the same descriptor a second time.
    CSilentServer(const CSilentServer&) = delete;
    CSilentServer& operator=(const CSilentServer&) = delete;
    uint16_t Port() const { return m_uPort; }

private:
    int m_nSocket = -1;
    uint16_t m_uPort = 0;
};

// Events served for a while of real time: whatever the request can do by then it has done.
void ServeFor(int nMs)
{
    // Measures real time, independent of the CTestClock the tests move by hand: network events get
    // their chance while the tested clock stands still.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < nMs)
    {
        // Returns as soon as no event is waiting, so the loop polls. The 5 ms bound a pass with
        // many events, so that the elapsed time is looked at often.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}
}  // namespace

// The clock starts at 1000. At 45999 the request is 44999 ms old and must still be running; one
// more millisecond makes it 45000, and it fails. The list stored earlier must survive this, both
// on disk and in memory.
TEST_F(CDownloadTest, AListRequestLeftUnansweredFailsAfter45sOfTheClock)
{
    CSilentServer server;
    ASSERT_NE(0, server.Port());
    const std::string strStored = MakeList("1", {{"Stored"}});
    WriteFile(m_documents.Path() + "/Providers.xml", strStored);
    CTestClock clock(1000);
    CProviderDownloader downloader(m_documents.Path(), Endpoint(server));
    downloader.Load();
    downloader.DownloadProviderList();
    // Lets the request get under way in real time before the clock jumps.
    ServeFor(300);
    clock.AdvanceMs(44999);
    // Gives a time-out that came too early the chance to show itself; without this the state below
    // would prove nothing.
    ServeFor(300);
    EXPECT_EQ(CProviderDownloader::eLIST, downloader.GetState());
    clock.AdvanceMs(1);
    ASSERT_TRUE(RunUntil([&] { return downloader.GetState() == CProviderDownloader::eIDLE; }));
    EXPECT_EQ(strStored, ReadFile(m_documents.Path() + "/Providers.xml"));
    EXPECT_STREQ("1", downloader.GetList()->GetVersion());
    EXPECT_FALSE(CProviderDownloader::GetLastListDownloadMs().has_value());
}

// A default endpoint names no server. The call returns with the state still eIDLE, so no events
// need serving, and it leaves no download time behind.
TEST_F(CDownloadTest, AnEndpointWithoutAServerAsksNothing)
{
    CProviderDownloader downloader(m_documents.Path(), SProvisioningEndpoint());
    downloader.DownloadProviderList();
    EXPECT_EQ(CProviderDownloader::eIDLE, downloader.GetState());
    EXPECT_FALSE(CProviderDownloader::GetLastListDownloadMs().has_value());
}

// The new bodies carry version 3 or none, the stored list version 1, so a wrongly accepted body
// would show in GetVersion() as well as in the file.
TEST_F(CDownloadTest, BodiesThatAreNotAListLeaveTheStoredListAndAllowTheNextFetch)
{
    CHttpsServer server("127.0.0.1", tls_test::Keys().localhost);
    ASSERT_TRUE(server.IsStarted());
    std::string strStored = MakeList("1", {{"Stored"}});
    std::string strBig = MakeList("3", {{"Big"}});
    // Pads the list to 70000 bytes with spaces between elements, which XML allows. It stays a
    // well-formed list with version and country, so its size alone is the reason to refuse it.
    // Sent chunked, it has no length announced, and the limit must hold on the bytes received.
    strBig.insert(strBig.find("</Providers>"), std::string(70000 - strBig.size(), ' '));
    // The rows with status 500 and with the cut connection hold a complete list as their body too:
    // there the status or the broken transfer must decide, not the text.
    const struct
    {
        const char* pszName;
        std::string strRoute;
    } astCases[] = {
        {"500 page", Route(server, pszLIST, MakeList("3", {{"Alpha"}}), ", \"status\": 500")},
        {"HTML", Route(server, pszLIST, "<html><body>Maintenance</body></html>")},
        {"no Country", Route(server, pszLIST, "<Providers><Version>3</Version></Providers>")},
        {"cut connection", Route(server, pszLIST, MakeList("3", {{"Alpha"}}), ", \"cut\": true")},
        {"70 kB chunked", Route(server, pszLIST, strBig, ", \"chunked\": true")},
    };
    for (const auto& rstCase : astCases)
    {
        SCOPED_TRACE(rstCase.pszName);
        CProviderDownloader::ResetLastListDownload();
        // Put back in each round, so that one round cannot affect the next.
        WriteFile(m_documents.Path() + "/Providers.xml", strStored);
        server.SetRoutes("{" + rstCase.strRoute + "}");
        CProviderDownloader downloader(m_documents.Path(), Endpoint(server));
        downloader.Load();
        ASSERT_TRUE(Fetch(downloader));
        EXPECT_EQ(strStored, ReadFile(m_documents.Path() + "/Providers.xml"));
        EXPECT_STREQ("1", downloader.GetList()->GetVersion());
        EXPECT_FALSE(CProviderDownloader::GetLastListDownloadMs().has_value());
    }
}

TEST_F(CDownloadTest, ListOfTheLargestSizeIsStoredAndReadIntact)
{
    CHttpsServer server("127.0.0.1", tls_test::Keys().localhost);
    ASSERT_TRUE(server.IsStarted());
    std::string strList = MakeList("4", {{"Alpha"}});
    // The new name takes 8 bytes in UTF-8, as many as "Country0", and brings a two-byte character
    // through storing and reading.
    strList.replace(strList.find("Country0"), 8, "R\xC3\xA9union");
    // Padded after the replacement, so the total comes to 65535 whatever the length of the name.
    // One byte more is refused on loading, as the test of the oversized stored list shows.
    strList.insert(strList.find("</Providers>"), std::string(65535 - strList.size(), ' '));
    ASSERT_EQ(65535u, strList.size());
    server.SetRoutes("{" + Route(server, pszLIST, strList) + "}");
    {
        CProviderDownloader downloader(m_documents.Path(), Endpoint(server));
        downloader.Load();
        ASSERT_TRUE(Fetch(downloader));
        EXPECT_STREQ("R\xC3\xA9union", downloader.GetList()->GetCountryDetail(0, "Name"));
    }
    // The first downloader answered from the list it had just fetched; this one has only the file
    // to read from.
    CProviderDownloader reloaded(m_documents.Path(), Endpoint(server));
    reloaded.Load();
    EXPECT_STREQ("R\xC3\xA9union", reloaded.GetList()->GetCountryDetail(0, "Name"));
    EXPECT_STREQ("Alpha", reloaded.GetList()->GetProviderDetail(0, 0, "Name"));
}

// The names in the list cover the cases in turn: flagA.png appears twice and is asked for once;
// "../x.png" and "a/b.png" are never asked for; empty, missing, big and text are asked for but not
// stored. That leaves six image requests and two stored files.
TEST_F(CDownloadTest, ImagesAreFetchedOneByOneOncePerListAndOnlyPlainImagesAreStored)
{
    CHttpsServer server("127.0.0.1", tls_test::Keys().localhost);
    ASSERT_TRUE(server.IsStarted());
    std::string strList = "<Providers><Version>5</Version>"
                          "<Country><Name>A</Name><Flag>flagA.png</Flag>"
                          "<Provider><Name>One</Name><Icon>one.png</Icon><HomePage>x</HomePage></Provider>"
                          "<Provider><Name>Two</Name><Icon>../x.png</Icon><HomePage>x</HomePage></Provider>"
                          "<Provider><Name>Three</Name><Icon>a/b.png</Icon><HomePage>x</HomePage></Provider></Country>"
                          "<Country><Name>B</Name><Flag>empty.png</Flag></Country>"
                          "<Country><Name>C</Name><Flag>missing.png</Flag></Country>"
                          "<Country><Name>D</Name><Flag>big.png</Flag></Country>"
                          "<Country><Name>E</Name><Flag>text.png</Flag></Country>"
                          "<Country><Name>F</Name><Flag>flagA.png</Flag></Country>"
                          "</Providers>";
    std::string strPng = Png(8, 4);
    // A whole PNG followed by 307200 zero bytes. The image data at its start is good, so the
    // refusal must come from the size.
    std::string strBigPng = Png(8, 4) + std::string(300 * 1024, '\0');
    server.SetRoutes("{" + Route(server, pszLIST, strList) + ", " +
                     Route(server, "/SipProviders/Images/flagA.png", strPng) + ", " +
                     Route(server, "/SipProviders/Images/one.png", strPng) + ", " +
                     Route(server, "/SipProviders/Images/empty.png", "") + ", " +
                     Route(server, "/SipProviders/Images/big.png", strBigPng) + ", " +
                     Route(server, "/SipProviders/Images/text.png", "not an image") + "}");

    CProviderDownloader downloader(m_documents.Path(), Endpoint(server));
    unsigned uStored = 0;
    // Connected before Load() and the download, so that no signal is missed by the counts.
    QObject::connect(&downloader, &CProviderDownloader::imageStored, [&] { ++uStored; });
    unsigned uReplaced = 0;
    QObject::connect(&downloader, &CProviderDownloader::listReplaced, [&] { ++uReplaced; });
    downloader.Load();
    downloader.DownloadProviderList();
    // Fetch() would not do here: it waits for eIDLE alone, while images may still be in the queue.
    ASSERT_TRUE(
        RunUntil([&] { return downloader.GetState() == CProviderDownloader::eIDLE && downloader.GetQueue().empty(); }));

    std::vector<std::string> vecPaths;
    for (const SRequest& rRequest : server.Requests())
    {
        vecPaths.push_back(rRequest.strPath);
    }
    const std::vector<std::string> vecExpected = {
        pszLIST,
        "/SipProviders/Images/flagA.png",
        "/SipProviders/Images/one.png",
        "/SipProviders/Images/empty.png",
        "/SipProviders/Images/missing.png",
        "/SipProviders/Images/big.png",
        "/SipProviders/Images/text.png",
    };
    // Compared as a whole, order included: the list comes first, then the images in the order in
    // which the document names them.
    EXPECT_EQ(vecExpected, vecPaths);
    EXPECT_EQ(1u, uReplaced);
    EXPECT_EQ(2u, uStored);

    std::vector<std::string> vecFiles;
    for (const auto& rEntry : std::filesystem::recursive_directory_iterator(m_documents.Path()))
    {
        vecFiles.push_back(std::filesystem::relative(rEntry.path(), m_documents.Path()).string());
    }
    // Directory iteration has no fixed order. The expected names below must therefore be kept in
    // sorted order too.
    std::sort(vecFiles.begin(), vecFiles.end());
    const std::vector<std::string> vecExpectedFiles = {"ProviderImages", "ProviderImages/flagA.png",
                                                       "ProviderImages/one.png", "Providers.xml"};
    // The complete listing also shows that refused images leave no empty or partial file behind.
    EXPECT_EQ(vecExpectedFiles, vecFiles);
    EXPECT_EQ(strPng, ReadFile(m_documents.Path() + "/ProviderImages/one.png"));
}

// The name becomes part of a request path and of a file path, so separators, a leading dot, spaces
// and percent signs are refused, as are null and empty names. Extensions count in lower case only.
TEST(CProviderImageName, OnlyPlainImageNamesAreAccepted)
{
    const struct
    {
        const char* pszName;
        bool bAccepted;
    } astCases[] = {
        {"flag.png", true}, {"A-b_c.d.jpeg", true}, {"x.gif", true},     {"x.jpg", true},  {"../x.png", false},
        {"a/b.png", false}, {".hidden.png", false}, {"x.PNG", false},    {"x.svg", false}, {"", false},
        {".png", false},    {"a b.png", false},     {"x%2F.png", false}, {nullptr, false},
    };
    for (const auto& rstCase : astCases)
    {
        SCOPED_TRACE(rstCase.pszName != nullptr ? rstCase.pszName : "(null)");
        EXPECT_EQ(rstCase.bAccepted, CProviderDownloader::IsImageName(rstCase.pszName));
    }
    // 64 letters and the extension, 68 characters in all, are accepted; one letter more is
    // refused.
    std::string strLongest = std::string(64, 'a') + ".png";
    EXPECT_TRUE(CProviderDownloader::IsImageName(strLongest.c_str()));
    std::string strTooLong = std::string(65, 'a') + ".png";
    EXPECT_FALSE(CProviderDownloader::IsImageName(strTooLong.c_str()));
}
