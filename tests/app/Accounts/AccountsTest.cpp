// The provider form turns a provider's entry into a saved account; the picker lays out the list.
#include <gtest/gtest.h>
#include <stdio.h>

#include <QGuiApplication>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Framework/Basic/QvTrace.h"
#include "Framework/Startup/CFrameworkInitializer.h"
#include "ZevEngine/Config/CZezuzAccountSettings.h"
#include "ZevEngine/Config/CZezuzSettings.h"
#include "app/Accounts/CProviderFormModel.h"
#include "app/Accounts/CProviderPickerModel.h"
#include "app/Accounts/ProviderAccount.h"
#include "app/Provision/CPreconfiguredProviders.h"
#include "app/Provision/CProviderDownloader.h"
#include "app/Provision/ProvisionTestSupport.h"
#include "platform/ui/CLocalizedStrings.h"

namespace
{
// Checks the provider form and the provider picker with real settings files and a real downloader.
// One environment keeps the Qt application and the framework up for the whole run, while the
// fixture gives a test its own folder, settings store and provider list and records the callbacks
// in m_vecEvents. The form tests finish a form and then read the saved settings file with xmllint,
// so they judge what reached the disk. The picker tests first reset the download time shared by
// the process, then load; those that use a local HTTPS server serve events until the downloader
// gets to the awaited state.
class CEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        // QGuiApplication keeps a reference to the argument count and uses the argument array for
        // as long as it lives, so these must outlast SetUp.
        static int s_nArgc = 1;
        static char s_szName[] = "test_app_Accounts";
        static char* s_apszArgv[] = {s_szName, nullptr};
        // Qt picks its platform plugin while the application object is constructed, so this has to
        // come first. With "offscreen" the tests need no display.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        m_pApp = std::make_unique<QGuiApplication>(s_nArgc, s_apszArgv);
        ASSERT_EQ(resS_OK, CFrameworkInitializer::Initialize());
    }
    void TearDown() override
    {
        // Taken down in the reverse order of SetUp: the framework goes while the application
        // object still exists.
        CFrameworkInitializer::Finalize();
        m_pApp.reset();
    }

private:
    std::unique_ptr<QGuiApplication> m_pApp;
};
// Initialising this constant registers the environment before main runs the tests. GoogleTest
// takes ownership of the object and deletes it.
const ::testing::Environment* const gs_pEnvironment = ::testing::AddGlobalTestEnvironment(new CEnvironment);

// Returns the bytes unchanged. A file that can't be opened gives an empty string, not an error.
std::string ReadFile(const std::string& strPath)
{
    std::ifstream file(strPath, std::ios::binary);
    std::stringstream stream;
    stream << file.rdbuf();
    return stream.str();
}

std::string ShellOutput(const std::string& strCommand)
{
    std::string strOutput;
    FILE* pPipe = popen(strCommand.c_str(), "r");
    char szBuffer[512];
    // fgets hands over at most 511 characters at a time and keeps the newline, so joining the
    // pieces restores long lines whole. If popen fails the loop is skipped and the result is
    // empty.
    while (pPipe != nullptr && fgets(szBuffer, sizeof(szBuffer), pPipe) != nullptr)
    {
        strOutput += szBuffer;
    }
    if (pPipe != nullptr)
    {
        pclose(pPipe);
    }
    return strOutput;
}

// Country 0 holds three providers: Alpha (0) with a web home page, Beta (1) whose home page has
// another scheme, and one without a name or home page (2). Country 1 has none. Alpha's two codec
// lists hold the same numbers, but only the Wi-Fi one has blanks after its commas, and the form
// test relies on that difference.
const char* const pszLIST =
    "<Providers><Version>1</Version>"
    "<Country><Name>First</Name><Flag>f0.png</Flag>"
    "<Provider><Name>Alpha</Name><Icon>alpha.png</Icon><HomePage>https://alpha.example/join</HomePage>"
    "<Registrar><Address>127.0.0.1</Address><Port>5060</Port></Registrar>"
    "<Codecs><Wifi>6, 0, 1</Wifi><PacketData>0,1,6</PacketData></Codecs><DialPlusAs>\"\"</DialPlusAs></Provider>"
    "<Provider><Name>Beta</Name><Icon>beta.png</Icon><HomePage>javascript:alert(1)</HomePage>"
    "<DtmfTransportMethod>4</DtmfTransportMethod></Provider>"
    "<Provider><Icon>gamma.png</Icon></Provider></Country>"
    "<Country><Name>Second</Name><Flag>f1.png</Flag></Country></Providers>";

class CAccountsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char szTemplate[] = "/tmp/kv-accounts-XXXXXX";
        m_strFolder = mkdtemp(szTemplate);
        ASSERT_TRUE(QV_SUCCEEDED(m_settings.InitializeSettings(
            CString(m_strFolder.c_str()), CString(Settings().c_str()),
            CString((m_strFolder + "/TraceSettings.xml").c_str()), CString(""), CString(""), true)));
        // Downloads stay on this machine.
        m_settings.SetProvisioningHost(CString("127.0.0.1"));
        // The temporary stream is closed at the end of this statement, so the list is complete on
        // disk before LoadProvidersDocument reads it.
        std::ofstream(m_strFolder + "/Providers.xml") << pszLIST;
        m_pList = std::make_unique<CPreconfiguredProviders>(m_strFolder.c_str());
        m_pList->LoadProvidersDocument();
        m_actions.fnNotify = [this](const QString& rstrTitle, const QString&) { m_vecEvents.push_back(rstrTitle); };
        m_actions.fnAsk = [this](const QString&, const QString& rstrMessage, std::function<void()> fnYes) {
            m_vecEvents.push_back("ask " + rstrMessage);
            // The question is kept instead of answered, so a test can check that nothing happens
            // until it calls m_fnYes itself.
            m_fnYes = std::move(fnYes);
        };
        m_actions.fnDismissWizard = [this] { m_vecEvents.push_back("dismiss"); };
        m_actions.fnStartEngine = [this] { m_vecEvents.push_back("start"); };
        m_actions.fnOpenUrl = [this](const QUrl& rUrl) { m_vecEvents.push_back("open " + rUrl.toString()); };
    }
    void TearDown() override { std::filesystem::remove_all(m_strFolder); }

    std::string Settings() const { return m_strFolder + "/ZurezadeSettings.xml"; }
    std::string XPath(const std::string& strPath) const
    {
        // The path stands between single quotes for the shell and so may not contain one. Error
        // output is dropped: a missing file and a missing node both read as an empty string, while
        // count() of a missing node in a readable file gives "0".
        std::string strValue = ShellOutput("xmllint --xpath '" + strPath + "' " + Settings() + " 2>/dev/null");
        if (!strValue.empty() && strValue.back() == '\n')
        {
            strValue.pop_back();
        }
        return strValue;
    }
    // Provider numbers count from 0 within the first country of the list.
    std::unique_ptr<CProviderFormModel> Form(unsigned uProvider)
    {
        return std::make_unique<CProviderFormModel>(CopyProviderEntry(*m_pList, 0, uProvider), QString(), &m_settings,
                                                    m_actions);
    }

    std::string m_strFolder;
    CZezuzSettings m_settings;
    std::unique_ptr<CPreconfiguredProviders> m_pList;
    SAccountFormActions m_actions;
    std::vector<QString> m_vecEvents;
    std::function<void()> m_fnYes;
};
}  // namespace

TEST(CProviderCodecList, NumbersCountOnlyWithABlankBefore)
{
    const struct
    {
        const char* pszText;
        std::vector<unsigned> vecCodecs;
    } astCases[] = {
        {"6, 0, 1", {0, 1, 6}}, {"0,1,6", {0}}, {"7, 2", {2, 7}}, {"", {}},
        {nullptr, {}},          {"8, 9", {}},   {" 3 ,4", {}},    {"5", {5}},
    };
    // The rows fix the parsing rule. "6, 0, 1" gives 0, 1 and 6 in ascending order, but "0,1,6"
    // gives just 0, because the later numbers have no blank before them. A blank alone is not
    // enough either: " 3 ,4" gives nothing. Null and empty text give an empty list.
    for (const auto& rstCase : astCases)
    {
        SCOPED_TRACE(rstCase.pszText != nullptr ? rstCase.pszText : "(null)");
        EXPECT_EQ(rstCase.vecCodecs, ProviderCodecList(rstCase.pszText));
    }
}

