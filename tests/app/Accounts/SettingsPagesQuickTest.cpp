// The Settings tab's root, the account list and the ringtone chooser offscreen: switches and
// lists tapped, an account dragged into the active section, an account added through the
// provider picker, a tone chosen; each page drawn to a PNG beside the test. The list's reload
// delay runs on the test clock.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <memory>

#include "Framework/Kernel/CTestClock.h"
#include "ZevEngine/Config/CZezuzAccountSettings.h"
#include "ZevEngine/Config/CZezuzSettings.h"
#include "app/Accounts/CAccountEditorModel.h"
#include "app/Accounts/CAccountListModel.h"
#include "app/Accounts/CAccountWizard.h"
#include "app/Accounts/CCodecEditorModel.h"
#include "app/Accounts/CMainSettingsModel.h"
#include "app/Accounts/CProviderFormModel.h"
#include "app/Accounts/CRingtoneChooserModel.h"
#include "app/Accounts/CServerEditorModel.h"
#include "app/Provision/CProviderDownloader.h"
#include "app/Models/QmlModels.h"
#include "support/QuickItems.h"
#include "AccountsTestSupport.h"
#include "app/Shell/CNotificationDialog.h"
#include "platform/ui/CApplicationState.h"
#include "platform/ui/CRunLoop.h"

