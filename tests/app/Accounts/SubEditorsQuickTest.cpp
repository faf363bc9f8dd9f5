// The account editor's sub-screens offscreen: rows tapped, a list chosen from, switches toggled,
// a codec dragged by its handle, a keep-alive question answered; each page drawn to a PNG beside
// the test; Done on a sub-screen commits the account.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <filesystem>

#include "ZevEngine/Config/CZezuzAccountSettings.h"
#include "ZevEngine/Config/CZezuzSettings.h"
#include "app/Accounts/CAccountEditorModel.h"
#include "app/Models/QmlModels.h"
#include "support/QuickItems.h"

namespace
{
using test_support::Spin;

using test_support::FindVisibleIn;

// Drives the account editor's QML pages with mouse and key events and checks the results on the
// account copy behind them. SetUp makes a temporary account m_pCopy, a CAccountEditorModel on it
// and a window whose StackView starts with AccountEditor; Tap, Type and Back then act on that
// window. An edit goes from the page through the model into m_pCopy, and Done moves the copy into
// the settings and sets m_pCopy to null, which TearDown relies on. The helpers keep the event loop
// turning after their input, so a test may look at the outcome right after them.
class CSubEditorScreens : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char szTemplate[] = "/tmp/kv-subscreens-XXXXXX";
        m_strFolder = mkdtemp(szTemplate);
        ASSERT_TRUE(QV_SUCCEEDED(m_settings.InitializeSettings(
            CString(m_strFolder.c_str()), CString((m_strFolder + "/ZurezadeSettings.xml").c_str()),
            CString((m_strFolder + "/TraceSettings.xml").c_str()), CString(""), CString(""), true)));
        // Without this the editor has no extras row for the tests to tap.
        m_settings.SetExtraAccountOptionsVisible(true);
        m_pCopy = m_settings.AddTempAccount(nullptr);
        m_pCopy->Enable(true, false);
        m_pCopy->SetUsername("alice");
        // UDP with its default ports of 5060 throughout: the later change to TLS can then move the
        // ports to 5061 without asking a question.
        m_pCopy->SetSipTransport(CZezuzAccountSettings::eUDP);
        m_pCopy->SetRegistrarPort(5060);
        m_pCopy->SetLocalSipPortRangeStart(5060);
        m_pCopy->SetLocalSipPortRangeEnd(5060);
        m_actions.fnNotify = [this](const QString& rstrTitle, const QString&) { m_vecNotices.push_back(rstrTitle); };
        m_actions.fnIsNotificationVisible = [] { return false; };
        // Reporting the app as not yet initialised makes Done start the engine, which m_bStarted
        // records.
        m_actions.fnIsAppInitialized = [] { return false; };
        m_actions.fnStartEngine = [this] { m_bStarted = true; };
        m_pEditor = std::make_unique<CAccountEditorModel>(m_settings, m_pCopy, nullptr, false, m_actions);
        ProvideModels(SQmlModels());
        // Has to be set before loadData, because the initial AccountEditor binds to
        // accountEditorModel while it is being created.
        m_engine.rootContext()->setContextProperty(QStringLiteral("accountEditorModel"), m_pEditor.get());
        // Tap clicks an item's centre and never scrolls, so the window has to be tall enough for
        // the rows the tests use. The function back() is there for Back to invoke.
        m_engine.loadData("import QtQuick\nimport QtQuick.Window\nimport QtQuick.Controls\nimport \"qrc:/qml\"\n"
                          "Window { width: 400; height: 1500; visible: true\n"
                          "  function back() { stack.pop() }\n"
                          "  StackView { id: stack; objectName: \"testStack\"; anchors.fill: parent\n"
                          "    initialItem: AccountEditor { editor: accountEditorModel } } }");
        // QML that does not load leaves no root object, so a broken page shows here.
        ASSERT_EQ(1, m_engine.rootObjects().size());
        m_pWindow = qobject_cast<QQuickWindow*>(m_engine.rootObjects().first());
        ASSERT_NE(nullptr, m_pWindow);
        Spin(100);
    }
    void TearDown() override
    {
        // After a committed Done the pointer is null and there is no temporary account left to
        // remove.
        if (m_pCopy != nullptr)
        {
            m_settings.RemoveTempAccount(m_pCopy);
        }
        std::filesystem::remove_all(m_strFolder);
    }

    // Returns null for an item that exists but is hidden, so a null result also serves as proof
    // that a page has been left.
    QQuickItem* Find(const char* pszName)
    {
        return FindVisibleIn(m_pWindow->contentItem(), QString::fromLatin1(pszName));
    }
    QPoint Centre(QQuickItem* pItem)
    {
        return pItem->mapToScene(QPointF(pItem->width() / 2, pItem->height() / 2)).toPoint();
    }
    // Taps the item and lets the stack's transition end.
    void Tap(const char* pszName)
    {
        QQuickItem* pItem = Find(pszName);
        // A failed ASSERT returns from this helper only; the calling test goes on.
        ASSERT_NE(nullptr, pItem) << pszName;
        QTest::mouseClick(m_pWindow, Qt::LeftButton, {}, Centre(pItem));
        WaitIdle();
    }
    // Until the stack's transition and the dialogs' have ended (generous for a loaded machine).
    void WaitIdle()
    {
        QQuickItem* pStack = FindVisibleIn(m_pWindow->contentItem(), QStringLiteral("testStack"));
        QElapsedTimer timer;
        timer.start();
        // Spins once before reading busy, since the transition may not have started right after
        // the click, and gives up after 10 seconds.
        do
        {
            Spin(20);
        } while (pStack != nullptr && pStack->property("busy").toBool() && timer.elapsed() < 10000);
        // The busy property covers the stack's transitions only; dialogs get this fixed extra
        // time.
        Spin(100);
    }
    void Type(const char* pszField, const char* pszText)
    {
        QQuickItem* pField = Find(pszField);
        ASSERT_NE(nullptr, pField) << pszField;
        pField->forceActiveFocus();
        // Selecting and deleting first makes the typed text replace the old value instead of
        // adding to it; the Return at the end commits the field.
        QMetaObject::invokeMethod(pField, "selectAll");
        QTest::keyClick(m_pWindow, Qt::Key_Delete);
        for (const char* pc = pszText; *pc != '\0'; ++pc)
        {
            QTest::keyClick(m_pWindow, *pc);
        }
        QTest::keyClick(m_pWindow, Qt::Key_Return);
        Spin(50);
    }
    // The stack's Back.
    void Back()
    {
        // Pops the stack directly and so passes by whatever a page's own Back button does first,
        // unlike a tap on keepAliveEditorBack.
        QMetaObject::invokeMethod(m_pWindow, "back");
        WaitIdle();
    }
    void Snap(const char* pszName)
    {
        Spin(50);
        m_pWindow->grabWindow().save(QString::fromLatin1(pszName) + ".png");
    }

    std::string m_strFolder;
    CZezuzSettings m_settings;
    CZezuzAccountSettings* m_pCopy = nullptr;
    SAccountEditorActions m_actions;
    std::vector<QString> m_vecNotices;
    bool m_bStarted = false;
    std::unique_ptr<CAccountEditorModel> m_pEditor;
    // Declared after m_pEditor and so destroyed before it: the pages bound to the editor go first.
    QQmlApplicationEngine m_engine;
    QQuickWindow* m_pWindow = nullptr;
};
}  // namespace