TEST_F(CAccountsTest, ProviderFormMakesTheFirstAccountActiveAndStartsTheEngine)
{
    // The form keeps its own copy: the list object may go while it is open.
    auto pList = std::make_unique<CPreconfiguredProviders>(m_strFolder.c_str());
    pList->LoadProvidersDocument();
    CProviderFormModel form(CopyProviderEntry(*pList, 0, 0), QString(), &m_settings, m_actions);
    pList.reset();
    EXPECT_EQ("Alpha", form.Title());
    EXPECT_EQ("Alpha", form.AccountName());
    // The account name is left alone: it already holds the provider's name, so user name and
    // password are all that Done still needs.
    form.SetUsername("alice");
    form.SetPassword("s3cr3t-pw");
    ASSERT_TRUE(form.done());
    // Here the wizard goes before the engine starts, and the vector comparison fixes that order.
    EXPECT_EQ((std::vector<QString>{"dismiss", "start"}), m_vecEvents);

    EXPECT_EQ("1", XPath("count(//Account)"));
    EXPECT_EQ("1", XPath("string(//Account/Enabled)"));
    EXPECT_EQ("alice", XPath("string(//Account/Username)"));
    EXPECT_EQ("127.0.0.1", XPath("string(//Account/Registrar/Address)"));
    for (const char* pszCodec : {"0", "1", "6"})
    {
        EXPECT_EQ("1", XPath(std::string("string(//Account/Codecs/Wifi/Codec[Id=") + pszCodec + "]/Enabled)"));
    }
    // A codec the provider doesn't list is still written, as disabled. A missing entry would read
    // as an empty string and not as "0".
    EXPECT_EQ("0", XPath("string(//Account/Codecs/Wifi/Codec[Id=2]/Enabled)"));
    int nPriority0 = atoi(XPath("string(//Account/Codecs/Wifi/Codec[Id=0]/Priority)").c_str());
    int nPriority1 = atoi(XPath("string(//Account/Codecs/Wifi/Codec[Id=1]/Priority)").c_str());
    int nPriority6 = atoi(XPath("string(//Account/Codecs/Wifi/Codec[Id=6]/Priority)").c_str());
    // Priority falls as the codec number rises, 0 before 1 before 6, although the provider's text
    // names 6 first.
    EXPECT_GT(nPriority0, nPriority1);
    EXPECT_GT(nPriority1, nPriority6);
    // The packet data list "0,1,6" has no blanks, so codec 0 is the one enabled there.
    EXPECT_EQ("1", XPath("count(//Account/Codecs/PacketData/Codec[Enabled=1])"));
    EXPECT_EQ("0", XPath("string(//Account/Codecs/PacketData/Codec[Enabled=1]/Id)"));
    // The count is needed because string() is empty for a missing element too. Together the two
    // checks show that the provider's pair of quote marks is saved as an element with no text.
    EXPECT_EQ("1", XPath("count(//Account/DialPlusAs)"));
    EXPECT_EQ("", XPath("string(//Account/DialPlusAs)"));
    // Alpha's entry names no DTMF method, so this is the value an account gets without one.
    EXPECT_EQ("1", XPath("string(//Account/DtmfTransportMethod/RtpNte)"));
    // grep -l prints the names of matching files, so empty output means that the typed password
    // stands in no file of the folder in plain text.
    EXPECT_EQ("", ShellOutput("grep -rl 's3cr3t-pw' " + m_strFolder));
}

