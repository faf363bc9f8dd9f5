/*
 * Edits the server settings of one account in place: each accepted edit goes straight to the
 * account, and changed makes the views read it back. Choosing a transport takes more steps, from
 * openTransportList through choiceClosed to ApplyTransport. Crossing between TLS and the other
 * transports also sets the SRTP mode and starts a walk over three ports: local, registrar and
 * proxy. The walk keeps its place in m_nStep, where 0 means idle, and pauses at a port the user
 * has customised until answerPortQuestion resumes it.
 */
#include "app/Accounts/CServerEditorModel.h"

#include "ZevEngine/Config/CZezuzAccountSettings.h"
#include "app/Accounts/CChoiceListModel.h"
#include "app/Accounts/EditorText.h"
#include "app/Shell/LocalizedText.h"
#include "platform/ui/CLocalizedStrings.h"

using namespace editor_text;

namespace
{
constexpr uint16_t uSIP_PORT = 5060;
constexpr uint16_t uSIPS_PORT = 5061;
constexpr uint32_t uMIN_REGISTRATION_S = 60;
constexpr int64_t nMAX_PORT = 65535;

// Index of the transport list: 0 UDP, 1 TCP, 2 TLS.
const CZezuzAccountSettings::ESipTransport g_aeTRANSPORTS[] = {CZezuzAccountSettings::eUDP, CZezuzAccountSettings::eTCP,
                                                               CZezuzAccountSettings::eTLS};
// Same order as g_aeTRANSPORTS, because one index from TransportIndex or the choice list serves
// both.
const char* const g_apszTRANSPORT_NAMES[] = {KV_TEXT_KEY("UDP"), KV_TEXT_KEY("TCP"), KV_TEXT_KEY("TLS")};

// A value that is neither TCP nor TLS falls back to index 0, UDP, so the result can be used as an
// array index unchecked.
int TransportIndex(int nTransport)
{
    return nTransport == CZezuzAccountSettings::eTCP ? 1 : (nTransport == CZezuzAccountSettings::eTLS ? 2 : 0);
}
}  // namespace

// The account is held by reference and must outlive this model.
CServerEditorModel::CServerEditorModel(CZezuzAccountSettings& rAccount, FnEditorNotify fnNotify, QObject* pParent)
    : CPageModel(pParent),
      m_rAccount(rAccount),
      m_fnNotify(std::move(fnNotify)),
      m_nOldTransport(rAccount.GetSipTransport())
{
}

CServerEditorModel::~CServerEditorModel() = default;

QString CServerEditorModel::RegistrarAddress() const
{
    return Text(m_rAccount.GetRegistrarAddress());
}

QString CServerEditorModel::RegistrarPort() const
{
    return Number(m_rAccount.GetRegistrarPort(), true);
}

bool CServerEditorModel::IsProxyEnabled() const
{
    return m_rAccount.IsProxyEnabled();
}

QString CServerEditorModel::ProxyAddress() const
{
    return Text(m_rAccount.GetProxyAddress());
}

QString CServerEditorModel::ProxyPort() const
{
    return Number(m_rAccount.GetProxyPort(), true);
}

bool CServerEditorModel::SendThroughDomain() const
{
    return m_rAccount.DoesProxyUseSendThroughDomain();
}

QString CServerEditorModel::TransportName() const
{
    return Localized(g_apszTRANSPORT_NAMES[TransportIndex(m_rAccount.GetSipTransport())]);
}

bool CServerEditorModel::TcpBatteryOptimization() const
{
    return m_rAccount.IsTcpBatteryOptimizationEnabled();
}

bool CServerEditorModel::AddTransportTcp() const
{
    return m_rAccount.IsTransportTcpAddedToContact();
}

bool CServerEditorModel::ForceSipScheme() const
{
    return m_rAccount.IsSipSchemeForced();
}

bool CServerEditorModel::IsBatteryRowEnabled() const
{
    return m_rAccount.GetSipTransport() != CZezuzAccountSettings::eUDP;
}

bool CServerEditorModel::IsAddTransportTcpRowEnabled() const
{
    return m_rAccount.GetSipTransport() == CZezuzAccountSettings::eTCP;
}

bool CServerEditorModel::IsForceSipSchemeRowEnabled() const
{
    return m_rAccount.GetSipTransport() == CZezuzAccountSettings::eTLS;
}

QString CServerEditorModel::RegistrationTimer() const
{
    return Number(m_rAccount.GetRegistrationTimerS());
}

bool CServerEditorModel::Rport() const
{
    return m_rAccount.IsRportEnabled();
}

