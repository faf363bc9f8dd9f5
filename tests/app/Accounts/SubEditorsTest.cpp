// The account's sub-editors on a copy in a settings store in a temporary folder: the choice list,
// the server editor's default-port walk, the advanced, codec, keep-alive and extra options
// editors, and Done through the account editor.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <filesystem>

#include "Framework/Cap/CVector.h"
#include "ZevEngine/Config/CZezuzAccountSettings.h"
#include "ZevEngine/Config/CZezuzSettings.h"
#include "app/Accounts/CAccountEditorModel.h"
#include "app/Accounts/CAdvancedEditorModel.h"
#include "app/Accounts/CChoiceListModel.h"
#include "app/Accounts/CCodecEditorModel.h"
#include "app/Accounts/CExtrasEditorModel.h"
#include "app/Accounts/CKeepAliveEditorModel.h"
#include "app/Accounts/CServerEditorModel.h"
#include "platform/ui/CLocalizedStrings.h"
#include "AccountsTestSupport.h"

namespace
{
using accounts_test::Shell;

// Tests the models behind the account's sub-pages without QML: a test builds an editor on the
// temporary account m_pCopy, feeds it choices, texts or switches, and reads the result from the
// copy. Lists follow one pattern: an open call returns a CChoiceListModel, choose picks a row, and
// choiceClosed on the editor takes the pick over. The fixture gathers notices and engine requests
// as strings in m_vecNotices and m_vecEvents. The copy's change mask shows whether an edit was
// written, so tests clear it after their own setup. MakeActiveAndEdit is for tests that need a
// copy of an account already active.
class CSubEditorsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char szTemplate[] = "/tmp/kv-subeditors-XXXXXX";
        m_strFolder = mkdtemp(szTemplate);
        ASSERT_TRUE(QV_SUCCEEDED(m_settings.InitializeSettings(
            CString(m_strFolder.c_str()), CString(Settings().c_str()),
            CString((m_strFolder + "/TraceSettings.xml").c_str()), CString(""), CString(""), true)));
        m_fnNotify = [this](const QString& rstrTitle, const QString& rstrMessage) {
            // Title and message are joined with a slash, so one comparison such as
            // Error/SettingsInvalidPortValue checks both.
            m_vecNotices.push_back(rstrTitle + "/" + rstrMessage);
        };
        m_actions.fnNotify = m_fnNotify;
        m_actions.fnIsNotificationVisible = [] { return false; };
        // With the app initialised, Done hands changes of the active account to
        // fnApplyActiveAccountModification; its mask is recorded in hexadecimal.
        m_actions.fnIsAppInitialized = [] { return true; };
        m_actions.fnStartEngine = [this] { m_vecEvents.push_back("start"); };
        m_actions.fnApplyActiveAccountModification = [this](uint32_t uMask) {
            m_vecEvents.push_back("apply " + QString::number(uMask, 16));
        };
        m_actions.fnStopKeepAlive = [] {};
        m_actions.fnResetKeepAlive = [] {};
        m_actions.fnDismissWizard = [] {};
        m_pCopy = m_settings.AddTempAccount(nullptr);
        ASSERT_NE(nullptr, m_pCopy);
        platform::ui::CLocalizedStrings::Main().LoadBundleTable();
    }
    void TearDown() override
    {
        // Done sets m_pCopy to null once the account is committed; only a copy still being edited
        // is removed here.
        if (m_pCopy != nullptr)
        {
            m_settings.RemoveTempAccount(m_pCopy);
        }
        // Gives back the reference that MakeActiveAndEdit took over from GetAccountsList.
        if (m_pReal != nullptr)
        {
            m_pReal->Release();
        }
        std::filesystem::remove_all(m_strFolder);
    }

    std::string Settings() const { return m_strFolder + "/ZurezadeSettings.xml"; }
    std::string XPath(const std::string& strPath) const
    {
        std::string strValue = Shell("xmllint --xpath '" + strPath + "' " + Settings() + " 2>/dev/null");
        while (!strValue.empty() && strValue.back() == '\n')
        {
            strValue.pop_back();
        }
        return strValue;
    }

    // Commits the copy as the active account and takes a new copy of it for editing.
    void MakeActiveAndEdit()
    {
        m_pCopy->Enable(true, false);
        m_pCopy->SetUsername("alice");
        m_pCopy->SetRegistrarAddress("127.0.0.1");
        {
            // The inner scope ends this editor before m_pCopy is given a new account below, since
            // the editor works on that same pointer.
            CAccountEditorModel editor(m_settings, m_pCopy, nullptr, false, m_actions);
            ASSERT_TRUE(editor.done());
        }
        CVector<CZezuzAccountSettings*> vecActive;
        CVector<CZezuzAccountSettings*> vecOthers;
        m_settings.GetAccountsList(vecActive, vecOthers);
        ASSERT_EQ(1u, vecActive.GetSize());
        m_pReal = vecActive[0];
        // Taking the entry out of the vector keeps ReleaseAccounts from releasing the reference
        // that m_pReal now holds.
        vecActive.Erase(0, 1);
        CZezuzSettings::ReleaseAccounts(vecActive);
        CZezuzSettings::ReleaseAccounts(vecOthers);
        m_pCopy = m_settings.AddTempAccount(m_pReal);
        // Requests made by the first commit are forgotten, so a test sees only those of its own
        // Done.
        m_vecEvents.clear();
    }

    std::string m_strFolder;
    CZezuzSettings m_settings;
    FnEditorNotify m_fnNotify;
    SAccountEditorActions m_actions;
    std::vector<QString> m_vecNotices;
    std::vector<QString> m_vecEvents;
    CZezuzAccountSettings* m_pCopy = nullptr;
    // Null unless MakeActiveAndEdit ran; then it holds one reference to the committed account.
    CZezuzAccountSettings* m_pReal = nullptr;
};

