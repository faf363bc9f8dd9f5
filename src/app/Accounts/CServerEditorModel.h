// The server settings of an account copy: registrar, outbound proxy, SIP transport with its
// options, registration timer and rport. Moving into or out of TLS walks the local SIP port, the
// registrar port and the proxy port: a value still at the other family's default takes the new
// default silently, a value set by hand is asked about; SRTP follows TLS (keys in SDP only over
// TLS).
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

#include "app/Accounts/CPageModel.h"

class CChoiceListModel;
class CZezuzAccountSettings;

using FnEditorNotify = std::function<void(const QString& rstrTitleKey, const QString& rstrMessageKey)>;

class CServerEditorModel : public CPageModel
{
    Q_OBJECT
    Q_PROPERTY(QString registrarAddress READ RegistrarAddress NOTIFY changed)
    Q_PROPERTY(QString registrarPort READ RegistrarPort NOTIFY changed)
    Q_PROPERTY(bool proxyEnabled READ IsProxyEnabled NOTIFY changed)
    Q_PROPERTY(QString proxyAddress READ ProxyAddress NOTIFY changed)
    Q_PROPERTY(QString proxyPort READ ProxyPort NOTIFY changed)
    Q_PROPERTY(bool sendThroughDomain READ SendThroughDomain NOTIFY changed)
    Q_PROPERTY(QString transportName READ TransportName NOTIFY changed)
    Q_PROPERTY(bool tcpBatteryOptimization READ TcpBatteryOptimization NOTIFY changed)
    Q_PROPERTY(bool addTransportTcp READ AddTransportTcp NOTIFY changed)
    Q_PROPERTY(bool forceSipScheme READ ForceSipScheme NOTIFY changed)
    Q_PROPERTY(bool batteryRowEnabled READ IsBatteryRowEnabled NOTIFY changed)
    Q_PROPERTY(bool addTransportTcpRowEnabled READ IsAddTransportTcpRowEnabled NOTIFY changed)
    Q_PROPERTY(bool forceSipSchemeRowEnabled READ IsForceSipSchemeRowEnabled NOTIFY changed)
    Q_PROPERTY(QString registrationTimer READ RegistrationTimer NOTIFY changed)
    Q_PROPERTY(bool rport READ Rport NOTIFY changed)
    Q_PROPERTY(bool walking READ IsWalking NOTIFY changed)

public:
    // Text-field tags: row + 10 x section + 1.
    enum EField
    {
        eREGISTRAR_ADDRESS = 1,
        eREGISTRAR_PORT = 2,
        ePROXY_ADDRESS = 12,
        ePROXY_PORT = 13,
        eREGISTRATION_TIMER = 31,
    };
    enum ESwitch
    {
        ePROXY = 10,
        eSEND_THROUGH_DOMAIN = 13,
        eTCP_BATTERY = 21,
        eADD_TRANSPORT_TCP = 22,
        eFORCE_SIP_SCHEME = 23,
        eRPORT = 31,
    };

    CServerEditorModel(CZezuzAccountSettings& rAccount, FnEditorNotify fnNotify, QObject* pParent = nullptr);
    ~CServerEditorModel() override;

    QString RegistrarAddress() const;
    QString RegistrarPort() const;
    bool IsProxyEnabled() const;
    QString ProxyAddress() const;
    QString ProxyPort() const;
    bool SendThroughDomain() const;
    QString TransportName() const;
    bool TcpBatteryOptimization() const;
    bool AddTransportTcp() const;
    bool ForceSipScheme() const;
    bool IsBatteryRowEnabled() const;
    bool IsAddTransportTcpRowEnabled() const;
    bool IsForceSipSchemeRowEnabled() const;
    QString RegistrationTimer() const;
    bool Rport() const;
    bool IsWalking() const { return m_nStep != 0; }

    // A text field ended editing (tag as in EField).
    Q_INVOKABLE void fieldEdited(int nTag, const QString& rstrText);
    // A switch changed (row + 10 x section, as in ESwitch).
    Q_INVOKABLE void setSwitch(int nSwitch, bool bOn);
    // Opens the transport list; the editor keeps it until choiceClosed.
    Q_INVOKABLE QObject* openTransportList();
    // The transport list left the screen, by a choice or by Back: its selection is applied.
    Q_INVOKABLE void choiceClosed();
    // The answer to portQuestion: true replaces the port by the new default.
    Q_INVOKABLE void answerPortQuestion(bool bChange);
    // Not while a port question waits: the walk would stop half way.
    bool back() override { return !IsWalking(); }

signals:
    void changed();
    // A port set by hand: keep it or take the new default. The walk waits for the answer.
    void portQuestion(const QString& rstrMessage);

private:
    void ApplyTransport(int nIndex);
    void ChangeDefaultPorts();
    void NextStep();
    void ReplaceStepPort(uint16_t uNewDefault);
    void ChangeSrtpMode();
    void StorePort(int nTag, const QString& rstrText);

    CZezuzAccountSettings& m_rAccount;
    FnEditorNotify m_fnNotify;
    CChoiceListModel* m_pChoice = nullptr;
    int m_nOldTransport;
    int m_nStep = 0;
};
