// The Settings tab's root: application-wide switches and lists of the settings store. Every change
// is saved at once; the engine is told where it needs to know (media processing, packet data).
#pragma once

#include <QObject>
#include <QString>
#include <functional>

class CChoiceListModel;
class CZezuzSettings;

struct SMainSettingsActions
{
    std::function<void()> fnUpdateNetworkStatus;
    std::function<void()> fnUpdateMediaConfiguration;

    static SMainSettingsActions Application();
};

class CMainSettingsModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool packetData READ PacketData NOTIFY changed)
    Q_PROPERTY(QString startupScreenName READ StartupScreenName NOTIFY changed)
    Q_PROPERTY(bool background READ Background NOTIFY changed)
    Q_PROPERTY(bool agc READ Agc NOTIFY changed)
    Q_PROPERTY(bool echoCancellation READ EchoCancellation NOTIFY changed)
    Q_PROPERTY(QString noiseSuppressionName READ NoiseSuppressionName NOTIFY changed)
    Q_PROPERTY(bool callWaiting READ CallWaiting NOTIFY changed)

public:
    // Switch rows: row + 10 x section.
    enum ESwitch
    {
        ePACKET_DATA = 10,
        eBACKGROUND = 12,
        eAGC = 20,
        eECHO_CANCELLATION = 21,
        eCALL_WAITING = 30,
    };
    enum EList
    {
        eSTARTUP_SCREEN = 11,
        eNOISE_SUPPRESSION = 22,
    };

    CMainSettingsModel(CZezuzSettings& rSettings, SMainSettingsActions actions, QObject* pParent = nullptr);

    bool PacketData() const;
    // Empty for a stored value without a text.
    QString StartupScreenName() const;
    bool Background() const;
    bool Agc() const;
    bool EchoCancellation() const;
    QString NoiseSuppressionName() const;
    bool CallWaiting() const;

    Q_INVOKABLE void setSwitch(int nSwitch, bool bOn);
    Q_INVOKABLE QObject* openList(int nList);
    // The list left the screen: its selection is stored (a list closed without a row chosen from
    // a value it could not show stores nothing).
    Q_INVOKABLE void choiceClosed();

signals:
    void changed();

private:
    CZezuzSettings& m_rSettings;
    SMainSettingsActions m_actions;
    CChoiceListModel* m_pChoice = nullptr;
    int m_nOpenList = 0;
};
