// The interface's manager: one for the process. Screens call it to dial, to present the call
// screen and to look up contacts; the engine event dispatch calls it with call, registration and
// message-waiting events. It turns these into updates of the call screen and the tab screens,
// and into engine commands that its delegate (the application delegate) carries out. It keeps
// the last dialled number, the name shown for the current call and the message-waiting counts,
// and presents the call screen again while calls exist. Main thread only.
#pragma once

#include <QObject>
#include <QString>
#include <vector>

#include "app/Shell/Engine/CScreenPlaceholders.h"
#include "app/Shell/Engine/ScreenInterfaces.h"

class CNotificationDialog;

namespace platform
{
namespace ui
{
class CUiTimer;
}
}  // namespace platform

// What the manager asks of the application delegate.
class IKavelovumoManagerDelegate
{
public:
    // The name of the bundle's URL type with the URL's scheme; empty for none.
    virtual QString isSupportedScheme(const QString& rstrUrl) = 0;
    virtual bool isSupportedSipScheme(const QString& rstrUrl) = 0;
    virtual bool isSupportedActionScheme(const QString& rstrUrl) = 0;
    virtual void updateApplicationBadge() = 0;
    virtual bool isSipUri(const QString& rstrText) = 0;
    virtual QString validateAndTransformNumber(const QString& rstrNumber) = 0;
    virtual void playSound(int nSound) = 0;
    virtual void selectRingtone(const QString& rstrName) = 0;

    virtual void clearHistory() = 0;
    virtual QString getHistoryEventTime(unsigned uIndex) = 0;
    virtual QString getHistoryEventDate(unsigned uIndex) = 0;
    virtual QString getHistoryEventPhoneNumber(unsigned uIndex) = 0;
    virtual QString getHistoryEventPeer(unsigned uIndex) = 0;
    // Why the entry's call never rang; empty for most.
    virtual QString getHistoryEventReason(unsigned) { return QString(); }
    virtual unsigned getHistoryViewSize() = 0;
    virtual void applyHistoryFilter(int nFilter) = 0;

    virtual void Z3wManagerSendDTMF(const QString& rstrDigits, void* pCall) = 0;
    virtual void Z3wManagerSetHoldState(bool bHold, void* pCall) = 0;
    virtual void Z3wManagerMuteMicrophone(bool bMute) = 0;
    virtual void Z3wManagerSetLoudSpeaker(bool bOn) = 0;
    virtual void Z3wManagerDecline(void* pCall, int32_t nReason) = 0;
    virtual void Z3wManagerDecline(void* pCall) = 0;
    virtual void Z3wManagerAccept(void* pCall) = 0;
    virtual void Z3wManagerHangup(void* pCall) = 0;
    virtual void Z3wManagerCallVoiceMail(void** ppCall) = 0;
    virtual void Z3wManagerTransferCallWithId(void* pCall, void* pOtherCall) = 0;
    virtual void Z3wManagerTransferCallWithId(void* pCall, const QString& rstrNumber) = 0;
    virtual void Z3wManagerCallFailedWithCode(int32_t nCode) = 0;
    virtual void Z3wManagerDial(const QString& rstrNumber, const QString& rstrName, void** ppCall) = 0;

    virtual void updateNetworkStatus() = 0;
    virtual bool systemHasGsmCalls() = 0;
    virtual bool isAppInactive() = 0;
    virtual void setupReachability() = 0;
    virtual void logout() = 0;
    virtual void refreshRegistration() = 0;
    virtual void resetRegistration() = 0;
    virtual void updateMediaConfiguration() = 0;
    virtual void startEngineAndSetupReachability() = 0;
    virtual void Z3wStartEngine(const QString& rstrUser, const QString& rstrPassword, const QString& rstrRegistrar,
                                const QString& rstrVoicemail, const QString& rstrDisplayName, bool bEncrypted) = 0;

    // The tab shown now (its id), -1 for none.
    virtual int selectedTabId() = 0;

protected:
    ~IKavelovumoManagerDelegate() = default;
};

class CKavelovumoManager : public QObject
{
    Q_OBJECT
    // The screen presented over the tab bar: 0 none, 1 the call screen, 2 the configuration wizard,
    // 3 the trace screen.
    Q_PROPERTY(int modalScreen READ ModalScreen NOTIFY modalScreenChanged)

public:
    enum EModal
    {
        eMODAL_NONE = 0,
        eMODAL_CALL = 1,
        eMODAL_WIZARD = 2,
        eMODAL_TRACE = 3
    };
    static constexpr double dCALL_SCREEN_PATCH_S = 0.5;
    static constexpr unsigned uMAX_PRESENTATIONS = 5;

    static CKavelovumoManager& instance();
    ~CKavelovumoManager() override;

    void setDelegate(IKavelovumoManagerDelegate* pDelegate) { m_pDelegate = pDelegate; }
    IKavelovumoManagerDelegate* delegate() const { return m_pDelegate; }
    void setTabBarController(ITabBar* pTabBar) { m_pTabBar = pTabBar; }
    ITabBar* tabBarController() const { return m_pTabBar; }
    // The screens' stand-ins are replaced by those given (non-null members only).
    void SetScreens(const SScreens& rstScreens);
    // Back to the stand-ins, the counts and names cleared (a new delegate starts).
    void Reset();
    const SScreens& Screens() const { return m_stScreens; }
    ICallScreen* callController() const { return m_stScreens.pCallScreen; }