TEST_F(CSubEditorScreens, ServerPageSetsTheRegistrarChoosesTlsAndItsDoneMakesTheAccount)
{
    ASSERT_NE(nullptr, Find("accountEditorExtras"));
    Snap("account_editor");
    Tap("accountEditorServer");
    ASSERT_NE(nullptr, Find("serverEditor"));
    Type("serverRegistrarField", "127.0.0.1");
    EXPECT_EQ("127.0.0.1", std::string(m_pCopy->GetRegistrarAddress().CStr()));
    Type("serverRegistrarPortField", "70000");
    // 70000 is above 65535: one notice, and the field goes back to the stored 5060.
    EXPECT_EQ(std::vector<QString>{"Error"}, m_vecNotices);
    EXPECT_EQ("5060", Find("serverRegistrarPortField")->property("text").toString());

    // Transport options are greyed by transport.
    EXPECT_FALSE(Find("serverForceSipScheme")->property("rowEnabled").toBool());
    // The present value is read and not assumed; the tap only has to flip it.
    bool bRport = m_pCopy->IsRportEnabled();
    Tap("serverRportSwitch");
    EXPECT_NE(bRport, m_pCopy->IsRportEnabled());
    Snap("server_editor");

    Tap("serverTransport");
    ASSERT_NE(nullptr, Find("choiceList"));
    EXPECT_TRUE(Find("choiceCheck0") != nullptr);
    EXPECT_EQ(nullptr, Find("choiceCheck2"));
    Snap("choice_list");
    // Row 2 is TLS. The choice also turns SRTP on and moves the registrar port from 5060 to 5061.
    Tap("choiceRow2");
    ASSERT_NE(nullptr, Find("serverEditor"));
    EXPECT_EQ(CZezuzAccountSettings::eTLS, m_pCopy->GetSipTransport());
    EXPECT_EQ(CZezuzAccountSettings::eSRTP_ON, m_pCopy->GetSrtpMode());
    EXPECT_EQ("5061", Find("serverRegistrarPortField")->property("text").toString());
    EXPECT_TRUE(Find("serverForceSipScheme")->property("rowEnabled").toBool());

    Tap("serverEditorDone");
    // The editor works on the fixture's own pointer and clears it on commit, so the active account
    // is fetched from the settings below.
    EXPECT_EQ(nullptr, m_pCopy);
    EXPECT_TRUE(m_bStarted);
    CZezuzAccountSettings* pActive = m_settings.GetActiveAccount();
    ASSERT_NE(nullptr, pActive);
    EXPECT_EQ(CZezuzAccountSettings::eTLS, pActive->GetSipTransport());
    EXPECT_EQ("127.0.0.1", std::string(pActive->GetRegistrarAddress().CStr()));
}