TEST_F(CAccountsTest, EmptyFieldMakesNoAccountAndASecondAccountStaysDisabled)
{
    std::unique_ptr<CProviderFormModel> pForm = Form(0);
    pForm->SetAccountName("");
    pForm->SetUsername("alice");
    pForm->SetPassword("pw");
    EXPECT_FALSE(pForm->done());
    EXPECT_EQ((std::vector<QString>{
                  QString::fromStdString(platform::ui::LocalizedString("NewPreConfAccountIncompleteTitle"))}),
              m_vecEvents);
    // "0" also shows that the settings file exists and parses, since an unreadable one would give
    // an empty string.
    EXPECT_EQ("0", XPath("count(//Account)"));

    // The refused form stays usable: filling the blank field is enough for the next Done to
    // succeed.
    pForm->SetAccountName("First");
    ASSERT_TRUE(pForm->done());
    m_vecEvents.clear();
    std::unique_ptr<CProviderFormModel> pSecond = Form(1);
    pSecond->SetUsername("bob");
    pSecond->SetPassword("pw2");
    ASSERT_TRUE(pSecond->done());
    // The first account is already active, so the second is saved without an engine start.
    EXPECT_EQ((std::vector<QString>{"dismiss"}), m_vecEvents);
    EXPECT_EQ("2", XPath("count(//Account)"));
    // XPath counts from 1, so Account[2] is the second account in the file.
    EXPECT_EQ("0", XPath("string(//Account[2]/Enabled)"));
    // The method 4 in Beta's entry ends up as SipInfo in the saved account.
    EXPECT_EQ("1", XPath("string(//Account[2]/DtmfTransportMethod/SipInfo)"));
}

TEST_F(CAccountsTest, HomePageIsOfferedOnlyForTheWebAndNamesItsHost)
{
    std::unique_ptr<CProviderFormModel> pAlpha = Form(0);
    ASSERT_TRUE(pAlpha->IsHomePageOffered());
    pAlpha->logoPressed();
    ASSERT_EQ(1u, m_vecEvents.size());
    EXPECT_TRUE(m_vecEvents[0].contains("alpha.example")) << m_vecEvents[0].toStdString();
    // Calling an empty std::function throws, so the test stops here if no question was asked.
    ASSERT_TRUE(m_fnYes);
    m_fnYes();
    EXPECT_EQ("open https://alpha.example/join", m_vecEvents.back());

    m_vecEvents.clear();
    // Beta's home page has a scheme other than the web's and the third provider has none. Neither
    // is offered, and pressing the logo neither asks nor opens anything.
    for (unsigned uProvider : {1u, 2u})
    {
        std::unique_ptr<CProviderFormModel> pForm = Form(uProvider);
        EXPECT_FALSE(pForm->IsHomePageOffered());
        pForm->logoPressed();
    }
    EXPECT_TRUE(m_vecEvents.empty());
    // An entry without a name shows empty texts.
    EXPECT_EQ("", Form(2)->Title());
}

TEST_F(CAccountsTest, PickerShowsTheManualRowAndOneSectionPerCountry)
{
    // The time of the last list download is shared by the whole process, so it is reset lest an
    // earlier test decide whether this picker asks for the list.
    CProviderDownloader::ResetLastListDownload();
    SProvisioningEndpoint endpoint;
    endpoint.strHost = "127.0.0.1";
    endpoint.uPort = 9;  // nothing listens: the stored list stays
    CProviderPickerModel picker(m_strFolder, endpoint, &m_settings, m_actions);
    picker.Load();
    // The manual row is a section of its own, followed by the two countries. The rows add up to 1
    // for manual, 1 + 3 for the first country and its providers, and 1 + 0 for the second: 6.
    EXPECT_EQ(3, picker.SectionCount());
    EXPECT_FALSE(picker.IsWaiting());
    ASSERT_EQ(6, picker.rowCount());
    const int aeKinds[] = {0, 1, 2, 2, 2, 1};
    const int anSections[] = {0, 1, 1, 1, 1, 2};
    for (int nRow = 0; nRow < 6; ++nRow)
    {
        QModelIndex index = picker.index(nRow);
        EXPECT_EQ(aeKinds[nRow], picker.data(index, CProviderPickerModel::eKIND).toInt());
        EXPECT_EQ(anSections[nRow], picker.data(index, CProviderPickerModel::eSECTION).toInt());
    }
    // Row 0 is the manual one, row 1 the country and row 2 Alpha, which puts Beta at row 3 and the
    // nameless provider at row 4.
    EXPECT_EQ("Beta", picker.data(picker.index(3), CProviderPickerModel::eNAME).toString());
    EXPECT_EQ("", picker.data(picker.index(4), CProviderPickerModel::eNAME).toString());

    // The arguments are country and provider counted from 0, not section numbers: country 0 is
    // section 1. A country without providers or a country past the end gives null, as the next
    // checks show.
    CProviderFormModel* pForm = picker.selectProvider(0, 1);
    ASSERT_NE(nullptr, pForm);
    EXPECT_EQ("Beta", pForm->Title());
    EXPECT_EQ(nullptr, picker.selectProvider(1, 0));
    EXPECT_EQ(nullptr, picker.selectProvider(2, 0));

    CZezuzAccountSettings* pManual = picker.SelectManual();
    ASSERT_NE(nullptr, pManual);
    EXPECT_TRUE(pManual->IsEnabled());
    // The manual account is still an unsaved temporary copy that no editor has taken over, so the
    // test removes it.
    m_settings.RemoveTempAccount(pManual);
}