void CServerEditorModel::fieldEdited(int nTag, const QString& rstrText)
{
    // The byte array has to live until the end of the switch, since pszText points into it. An
    // emptied field is passed on as null and not as an empty string.
    QByteArray text = rstrText.toUtf8();
    const char* pszText = rstrText.isEmpty() ? nullptr : text.constData();
    switch (nTag)
    {
    case eREGISTRAR_ADDRESS: m_rAccount.SetRegistrarAddress(pszText); break;
    case ePROXY_ADDRESS: m_rAccount.SetProxyAddress(pszText); break;
    case eREGISTRAR_PORT:
    case ePROXY_PORT: StorePort(nTag, rstrText); break;
    case eREGISTRATION_TIMER:
    {
        // The value is held between 60 and the largest 32-bit number: 30 is stored as 60, and 300
        // stays 300. Clamping in 64 bits before the cast keeps a huge entry from wrapping to a
        // small one.
        int64_t nValue = IntValue(rstrText);
        uint32_t uSeconds = nValue < uMIN_REGISTRATION_S ? uMIN_REGISTRATION_S
                                                         : static_cast<uint32_t>(std::min<int64_t>(nValue, UINT32_MAX));
        m_rAccount.SetRegistrationTimer(uSeconds);
        break;
    }
    default: return;
    }
    // Sent even after a refused port, so that the field drops the bad text and shows the stored
    // value again.
    emit changed();
}

void CServerEditorModel::StorePort(int nTag, const QString& rstrText)
{
    int64_t nValue = IntValue(rstrText);
    // Typed text must give 1 to 65535. Without the check the cast below would wrap, turning 70000
    // into 4464. An empty field skips the check and raises no error.
    if (!rstrText.isEmpty() && (nValue < 1 || nValue > nMAX_PORT))
    {
        if (m_fnNotify)
        {
            m_fnNotify(QStringLiteral(KV_TEXT_KEY("Error")), QStringLiteral(KV_TEXT_KEY("SettingsInvalidPortValue")));
        }
        return;  // changed() shows the stored port again
    }
    uint16_t uPort = static_cast<uint16_t>(nValue);
    // An unchanged port is not written again, so leaving a field untouched does not call the
    // setter.
    if (nTag == eREGISTRAR_PORT && uPort != m_rAccount.GetRegistrarPort())
    {
        m_rAccount.SetRegistrarPort(uPort);
    }
    else if (nTag == ePROXY_PORT && uPort != m_rAccount.GetProxyPort())
    {
        m_rAccount.SetProxyPort(uPort);
    }
}

void CServerEditorModel::setSwitch(int nSwitch, bool bOn)
{
    switch (nSwitch)
    {
    case ePROXY: m_rAccount.EnableProxy(bOn); break;
    case eSEND_THROUGH_DOMAIN: m_rAccount.EnableProxySendThroughDomain(bOn); break;
    case eTCP_BATTERY:
        // The transport-bound switches are refused while their row is disabled: this one under
        // UDP, the next outside TCP, the last outside TLS. Nothing is stored or signalled then.
        if (!IsBatteryRowEnabled())
        {
            return;
        }
        m_rAccount.EnableTcpBatteryOptimization(bOn);
        break;
    case eADD_TRANSPORT_TCP:
        if (!IsAddTransportTcpRowEnabled())
        {
            return;
        }
        m_rAccount.AddTransportTcpToContact(bOn);
        break;
    case eFORCE_SIP_SCHEME:
        if (!IsForceSipSchemeRowEnabled())
        {
            return;
        }
        m_rAccount.ForceSipScheme(bOn);
        break;
    case eRPORT: m_rAccount.EnableRport(bOn); break;
    default: return;
    }
    emit changed();
}

QObject* CServerEditorModel::openTransportList()
{
    // A list left from an earlier opening is dropped first, so at most one exists.
    delete m_pChoice;
    m_pChoice = new CChoiceListModel(Localized(KV_TEXT_KEY("SettingsSIPTransport")), this);
    m_pChoice->SetItems(LocalizedList({g_apszTRANSPORT_NAMES[0], g_apszTRANSPORT_NAMES[1], g_apszTRANSPORT_NAMES[2]}));
    // Remembered at opening so that ApplyTransport can tell whether the choice crosses the TLS
    // boundary after the account already holds the new transport.
    m_nOldTransport = m_rAccount.GetSipTransport();
    m_pChoice->SetSelection(TransportIndex(m_nOldTransport));
    return m_pChoice;
}

void CServerEditorModel::choiceClosed()
{
    if (m_pChoice == nullptr)
    {
        return;
    }
    // The selection is read before the list is given up. The list is deleted later, as its view
    // may still be using it in this event. A choice made while the port walk is under way is
    // dropped, because the walk reads the transport at each step.
    int nIndex = m_pChoice->Selection();
    m_pChoice->deleteLater();
    m_pChoice = nullptr;
    // The transport already set (Back with nothing chosen) is no change: nothing to register anew.
    if (nIndex >= 0 && nIndex < 3 && m_nStep == 0 && g_aeTRANSPORTS[nIndex] != m_rAccount.GetSipTransport())
    {
        ApplyTransport(nIndex);
    }
}