namespace
{
using test_support::Spin;

using test_support::FindVisibleIn;

class CSettingsPages : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process's one alert: a Done or a question of these pages waits behind one left on screen.
        CNotificationDialog::instance().dismissCurrentNotification();
        char szTemplate[] = "/tmp/kv-settingspages-XXXXXX";
        m_strFolder = mkdtemp(szTemplate);
        ASSERT_TRUE(QV_SUCCEEDED(m_settings.InitializeSettings(
            CString(m_strFolder.c_str()), CString(Settings().c_str()),
            CString((m_strFolder + "/TraceSettings.xml").c_str()), CString(""), CString(""), true)));
        for (const char* pszName : {"A", "B", "C"})
        {
            accounts_test::AddAccount(m_settings, pszName, pszName[0] == 'A');
        }
        m_settings.SaveZurezadeSettings();
    }
    void TearDown() override
    {
        CNotificationDialog::instance().dismissCurrentNotification();
        std::filesystem::remove_all(m_strFolder);
    }

    std::string Settings() const { return m_strFolder + "/ZurezadeSettings.xml"; }
    std::string XPath(const std::string& strPath) const
    {
        std::string strOut;
        if (FILE* pPipe = popen(("xmllint --xpath '" + strPath + "' " + Settings() + " 2>/dev/null").c_str(), "r"))
        {
            char acBuffer[256];
            size_t uRead = 0;
            while ((uRead = fread(acBuffer, 1, sizeof(acBuffer), pPipe)) > 0)
            {
                strOut.append(acBuffer, uRead);
            }
            pclose(pPipe);
        }
        while (!strOut.empty() && strOut.back() == '\n')
        {
            strOut.pop_back();
        }
        return strOut;
    }
    // pszOver: a page pushed over the first one, as the account list is over the Settings root.
    void Load(const char* pszPage, const char* pszOver = nullptr)
    {
        ProvideModels(SQmlModels());
        m_engine.loadData(
            QByteArray("import QtQuick\nimport QtQuick.Window\nimport QtQuick.Controls\n"
                       "import \"qrc:/qml\"\n"
                       "Window { width: 400; height: 1200; visible: true\n"
                       "  function back() { stack.pop() }\n"
                       "  Component { id: over; ") +
            (pszOver != nullptr ? pszOver : "Item {}") +
            " }\n"
            "  StackView { id: stack; objectName: \"testStack\"; anchors.fill: parent\n" +
            (pszOver != nullptr ? "    Component.onCompleted: push(over, {}, StackView.Immediate)\n" : "") +
            "    initialItem: " + pszPage + " } }");
        ASSERT_EQ(1, m_engine.rootObjects().size());
        m_pWindow = qobject_cast<QQuickWindow*>(m_engine.rootObjects().first());
        ASSERT_NE(nullptr, m_pWindow);
        WaitIdle();
    }
    QQuickItem* Find(const char* pszName)
    {
        return FindVisibleIn(m_pWindow->contentItem(), QString::fromLatin1(pszName));
    }
    QPoint Centre(QQuickItem* pItem)
    {
        return pItem->mapToScene(QPointF(pItem->width() / 2, pItem->height() / 2)).toPoint();
    }
    // Until the stack's transition has ended (generous for a loaded machine).
    void WaitIdle()
    {
        QQuickItem* pStack = FindVisibleIn(m_pWindow->contentItem(), QStringLiteral("testStack"));
        QElapsedTimer timer;
        timer.start();
        do
        {
            Spin(20);
        } while (pStack != nullptr && pStack->property("busy").toBool() && timer.elapsed() < 10000);
        Spin(100);
    }
    void Tap(const char* pszName)
    {
        QQuickItem* pItem = Find(pszName);
        ASSERT_NE(nullptr, pItem) << pszName;
        QTest::mouseClick(m_pWindow, Qt::LeftButton, {}, Centre(pItem));
        WaitIdle();
    }
    void Back()
    {
        QMetaObject::invokeMethod(m_pWindow, "back");
        WaitIdle();
    }
    void Snap(const char* pszName)
    {
        Spin(50);
        m_pWindow->grabWindow().save(QString::fromLatin1(pszName) + ".png");
    }
    // The account list of the settings alone on the page, as its own screen.
    std::unique_ptr<CAccountListModel> ShowAccountList(CZezuzSettings& rSettings)
    {
        SAccountListActions listActions;
        listActions.fnClearVoicemailCounts = [] {};
        listActions.fnResetRegistration = [] {};
        auto pList = std::make_unique<CAccountListModel>(rSettings, listActions, SAccountEditorActions());
        m_engine.rootContext()->setContextProperty(QStringLiteral("accountListModel"), pList.get());
        Load("AccountList { list: accountListModel }");
        return pList;
    }
    // Settings of one account written by hand, in a folder of their own, as the README has it:
    // no name, only what its writer cared for, plus pszMore inside the account.
    std::unique_ptr<CZezuzSettings> HandWritten(const char* pszFolder, const char* pszMore = "")
    {
        const std::string strFolder = m_strFolder + "/" + pszFolder + "/";
        std::filesystem::create_directory(strFolder);
        std::ofstream(strFolder + "ZurezadeSettings.xml")
            << "<?xml version=\"1.0\"?>\n<Zurezade><Accounts><Account><Enabled>1</Enabled><Username>alice</Username>"
               "<Password>the-password</Password><Registrar><Address>sip.example.com</Address><Port>5060</Port>"
               "</Registrar>"
            << pszMore << "</Account></Accounts></Zurezade>\n";
        auto pSettings = std::make_unique<CZezuzSettings>();
        EXPECT_TRUE(QV_SUCCEEDED(pSettings->InitializeSettings(
            CString(strFolder.c_str()), CString((strFolder + "ZurezadeSettings.xml").c_str()),
            CString((strFolder + "TraceSettings.xml").c_str()), CString(""), CString(""), true)));
        return pSettings;
    }
    // The texts drawn under the item.
    static QStringList Texts(QQuickItem* pItem)
    {
        QStringList lstTexts;
        if (pItem == nullptr || !pItem->isVisible())
        {
            return lstTexts;
        }
        const QVariant text = pItem->property("text");
        if (text.isValid() && !text.toString().isEmpty())
        {
            lstTexts << text.toString();
        }
        for (QQuickItem* pChild : pItem->childItems())
        {
            lstTexts << Texts(pChild);
        }
        return lstTexts;
    }
    void Advance(uint64_t uMs)
    {
        for (uint64_t u = 0; u < uMs; ++u)
        {
            m_clock.AdvanceMs(1);
            platform::ui::CRunLoop::Main().RunDue();
        }
        Spin(50);
    }

    // Every page of the account editor opened and left by its Back, each choice and codec list shown.
    void VisitEveryPage()
    {
        using SInside = std::pair<const char*, const char*>;  // a row that opens a page, and that page's Back
        const struct
        {
            const char* pszRow;
            const char* pszPage;
            std::vector<SInside> vecInside;
        } astPages[] = {
            {"accountEditorServer", "serverEditor", {{"serverTransport", "choiceListBack"}}},
            {"accountEditorAdvanced",
             "advancedEditor",
             {{"advancedDtmfMethod", "choiceListBack"},
              {"advancedCodecsWiFi", "codecEditorBack"},
              {"advancedCodecs3G", "codecEditorBack"},
              {"advancedKeepAlive", "keepAliveEditorBack"}}},
            {"accountEditorExtras", "extrasEditor", {{"extrasSrtp", "choiceListBack"}}},
        };
        for (const auto& rstPage : astPages)
        {
            SCOPED_TRACE(rstPage.pszPage);
            Tap(rstPage.pszRow);
            ASSERT_NE(nullptr, Find(rstPage.pszPage));
            for (const SInside& rInside : rstPage.vecInside)
            {
                SCOPED_TRACE(rInside.first);
                QQuickItem* pRow = Find(rInside.first);
                ASSERT_NE(nullptr, pRow);
                // A row below the fold: tapped as a user who scrolled to it would.
                QMetaObject::invokeMethod(pRow, "tapped");
                WaitIdle();
                EXPECT_EQ(nullptr, Find(rstPage.pszPage)) << "another page is on top";
                Tap(rInside.second);
                ASSERT_NE(nullptr, Find(rstPage.pszPage));
            }
            Tap((std::string(rstPage.pszPage) + "Back").c_str());
            ASSERT_NE(nullptr, Find("accountEditor"));
        }
    }

    CTestClock m_clock{100000};
    std::string m_strFolder;
    CZezuzSettings m_settings;
    QQmlApplicationEngine m_engine;
    QQuickWindow* m_pWindow = nullptr;
};
}  // namespace