TEST_F(CAccountsTest, EmptyListLeavesOnlyTheManualRowAndThePleaseWaitView)
{
    std::filesystem::remove(m_strFolder + "/Providers.xml");
    CProviderDownloader::ResetLastListDownload();
    SProvisioningEndpoint endpoint;
    endpoint.strHost = "127.0.0.1";
    endpoint.uPort = 9;
    CProviderPickerModel picker(m_strFolder, endpoint, &m_settings, m_actions);
    picker.Load();
    EXPECT_EQ(1, picker.SectionCount());
    // Checked straight after Load, without serving events: with no stored list the picker waits
    // from the start.
    EXPECT_TRUE(picker.IsWaiting());
    EXPECT_EQ(1, picker.rowCount());
}

TEST_F(CAccountsTest, AFailedListEndsThePleaseWaitWithARetryThatFetchesItAgain)
{
    std::filesystem::remove(m_strFolder + "/Providers.xml");
    provision_test::CHttpsServer server("127.0.0.1", tls_test::Keys().localhost);
    ASSERT_TRUE(server.IsStarted());
    server.SetRoutes("{\"/SipProviders/Providers.xml\": {\"status\": 500, \"body\": \"down\"}}");
    // The host is left unset because the settings already name 127.0.0.1. The certificate file
    // lets the client accept the test server's own authority.
    SProvisioningEndpoint endpoint;
    endpoint.uPort = server.Port();
    endpoint.strCaFile = tls_test::Keys().ca.strCertificateFile;
    CProviderDownloader::ResetLastListDownload();
    CProviderPickerModel picker(m_strFolder, endpoint, &m_settings, m_actions);
    picker.Load();
    EXPECT_TRUE(picker.IsWaiting());
    EXPECT_FALSE(picker.IsDownloadFailed());
    ASSERT_TRUE(provision_test::RunUntil([&] { return picker.IsDownloadFailed(); }));
    EXPECT_FALSE(picker.IsWaiting()) << "no spinner for ever";
    EXPECT_EQ(1, picker.rowCount()) << "the manual row stays";

    const std::string strBodyFile = server.Folder() + "/list";
    provision_test::WriteFile(strBodyFile, provision_test::MakeList("3", {{"Alpha"}}));
    // The running server now answers the same path with a list, so the retry can succeed where the
    // first request failed.
    server.SetRoutes("{\"/SipProviders/Providers.xml\": {\"body_file\": \"" + strBodyFile + "\"}}");
    picker.retry();
    EXPECT_TRUE(picker.IsWaiting()) << "the retry asks at once, whatever the hour rule";
    ASSERT_TRUE(provision_test::RunUntil([&] { return picker.SectionCount() == 2; }));
    EXPECT_FALSE(picker.IsDownloadFailed());
    EXPECT_FALSE(picker.IsWaiting());
    picker.retry();
    // Waiting for the idle state gives a wrongly started request time to reach the server and be
    // counted below.
    ASSERT_TRUE(provision_test::RunUntil([&] { return picker.Downloader().GetState() == CProviderDownloader::eIDLE; }));
    unsigned uListRequests = 0;
    for (const provision_test::SRequest& rRequest : server.Requests())
    {
        // Only requests for the list count, as the downloader may ask for images too. The expected
        // 2 are the failed first request and the first retry.
        uListRequests += rRequest.strPath == CProviderDownloader::pszLIST_PATH ? 1 : 0;
    }
    EXPECT_EQ(2u, uListRequests) << "no retry once the list has come";
}