void CServerEditorModel::ApplyTransport(int nIndex)
{
    CZezuzAccountSettings::ESipTransport eNew = g_aeTRANSPORTS[nIndex];
    // Stored first, since the SRTP and port steps below take the new transport from the account.
    // Going from UDP to TCP changes nothing else, as both use the same default port.
    m_rAccount.SetSipTransport(eNew);
    bool bWasTls = m_nOldTransport == CZezuzAccountSettings::eTLS;
    bool bIsTls = eNew == CZezuzAccountSettings::eTLS;
    if (bWasTls != bIsTls)
    {
        // Set before the walk's first question: over anything but TLS the SDP keys would travel in
        // clear text.
        ChangeSrtpMode();
        ChangeDefaultPorts();
    }
    emit changed();
}

void CServerEditorModel::ChangeSrtpMode()
{
    m_rAccount.SetSrtpMode(m_rAccount.GetSipTransport() == CZezuzAccountSettings::eTLS
                               ? CZezuzAccountSettings::eSRTP_ON
                               : CZezuzAccountSettings::eSRTP_OFF);
}

void CServerEditorModel::ChangeDefaultPorts()
{
    // Each call handles one port, so the step goes from 0 to 1 on the first call and NextStep
    // calls back here until 3 is done.
    ++m_nStep;
    bool bTls = m_rAccount.GetSipTransport() == CZezuzAccountSettings::eTLS;
    uint16_t uNewDefault = bTls ? uSIPS_PORT : uSIP_PORT;
    uint16_t uOldDefault = bTls ? uSIP_PORT : uSIPS_PORT;
    uint16_t uValue = uNewDefault;
    std::string strLabel;
    switch (m_nStep)
    {
    case 1:
        m_rAccount.GetLocalSipPortRange(&uValue, nullptr);
        strLabel = platform::ui::LocalizedString(KV_TEXT_KEY("SettingsLocalSipPortStart"));
        break;
    case 2:
        uValue = m_rAccount.GetRegistrarPort();
        strLabel = platform::ui::LocalizedString(KV_TEXT_KEY("SettingsRegistrarPort"));
        break;
    default:
        // With the proxy off, the new default stands in for its port, so this step neither asks
        // nor writes.
        uValue = m_rAccount.IsProxyEnabled() ? m_rAccount.GetProxyPort() : uNewDefault;
        strLabel = platform::ui::LocalizedString(KV_TEXT_KEY("SettingsProxy")) + " " +
                   platform::ui::LocalizedString(KV_TEXT_KEY("SettingsPort"));
        break;
    }
    // Going from TCP to TLS, the new default is 5061 and the old one 5060. A port of 5060 is
    // replaced silently, 5061 is left alone, and 5070 raises the question.
    if (uValue != uNewDefault && uValue != uOldDefault)
    {
        // Shows the ports replaced so far before the question appears. The return leaves m_nStep
        // at this port, which is where the answer picks up.
        emit changed();
        emit portQuestion(
            QString::fromStdString(FormatLocalized(KV_TEXT_KEY("SettingsPortChangeMessage"),
                                                   {strLabel, std::to_string(uValue), std::to_string(uNewDefault)})));
        return;
    }
    if (uValue == uOldDefault)
    {
        ReplaceStepPort(uNewDefault);
    }
    NextStep();
}

void CServerEditorModel::NextStep()
{
    // Returning to 0 ends the walk and lets a new transport choice or a later walk begin.
    if (m_nStep >= 3)
    {
        m_nStep = 0;
        emit changed();
        return;
    }
    ChangeDefaultPorts();
}

void CServerEditorModel::ReplaceStepPort(uint16_t uNewDefault)
{
    switch (m_nStep)
    {
    case 1:
    {
        uint16_t uStart = 0;
        uint16_t uEnd = 0;
        // The old range is read before the start is overwritten, since the comparison needs both
        // former values. A single port 5060 to 5060 becomes 5061 to 5061, while 5060 to 5070
        // becomes 5061 to 5070.
        m_rAccount.GetLocalSipPortRange(&uStart, &uEnd);
        m_rAccount.SetLocalSipPortRangeStart(uNewDefault);
        if (uStart == uEnd)
        {
            m_rAccount.SetLocalSipPortRangeEnd(uNewDefault);
        }
        break;
    }
    case 2: m_rAccount.SetRegistrarPort(uNewDefault); break;
    case 3: m_rAccount.SetProxyPort(uNewDefault); break;
    default: break;
    }
}

void CServerEditorModel::answerPortQuestion(bool bChange)
{
    // An answer with no walk under way, such as a second tap, is ignored.
    if (m_nStep == 0)
    {
        return;
    }
    if (bChange)
    {
        // The new default is worked out again from the account's transport, which choiceClosed
        // leaves alone during the walk. Declining keeps the port, and the walk goes on to the next
        // one either way.
        ReplaceStepPort(m_rAccount.GetSipTransport() == CZezuzAccountSettings::eTLS ? uSIPS_PORT : uSIP_PORT);
    }
    NextStep();
}