    QString lastDialedNumber() const { return m_strLastDialedNumber; }
    void setLastDialedNumber(const QString& rstr) { m_strLastDialedNumber = rstr; }
    // Null when none.
    QString compositeName() const { return m_strCompositeName; }
    void setCompositeName(const QString& rstr) { m_strCompositeName = rstr; }
    int numberNewMsg() const { return m_nNumberNewMsg; }
    int numberOldMsg() const { return m_nNumberOldMsg; }
    int ModalScreen() const { return m_eModal; }
    unsigned PresentCallControllerCount() const { return m_uPresentCallControllerCount; }

    // Hooks with fixed answers.
    bool signin() { return true; }
    bool signout() { return true; }
    bool registrationSuccess() { return true; }
    bool registrationFailed(int32_t) { return true; }
    bool handleURL(const QString&, bool) { return true; }
    bool applicationSuspended() { return true; }
    bool applicationResumed() { return true; }
    void performExtraFinalInitialization() {}
    // Background operation not allowed.
    bool applicationShouldExit() const;

    // Forwarders.
    void loudSpeakerButtonPressed(bool bOn);
    void muteButtonPressed(bool bMute);
    void webRegistrationCompleted(const QString& rstrUser, const QString& rstrPassword, const QString& rstrRegistrar,
                                  const QString& rstrVoicemail, const QString& rstrDisplayName, bool bEncrypted);
    QString getActiveCallDisplayName() const;
    void resumeCall(void* pCall);
    void holdAllCalls();
    void terminateAllCalls();
    std::vector<SContact> searchContactsWithNumber(const QString& rstrNumber, bool bPartial);
    std::vector<SContact> stripNumberAndSearchContactsWithNumber(const QString& rstrNumber, bool bPartial);
    Q_INVOKABLE void showConfigurationWizard();
    Q_INVOKABLE void showTraceDialog();
    Q_INVOKABLE void dismissModalView();
    void callRinging(void* pCall);
    void callTransferResults(void* pCall, int32_t nResult, bool bTransferor);

    // Call screen callbacks.
    void evDeclineButtonPressed(void* pCall);
    void evAcceptButtonPressed(void* pCall);
    void evEndCallButtonPressed(void* pCall);
    // The call screen's function button tags the manager acts on.
    enum EFunctionButton
    {
        eFUNCTION_MUTE = 1,
        eFUNCTION_SPEAKER = 3
    };
    void evFunctionButtonPressed(int nFunction, bool bState, void* pCall);
    void evSendDTMF(const QString& rstrDigits, void* pCall);

    // Events of the dispatch.
    void incomingCall(void* pCall, const QString& rstrNumber, const QString& rstrName);
    void callEstablished(void* pCall);
    void callFailed(void* pCall, int32_t nCode, const QString& rstrReason);
    void callTerminated(void* pCall, int32_t nReason);
    void changeCallPeerInfoForCall(void* pCall, const QString& rstrNumber);
    // A contact index was swapped in: a call that rang before the first one was built is named now.
    void contactsChanged();
    void setNumberOfNewMessages(int32_t nNew, int32_t nOld);
    void registered();
    void unregistered();
    void connected();
    void disconnected();

    // Dialling.
    // True when a call was placed (the call screen shows it).
    Q_INVOKABLE bool dial(const QString& rstrText);
    bool dial(const QString& rstrText, const QString& rstrPicture, const QString& rstrName, bool bIsSipUri);
    Q_INVOKABLE void callVoiceMail();
    Q_INVOKABLE void showCallController();

signals:
    void modalScreenChanged();
    // After contactsChanged has named the calls it could.
    void contactsBuilt();

protected:
    // The program's is instance(), over the program's alert; a test may make one over its own.
    explicit CKavelovumoManager(CNotificationDialog& rDialog);

private:
    void SetModal(EModal eModal);
    void setNetworkStatusHelper(int nStatus);
    void SetVoicemailTab(bool bEnabled, int nStatus);
    static void ShowControllerPatchTimerCallback(platform::ui::CUiTimer* pTimer, void* pContext);
    void showControllerPatchTimerCallback();
    void SchedulePatchTimer();
    void DropPatchTimers();
    void ForgetUnnamedCall(void* pCall);

    CNotificationDialog& m_rDialog;
    IKavelovumoManagerDelegate* m_pDelegate = nullptr;
    ITabBar* m_pTabBar = nullptr;
    CScreenPlaceholders m_placeholders;
    SScreens m_stScreens = m_placeholders.All();
    QString m_strLastDialedNumber;
    QString m_strCompositeName;
    int m_nNumberNewMsg = 0;
    int m_nNumberOldMsg = 0;
    EModal m_eModal = eMODAL_NONE;
    // Each showing starts a timer of its own; none is cancelled, each stops by itself.
    unsigned m_uPresentCallControllerCount = 0;
    // Re-presentation timers not fired yet: a reset drops them with the screens they would call.
    std::vector<platform::ui::CUiTimer*> m_vecPatchTimers;
    // Calls that rang, unnamed, while the contact index was not built yet: named when it is.
    struct SUnnamedCall
    {
        void* pCall;
        QString strNumber;
    };
    std::vector<SUnnamedCall> m_vecUnnamedCalls;
    // The call placed last from here, whose failure gives the dial pad its number back.
    void* m_pDialledCall = nullptr;
};