// A spinner stands for a flag only while the flag is still to come: a country without one, or
// whose flag the server refuses, shows none rather than spinning for ever.
TEST_F(CAccountsTest, PickerSpinsOnlyForFlagsStillToCome)
{
    std::filesystem::remove(m_strFolder + "/Providers.xml");
    provision_test::CHttpsServer server("127.0.0.1", tls_test::Keys().localhost);
    ASSERT_TRUE(server.IsStarted());
    const std::string strBodyFile = server.Folder() + "/list";
    // The three countries cover a missing flag, a flag the server answers with 404, and a flag
    // name that points outside its folder.
    provision_test::WriteFile(strBodyFile,
                              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Providers><Version>4</Version>"
                              "<Country><Name>NoFlag</Name></Country>"
                              "<Country><Name>Refused</Name><Flag>refused.png</Flag></Country>"
                              "<Country><Name>BadName</Name><Flag>../x.png</Flag></Country></Providers>\n");
    server.SetRoutes("{\"/SipProviders/Providers.xml\": {\"body_file\": \"" + strBodyFile +
                     "\"}, \"/SipProviders/Images/refused.png\": {\"status\": 404, \"body\": \"no\"}}");
    SProvisioningEndpoint endpoint;
    endpoint.uPort = server.Port();
    endpoint.strCaFile = tls_test::Keys().ca.strCertificateFile;
    CProviderDownloader::ResetLastListDownload();
    CProviderPickerModel picker(m_strFolder, endpoint, &m_settings, m_actions);
    picker.Load();
    // All three conditions are needed: the sections appear as soon as the list is in, while flags
    // may still be queued or under way and would rightly show a spinner.
    ASSERT_TRUE(provision_test::RunUntil([&] {
        return picker.SectionCount() == 4 && picker.Downloader().GetState() == CProviderDownloader::eIDLE &&
               picker.Downloader().GetQueue().empty();
    }));
    ASSERT_EQ(4, picker.rowCount());
    // Row 0 is the manual row. No country here has providers, so rows 1 to 3 are the countries.
    for (int nRow = 1; nRow < 4; ++nRow)
    {
        const QModelIndex index = picker.index(nRow);
        EXPECT_EQ(CProviderPickerModel::eCOUNTRY, picker.data(index, CProviderPickerModel::eKIND).toInt());
        EXPECT_FALSE(picker.data(index, CProviderPickerModel::eWAITING).toBool())
            << picker.data(index, CProviderPickerModel::eNAME).toString().toStdString();
    }
}

namespace
{
// The trace handler is a plain function with no object to write to, so the lines live in a static
// that is created on first use.
std::vector<std::string>& TracedLines()
{
    static std::vector<std::string> s_vecLines;
    return s_vecLines;
}
void CaptureTrace(EQvTraceLevel /*eLevel*/, unsigned /*uId*/, const char* pszLine, int nLength)
{
    // The line is copied by its given length and not up to a terminating zero.
    TracedLines().emplace_back(pszLine, static_cast<size_t>(nLength));
}
}  // namespace