TEST_F(CSettingsPages, RootSavesSwitchesAndListsAndTheAccountListSwapsTheActiveAccount)
{
    int nMedia = 0;
    SMainSettingsActions actions;
    actions.fnUpdateMediaConfiguration = [&] { ++nMedia; };
    actions.fnUpdateNetworkStatus = [] {};
    CMainSettingsModel settings(m_settings, actions);
    std::vector<std::string> vecEvents;
    SAccountListActions listActions;
    listActions.fnClearVoicemailCounts = [&] { vecEvents.push_back("voicemail 0"); };
    listActions.fnResetRegistration = [&] { vecEvents.push_back("reset"); };
    CAccountListModel list(m_settings, listActions, SAccountEditorActions());
    m_engine.rootContext()->setContextProperty(QStringLiteral("settingsModel"), &settings);
    m_engine.rootContext()->setContextProperty(QStringLiteral("accountListModel"), &list);
    Load("SettingsRoot { settings: settingsModel; openAccountList: function() { return accountListModel } }");
    ASSERT_NE(nullptr, Find("settingsRoot"));
    Snap("settings_root");

    bool bAgc = m_settings.IsAutomaticMicGainControlEnabled();
    Tap("settingsAgcSwitch");
    EXPECT_EQ(bAgc ? "0" : "1", XPath("string(//Audio/AutoMicGainControl)"));
    EXPECT_EQ(1, nMedia);
    Tap("settingsCallWaitingSwitch");
    EXPECT_EQ("0", XPath("string(//Application/Features/CallWaiting)"));
    EXPECT_EQ(1, nMedia);

    Tap("settingsNoiseSuppression");
    ASSERT_NE(nullptr, Find("choiceList"));
    EXPECT_NE(nullptr, Find("choiceCheck2"));
    Tap("choiceRow4");
    ASSERT_NE(nullptr, Find("settingsRoot"));
    EXPECT_EQ("4", XPath("string(//Audio/NoiseSuppressionMode)"));
    EXPECT_EQ(2, nMedia);

    Tap("settingsAccounts");
    ASSERT_NE(nullptr, Find("accountList"));
    Snap("account_list");
    // The second inactive account dragged by its handle onto the active section.
    QQuickItem* pHandle = Find("accountRowsHandle1_1");
    QQuickItem* pActive = Find("accountRowsRow0_0");
    ASSERT_NE(nullptr, pHandle);
    ASSERT_NE(nullptr, pActive);
    QPoint target = pActive->mapToScene(QPointF(pActive->width() - 20, 5)).toPoint();
    QTest::mousePress(m_pWindow, Qt::LeftButton, {}, Centre(pHandle));
    QTest::mouseMove(m_pWindow, target);
    QTest::mouseRelease(m_pWindow, Qt::LeftButton, {}, target);
    Spin(50);
    EXPECT_EQ("1", XPath("count(//Account[Enabled=1])"));
    EXPECT_EQ("C", XPath("string(//Account[Enabled=1]/Name)"));
    Advance(400);
    EXPECT_EQ((QStringList{"C"}), list.Active());
    EXPECT_EQ((QStringList{"A", "B"}), list.Inactive());
    Snap("account_list_swapped");
    EXPECT_TRUE(vecEvents.empty());
    Back();
    EXPECT_EQ((std::vector<std::string>{"voicemail 0", "reset"}), vecEvents);
}

