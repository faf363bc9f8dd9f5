// The Help tab: the local document at once, then the page of the configured host over verified
// HTTPS (a Python server with the test CA), in the language's path; a host that fails, or a page
// too large, leaves the local document; only web links open. The page shown keeps only plain tags
// without attributes (nothing to fetch), and one too large or too deep is shown as plain text.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <thread>

#include "QuickPage.h"
#include "ScreensTestSupport.h"
#include "app/Provision/ProvisionTestSupport.h"
#include "app/Screens/CHelpScreen.h"
#include "app/Screens/HelpPages.h"
#include "app/Screens/HelpText.h"
#include "app/Shell/Process/CSignalWatch.h"
#include "support/LoopbackPort.h"

namespace
{
using provision_test::CHttpsServer;

class Help : public ::testing::Test
{
protected:
    void SetUp() override { screens_test::App(); }
    SHelpEnvironment Environment(uint16_t uPort, const char* pszLanguage)
    {
        SHelpEnvironment st;
        st.stEndpoint.strHost = "127.0.0.1";
        st.stEndpoint.uPort = uPort;
        st.stEndpoint.strCaFile = tls_test::Keys().ca.strCertificateFile;
        const QString strLanguage = QString::fromUtf8(pszLanguage);
        st.fnFirstLanguage = [strLanguage] { return strLanguage; };
        st.fnOpenUrl = [this](const QString& rstr) { m_vecOpened.push_back(rstr.toStdString()); };
        return st;
    }
    std::vector<std::string> m_vecOpened;
};
}  // namespace

TEST(HelpPage, ThePathFollowsTheFirstLanguageExactly)
{
    const std::pair<const char*, const char*> aCases[] = {{"fr", "/fr/kavelo-vumo-help"},
                                                          {"fr-FR", "/en/kavelo-vumo-help"},
                                                          {"en-US", "/en/kavelo-vumo-help"},
                                                          {"de", "/en/kavelo-vumo-help"},
                                                          {"", "/en/kavelo-vumo-help"}};
    for (const auto& [pszLanguage, pszPath] : aCases)
    {
        EXPECT_EQ(pszPath, CHelpScreen::PagePath(QString::fromUtf8(pszLanguage)).toStdString()) << pszLanguage;
    }
    EXPECT_TRUE(CHelpScreen::LocalDocument(QStringLiteral("fr")).contains(QStringLiteral("Aide")));
    EXPECT_TRUE(CHelpScreen::LocalDocument(QStringLiteral("de")).contains(QStringLiteral("help")));
    EXPECT_TRUE(CHelpScreen::LocalDocument(QStringLiteral("../../etc")).contains(QStringLiteral("help")));
}

TEST_F(Help, TheLocalDocumentFirstThenThePageOfTheHostOrTheLocalOneStays)
{
    CHttpsServer server("127.0.0.1", tls_test::Keys().localhost);
    ASSERT_TRUE(server.IsStarted());
    const std::string strBig = server.Folder() + "/big";
    provision_test::WriteFile(strBig, std::string(CHelpScreen::uMAX_PAGE_BYTES + 1, 'x'));
    server.SetRoutes("{\"/fr/kavelo-vumo-help\": {\"body\": \"<p>page fr</p>\"},"
                     " \"/en/kavelo-vumo-help\": {\"body_file\": \"" +
                     strBig + "\"}}");

    CHelpScreen french(Environment(server.Port(), "fr"));
    french.viewWillAppear();
    EXPECT_TRUE(french.Text().contains(QStringLiteral("Aide"))) << "the local document at once";
    ASSERT_TRUE(provision_test::RunUntil([&] { return french.State() == CHelpScreen::eWEB_LOADED; }));
    EXPECT_EQ(QStringLiteral("<p>page fr</p>"), french.Text());

    CHelpScreen tooLarge(Environment(server.Port(), "fr-FR"));
    tooLarge.viewWillAppear();
    EXPECT_TRUE(tooLarge.IsFetching());
    ASSERT_TRUE(provision_test::RunUntil([&] { return !tooLarge.IsFetching(); }));
    EXPECT_TRUE(tooLarge.Text().contains(QStringLiteral("Kavelo-vumo help"))) << "a page over 1 MiB is not shown";
    EXPECT_EQ(CHelpScreen::eWEB_LOADING, tooLarge.State());
    const std::vector<provision_test::SRequest> vecRequests = server.Requests();
    EXPECT_EQ("/fr/kavelo-vumo-help", vecRequests[0].strPath);
    EXPECT_EQ("/en/kavelo-vumo-help", vecRequests[1].strPath);
    EXPECT_EQ("", vecRequests[0].strAuthorization) << "no credential goes to the help host";
}

