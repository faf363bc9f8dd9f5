// Keep-alive of an account copy: a switch per network (Wi-Fi, cellular data) and an interval per
// network and transport family (UDP; TCP and TLS). An interval is 0 (none sent, asked first) or
// at least 15 s over UDP and 60 s over TCP/TLS.
#pragma once

#include <QString>

#include "app/Accounts/CPageModel.h"
#include "app/Accounts/CServerEditorModel.h"

class CZezuzAccountSettings;

class CKeepAliveEditorModel : public CPageModel
{
    Q_OBJECT
    Q_PROPERTY(bool wifiEnabled READ IsWiFiEnabled NOTIFY changed)
    Q_PROPERTY(bool cellularEnabled READ IsCellularEnabled NOTIFY changed)
    Q_PROPERTY(QString udpWiFi READ UdpWiFi NOTIFY changed)
    Q_PROPERTY(QString udpCellular READ UdpCellular NOTIFY changed)
    Q_PROPERTY(QString tcpTlsWiFi READ TcpTlsWiFi NOTIFY changed)
    Q_PROPERTY(QString tcpTlsCellular READ TcpTlsCellular NOTIFY changed)

public:
    // Interval field tags: section x 10 + row + 1 (row 0 Wi-Fi, 1 cellular).
    enum EField
    {
        eUDP_WIFI = 11,
        eUDP_CELLULAR = 12,
        eTCP_TLS_WIFI = 21,
        eTCP_TLS_CELLULAR = 22,
    };
    enum EAnswer
    {
        eSTORE_ZERO = 0,
        eDISABLE = 1,
    };

    CKeepAliveEditorModel(CZezuzAccountSettings& rAccount, FnEditorNotify fnNotify, QObject* pParent = nullptr);

    bool IsWiFiEnabled() const;
    bool IsCellularEnabled() const;
    QString UdpWiFi() const;
    QString UdpCellular() const;
    QString TcpTlsWiFi() const;
    QString TcpTlsCellular() const;

    // Row 0 Wi-Fi, 1 cellular.
    Q_INVOKABLE void setEnabled(int nRow, bool bOn);
    Q_INVOKABLE void fieldEdited(int nTag, const QString& rstrText);
    // The answer to disableQuestion: 1 turns the network's keep-alive off, keeping its intervals;
    // any other stores 0 as the asked interval.
    Q_INVOKABLE void answerDisableQuestion(int nButton);
    // Not while the disable question waits: the interval asked about is not stored yet.
    bool back() override { return m_nAskedTag == 0; }
    // Too-short intervals raised so far.
    int notices() const override { return m_nNotices; }

signals:
    void changed();
    // An interval of 0 was entered: the title, message and second-button keys of the question.
    void disableQuestion(const QString& rstrTitleKey, const QString& rstrMessageKey, const QString& rstrButtonKey);

private:
    uint32_t Stored(int nTag) const;
    void Store(int nTag, uint32_t uSeconds);

    CZezuzAccountSettings& m_rAccount;
    FnEditorNotify m_fnNotify;
    int m_nAskedTag = 0;
    int m_nNotices = 0;
};