uint16_t LocalStart(CZezuzAccountSettings& rAccount)
{
    uint16_t uStart = 0;
    // Null is passed for the bound that is not wanted; GetLocalSipPortRange then fills only the
    // other one.
    rAccount.GetLocalSipPortRange(&uStart, nullptr);
    return uStart;
}

uint16_t LocalEnd(CZezuzAccountSettings& rAccount)
{
    uint16_t uEnd = 0;
    rAccount.GetLocalSipPortRange(nullptr, &uEnd);
    return uEnd;
}
}  // namespace

TEST(CChoiceListModel, ChecksTheSelectionChoosesByTapAndIgnoresIconsPastTheEnd)
{
    CChoiceListModel list("Title");
    QSignalSpy closes(&list, &CChoiceListModel::closeRequested);
    list.SetItems({"a", "b", "c"});
    list.SetSelection(1);
    EXPECT_EQ((std::vector<bool>{false, true, false}),
              (std::vector<bool>{list.isChecked(0), list.isChecked(1), list.isChecked(2)}));

    // With three items index 3 is one past the end, so the icon is dropped; Icons keeps one entry,
    // possibly empty, for each item.
    list.SetItemIcon("icon.png", 3);
    EXPECT_EQ((QStringList{"", "", ""}), list.Icons());
    list.SetItemIcon("icon.png", 0);
    EXPECT_EQ((QStringList{"icon.png", "", ""}), list.Icons());

    // A row that does not exist neither moves the selection nor asks for the list to close.
    list.choose(5);
    EXPECT_EQ(1, list.Selection());
    EXPECT_EQ(0, closes.count());
    list.choose(2);
    EXPECT_EQ(2, list.Selection());
    EXPECT_EQ(1, closes.count());

    // A selection beyond the rows checks none.
    list.SetSelection(3);
    EXPECT_FALSE(list.isChecked(0) || list.isChecked(1) || list.isChecked(2));
}

TEST_F(CSubEditorsTest, TransportChangeWalksTheDefaultPortsAndSrtpFollowsTls)
{
    using A = CZezuzAccountSettings;
    // A port at the old transport's default moves silently to the new default, 5060 for UDP and
    // TCP or 5061 for TLS; another value raises a question. The order is local, registrar, then
    // proxy, and the proxy only when it is used. In the second case, TLS to UDP, the local start
    // 5061 becomes 5060 unasked, while the registrar's 5080 is asked about and stays when
    // declined. When both transports share a default, or the transport is the same again, no port
    // is touched.
    const struct
    {
        const char* pszName;
        A::ESipTransport eFrom;
        int nChoice;  // 0 UDP, 1 TCP, 2 TLS
        // A local end equal to the start moves along with it: 6000 to 6000 becomes 5061 to 5061
        // once accepted. A different end stays, so 5060 to 5070 becomes 5061 to 5070.
        uint16_t uLocalStart, uLocalEnd, uRegistrar;
        bool bProxy;
        uint16_t uProxyPort;
        A::ESrtpMode eSrtpBefore;
        std::vector<bool> vecAnswers;  // one per question, in order
        uint16_t uWantLocalStart, uWantLocalEnd, uWantRegistrar, uWantProxy;
        // SRTP goes on when the change leads to TLS and off when it leaves TLS. From UDP to TCP it
        // stays as it was, even if it was on.
        A::ESrtpMode eWantSrtp;
    } astCases[] = {
        {"UDP to TLS at the defaults is silent",
         A::eUDP,
         2,
         5060,
         5060,
         5060,
         false,
         0,
         A::eSRTP_OFF,
         {},
         5061,
         5061,
         5061,
         0,
         A::eSRTP_ON},
        {"TLS to UDP asks for a hand-set port; declining keeps it",
         A::eTLS,
         0,
         5061,
         5071,
         5080,
         false,
         0,
         A::eSRTP_ON,
         {false},
         5060,
         5071,
         5080,
         0,
         A::eSRTP_OFF},
        {"accepting takes the new default",
         A::eTLS,
         0,
         5061,
         5071,
         5080,
         false,
         0,
         A::eSRTP_ON,
         {true},
         5060,
         5071,
         5060,
         0,
         A::eSRTP_OFF},
        {"UDP to TCP changes nothing",
         A::eUDP,
         1,
         5060,
         5060,
         5070,
         false,
         0,
         A::eSRTP_ON,
         {},
         5060,
         5060,
         5070,
         0,
         A::eSRTP_ON},
        {"the same transport again changes nothing",
         A::eTLS,
         2,
         5060,
         5060,
         5060,
         false,
         0,
         A::eSRTP_OFF,
         {},
         5060,
         5060,
         5060,
         0,
         A::eSRTP_OFF},
        {"an unused proxy is never asked about",
         A::eUDP,
         2,
         5060,
         5060,
         5060,
         false,
         7000,
         A::eSRTP_OFF,
         {},
         5061,
         5061,
         5061,
         7000,
         A::eSRTP_ON},
        {"a used proxy is asked about last",
         A::eUDP,
         2,
         5060,
         5060,
         5060,
         true,
         7000,
         A::eSRTP_OFF,
         {true},
         5061,
         5061,
         5061,
         5061,
         A::eSRTP_ON},
        {"a range keeps its own end",
         A::eUDP,
         2,
         5060,
         5070,
         5060,
         true,
         5060,
         A::eSRTP_OFF,
         {},
         5061,
         5070,
         5061,
         5061,
         A::eSRTP_ON},
        {"every port set by hand is asked in turn",
         A::eUDP,
         2,
         6000,
         6000,
         6001,
         true,
         6002,
         A::eSRTP_OFF,
         {true, false, true},
         5061,
         5061,
         6001,
         5061,
         A::eSRTP_ON},
    };
    for (const auto& rstCase : astCases)
    {
        SCOPED_TRACE(rstCase.pszName);
        // One copy serves all the cases, so each round sets transport, ports, proxy and SRTP anew
        // before the editor is built.
        m_pCopy->SetSipTransport(rstCase.eFrom);
        m_pCopy->SetLocalSipPortRangeStart(rstCase.uLocalStart);
        m_pCopy->SetLocalSipPortRangeEnd(rstCase.uLocalEnd);
        m_pCopy->SetRegistrarPort(rstCase.uRegistrar);
        m_pCopy->EnableProxy(rstCase.bProxy);
        m_pCopy->SetProxyPort(rstCase.uProxyPort);
        m_pCopy->SetSrtpMode(rstCase.eSrtpBefore);

        CServerEditorModel server(*m_pCopy, m_fnNotify);
        std::vector<QString> vecQuestions;
        std::vector<int> vecSrtpAtQuestion;
        QObject::connect(&server, &CServerEditorModel::portQuestion, [&](const QString& rstrMessage) {
            vecQuestions.push_back(rstrMessage);
            // Taken at the moment of the question; read after the walk it could not show when the
            // mode was set.
            vecSrtpAtQuestion.push_back(m_pCopy->GetSrtpMode());
        });
        auto* pList = qobject_cast<CChoiceListModel*>(server.openTransportList());
        ASSERT_NE(nullptr, pList);
        pList->choose(rstCase.nChoice);
        // Starts the walk. The first question, if there is one, is raised within this call, as the
        // loop below expects it before giving an answer.
        server.choiceClosed();
        for (size_t u = 0; u < rstCase.vecAnswers.size(); ++u)
        {
            // Each answer brings the next question at once. The ASSERT also guards the index into
            // vecSrtpAtQuestion below.
            ASSERT_EQ(u + 1, vecQuestions.size());
            // The new transport's SRTP mode is set before the first answer.
            EXPECT_EQ(rstCase.eWantSrtp, vecSrtpAtQuestion[u]);
            EXPECT_TRUE(server.IsWalking());
            server.answerPortQuestion(rstCase.vecAnswers[u]);
        }
        EXPECT_EQ(rstCase.vecAnswers.size(), vecQuestions.size());
        EXPECT_FALSE(server.IsWalking());
        EXPECT_EQ(rstCase.uWantLocalStart, LocalStart(*m_pCopy));
        EXPECT_EQ(rstCase.uWantLocalEnd, LocalEnd(*m_pCopy));
        EXPECT_EQ(rstCase.uWantRegistrar, m_pCopy->GetRegistrarPort());
        EXPECT_EQ(rstCase.uWantProxy, m_pCopy->GetProxyPort());
        EXPECT_EQ(rstCase.eWantSrtp, m_pCopy->GetSrtpMode());
    }
}

