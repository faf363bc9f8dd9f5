/*
 * Edits the keep-alive switches and intervals of an account, with the field tag selecting both the
 * network and the transport family. An entered interval is stored, raised to its minimum or, when
 * it is 0, held back behind a question. The tag of that question is the state shared by
 * fieldEdited(), answerDisableQuestion() and back(): while it is set, the screen may not go.
 */
#include "app/Accounts/CKeepAliveEditorModel.h"

#include "ZevEngine/Config/CZezuzAccountSettings.h"
#include "app/Accounts/EditorText.h"
#include "platform/ui/CLocalizedStrings.h"

using namespace editor_text;

namespace
{
constexpr int64_t nMIN_UDP_S = 15;
constexpr int64_t nMIN_TCP_TLS_S = 60;

// The tens digit is the section: 12 / 10 is 1, so UDP; 21 / 10 is 2, so TCP and TLS.
bool IsUdp(int nTag)
{
    return nTag / 10 == 1;
}

// The units digit is the row + 1: 21 % 10 is 1, so Wi-Fi; 12 % 10 is 2, so cellular.
bool IsWiFi(int nTag)
{
    return nTag % 10 == 1;
}
}  // namespace

CKeepAliveEditorModel::CKeepAliveEditorModel(CZezuzAccountSettings& rAccount, FnEditorNotify fnNotify, QObject* pParent)
    : CPageModel(pParent), m_rAccount(rAccount), m_fnNotify(std::move(fnNotify))
{
}

bool CKeepAliveEditorModel::IsWiFiEnabled() const
{
    return m_rAccount.IsWiFiKeepAliveEnabled();
}

bool CKeepAliveEditorModel::IsCellularEnabled() const
{
    return m_rAccount.Is3GKeepAliveEnabled();
}

QString CKeepAliveEditorModel::UdpWiFi() const
{
    return Number(Stored(eUDP_WIFI));
}

QString CKeepAliveEditorModel::UdpCellular() const
{
    return Number(Stored(eUDP_CELLULAR));
}

QString CKeepAliveEditorModel::TcpTlsWiFi() const
{
    return Number(Stored(eTCP_TLS_WIFI));
}

QString CKeepAliveEditorModel::TcpTlsCellular() const
{
    return Number(Stored(eTCP_TLS_CELLULAR));
}

uint32_t CKeepAliveEditorModel::Stored(int nTag) const
{
    switch (nTag)
    {
    case eUDP_WIFI: return m_rAccount.GetUdpWiFiKeepAliveIntervalS();
    case eUDP_CELLULAR: return m_rAccount.GetUdp3GKeepAliveIntervalS();
    case eTCP_TLS_WIFI: return m_rAccount.GetTcpTlsWiFiKeepAliveIntervalS();
    // Also catches unknown tags; fieldEdited() filters them out before it gets here.
    default: return m_rAccount.GetTcpTls3GKeepAliveIntervalS();
    }
}

void CKeepAliveEditorModel::Store(int nTag, uint32_t uSeconds)
{
    switch (nTag)
    {
    case eUDP_WIFI: m_rAccount.SetUdpWiFiKeepAliveInterval(uSeconds); break;
    case eUDP_CELLULAR: m_rAccount.SetUdp3GKeepAliveInterval(uSeconds); break;
    case eTCP_TLS_WIFI: m_rAccount.SetTcpTlsWiFiKeepAliveInterval(uSeconds); break;
    default: m_rAccount.SetTcpTls3GKeepAliveInterval(uSeconds); break;
    }
}

void CKeepAliveEditorModel::setEnabled(int nRow, bool bOn)
{
    if (nRow == 0)
    {
        m_rAccount.EnableWiFiKeepAlive(bOn);
    }
    else if (nRow == 1)
    {
        m_rAccount.Enable3GKeepAlive(bOn);
    }
    else
    {
        return;
    }
    emit changed();
}

void CKeepAliveEditorModel::fieldEdited(int nTag, const QString& rstrText)
{
    if (nTag != eUDP_WIFI && nTag != eUDP_CELLULAR && nTag != eTCP_TLS_WIFI && nTag != eTCP_TLS_CELLULAR)
    {
        return;
    }
    if ((IsWiFi(nTag) ? !IsWiFiEnabled() : !IsCellularEnabled()))
    {
        emit changed();  // the field of a network that is off cannot be edited
        return;
    }
    // Read as an unsigned 32-bit number, as the stored value is.
    uint32_t uValue = static_cast<uint32_t>(IntValue(rstrText));
    if (uValue == 0)
    {
        // Set before the signals, so a handler that answers at once finds the question open.
        // Nothing is stored yet, and changed() puts the old interval back on view meanwhile.
        m_nAskedTag = nTag;
        emit changed();
        emit disableQuestion(QStringLiteral(KV_TEXT_KEY("KeepAliveDisableTitle")),
                             IsWiFi(nTag) ? QStringLiteral(KV_TEXT_KEY("KeepAliveDisableWiFiMessage"))
                                          : QStringLiteral(KV_TEXT_KEY("KeepAliveDisable3GMessage")),
                             QStringLiteral(KV_TEXT_KEY("KeepAliveDisableButton")));
        return;
    }
    uint32_t uMinimum = static_cast<uint32_t>(IsUdp(nTag) ? nMIN_UDP_S : nMIN_TCP_TLS_S);
    if (uValue < uMinimum)
    {
        // Counted even without a notifier, so a caller comparing notices() before and after an
        // edit still sees the correction.
        ++m_nNotices;
        if (m_fnNotify)
        {
            m_fnNotify(QStringLiteral(KV_TEXT_KEY("KeepAliveIntervalTooShortTitle")),
                       IsUdp(nTag) ? QStringLiteral(KV_TEXT_KEY("KeepAliveIntervalTooShortUdpMessage"))
                                   : QStringLiteral(KV_TEXT_KEY("KeepAliveIntervalTooShortTcpTlsMessage")));
        }
        // The value is corrected, not refused: 10 becomes 15 over UDP and 60 over TCP/TLS.
        uValue = uMinimum;
    }
    if (uValue != Stored(nTag))
    {
        Store(nTag, uValue);
    }
    emit changed();
}

void CKeepAliveEditorModel::answerDisableQuestion(int nButton)
{
    // An answer without an open question, such as a second one, changes nothing.
    if (m_nAskedTag == 0)
    {
        return;
    }
    if (nButton == eDISABLE)
    {
        setEnabled(IsWiFi(m_nAskedTag) ? 0 : 1, false);
    }
    else
    {
        // Written directly, because passing 0 through fieldEdited() would only ask again.
        Store(m_nAskedTag, 0);
    }
    // Clearing the tag lets back() agree again.
    m_nAskedTag = 0;
    emit changed();
}