TEST_F(CSettingsPages, TheAccountListsAddButtonOpensThePickerAndTheAccountMadeBringsBackTheList)
{
    CAccountWizard wizard(m_strFolder, accounts_test::UnansweredProvisioning(m_settings), &m_settings);
    std::vector<std::string> vecEvents;
    SAccountListActions listActions;
    listActions.fnClearVoicemailCounts = [&] { vecEvents.push_back("voicemail 0"); };
    listActions.fnResetRegistration = [&] { vecEvents.push_back("reset"); };
    CAccountListModel list(m_settings, listActions, SAccountEditorActions());
    m_engine.rootContext()->setContextProperty(QStringLiteral("accountListModel"), &list);
    m_engine.rootContext()->setContextProperty(QStringLiteral("accountWizard"), &wizard);
    // Over a root, as in the Settings tab.
    Load("Page { objectName: \"rootStandIn\" }", "AccountList { list: accountListModel; creator: accountWizard }");
    ASSERT_NE(nullptr, Find("accountList"));

    // The picker's back button returns to the list.
    Tap("accountListAdd");
    ASSERT_NE(nullptr, Find("providerPicker"));
    EXPECT_EQ(nullptr, Find("accountList"));
    Snap("account_list_picker");
    wizard.back();
    WaitIdle();
    ASSERT_NE(nullptr, Find("accountList"));
    EXPECT_EQ(nullptr, Find("providerPicker"));

    // The manual road: the editor's Done makes the account and the stack returns to the list,
    // which shows it among the inactive ones.
    Tap("accountListAdd");
    ASSERT_NE(nullptr, Find("providerPicker"));
    wizard.selectManual();
    WaitIdle();
    ASSERT_NE(nullptr, Find("accountEditor"));
    auto* pEditor = qobject_cast<CAccountEditorModel*>(wizard.Editor());
    ASSERT_NE(nullptr, pEditor);
    pEditor->fieldEdited(0, QStringLiteral("D"));
    pEditor->fieldEdited(1, QStringLiteral("d"));
    auto* pServer = qobject_cast<CServerEditorModel*>(pEditor->openServer());
    ASSERT_NE(nullptr, pServer);
    pServer->fieldEdited(CServerEditorModel::eREGISTRAR_ADDRESS, QStringLiteral("127.0.0.1"));
    Tap("accountEditorDone");
    WaitIdle();
    ASSERT_NE(nullptr, Find("accountList"));
    EXPECT_EQ(nullptr, Find("accountEditor"));
    EXPECT_EQ(nullptr, Find("providerPicker"));
    EXPECT_EQ("4", XPath("count(//Account)"));
    EXPECT_EQ("A", XPath("string(//Account[Enabled=1]/Name)"));
    EXPECT_EQ((QStringList{"A"}), list.Active());
    EXPECT_EQ((QStringList{"B", "C", "D"}), list.Inactive());
    Snap("account_list_added");
    // The active account never changed: nothing was reset on the way.
    EXPECT_TRUE(vecEvents.empty());
}