TEST_F(CSubEditorsTest, PortQuestionNamesThePortItsValueAndTheNewDefault)
{
    m_pCopy->SetSipTransport(CZezuzAccountSettings::eTLS);
    // 5061 is already the TLS default, so the local port moves without a question and 5080 gives
    // the only one.
    m_pCopy->SetLocalSipPortRangeStart(5061);
    m_pCopy->SetRegistrarPort(5080);
    CServerEditorModel server(*m_pCopy, m_fnNotify);
    QSignalSpy questions(&server, &CServerEditorModel::portQuestion);
    // Row 0 is UDP, whose default 5060 has to appear in the question.
    qobject_cast<CChoiceListModel*>(server.openTransportList())->choose(0);
    server.choiceClosed();
    ASSERT_EQ(1, questions.count());
    QString strMessage = questions.at(0).at(0).toString();
    EXPECT_TRUE(strMessage.contains("5080")) << strMessage.toStdString();
    EXPECT_TRUE(strMessage.contains("5060")) << strMessage.toStdString();
}

TEST_F(CSubEditorsTest, BackFromTheTransportListKeepsTheTransport)
{
    m_pCopy->SetSipTransport(CZezuzAccountSettings::eTCP);
    // Cleared after the setter, so that a mark found at the end can only come from the editor.
    m_pCopy->ClearChangeMask();
    CServerEditorModel server(*m_pCopy, m_fnNotify);
    auto* pList = qobject_cast<CChoiceListModel*>(server.openTransportList());
    EXPECT_EQ(1, pList->Selection());
    server.choiceClosed();
    EXPECT_EQ(CZezuzAccountSettings::eTCP, m_pCopy->GetSipTransport());
    // No edit: Cancel asks nothing and Done registers nothing anew.
    EXPECT_EQ(0u, m_pCopy->GetChangeMask());
}