TEST_F(Help, AHostThatDoesNotAnswerKeepsTheLocalDocument)
{
    // Held, never listening: the connection is refused.
    test_support::CLoopbackPort port;
    ASSERT_NE(0, port.GetPort());
    CHelpScreen help(Environment(port.GetPort(), "en-US"));
    help.viewWillAppear();
    const QString strLocal = help.Text();
    EXPECT_FALSE(strLocal.isEmpty());
    EXPECT_EQ(CHelpScreen::eWEB_LOADING, help.State());
    ASSERT_TRUE(provision_test::RunUntil([&] { return !help.IsFetching(); }));
    EXPECT_EQ(strLocal, help.Text());
    EXPECT_EQ(CHelpScreen::eWEB_LOADING, help.State());
}

TEST_F(Help, OnlyWebLinksOpen)
{
    CHelpScreen help(Environment(1, "en"));
    const std::pair<const char*, bool> aCases[] = {{"https://www.kavelo-vumo.net/", true},
                                                   {"http://example.org/a?b=c", true},
                                                   {"HTTPS://example.org/", true},
                                                   {"file:///etc/passwd", false},
                                                   {"javascript:alert(1)", false},
                                                   {"sip:alice@example.org", false},
                                                   {"not a url", false}};
    for (const auto& [pszUrl, bOpens] : aCases)
    {
        EXPECT_EQ(bOpens, help.openLink(QString::fromUtf8(pszUrl))) << pszUrl;
    }
    EXPECT_EQ(3u, m_vecOpened.size());
}

using help_pages::Repeated;

TEST(HelpPage, OnlyPlainTagsWithoutAttributesReachTheRichText)
{
    const std::pair<const char*, const char*> aCases[] = {
        {"<p>a</p><img src=\"http://h/x.png\"><p style=\"background-image:url(http://h/y.png)\">b</p>",
         "<p>a</p><p>b</p>"},
        {"<style>p { background: url(http://h/z.png) }</style><p>x</p>", "<p>x</p>"},
        {"<head><title>t</title><link rel=stylesheet href=http://h/s.css></head><P CLASS=x>y</P>", "<p>y</p>"},
        {"<script>alert(1)</script>ok<!-- <img src=http://h/c.png> -->", "ok"},
        {"<a href=\"javascript:alert(1)\">j</a>", "<a>j</a>"},
        {"<a href='https://e.org/?a=1&b=2' onclick=x>l</a>", "<a href=\"https://e.org/?a=1&amp;b=2\">l</a>"},
        {"a < b and c<3 </ d", "a &lt; b and c&lt;3 &lt;/ d"},
        {"<table><tr><td><object data=http://h/o></object>cell</td></tr></table>",
         "<table><tr><td>cell</td></tr></table>"},
        {"<ul><li>one<li>two<li>three</ul>", "<ul><li>one<li>two<li>three</ul>"},
        // A closing tag ends what was opened inside its element; one that names nothing open goes.
        {"<div><b>x</div>y</b>", "<div><b>x</b></div>y"},
        {"</div>stray</table><table><tr><td>t</blockquote></table>", "stray<table><tr><td>t</table>"},
    };
    for (const auto& [pszPage, pszShown] : aCases)
    {
        const SHelpText st = HelpText::Bounded(QString::fromUtf8(pszPage));
        EXPECT_TRUE(st.bRich) << pszPage;
        EXPECT_EQ(pszShown, st.strText.toStdString()) << pszPage;
    }
    for (const char* pszLanguage : {"en", "fr"})
    {
        const QString strLocal = CHelpScreen::LocalDocument(QString::fromLatin1(pszLanguage));
        EXPECT_EQ(strLocal, HelpText::Bounded(strLocal).strText) << "the local document is shown as it is";
    }
}