// Delete is offered for an inactive account only; the question it asks is answered by its own
// buttons or by Esc and Enter (which keep the account), never by a click beside it.
TEST_F(CSettingsPages, AnInactiveAccountIsDeletedAfterTheQuestionAndTheActiveOneOffersNoDelete)
{
    const std::unique_ptr<CAccountListModel> pList = ShowAccountList(m_settings);
    CAccountListModel& list = *pList;
    ASSERT_NE(nullptr, Find("accountList"));

    Tap("accountRowsDetail0_0");
    ASSERT_NE(nullptr, Find("accountEditor"));
    EXPECT_EQ(nullptr, Find("accountEditorDelete"));
    Tap("accountEditorCancel");
    ASSERT_NE(nullptr, Find("accountList"));

    Tap("accountRowsDetail1_0");
    ASSERT_NE(nullptr, Find("accountEditor"));
    Tap("accountEditorDelete");
    ASSERT_NE(nullptr, Find("accountEditorConfirmAct"));
    Snap("account_editor_delete");
    // A click in a corner of the window, then Esc and Enter: the question goes, nothing else.
    QTest::mouseClick(m_pWindow, Qt::LeftButton, {}, QPoint(5, m_pWindow->height() - 5));
    WaitIdle();
    ASSERT_NE(nullptr, Find("accountEditorConfirmAct"));
    for (Qt::Key eKey : {Qt::Key_Escape, Qt::Key_Return})
    {
        QTest::keyClick(m_pWindow, eKey);
        WaitIdle();
        EXPECT_EQ(nullptr, Find("accountEditorConfirmAct")) << eKey;
        ASSERT_NE(nullptr, Find("accountEditor")) << eKey;
        EXPECT_EQ("3", XPath("count(//Account)"));
        Tap("accountEditorDelete");
    }
    Tap("accountEditorConfirmCancel");
    EXPECT_NE(nullptr, Find("accountEditor"));
    EXPECT_EQ("3", XPath("count(//Account)"));

    Tap("accountEditorDelete");
    Tap("accountEditorConfirmAct");
    ASSERT_NE(nullptr, Find("accountList"));
    EXPECT_EQ(nullptr, Find("accountEditor"));
    EXPECT_EQ("2", XPath("count(//Account)"));
    EXPECT_EQ("0", XPath("count(//Account[Name='B'])"));
    Advance(400);
    EXPECT_EQ((QStringList{"A"}), list.Active());
    EXPECT_EQ((QStringList{"C"}), list.Inactive());
}

// An account written by hand holds only what its writer cared for (here no <Security>): looking
// at its SRTP choice and going back is no edit, and the editor leaves without a question.
TEST_F(CSettingsPages, LookingAtTheSrtpChoiceOfAnAccountWrittenByHandIsNoEdit)
{
    const std::string strFolder = m_strFolder + "/by-hand/";
    std::filesystem::create_directory(strFolder);
    std::ofstream(strFolder + "ZurezadeSettings.xml")
        << "<?xml version=\"1.0\"?>\n<Zurezade><Accounts><Account><Enabled>1</Enabled><Username>alice</Username>"
           "<Password>the-password</Password><Registrar><Address>sip.example.com</Address><Port>5060</Port>"
           "</Registrar></Account></Accounts></Zurezade>\n";
    CZezuzSettings settings;
    ASSERT_TRUE(QV_SUCCEEDED(settings.InitializeSettings(
        CString(strFolder.c_str()), CString((strFolder + "ZurezadeSettings.xml").c_str()),
        CString((strFolder + "TraceSettings.xml").c_str()), CString(""), CString(""), true)));
    settings.SetExtraAccountOptionsVisible(true);
    // As the running program has it: the engine read its transport when it registered.
    ASSERT_NE(nullptr, settings.GetActiveAccount());
    EXPECT_EQ(CZezuzAccountSettings::eUDP, settings.GetActiveAccount()->GetSipTransport());
    const std::unique_ptr<CAccountListModel> pList = ShowAccountList(settings);

    Tap("accountRowsDetail0_0");
    ASSERT_NE(nullptr, Find("accountEditor"));
    Tap("accountEditorExtras");
    ASSERT_NE(nullptr, Find("extrasEditor"));
    Tap("extrasSrtp");
    ASSERT_NE(nullptr, Find("choiceRow0"));
    Back();
    ASSERT_NE(nullptr, Find("extrasEditor"));
    Back();
    ASSERT_NE(nullptr, Find("accountEditor"));
    Tap("accountEditorCancel");
    EXPECT_EQ(nullptr, Find("accountEditorConfirmAct")) << "no question to discard changes";
    EXPECT_NE(nullptr, Find("accountList"));
}