TEST_F(CSubEditorsTest, ServerFieldsCheckPortsAndFloorTheTimer)
{
    // Ports are accepted from 1 to 65535, and an empty registrar port is taken without a notice
    // and shown empty. The registration timer is raised and not refused: 30 and an empty text both
    // become the floor of 60.
    const struct
    {
        int nTag;
        const char* pszText;
        bool bRefused;
        const char* pszShown;  // the field's text afterwards
    } astCases[] = {
        {CServerEditorModel::eREGISTRAR_PORT, "0", true, "5070"},
        {CServerEditorModel::eREGISTRAR_PORT, "70000", true, "5070"},
        {CServerEditorModel::eREGISTRAR_PORT, "port", true, "5070"},
        {CServerEditorModel::eREGISTRAR_PORT, "65535", false, "65535"},
        {CServerEditorModel::eREGISTRAR_PORT, "", false, ""},
        {CServerEditorModel::ePROXY_PORT, "-1", true, "5070"},
        {CServerEditorModel::ePROXY_PORT, "1", false, "1"},
        {CServerEditorModel::eREGISTRATION_TIMER, "30", false, "60"},
        {CServerEditorModel::eREGISTRATION_TIMER, "", false, "60"},
        {CServerEditorModel::eREGISTRATION_TIMER, "86400", false, "86400"},
    };
    for (const auto& rstCase : astCases)
    {
        SCOPED_TRACE(std::to_string(rstCase.nTag) + " " + rstCase.pszText);
        m_pCopy->SetRegistrarPort(5070);
        m_pCopy->SetProxyPort(5070);
        m_vecNotices.clear();
        CServerEditorModel server(*m_pCopy, m_fnNotify);
        server.fieldEdited(rstCase.nTag, rstCase.pszText);
        EXPECT_EQ(rstCase.bRefused ? std::vector<QString>{"Error/SettingsInvalidPortValue"} : std::vector<QString>{},
                  m_vecNotices);
        QString strShown =
            rstCase.nTag == CServerEditorModel::eREGISTRAR_PORT
                ? server.RegistrarPort()
                : (rstCase.nTag == CServerEditorModel::ePROXY_PORT ? server.ProxyPort() : server.RegistrationTimer());
        EXPECT_EQ(QString(rstCase.pszShown), strShown);
    }

    // An unchanged port is not written, so it marks nothing.
    m_pCopy->ClearChangeMask();
    // The last round left the registrar port at 5070, which is why typing 5070 here counts as
    // unchanged.
    CServerEditorModel server(*m_pCopy, m_fnNotify);
    server.fieldEdited(CServerEditorModel::eREGISTRAR_PORT, "5070");
    EXPECT_EQ(0u, m_pCopy->GetChangeMask());
    server.fieldEdited(CServerEditorModel::eREGISTRAR_ADDRESS, "sip.example.test");
    // Changing the address sets all 32 bits, whereas the unchanged port set none.
    EXPECT_EQ(0xFFFFFFFFu, m_pCopy->GetChangeMask());
    EXPECT_EQ("sip.example.test", std::string(m_pCopy->GetRegistrarAddress().CStr()));
}

TEST_F(CSubEditorsTest, TransportOptionsAreUsableOnlyForTheirTransports)
{
    using A = CZezuzAccountSettings;
    const struct
    {
        A::ESipTransport eTransport;
        // These flags serve twice: as whether the row is usable and as what the copy holds after
        // the switch was turned on.
        bool bBattery, bAddTcp, bForceScheme;
    } astCases[] = {
        {A::eUDP, false, false, false},
        {A::eTCP, true, true, false},
        {A::eTLS, true, false, true},
    };
    for (const auto& rstCase : astCases)
    {
        SCOPED_TRACE(rstCase.eTransport);
        m_pCopy->SetSipTransport(rstCase.eTransport);
        m_pCopy->EnableTcpBatteryOptimization(false);
        m_pCopy->AddTransportTcpToContact(false);
        m_pCopy->ForceSipScheme(false);
        CServerEditorModel server(*m_pCopy, m_fnNotify);
        EXPECT_EQ(rstCase.bBattery, server.IsBatteryRowEnabled());
        EXPECT_EQ(rstCase.bAddTcp, server.IsAddTransportTcpRowEnabled());
        EXPECT_EQ(rstCase.bForceScheme, server.IsForceSipSchemeRowEnabled());
        // A switch on a disabled row is ignored by the editor itself: over UDP the three calls
        // change nothing, over TLS only the one for adding TCP is dropped.
        server.setSwitch(CServerEditorModel::eTCP_BATTERY, true);
        server.setSwitch(CServerEditorModel::eADD_TRANSPORT_TCP, true);
        server.setSwitch(CServerEditorModel::eFORCE_SIP_SCHEME, true);
        EXPECT_EQ(rstCase.bBattery, m_pCopy->IsTcpBatteryOptimizationEnabled());
        EXPECT_EQ(rstCase.bAddTcp, m_pCopy->IsTransportTcpAddedToContact());
        EXPECT_EQ(rstCase.bForceScheme, m_pCopy->IsSipSchemeForced());
    }
}