TEST(HelpPage, APageTooDeepOrTooLargeIsShownAsPlainText)
{
    const struct
    {
        const char* pszName;
        std::string strPage;
        bool bRich;
    } aCases[] = {
        {"60,000 nested lists", Repeated("<ul><li>x", 60000) + Repeated("</li></ul>", 60000), false},
        {"nesting at the limit", Repeated("<div>", HelpText::nMAX_DEPTH) + "x" + Repeated("</div>", 24), true},
        {"one more", Repeated("<div>", HelpText::nMAX_DEPTH + 1) + "x", false},
        {"a list of 10,000 items left open", "<ul>" + Repeated("<li>item", 10000) + "</ul>", true},
        {"over the size", "<p>" + std::string(HelpText::nMAX_RICH_CHARS, 'y') + "</p>", false},
        {"tables nested at the limit",
         Repeated("<table><tr><td>", HelpText::nMAX_TABLE_DEPTH) + "x" +
             Repeated("</td></tr></table>", HelpText::nMAX_TABLE_DEPTH),
         true},
        {"one table more", Repeated("<table><tr><td>", HelpText::nMAX_TABLE_DEPTH + 1) + "x", false},
        {"a stray closing tag after each table left open", Repeated("<table><tr><td>x</div>", 200), false},
        {"a stray closing tag after each table closed", Repeated("<table><tr><td>x</td></tr></table></div>", 200),
         true},
        {"cells and rows at the limit", "<table><tr>" + Repeated("<td>c", HelpText::nMAX_CELLS - 1) + "</table>", true},
        {"one cell more", "<table><tr>" + Repeated("<td>c", HelpText::nMAX_CELLS) + "</table>", false},
        {"empty rows", "<table>" + Repeated("<tr></tr>", HelpText::nMAX_CELLS + 1) + "</table>", false},
        {"text in a table at the limit", "<table><tr><td>" + std::string(HelpText::nMAX_TABLE_CHARS, 't') + "</table>",
         true},
        {"one character more", "<table><tr><td>" + std::string(HelpText::nMAX_TABLE_CHARS + 1, 't') + "</table>",
         false},
        {"text beside a table is not counted",
         "<table><tr><td>c</table><p>" + std::string(HelpText::nMAX_TABLE_CHARS + 1, 't') + "</p>", true},
    };
    for (const auto& c : aCases)
    {
        const SHelpText st = HelpText::Bounded(QString::fromStdString(c.strPage));
        EXPECT_EQ(c.bRich, st.bRich) << c.pszName;
        if (!st.bRich)
        {
            EXPECT_FALSE(st.strText.contains(QLatin1Char('<'))) << c.pszName;
        }
    }
    EXPECT_EQ(
        "a < b & \"c\"\nd",
        HelpText::Plain(QStringLiteral("<p>a &lt; b &amp; &quot;c&quot;</p>\n<b>d</b><style>x</style>")).toStdString());
}

namespace
{
struct SLaidOut
{
    int nCells = 0;       // table cells the layout holds
    int nTableDepth = 0;  // the deepest nesting of its tables
};

void CountTables(QTextFrame* pFrame, int nDepth, SLaidOut& rst)
{
    for (QTextFrame* pChild : pFrame->childFrames())
    {
        int nChildDepth = nDepth;
        if (auto* pTable = qobject_cast<QTextTable*>(pChild))
        {
            nChildDepth = nDepth + 1;
            rst.nCells += pTable->rows() * pTable->columns();
            rst.nTableDepth = std::max(rst.nTableDepth, nChildDepth);
        }
        CountTables(pChild, nChildDepth, rst);
    }
}
}  // namespace

// Pages that kept the window's thread busy for seconds to a minute: tables nested deep, tables
// left open with a stray closing tag after each (which no longer lowers the depth counted), and
// one row of 60,000 cells three tables deep. Each is shown (checked, then laid out as the Help
// tab's text is, at its width) with only a bounded number of cells and levels of tables, which
// is what keeps its layout short; bench_app_Screens times it.
TEST(HelpPage, HostilePagesLayOutABoundedNumberOfCells)
{
    screens_test::App();
    const std::pair<const char*, std::string> aCases[] = {
        {"22 nested tables", help_pages::NestedTables() + "<p>" + std::string(40, 'x') + "</p>"},
        {"200 tables each followed by a stray closing tag", help_pages::StrayClosingTags()},
        {"60,000 cells three tables deep", help_pages::WideRow()},
        {"2,000 tables side by side", Repeated("<table><tr><td>x</td></tr></table>", 2000)},
    };
    for (const auto& [pszName, strPage] : aCases)
    {
        SCOPED_TRACE(pszName);
        const SHelpText st = HelpText::Bounded(QString::fromStdString(strPage));
        QTextDocument document;
        if (st.bRich)
        {
            document.setHtml(st.strText);
        }
        else
        {
            document.setPlainText(st.strText);
        }
        document.setTextWidth(376);
        EXPECT_GT(document.size().height(), 0);
        SLaidOut stLaidOut;
        CountTables(document.rootFrame(), 0, stLaidOut);
        EXPECT_LE(stLaidOut.nCells, HelpText::nMAX_CELLS) << strPage.size() << " bytes";
        EXPECT_LE(stLaidOut.nTableDepth, HelpText::nMAX_TABLE_DEPTH);
    }
}