TEST_F(CSettingsPages, RingtonesShowTheStoredToneAndTakeATap)
{
    std::vector<QString> vecSelected;
    SRingtoneChooserActions actions;
    actions.fnStoredRingtone = [] { return std::string(); };
    actions.fnSelectRingtone = [&](const QString& rstrName) { vecSelected.push_back(rstrName); };
    CRingtoneChooserModel chooser(actions);
    m_engine.rootContext()->setContextProperty(QStringLiteral("chooserModel"), &chooser);
    Load("RingtoneChooser { chooser: chooserModel }");
    ASSERT_NE(nullptr, Find("ringtoneCheck0_0"));
    Snap("ringtones");
    Tap("ringtone2_3");
    EXPECT_EQ((std::vector<QString>{"Owl"}), vecSelected);
    EXPECT_EQ(nullptr, Find("ringtoneCheck0_0"));
    EXPECT_NE(nullptr, Find("ringtoneCheck2_3"));
    Snap("ringtones_owl");
}

// The README's account has no name: its row and its editor show it by user and registrar, and
// leaving the editor with Done stores no invented name.
TEST_F(CSettingsPages, AnAccountWithoutANameIsListedAndEditedUnderItsUserAndRegistrar)
{
    const std::unique_ptr<CZezuzSettings> pSettings = HandWritten("nameless");
    const std::unique_ptr<CAccountListModel> pList = ShowAccountList(*pSettings);
    EXPECT_EQ((QStringList{"alice@sip.example.com"}), pList->Active());
    EXPECT_TRUE(Texts(Find("accountRowsRow0_0")).contains("alice@sip.example.com"))
        << Texts(Find("accountRowsRow0_0")).join('|').toStdString();

    Tap("accountRowsDetail0_0");
    QQuickItem* pEditor = Find("accountEditor");
    ASSERT_NE(nullptr, pEditor);
    EXPECT_EQ(QStringLiteral("alice@sip.example.com"), pEditor->property("title").toString());
    QQuickItem* pName = Find("accountEditorName");
    ASSERT_NE(nullptr, pName);
    EXPECT_EQ(QString(), pName->property("text").toString());
    EXPECT_EQ(QStringLiteral("alice@sip.example.com"), pName->property("placeholderText").toString());
    Snap("account_editor_nameless");
    Tap("accountEditorDone");
    ASSERT_NE(nullptr, Find("accountList"));
    CZezuzAccountSettings* pAccount = pSettings->GetActiveAccount();
    ASSERT_NE(nullptr, pAccount);
    EXPECT_STREQ("", pAccount->GetAccountName().CStr());
}

// Every page of the README's account visited and left untouched (each choice list opened and
// left, each codec list shown): the getters write their defaults into the copy, and still Cancel
// asks nothing.
TEST_F(CSettingsPages, VisitingEveryPageOfAnAccountAndLeavingAsksNothing)
{
    const std::unique_ptr<CZezuzSettings> pSettings = HandWritten("visited");
    pSettings->SetExtraAccountOptionsVisible(true);
    const std::unique_ptr<CAccountListModel> pList = ShowAccountList(*pSettings);
    Tap("accountRowsDetail0_0");
    ASSERT_NE(nullptr, Find("accountEditor"));

    VisitEveryPage();
    Tap("accountEditorCancel");
    EXPECT_EQ(nullptr, Find("accountEditorConfirmAct")) << "no question to discard changes";
    EXPECT_NE(nullptr, Find("accountList"));
}