TEST_F(CSubEditorsTest, AdvancedFieldsCheckPayloadAndPorts)
{
    // The payload number runs from 96 to 125; 95, 126 and an empty text are refused. RTP ports
    // stop at 65534, while the local SIP end may be 65535. An empty local SIP start is refused,
    // unlike the empty registrar port in the server editor.
    const struct
    {
        int nTag;
        const char* pszText;
        const char* pszRefusal;  // null: accepted
        const char* pszShown;
    } astCases[] = {
        {CAdvancedEditorModel::eNTE_PAYLOAD, "95", "SettingsInvalidNTEPayload", "101"},
        {CAdvancedEditorModel::eNTE_PAYLOAD, "126", "SettingsInvalidNTEPayload", "101"},
        {CAdvancedEditorModel::eNTE_PAYLOAD, "", "SettingsInvalidNTEPayload", "101"},
        {CAdvancedEditorModel::eNTE_PAYLOAD, "96", nullptr, "96"},
        {CAdvancedEditorModel::eNTE_PAYLOAD, "125", nullptr, "125"},
        {CAdvancedEditorModel::eRTP_START, "65535", "SettingsInvalidPortValue", "10000"},
        {CAdvancedEditorModel::eRTP_END, "65535", "SettingsInvalidPortValue", "10050"},
        {CAdvancedEditorModel::eRTP_END, "65534", nullptr, "65534"},
        {CAdvancedEditorModel::eRTP_START, "0", "SettingsInvalidPortValue", "10000"},
        {CAdvancedEditorModel::eRTP_START, "20000", nullptr, "20000"},
        {CAdvancedEditorModel::eLOCAL_SIP_END, "65535", nullptr, "65535"},
        {CAdvancedEditorModel::eLOCAL_SIP_START, "", "SettingsInvalidPortValue", "5060"},
        {CAdvancedEditorModel::eLOCAL_SIP_START, "70000", "SettingsInvalidPortValue", "5060"},
    };
    for (const auto& rstCase : astCases)
    {
        SCOPED_TRACE(std::to_string(rstCase.nTag) + " " + rstCase.pszText);
        // A refused field has to show these values again, for example 101 after 95 was typed as
        // the payload.
        m_pCopy->SetDtmfNtePayloadNumber(101);
        m_pCopy->SetRtpPorts(10000, 10050);
        m_pCopy->SetLocalSipPortRangeStart(5060);
        m_pCopy->SetLocalSipPortRangeEnd(5070);
        m_vecNotices.clear();
        CAdvancedEditorModel advanced(*m_pCopy, m_fnNotify);
        advanced.fieldEdited(rstCase.nTag, rstCase.pszText);
        EXPECT_EQ(rstCase.pszRefusal != nullptr ? std::vector<QString>{QString("Error/") + rstCase.pszRefusal}
                                                : std::vector<QString>{},
                  m_vecNotices);
        QString strShown;
        switch (rstCase.nTag)
        {
        case CAdvancedEditorModel::eNTE_PAYLOAD: strShown = advanced.NtePayload(); break;
        case CAdvancedEditorModel::eRTP_START: strShown = advanced.RtpPortStart(); break;
        case CAdvancedEditorModel::eRTP_END: strShown = advanced.RtpPortEnd(); break;
        case CAdvancedEditorModel::eLOCAL_SIP_START: strShown = advanced.LocalSipPortStart(); break;
        default: strShown = advanced.LocalSipPortEnd(); break;
        }
        EXPECT_EQ(QString(rstCase.pszShown), strShown);
    }
}

TEST_F(CSubEditorsTest, DtmfMethodGreysThePayloadRowAndTextFieldsStoreEveryTime)
{
    CAdvancedEditorModel advanced(*m_pCopy, m_fnNotify);
    auto* pList = qobject_cast<CChoiceListModel*>(advanced.openDtmfList());
    // Row 2 is SIP INFO, which has no use for the payload number, so that row goes grey; row 1
    // brings it back.
    pList->choose(2);
    advanced.choiceClosed();
    EXPECT_EQ(CZezuzAccountSettings::eSIP_INFO, m_pCopy->GetDtmfTransportMethod());
    EXPECT_FALSE(advanced.IsNtePayloadEnabled());
    qobject_cast<CChoiceListModel*>(advanced.openDtmfList())->choose(1);
    advanced.choiceClosed();
    EXPECT_TRUE(advanced.IsNtePayloadEnabled());

    advanced.fieldEdited(CAdvancedEditorModel::eDIAL_PLUS_AS, "00");
    EXPECT_EQ("00", std::string(m_pCopy->GetDialPlusAs().CStr()));
    // The same name as the one typed below. A text field is written even when nothing changed, so
    // the full mask is set, where an unchanged port would set none.
    m_pCopy->SetDisplayName("Alice");
    m_pCopy->ClearChangeMask();
    advanced.fieldEdited(CAdvancedEditorModel::eDISPLAY_NAME, "Alice");
    EXPECT_EQ(0xFFFFFFFFu, m_pCopy->GetChangeMask());
    advanced.fieldEdited(CAdvancedEditorModel::eVOICEMAIL, "");
    EXPECT_EQ(0u, m_pCopy->GetVoicemailNumber().GetSize());
}

TEST_F(CSubEditorsTest, CodecMovesRewriteTheGroupInListOrder)
{
    CCodecEditorModel codecs(*m_pCopy, CZezuzAccountSettings::eWIFI);
    QVariantList enabled = codecs.Enabled();
    QVariantList disabled = codecs.Disabled();
    // The editor offers seven codecs; iLBC is held back, though the stored list still has it.
    ASSERT_EQ(7, enabled.size() + disabled.size());
    // G.729 is looked for in both sections, so the test does not depend on where the defaults put
    // it.
    int nG729 = -1;
    int nSection = 0;
    for (int n = 0; n < disabled.size(); ++n)
    {
        if (disabled[n].toMap()["codec"].toInt() == CZezuzAccountSettings::eG729)
        {
            nG729 = n;
            nSection = 1;
        }
    }
    for (int n = 0; n < enabled.size(); ++n)
    {
        if (enabled[n].toMap()["codec"].toInt() == CZezuzAccountSettings::eG729)
        {
            nG729 = n;
        }
    }
    ASSERT_GE(nG729, 0);
    codecs.move(nSection, nG729, 0, 0);
    CVector<CZezuzAccountSettings::SCodecDescriptor> vecOn;
    CVector<CZezuzAccountSettings::SCodecDescriptor> vecOff;
    m_pCopy->GetCodecs(CZezuzAccountSettings::eWIFI, vecOn, vecOff);
    ASSERT_GT(vecOn.GetSize(), 1u);
    EXPECT_EQ(CZezuzAccountSettings::eG729, vecOn[0].eCodec);
    // Priorities count down from the number of enabled codecs: with four enabled, the first gets 4
    // and the second 3.
    EXPECT_EQ(vecOn.GetSize(), vecOn[0].uPriority);
    EXPECT_EQ(vecOn.GetSize() - 1, vecOn[1].uPriority);

    // iLBC, which this phone has no coder for, is not offered in either section.
    for (const QVariant& rRow : codecs.Enabled() + codecs.Disabled())
    {
        EXPECT_NE(CZezuzAccountSettings::eILBC, rRow.toMap()["codec"].toInt());
    }

    // Every codec dragged out: an empty list is stored, and it reads back as stored, every codec
    // off (such an account places no call).
    while (!codecs.Enabled().isEmpty())
    {
        codecs.move(0, 0, 1, 0);
    }
    EXPECT_EQ(7, codecs.Disabled().size());
    m_pCopy->GetCodecs(CZezuzAccountSettings::eWIFI, vecOn, vecOff);
    // vecOn still held the earlier result; a size of 0 shows that GetCodecs does not just append
    // to its output vectors.
    EXPECT_EQ(0u, vecOn.GetSize());
    // The stored off list is one longer than the seven shown, because it includes iLBC.
    EXPECT_EQ(unsigned(CZezuzAccountSettings::eCODEC_COUNT), vecOff.GetSize());
}