TEST_F(CAccountsTest, ProvisioningHostAndCredentialComeFromTheSettingsAndAreNeverTraced)
{
    // SetUp stored a local host, so it is cleared first; an empty setting makes the getter return
    // the built-in host.
    m_settings.SetProvisioningHost(CString(""));
    EXPECT_STREQ("provisioning.kavelo-vumo.net", m_settings.GetProvisioningHost().CStr());
    // No credential unless the settings hold one.
    EXPECT_STREQ("", m_settings.GetProvisioningUser().CStr());
    EXPECT_STREQ("", m_settings.GetProvisioningPassword().CStr());

    provision_test::CHttpsServer server("127.0.0.1", tls_test::Keys().localhost);
    ASSERT_TRUE(server.IsStarted());
    // "Basic " + base64("Provider-7:Zq8-secret")
    const std::string strExpected = "Basic UHAswrdkNAIuPrnvyWrky9RevsQ7";
    const std::string strBodyFile = server.Folder() + "/list";
    provision_test::WriteFile(strBodyFile, provision_test::MakeList("2", {{"Alpha"}}));
    server.SetRoutes("{\"/SipProviders/Providers.xml\": {\"body_file\": \"" + strBodyFile + "\", \"auth\": \"" +
                     strExpected + "\"}}");
    m_settings.SetProvisioningHost(CString("127.0.0.1"));
    m_settings.SetProvisioningUser(CString("Provider-7"));
    m_settings.SetProvisioningPassword(CString("Zq8-secret"));
    // Saved now so that the checks at the end can see how user and password stand in the file.
    ASSERT_TRUE(QV_SUCCEEDED(m_settings.SaveZurezadeSettings()));

    // Every node on, so that any trace of the download or the store would be seen.
    ASSERT_TRUE(QvTraceEnableNode("/", true));
    QvTraceAddOutputHandler(CaptureTrace);
    TracedLines().clear();
    {
        // The endpoint's own host and credential lose against the settings.
        SProvisioningEndpoint endpoint;
        endpoint.strHost = "unused.invalid";
        endpoint.uPort = server.Port();
        endpoint.strCaFile = tls_test::Keys().ca.strCertificateFile;
        CProviderDownloader::ResetLastListDownload();
        CProviderPickerModel picker(m_strFolder, endpoint, &m_settings, m_actions);
        picker.Load();
        // EXPECT and not ASSERT: a return from here would leave the capture handler installed and
        // the trace nodes on for the tests that follow.
        EXPECT_TRUE(
            provision_test::RunUntil([&] { return picker.Downloader().GetState() == CProviderDownloader::eIDLE; }));
        EXPECT_TRUE(CProviderDownloader::GetLastListDownloadMs().has_value());
    }
    // The picker's block has ended by now, so whatever is traced while it is destroyed has been
    // captured as well.
    QvTraceRemoveOutputHandler(CaptureTrace);
    QvTraceDisableNode("/", true);
    std::vector<provision_test::SRequest> vecRequests = server.Requests();
    // The list, challenged and answered; then the images.
    ASSERT_LE(2u, vecRequests.size());
    EXPECT_EQ("/SipProviders/Providers.xml", vecRequests[1].strPath);
    EXPECT_EQ("", vecRequests[0].strAuthorization);
    EXPECT_EQ(strExpected, vecRequests[1].strAuthorization);
    EXPECT_NE(std::string::npos, ReadFile(m_strFolder + "/Providers.xml").find("Alpha"));
    for (const std::string& rstrLine : TracedLines())
    {
        // The user name and password are searched for as typed and also in the encoded form that
        // the Authorization header carries.
        for (const char* pszSecret : {"Provider-7", "Zq8-secret", "UHAswrdkNAIuPrnvyWrky9RevsQ7"})
        {
            EXPECT_EQ(std::string::npos, rstrLine.find(pszSecret)) << rstrLine;
        }
    }
    // The password is sealed in the saved file.
    EXPECT_EQ(std::string::npos, ReadFile(Settings()).find("Zq8-secret"));
    // The element must hold something, which together with the check above shows that the password
    // was saved, but not as typed. The user name stays readable.
    EXPECT_NE("", XPath("string(//Application/Provisioning/Password)"));
    EXPECT_EQ("Provider-7", XPath("string(//Application/Provisioning/User)"));
}
