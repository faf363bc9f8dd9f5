// The Help tab: the local document at once, then the page of the configured host over verified
// HTTPS (a Python server with the test CA), in the language's path; a host that fails, or a page
// too large, leaves the local document; only web links open.
#include <gtest/gtest.h>

#include "ScreensTestSupport.h"
#include "app/Provision/ProvisionTestSupport.h"
#include "app/Screens/CHelpScreen.h"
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