// The switched-off codecs come back in the order the user left them, not in the group's default
// order, for both groups.
TEST_F(CSubEditorsTest, DisabledCodecsKeepTheOrderTheyWereLeftIn)
{
    const auto Names = [](const QVariantList& rlst) {
        QStringList lst;
        for (const QVariant& rRow : rlst)
        {
            lst << rRow.toMap()["name"].toString();
        }
        return lst;
    };
    for (const auto eGroup : {CZezuzAccountSettings::eWIFI, CZezuzAccountSettings::ePACKET_DATA})
    {
        SCOPED_TRACE(eGroup);
        QStringList lstLeft;
        {
            CCodecEditorModel codecs(*m_pCopy, eGroup);
            // Off in the order they are taken; then the last off moved to the top of those off.
            for (int n = 0; n < 3; ++n)
            {
                // The present size as target row puts the codec after the last one already off.
                codecs.move(0, 0, 1, codecs.Disabled().size());
            }
            // Had the off list been empty and a, b, c been taken in turn, it would read c, a, b
            // after this move.
            codecs.move(1, codecs.Disabled().size() - 1, 1, 0);
            lstLeft = Names(codecs.Disabled());
        }
        // The first editor is gone by now, so the order can only come from what it wrote to the
        // copy.
        CCodecEditorModel reopened(*m_pCopy, eGroup);
        EXPECT_EQ(lstLeft, Names(reopened.Disabled()));
    }
}

TEST_F(CSubEditorsTest, CodecOnlyDoneAsksForAMediaUpdateAndIsSaved)
{
    MakeActiveAndEdit();
    // The pointer to m_pReal and the true mark this as an edit of the existing active account; the
    // tests for a new account pass null and false.
    CAccountEditorModel editor(m_settings, m_pCopy, &m_pReal, true, m_actions);
    auto* pCodecs = qobject_cast<CCodecEditorModel*>(editor.openCodecs(0));
    ASSERT_NE(nullptr, pCodecs);
    while (!pCodecs->Enabled().isEmpty())
    {
        pCodecs->move(0, 0, 1, 0);
    }
    ASSERT_TRUE(editor.done());
    // A mask of just 2 goes to the engine, against the full 0xFFFFFFFF that an address change
    // sets.
    EXPECT_EQ((std::vector<QString>{"apply 2"}), m_vecEvents);
    // Eight, not seven: iLBC is saved as off too although the editor does not list it.
    EXPECT_EQ("8", XPath("count(//Account/Codecs/Wifi/Codec[Enabled=0])"));
}

// The choice lists left by Back with nothing chosen: the active account's Done then asks the
// engine nothing, so no new registration is sent.
TEST_F(CSubEditorsTest, BackFromUnchangedChoicesThenDoneRegistersNothingAnew)
{
    MakeActiveAndEdit();
    // openExtras returns null while the extra options are hidden.
    m_settings.SetExtraAccountOptionsVisible(true);
    CAccountEditorModel editor(m_settings, m_pCopy, &m_pReal, true, m_actions);
    auto* pServer = qobject_cast<CServerEditorModel*>(editor.openServer());
    auto* pExtras = qobject_cast<CExtrasEditorModel*>(editor.openExtras());
    ASSERT_NE(nullptr, pServer);
    ASSERT_NE(nullptr, pExtras);
    pServer->openTransportList();
    pServer->choiceClosed();
    pExtras->openSrtpList();
    pExtras->choiceClosed();
    auto* pAdvanced = qobject_cast<CAdvancedEditorModel*>(editor.openAdvanced());
    ASSERT_NE(nullptr, pAdvanced);
    pAdvanced->openDtmfList();
    pAdvanced->choiceClosed();
    // Has to be read before Done, which sets m_pCopy to null.
    EXPECT_EQ(0u, m_pCopy->GetChangeMask());
    ASSERT_TRUE(editor.done());
    m_settings.SetExtraAccountOptionsVisible(false);
    // The message is streamed only when the check fails, so front() is not reached on an empty
    // vector.
    EXPECT_TRUE(m_vecEvents.empty()) << m_vecEvents.front().toStdString();
}