// Done on an account only looked at (every page, every field focused and left) writes nothing:
// the file its writer made stays as it is, byte for byte. A changed password is all that Done
// then writes: none of the defaults the pages read goes into the file.
TEST_F(CSettingsPages, DoneWritesOnlyWhatWasChanged)
{
    const std::unique_ptr<CZezuzSettings> pSettings = HandWritten("done");
    pSettings->SetExtraAccountOptionsVisible(true);
    const std::string strFile = m_strFolder + "/done/ZurezadeSettings.xml";
    const auto Read = [&] {
        std::ifstream file(strFile, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    };
    const std::string strWritten = Read();
    const std::unique_ptr<CAccountListModel> pList = ShowAccountList(*pSettings);

    Tap("accountRowsDetail0_0");
    ASSERT_NE(nullptr, Find("accountEditor"));
    VisitEveryPage();
    for (const char* pszField : {"accountEditorName", "accountEditorUser", "accountEditorPassword"})
    {
        Tap(pszField);
    }
    Tap("accountEditorDone");
    EXPECT_NE(nullptr, Find("accountList"));
    EXPECT_EQ(strWritten, Read());

    Tap("accountRowsDetail0_0");
    VisitEveryPage();
    QQuickItem* pPassword = Find("accountEditorPassword");
    ASSERT_NE(nullptr, pPassword);
    Tap("accountEditorPassword");
    pPassword->setProperty("text", QStringLiteral("changed"));
    Tap("accountEditorName");
    Tap("accountEditorDone");
    EXPECT_NE(nullptr, Find("accountList"));
    const std::string strSaved = Read();
    EXPECT_NE(strWritten, strSaved);
    EXPECT_EQ("changed", std::string(pSettings->GetActiveAccount()->GetPassword().CStr()));
    for (const char* pszDefault : {"<Transport>", "<RegistrationTimerS>", "<Codecs>", "<KeepAliveWiFi>", "<DialPlusAs>",
                                   "<Name>", "<LocalSipPortRangeStart>", "<Proxy>"})
    {
        EXPECT_EQ(std::string::npos, strSaved.find(pszDefault)) << pszDefault << " written:\n" << strSaved;
    }
}

// An account stored with every Wi-Fi codec off reopens with every codec off, as stored.
TEST_F(CSettingsPages, AnAccountWithEveryCodecOffReopensWithEveryCodecOff)
{
    std::string strCodecs = "<Codecs><Wifi>";
    for (int nCodec = 0; nCodec < 8; ++nCodec)
    {
        strCodecs += "<Codec><Id>" + std::to_string(nCodec) + "</Id><Enabled>0</Enabled><Priority>" +
                     std::to_string(8 - nCodec) + "</Priority></Codec>";
    }
    strCodecs += "</Wifi></Codecs>";
    const std::unique_ptr<CZezuzSettings> pSettings = HandWritten("all-off", strCodecs.c_str());
    const std::unique_ptr<CAccountListModel> pList = ShowAccountList(*pSettings);
    Tap("accountRowsDetail0_0");
    Tap("accountEditorAdvanced");
    ASSERT_NE(nullptr, Find("advancedEditor"));
    QMetaObject::invokeMethod(Find("advancedCodecsWiFi"), "tapped");
    WaitIdle();
    QQuickItem* pPage = Find("codecEditor");
    ASSERT_NE(nullptr, pPage);
    auto* pCodecs = qvariant_cast<CCodecEditorModel*>(pPage->property("editor"));
    ASSERT_NE(nullptr, pCodecs);
    EXPECT_TRUE(pCodecs->Enabled().isEmpty());
    EXPECT_FALSE(pCodecs->Disabled().isEmpty());
    EXPECT_EQ(nullptr, Find("codecListRow0_0")) << "no codec in the section of those on";
    EXPECT_NE(nullptr, Find("codecListRow1_0"));
    Snap("codecs_all_off");
}

// Two questions of the provider form, the second asked while the first is on screen: each is
// answered in its turn from the keyboard (Tab to its second button, Space) and opens its own page.
TEST_F(CSettingsPages, TwoQuestionsOfTheProviderFormAnsweredByKeyboardEachCallTheirOwnAnswer)
{
    platform::ui::CApplicationState::Set(platform::ui::CApplicationState::eACTIVE);
    CNotificationDialog& rDialog = CNotificationDialog::instance();
    rDialog.dismissCurrentNotification();
    std::vector<QString> vecOpened;
    SAccountFormActions actions = SAccountFormActions::Application();
    actions.fnOpenUrl = [&](const QUrl& rUrl) { vecOpened.push_back(rUrl.host()); };
    std::unique_ptr<CProviderFormModel> apForms[2];
    const char* const apszHosts[2] = {"alpha.example", "beta.example"};
    for (int i = 0; i < 2; ++i)
    {
        SProviderEntry entry;
        entry.mapValues["Name"] = i == 0 ? "Alpha" : "Beta";
        entry.mapValues["HomePage"] = std::string("https://") + apszHosts[i] + "/join";
        apForms[i] = std::make_unique<CProviderFormModel>(entry, QString(), &m_settings, actions);
    }
    m_engine.rootContext()->setContextProperty(QStringLiteral("formModel"), apForms[0].get());
    ProvideModels(SQmlModels());
    m_engine.loadData("import QtQuick\nimport QtQuick.Window\nimport \"qrc:/qml\"\n"
                      "Window { width: 400; height: 700; visible: true\n"
                      "  ProviderForm { anchors.fill: parent; form: formModel }\n"
                      "  AlertDialog { anchors.fill: parent } }");
    ASSERT_EQ(1, m_engine.rootObjects().size());
    m_pWindow = qobject_cast<QQuickWindow*>(m_engine.rootObjects().first());
    ASSERT_NE(nullptr, m_pWindow);
    m_pWindow->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_pWindow));
    // The user is typing a name: Space would go to the field were the alert not to take the keys.
    Tap("providerFormName");

    apForms[0]->logoPressed();
    apForms[1]->logoPressed();
    EXPECT_EQ(1u, rDialog.WaitingCount());
    for (int i = 0; i < 2; ++i)
    {
        SCOPED_TRACE(apszHosts[i]);
        ASSERT_TRUE(rDialog.IsNotificationVisible());
        EXPECT_TRUE(rDialog.Message().contains(QLatin1String(apszHosts[i]))) << rDialog.Message().toStdString();
        QTest::keyClick(m_pWindow, Qt::Key_Tab);
        QTest::keyClick(m_pWindow, Qt::Key_Space);
        Spin(50);
        ASSERT_EQ(size_t(i + 1), vecOpened.size());
        EXPECT_EQ(QLatin1String(apszHosts[i]), vecOpened.back());
    }
    EXPECT_FALSE(rDialog.IsNotificationVisible());
    QQuickItem* pName = Find("providerFormName");
    ASSERT_NE(nullptr, pName);
    EXPECT_FALSE(pName->property("text").toString().contains(QLatin1Char(' '))) << "a key reached the form";
    EXPECT_TRUE(pName->hasActiveFocus()) << "the keyboard is back where it was";
}