// The page of the host in the Help tab offscreen: its images, style sheets and backgrounds on
// another host are never asked for, and a page of 25,000 nested lists (nearly the most a page may
// hold) is laid out as plain text.
TEST_F(Help, ThePageShownFetchesNothingAndADeepOneIsPlainText)
{
    QTcpServer elsewhere;
    ASSERT_TRUE(elsewhere.listen(QHostAddress::LocalHost));
    const std::string strElsewhere = "http://127.0.0.1:" + std::to_string(elsewhere.serverPort());
    CHttpsServer server("127.0.0.1", tls_test::Keys().localhost);
    ASSERT_TRUE(server.IsStarted());
    const std::string strDeep = server.Folder() + "/deep";
    provision_test::WriteFile(strDeep, Repeated("<ul><li>x", 25000));
    server.SetRoutes("{\"/en/kavelo-vumo-help\": {\"body\": \"<p>page</p><img src='" + strElsewhere +
                     "/a.png'><p style='background-image: url(" + strElsewhere +
                     "/b.png)'>b</p><link rel=stylesheet href='" + strElsewhere + "/c.css'><table background='" +
                     strElsewhere +
                     "/d.png'><tr><td>t</td></tr></table>\"},"
                     " \"/fr/kavelo-vumo-help\": {\"body_file\": \"" +
                     strDeep + "\"}}");
    for (const char* pszLanguage : {"en", "fr"})
    {
        SCOPED_TRACE(pszLanguage);
        CHelpScreen help(Environment(server.Port(), pszLanguage));
        screens_test::CQuickPage page;
        page.SetModel("helpModel", &help);
        ASSERT_TRUE(page.Load("HelpScreen { anchors.fill: parent; help: helpModel }"));
        ASSERT_TRUE(provision_test::RunUntil([&] { return help.State() == CHelpScreen::eWEB_LOADED; }));
        screens_test::Spin(500);
        EXPECT_EQ(std::string(pszLanguage) == "en", help.IsRichText());
        EXPECT_EQ(help.IsRichText() ? static_cast<int>(Qt::RichText) : static_cast<int>(Qt::PlainText),
                  page.Property("helpText", "textFormat").toInt());
    }
    EXPECT_FALSE(elsewhere.hasPendingConnections()) << "nothing was fetched from another host";
    EXPECT_FALSE(elsewhere.waitForNewConnection(100));
}

namespace
{
// In a process of its own: the window's thread runs the loop, or is stuck from the first turn on
// (as in the layout of a page that never ends), when SIGTERM comes.
[[noreturn]] void RunUntilSigterm(bool bStuck)
{
    CSignalWatch::BlockSignals();
    QCoreApplication& rApp = screens_test::App();
    CSignalWatch watch([&rApp] { QMetaObject::invokeMethod(&rApp, &QCoreApplication::quit, Qt::QueuedConnection); });
    QTimer::singleShot(0, &rApp, [bStuck] {
        kill(getpid(), SIGTERM);
        if (bStuck)
        {
            std::this_thread::sleep_for(std::chrono::seconds(60));
        }
    });
    rApp.exec();
    watch.LoopEnded();
    _exit(0);
}
}  // namespace

TEST(HelpSignal, SigtermEndsTheProgramWhateverTheWindowsThreadDoes)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The message says the watch ended it at its 10 s deadline after SIGTERM. The wall clock here
    // also counts the child's start, which a loaded machine stretches; it only has to stay well
    // under the stuck thread's 60 s, which it would reach had the watch not ended the process.
    const auto tStart = std::chrono::steady_clock::now();
    EXPECT_EXIT(RunUntilSigterm(true), testing::ExitedWithCode(1), "did not answer within 10000 ms");
    EXPECT_LT(std::chrono::steady_clock::now() - tStart, std::chrono::seconds(30));
    EXPECT_EXIT(RunUntilSigterm(false), testing::ExitedWithCode(0), "") << "a loop that turns stops its own way";
}