TEST_F(CSubEditorsTest, AdvancedRowsFollowTheCodecLists)
{
    CVector<CZezuzAccountSettings::SCodecDescriptor> vecMuLawOnly;
    vecMuLawOnly.Append(CZezuzAccountSettings::SCodecDescriptor{CZezuzAccountSettings::eG711U, true, 1});
    // Both groups are cut down to this one codec, since G.729 left on in one of them could enable
    // its row.
    m_pCopy->SetCodecs(CZezuzAccountSettings::eWIFI, vecMuLawOnly);
    m_pCopy->SetCodecs(CZezuzAccountSettings::ePACKET_DATA, vecMuLawOnly);
    CAdvancedEditorModel advanced(*m_pCopy, m_fnNotify);
    EXPECT_FALSE(advanced.IsG729RowEnabled());
    EXPECT_FALSE(advanced.IsIlbcRowEnabled());
    CCodecEditorModel codecs(*m_pCopy, CZezuzAccountSettings::ePACKET_DATA);
    // A copy of the rows, so n keeps its meaning while the move below changes the editor's own
    // list.
    QVariantList disabled = codecs.Disabled();
    for (int n = 0; n < disabled.size(); ++n)
    {
        if (disabled[n].toMap()["codec"].toInt() == CZezuzAccountSettings::eG729)
        {
            codecs.move(1, n, 0, 0);
        }
    }
    // One group is enough. The advanced editor was built before the change, so it reads the copy
    // when asked and not at construction.
    EXPECT_TRUE(advanced.IsG729RowEnabled());
    advanced.setSwitch(CAdvancedEditorModel::eG729_VAD, true);
    EXPECT_TRUE(m_pCopy->IsG729CodecVadEnabled());
}

TEST_F(CSubEditorsTest, KeepAliveIntervalsKeepTheirFloorsAndZeroIsAsked)
{
    // The floors are 15 for UDP and 60 for TCP/TLS. A lower interval brings a notice and is
    // raised, then written only if it differs from the stored one: 14 becomes 15 over a stored 20
    // and is written, while 1 becomes 60 over a stored 60 and is not.
    const struct
    {
        const char* pszName;
        int nTag;
        const char* pszText;
        const char* pszNotice;  // null: none
        uint32_t uWant;
        bool bWritten;
    } astCases[] = {
        {"UDP 14 is raised", CKeepAliveEditorModel::eUDP_WIFI, "14", "KeepAliveIntervalTooShortUdpMessage", 15, true},
        {"UDP 15 is taken as it is", CKeepAliveEditorModel::eUDP_CELLULAR, "15", nullptr, 15, false},
        {"UDP 30", CKeepAliveEditorModel::eUDP_WIFI, "30", nullptr, 30, true},
        {"TCP/TLS 59 is raised", CKeepAliveEditorModel::eTCP_TLS_WIFI, "59", "KeepAliveIntervalTooShortTcpTlsMessage",
         60, true},
        {"TCP/TLS 1 is raised to the stored 60", CKeepAliveEditorModel::eTCP_TLS_CELLULAR, "1",
         "KeepAliveIntervalTooShortTcpTlsMessage", 60, false},
        {"TCP/TLS 120", CKeepAliveEditorModel::eTCP_TLS_CELLULAR, "120", nullptr, 120, true},
    };
    for (const auto& rstCase : astCases)
    {
        SCOPED_TRACE(rstCase.pszName);
        // Defaults read and written first, so the mask then shows only the editor's write.
        CKeepAliveEditorModel keepAlive(*m_pCopy, m_fnNotify);
        m_pCopy->SetUdpWiFiKeepAliveInterval(20);
        m_pCopy->SetUdp3GKeepAliveInterval(15);
        m_pCopy->SetTcpTlsWiFiKeepAliveInterval(90);
        m_pCopy->SetTcpTls3GKeepAliveInterval(60);
        m_pCopy->ClearChangeMask();
        m_vecNotices.clear();
        keepAlive.fieldEdited(rstCase.nTag, rstCase.pszText);
        EXPECT_EQ(rstCase.pszNotice != nullptr
                      ? std::vector<QString>{QString("KeepAliveIntervalTooShortTitle/") + rstCase.pszNotice}
                      : std::vector<QString>{},
                  m_vecNotices);
        QString strShown;
        switch (rstCase.nTag)
        {
        case CKeepAliveEditorModel::eUDP_WIFI: strShown = keepAlive.UdpWiFi(); break;
        case CKeepAliveEditorModel::eUDP_CELLULAR: strShown = keepAlive.UdpCellular(); break;
        case CKeepAliveEditorModel::eTCP_TLS_WIFI: strShown = keepAlive.TcpTlsWiFi(); break;
        default: strShown = keepAlive.TcpTlsCellular(); break;
        }
        EXPECT_EQ(QString::number(rstCase.uWant), strShown);
        // Exactly 1: an interval sets only the lowest bit of the mask.
        EXPECT_EQ(rstCase.bWritten ? 1u : 0u, m_pCopy->GetChangeMask());
    }
}