TEST_F(CSubEditorScreens, AdvancedCodecKeepAliveAndExtrasPagesEditTheCopy)
{
    m_pCopy->SetRegistrarAddress("127.0.0.1");
    Tap("accountEditorAdvanced");
    ASSERT_NE(nullptr, Find("advancedEditor"));
    Type("advancedNtePayloadField", "96");
    EXPECT_EQ(96u, m_pCopy->GetDtmfNtePayloadNumber());
    // 65535 is refused as an RTP end port. This is the only notice so far, so the payload of 96
    // was taken without one.
    Type("advancedRtpEndField", "65535");
    EXPECT_EQ(std::vector<QString>{"Error"}, m_vecNotices);
    Snap("advanced_editor");

    Tap("advancedDtmfMethod");
    ASSERT_NE(nullptr, Find("choiceList"));
    EXPECT_NE(nullptr, Find("choiceCheck1"));
    Tap("choiceRow2");
    EXPECT_EQ(nullptr, Find("choiceList"));
    ASSERT_NE(nullptr, Find("advancedEditor"));
    EXPECT_EQ(CZezuzAccountSettings::eSIP_INFO, m_pCopy->GetDtmfTransportMethod());
    EXPECT_FALSE(Find("advancedNtePayload")->property("rowEnabled").toBool());

    // G.729 dragged by its handle to the top of the enabled codecs.
    Tap("advancedCodecsWiFi");
    ASSERT_NE(nullptr, Find("codecEditor"));
    Snap("codec_editor");
    // G.729 may start in either section and at any row, so the rows are searched by the text of
    // their children.
    QQuickItem* pG729 = nullptr;
    for (int nSection = 0; nSection < 2 && pG729 == nullptr; ++nSection)
    {
        for (int nRow = 0; nRow < 8 && pG729 == nullptr; ++nRow)
        {
            std::string strRow = "codecListRow" + std::to_string(nSection) + "_" + std::to_string(nRow);
            QQuickItem* pRow = Find(strRow.c_str());
            if (pRow != nullptr && pRow->childItems().size() > 0)
            {
                for (QQuickItem* pChild : pRow->childItems())
                {
                    if (pChild->property("text").toString().startsWith("G.729"))
                    {
                        // The first 12 characters are codecListRow; what remains, such as 1_2,
                        // names the handle of the same row.
                        std::string strHandle = "codecListHandle" + strRow.substr(12);
                        pG729 = Find(strHandle.c_str());
                    }
                }
            }
        }
    }
    ASSERT_NE(nullptr, pG729);
    QQuickItem* pFirst = Find("codecListRow0_0");
    ASSERT_NE(nullptr, pFirst);
    // 5 pixels below the top edge of the first row, so that the drop lands above that row, and 20
    // pixels in from its right end.
    QPoint target = pFirst->mapToScene(QPointF(pFirst->width() - 20, 5)).toPoint();
    QTest::mousePress(m_pWindow, Qt::LeftButton, {}, Centre(pG729));
    QTest::mouseMove(m_pWindow, target);
    QTest::mouseRelease(m_pWindow, Qt::LeftButton, {}, target);
    WaitIdle();
    CVector<CZezuzAccountSettings::SCodecDescriptor> vecOn;
    CVector<CZezuzAccountSettings::SCodecDescriptor> vecOff;
    m_pCopy->GetCodecs(CZezuzAccountSettings::eWIFI, vecOn, vecOff);
    ASSERT_GT(vecOn.GetSize(), 0u);
    EXPECT_EQ(CZezuzAccountSettings::eG729, vecOn[0].eCodec);
    Snap("codec_editor_moved");
    Back();
    ASSERT_NE(nullptr, Find("advancedEditor"));
    EXPECT_TRUE(Find("advancedG729Vad")->property("rowEnabled").toBool());

    Tap("advancedKeepAlive");
    ASSERT_NE(nullptr, Find("keepAliveEditor"));
    Type("keepAliveUdpWiFiField", "14");
    EXPECT_EQ(15u, m_pCopy->GetUdpWiFiKeepAliveIntervalS());
    // Zero is not stored but opens a question. Disabling turns Wi-Fi keep-alive off and leaves the
    // stored 15 as it was.
    Type("keepAliveUdpWiFiField", "0");
    ASSERT_NE(nullptr, Find("keepAliveDisable"));
    Snap("keep_alive_question");
    Tap("keepAliveDisable");
    EXPECT_FALSE(m_pCopy->IsWiFiKeepAliveEnabled());
    EXPECT_EQ(15u, m_pCopy->GetUdpWiFiKeepAliveIntervalS());
    EXPECT_FALSE(Find("keepAliveUdpWiFi")->property("rowEnabled").toBool());
    Snap("keep_alive_editor");
    // 14 typed and Back pressed at once: the notice is told over this page, which stays with the
    // raised value; the next Back leaves.
    m_vecNotices.clear();
    QQuickItem* pTcp = Find("keepAliveTcp3GField");
    ASSERT_NE(nullptr, pTcp);
    // Type is not used here because its final Return would commit the field before Back is
    // pressed.
    pTcp->forceActiveFocus();
    QMetaObject::invokeMethod(pTcp, "selectAll");
    QTest::keyClick(m_pWindow, Qt::Key_Delete);
    QTest::keyClick(m_pWindow, '1');
    QTest::keyClick(m_pWindow, '4');
    Tap("keepAliveEditorBack");
    ASSERT_NE(nullptr, Find("keepAliveEditor"));
    EXPECT_EQ(std::vector<QString>{"KeepAliveIntervalTooShortTitle"}, m_vecNotices);
    EXPECT_EQ(60u, m_pCopy->GetTcpTls3GKeepAliveIntervalS());
    EXPECT_EQ(QStringLiteral("60"), pTcp->property("text").toString());
    Tap("keepAliveEditorBack");
    ASSERT_NE(nullptr, Find("advancedEditor"));
    EXPECT_EQ(nullptr, Find("advancedIlbcMode20")) << "this phone has no iLBC";
    Back();

    // SRTP keyed in SDP is not offered over UDP.
    Tap("accountEditorExtras");
    ASSERT_NE(nullptr, Find("extrasEditor"));
    Snap("extras_editor");
    Tap("extrasSrtp");
    EXPECT_NE(nullptr, Find("choiceRow0"));
    EXPECT_EQ(nullptr, Find("choiceRow1"));
    Back();
    EXPECT_EQ(CZezuzAccountSettings::eSRTP_OFF, m_pCopy->GetSrtpMode());

    // Done on the extras page commits like the account editor's.
    Tap("extrasEditorDone");
    EXPECT_EQ(nullptr, m_pCopy);
    ASSERT_NE(nullptr, m_settings.GetActiveAccount());
    // The 96 typed on the advanced page reached the active account, so these sub-pages edit one
    // shared copy.
    EXPECT_EQ(96u, m_settings.GetActiveAccount()->GetDtmfNtePayloadNumber());
}
