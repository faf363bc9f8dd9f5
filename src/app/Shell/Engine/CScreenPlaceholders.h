// What the manager calls while no screen, contact index or tone player has been set on it (early
// in the launch, and in tests that set none): every call is written to the interface log and
// nothing else happens (no call on screen, no contact found, no sound).
#pragma once

#include "app/Shell/Engine/ScreenInterfaces.h"

class CScreenPlaceholders : public ICallScreen,
                            public IDialPad,
                            public IRecentsScreen,
                            public IVoicemailScreen,
                            public IAboutScreen,
                            public IContactIndex,
                            public IRingtoneHandler
{
public:
    SScreens All();

    void callWithCallId(void* pCall, const QString& rstrContact, const QString& rstrPicture, bool bIncoming) override;
    void connectingToVoicemailWithCallId(void* pCall) override;
    void changeCallStatus(int nStatus, void* pCall) override;
    void changeCallPeerInfoForCall(void* pCall, const QString& rstrContact, const QString& rstrPicture) override;
    void changeCallTransferStatus(int nStatus, void* pCall, bool bTransferor) override;
    QString getActiveCallDisplayName() const override { return QString(); }
    bool isFirstCallCalling() const override { return false; }
    unsigned getCallsCount() const override { return 0; }
    bool hasActiveCalls() const override { return false; }
    void holdAllCalls() override;
    void resumeCall(void* pCall) override;
    void terminateAllCalls() override;

    void setNetworkStatus(int nStatus) override;
    void setIsRegistering(bool bRegistering) override;
    void setNumberMessages(int nNew) override;
    void callTerminated() override;
    void setPhoneLabel(const QString& rstrNumber) override;

    void dismissClearHistory() override;
    void dismissPersonEditionController() override;
    void newMissedCall() override;
    unsigned getMissedCallsCount() const override { return 0; }

    void updateMessagesLabelWithNewMessages(int nNew, int nOld) override;
    void SetNetworkStatus(int nStatus) override;

    std::vector<SContact> searchWithNumberOrUri(const QString& rstrNumber, bool bPartial) override;

    void startRingtone() override;
    void stopRingtone() override;
    void startRingbackTone() override;
    void stopRingbackTone() override;
    void startCallWaitingTone() override;
    void stopCallWaitingTone() override;
    void selectRingtone(const std::string& rstrName) override;
};