TEST_F(CSubEditorsTest, ZeroIntervalEitherDisablesTheNetworkOrStoresZero)
{
    CKeepAliveEditorModel keepAlive(*m_pCopy, m_fnNotify);
    m_pCopy->SetUdpWiFiKeepAliveInterval(20);
    QSignalSpy questions(&keepAlive, &CKeepAliveEditorModel::disableQuestion);

    // Empty text counts as zero. The question comes before any write, so the 20 is still stored
    // when it is checked.
    keepAlive.fieldEdited(CKeepAliveEditorModel::eUDP_WIFI, "");
    ASSERT_EQ(1, questions.count());
    // The message is the second argument of the signal, and it differs by network: Wi-Fi here, 3G
    // further down.
    EXPECT_EQ("KeepAliveDisableWiFiMessage", questions.at(0).at(1).toString());
    EXPECT_EQ(20u, m_pCopy->GetUdpWiFiKeepAliveIntervalS());
    keepAlive.answerDisableQuestion(CKeepAliveEditorModel::eDISABLE);
    // Disabling switches keep-alive off for the whole network and leaves the interval at 20.
    EXPECT_FALSE(m_pCopy->IsWiFiKeepAliveEnabled());
    EXPECT_EQ(20u, m_pCopy->GetUdpWiFiKeepAliveIntervalS());
    // The network is off: its fields take nothing.
    keepAlive.fieldEdited(CKeepAliveEditorModel::eUDP_WIFI, "40");
    EXPECT_EQ(20u, m_pCopy->GetUdpWiFiKeepAliveIntervalS());

    keepAlive.fieldEdited(CKeepAliveEditorModel::eTCP_TLS_CELLULAR, "0");
    ASSERT_EQ(2, questions.count());
    EXPECT_EQ("KeepAliveDisable3GMessage", questions.at(1).at(1).toString());
    keepAlive.answerDisableQuestion(CKeepAliveEditorModel::eSTORE_ZERO);
    // Storing zero affects this one interval: the cellular network stays on and its UDP interval
    // remains 15.
    EXPECT_EQ(0u, m_pCopy->GetTcpTls3GKeepAliveIntervalS());
    EXPECT_TRUE(m_pCopy->Is3GKeepAliveEnabled());
    EXPECT_EQ(15u, m_pCopy->GetUdp3GKeepAliveIntervalS());
}

TEST_F(CSubEditorsTest, SrtpKeyedInSdpIsOfferedOnlyOverTlsAndBackKeepsTheMode)
{
    {
        CAccountEditorModel editor(m_settings, m_pCopy, nullptr, false, m_actions);
        EXPECT_FALSE(editor.IsExtrasVisible());
        // The setting is looked up at each call: the same editor that gave null opens the page
        // once the options are visible.
        EXPECT_EQ(nullptr, editor.openExtras());
        m_settings.SetExtraAccountOptionsVisible(true);
        EXPECT_NE(nullptr, editor.openExtras());
    }
    m_settings.SetExtraAccountOptionsVisible(false);

    CExtrasEditorModel extras(*m_pCopy);
    m_pCopy->SetSipTransport(CZezuzAccountSettings::eUDP);
    auto* pList = qobject_cast<CChoiceListModel*>(extras.openSrtpList());
    EXPECT_EQ(1, pList->Items().size());
    // Over UDP the list has one row, so row 1 does not exist and the choice is ignored.
    pList->choose(1);
    extras.choiceClosed();
    EXPECT_EQ(CZezuzAccountSettings::eSRTP_OFF, m_pCopy->GetSrtpMode());

    m_pCopy->SetSipTransport(CZezuzAccountSettings::eTLS);
    pList = qobject_cast<CChoiceListModel*>(extras.openSrtpList());
    ASSERT_EQ(2, pList->Items().size());
    EXPECT_EQ(0, pList->Selection());
    pList->choose(1);
    extras.choiceClosed();
    EXPECT_EQ(CZezuzAccountSettings::eSRTP_ON, m_pCopy->GetSrtpMode());

    // Back keeps the opening mode and is no edit; nor is the mode already set chosen again.
    m_pCopy->ClearChangeMask();
    extras.openSrtpList();
    extras.choiceClosed();
    EXPECT_EQ(CZezuzAccountSettings::eSRTP_ON, m_pCopy->GetSrtpMode());
    EXPECT_EQ(0u, m_pCopy->GetChangeMask());
    pList = qobject_cast<CChoiceListModel*>(extras.openSrtpList());
    // Row 1 is the mode already set, so closing the list writes nothing and the mask stays clear.
    pList->choose(1);
    extras.choiceClosed();
    EXPECT_EQ(0u, m_pCopy->GetChangeMask());
}

TEST_F(CSubEditorsTest, UnknownStoredSrtpModeShowsNoTextAndNoCheckmark)
{
    m_pCopy->SetSrtpMode(static_cast<CZezuzAccountSettings::ESrtpMode>(7));
    m_pCopy->SetSipTransport(CZezuzAccountSettings::eTLS);
    CExtrasEditorModel extras(*m_pCopy);
    EXPECT_TRUE(extras.SrtpModeName().isEmpty());
    auto* pList = qobject_cast<CChoiceListModel*>(extras.openSrtpList());
    // -1 stands for no row, so no wrong mode is shown as checked; closing the list then keeps the
    // 7.
    EXPECT_EQ(-1, pList->Selection());
    extras.choiceClosed();
    EXPECT_EQ(7, m_pCopy->GetSrtpMode());
}

TEST_F(CSubEditorsTest, SubEditorsGoWithTheCopy)
{
    m_pCopy->SetUsername("alice");
    m_pCopy->SetRegistrarAddress("127.0.0.1");
    CAccountEditorModel editor(m_settings, m_pCopy, nullptr, false, m_actions);
    // QPointer turns null when its object is deleted, which lets the test look at the sub-editors
    // after Done without touching freed memory.
    QPointer<QObject> pServer = editor.openServer();
    QPointer<QObject> pKeepAlive = editor.openKeepAlive();
    ASSERT_NE(nullptr, pServer.data());
    ASSERT_TRUE(editor.done());
    // No events are processed in between, so the sub-editors are deleted within done() and not
    // later.
    EXPECT_EQ(nullptr, pServer.data());
    EXPECT_EQ(nullptr, pKeepAlive.data());
    // With the copy gone there is nothing left to edit, and the open call returns null.
    EXPECT_EQ(nullptr, editor.openAdvanced());
}