// After an alert the keyboard goes back where the user types: to the field typed in before, not to
// the button whose press raised the alert. The alert's first button shows its focus from the
// start, as after a Tab.
TEST_F(CSettingsPages, AfterAnAlertTheKeysGoToTheFieldTypedInAndNotToTheButtonPressed)
{
    platform::ui::CApplicationState::Set(platform::ui::CApplicationState::eACTIVE);
    CNotificationDialog& rDialog = CNotificationDialog::instance();
    rDialog.dismissCurrentNotification();
    ProvideModels(SQmlModels());
    m_engine.loadData("import QtQuick\nimport QtQuick.Controls\nimport QtQuick.Window\nimport \"qrc:/qml\"\n"
                      "Window { width: 400; height: 700; visible: true\n"
                      "  Column { TextField { objectName: \"typedField\"; width: 300 }\n"
                      "           Button { objectName: \"pressedButton\"; text: \"Go\" } }\n"
                      "  AlertDialog { anchors.fill: parent } }");
    ASSERT_EQ(1, m_engine.rootObjects().size());
    m_pWindow = qobject_cast<QQuickWindow*>(m_engine.rootObjects().first());
    ASSERT_NE(nullptr, m_pWindow);
    m_pWindow->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_pWindow));
    QQuickItem* pField = Find("typedField");
    QQuickItem* pButton = Find("pressedButton");
    ASSERT_NE(nullptr, pField);
    ASSERT_NE(nullptr, pButton);
    Tap("typedField");
    QTest::keyClick(m_pWindow, Qt::Key_A);
    // The button pressed keeps the keyboard, as a button does on the desktop, and raises an alert.
    Tap("pressedButton");
    pButton->forceActiveFocus(Qt::MouseFocusReason);
    rDialog.showOneButtonNotification(QStringLiteral("Title"), QStringLiteral("Message"));
    Spin(50);
    QQuickItem* pFirst = Find("alertButton0");
    ASSERT_NE(nullptr, pFirst);
    EXPECT_TRUE(pFirst->hasActiveFocus());
    EXPECT_TRUE(pFirst->property("visualFocus").toBool()) << "the focus is shown before any Tab";
    QTest::keyClick(m_pWindow, Qt::Key_Return);
    Spin(50);
    EXPECT_FALSE(rDialog.IsNotificationVisible());
    EXPECT_TRUE(pField->hasActiveFocus());
    QTest::keyClick(m_pWindow, Qt::Key_B);
    EXPECT_EQ(QStringLiteral("ab"), pField->property("text").toString());
}
