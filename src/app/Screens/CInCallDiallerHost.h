// The in-call chooser as the call screen opens it: a new chooser, with the tab order and the
// startup screen of that moment, each time the call screen asks for one, and none once it has
// closed; the chooser's answers go to the call screen. Main thread only.
#pragma once

#include <QObject>
#include <QVector>
#include <functional>
#include <memory>

#include "app/Screens/CInCallDialler.h"

class CCallController;

struct SInCallDiallerSetup
{
    // The ids of the main tab bar in their order.
    std::function<QVector<int>()> fnTabIds;
    // The stored startup screen.
    std::function<int()> fnStartupScreen;
    // The speed-dial keys and the people of the chooser's tabs.
    std::function<SSpeedDialEnvironment()> fnSpeedDial;
    // What the dial pad tab reads; the program's settings and defaults when not given.
    std::function<SDialPadEnvironment()> fnDialPad;
};

class CInCallDiallerHost : public QObject, public IInCallDiallerDelegate
{
    Q_OBJECT
    // Null while the call screen shows none.
    Q_PROPERTY(QObject* inCallDialler READ InCallDialler NOTIFY inCallDiallerChanged)

public:
    CInCallDiallerHost(CCallController& rCallScreen, SInCallDiallerSetup stSetup, QObject* pParent = nullptr);
    ~CInCallDiallerHost() override;

    CInCallDialler* InCallDialler() const { return m_pDialler.get(); }

    void EvDialSelectedNumber(const QString& rstrNumber) override;
    void EvDialVoicemail() override;
    void EvCancelSecondCall() override;

signals:
    void inCallDiallerChanged();

private:
    void CallScreenChanged();

    CCallController& m_rCallScreen;
    SInCallDiallerSetup m_stSetup;
    std::unique_ptr<CInCallDialler> m_pDialler;
};
