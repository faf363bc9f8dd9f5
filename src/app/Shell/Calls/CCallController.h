// The call screen's model: one call or two side by side, each with its contact, picture, status
// text and duration; the six function buttons, the DTMF keypad, the accept/decline and end-call
// footers, the three choice sheets (incoming second call, transfer, end conference) and the
// closing of the screen when the last call ends. The manager reports every call event here; what
// the user does goes back to the manager and to its delegate's engine commands. QML only lays the
// screen out, animates and forwards presses. Main thread only; the duration timer, the closing and
// the transfer-status resets run on the main run loop (the test clock drives them).
#pragma once

#include <stdint.h>

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include "app/Shell/Engine/ScreenInterfaces.h"

class CKavelovumoManager;
class IKavelovumoManagerDelegate;

namespace platform
{
namespace ui
{
class CUiTimer;
}
}  // namespace platform

class CCallController : public QObject, public ICallScreen
{
    Q_OBJECT
    // The manager presents the screen over the tab bar.
    Q_PROPERTY(bool presented READ Presented NOTIFY changed)
    Q_PROPERTY(int callsCount READ CallsCount NOTIFY changed)
    Q_PROPERTY(bool twoCallsVisible READ TwoCallsVisible NOTIFY changed)
    Q_PROPERTY(QString oneCallContact READ OneCallContact NOTIFY changed)
    Q_PROPERTY(QString oneCallStatus READ OneCallStatus NOTIFY changed)
    Q_PROPERTY(QString oneCallPicture READ OneCallPicture NOTIFY changed)
    Q_PROPERTY(QString largePicture READ LargePicture NOTIFY changed)
    // Per row (0 first, 1 second): contact, status, thumbnail, status icon, opacity.
    Q_PROPERTY(QVariantList rows READ Rows NOTIFY changed)
    // Per button (tags 1 to 6): title, image, enabled, selected.
    Q_PROPERTY(QVariantList functionButtons READ FunctionButtons NOTIFY changed)
    Q_PROPERTY(bool keypadVisible READ KeypadVisible NOTIFY changed)
    Q_PROPERTY(bool functionButtonsVisible READ FunctionButtonsVisible NOTIFY changed)
    Q_PROPERTY(bool incomingFooterVisible READ IncomingFooterVisible NOTIFY changed)
    Q_PROPERTY(bool endFooterVisible READ EndFooterVisible NOTIFY changed)
    Q_PROPERTY(bool bigEndButtonVisible READ BigEndButtonVisible NOTIFY changed)
    // 1 normally; 0.001 while the screen shrinks away after the last call.
    Q_PROPERTY(double closingScale READ ClosingScale NOTIFY changed)
    Q_PROPERTY(bool diallerVisible READ DiallerVisible NOTIFY changed)
    // The open in-call dialler picks a transfer target rather than a second call.
    Q_PROPERTY(bool transferring READ IsTransferring NOTIFY changed)
    // The chooser the program's screens opened for the dialler; null without one.
    Q_PROPERTY(QObject* inCallDialler READ InCallDialler NOTIFY inCallDiallerChanged)
    Q_PROPERTY(bool proximityMonitoring READ ProximityMonitoring NOTIFY changed)
    // 0 none, 1 incoming second call, 2 transfer, 3 end conference.
    Q_PROPERTY(int sheet READ Sheet NOTIFY changed)
    Q_PROPERTY(QString sheetTitle READ SheetTitle NOTIFY changed)
    Q_PROPERTY(QStringList sheetButtons READ SheetButtons NOTIFY changed)

public:
    enum ESheet
    {
        eSHEET_NONE = 0,
        eSHEET_INCOMING_2ND = 1,
        eSHEET_TRANSFER = 2,
        eSHEET_END_CONFERENCE = 3
    };
    static constexpr double dTICK_S = 0.5;
    static constexpr double dDISAPPEAR_S = 1.0;
    static constexpr double dDISAPPEAR_ANIMATION_S = 0.4;
    static constexpr double dTRANSFER_RESET_S = 5.0;
    static constexpr double dFLIP_S = 0.5;

    struct SCallInfo
    {
        void* opqCallId = nullptr;
        int32_t eStatus = eENDED;
        int32_t eTransferStatus = eTRANSFER_NONE;
        bool bIsPerformingAttendedTransfer = false;
        bool bIsIncoming = false;
        bool bIsHeld = false;
        bool bHasStartTime = false;
        uint64_t uStartTimeMs = 0;
        QString strContact;
        QString strPicture;
    };
    struct SButton
    {
        const char* pszTitleKey = "";
        const char* pszImage = "";
        bool bEnabled = false;
        bool bSelected = false;
    };

    explicit CCallController(CKavelovumoManager& rManager, QObject* pParent = nullptr);
    ~CCallController() override;

    // ICallScreen: what the manager reports.
    void callWithCallId(void* pCall, const QString& rstrContact, const QString& rstrPicture, bool bIncoming) override;
    void connectingToVoicemailWithCallId(void* pCall) override;
    void changeCallStatus(int nStatus, void* pCall) override { changeCallStatus(nStatus, pCall, QString()); }
    // A null text takes the status's own.
    void changeCallStatus(int nStatus, void* pCall, const QString& rstrText);
    void changeCallPeerInfoForCall(void* pCall, const QString& rstrContact, const QString& rstrPicture) override;
    void changeCallTransferStatus(int nStatus, void* pCall, bool bTransferor) override;
    QString getActiveCallDisplayName() const override;
    bool isFirstCallCalling() const override;
    unsigned getCallsCount() const override { return m_uCallsCount; }
    bool hasActiveCalls() const override { return m_bHasActiveCalls; }
    void holdAllCalls() override;
    void resumeCall(void* pCall) override;
    void terminateAllCalls() override;

    // What the user does on the screen.
    Q_INVOKABLE void functionButtonPressed(int nTag);
    Q_INVOKABLE void dtmfButtonPressed(const QString& rstrTitle);
    Q_INVOKABLE void acceptButtonPressed();
    Q_INVOKABLE void declineButtonPressed();
    Q_INVOKABLE void endCallButtonPressed();
    Q_INVOKABLE void hideKeypadButtonPressed() { flipButtonsView(); }
    // A touch no control took: on row 0 or 1, or -1 outside both.
    Q_INVOKABLE void touchEnded(int nRow);
    Q_INVOKABLE void sheetButtonClicked(int nIndex);
    Q_INVOKABLE void viewDidAppear();
    Q_INVOKABLE void viewDidDisappear();

    // The in-call dialler's answers.
    Q_INVOKABLE void EvDialSelectedNumber(const QString& rstrNumber);
    Q_INVOKABLE void EvDialVoicemail();
    Q_INVOKABLE void EvCancelSecondCall();

    // Read by the screen and the tests.
    const SCallInfo& Call(unsigned uSlot) const { return m_astCalls[uSlot & 1]; }
    unsigned CurrentCall() const { return m_uCurrentCall; }
    bool IsConference() const { return m_bLocal3wayConferenceActive; }
    bool IsTransferring() const { return m_bIsTransferring; }
    bool IsClosingView() const { return m_bIsClosingView; }
    bool IsTimerRunning() const { return m_pCallTimer != nullptr; }
    // Null outside 1 to 6.
    const SButton* getFunctionButton(int nTag) const;

    bool Presented() const;
    int CallsCount() const { return static_cast<int>(m_uCallsCount); }
    bool TwoCallsVisible() const { return m_bTwoCallsVisible; }
    QString OneCallContact() const { return m_strOneCallContact; }
    QString OneCallStatus() const { return m_strOneCallStatus; }
    QString OneCallPicture() const { return m_strOneCallPicture; }
    QString LargePicture() const { return m_strLargePicture; }
    QString RowStatus(unsigned uRow) const { return m_astrRowStatus[uRow & 1]; }
    QString RowContact(unsigned uRow) const { return m_astrRowContact[uRow & 1]; }
    QString RowPicture(unsigned uRow) const { return m_astrRowPicture[uRow & 1]; }
    QVariantList Rows() const;
    QVariantList FunctionButtons() const;
    bool KeypadVisible() const { return m_bKeypadVisible; }
    bool FunctionButtonsVisible() const { return m_bFunctionButtonsVisible; }
    bool IncomingFooterVisible() const { return m_bIncomingFooterVisible; }
    bool EndFooterVisible() const { return m_bEndFooterVisible; }
    bool BigEndButtonVisible() const { return m_bBigEndButtonVisible; }
    double ClosingScale() const { return m_dClosingScale; }
    bool DiallerVisible() const { return m_bDiallerVisible; }
    QObject* InCallDialler() const { return m_pInCallDialler; }
    // Borrowed: the one who opens the chooser closes it (and sets null) before it goes.
    void SetInCallDialler(QObject* pDialler);
    bool ProximityMonitoring() const { return m_bProximity; }
    int Sheet() const { return m_eSheet; }
    QString SheetTitle() const { return m_strSheetTitle; }
    QStringList SheetButtons() const { return m_lstSheetButtons; }

signals:
    void changed();
    void inCallDiallerChanged();
    // A peer change: the picture view flips over twice (2 × dFLIP_S) before the new picture shows.
    void pictureFlipStarted();

private:
    IKavelovumoManagerDelegate* Delegate() const;
    int SlotOf(void* pCall) const;
    void ClearSlot(unsigned uSlot);
    void setupOneCallView(bool bIncoming);
    void setFunctionButtonState(int nTag, bool bEnabled, bool bSelected);
    void modifyCallFunctionButton(int nTag, const char* pszTitleKey, const char* pszImage);
    void SetButton(int nTag, const char* pszTitleKey, const char* pszImage, bool bEnabled, bool bSelected);
    void SetLabels(unsigned uSlot, const QString& rstrText);
    QString StatusText(unsigned uSlot, int nStatus, const QString& rstrText);
    void Established(unsigned uSlot);
    QString EndOfCall(unsigned uSlot, const QString& rstrText);
    void MoveSecondToFirst();
    void StartClosing();
    void ShowFooters(bool bIncoming);
    void StopTimer();
    void callTimerTick();
    QString DurationText(unsigned uSlot) const;
    void resetTransferStatusForCall(unsigned uSlot);
    void fadeOutAnimationDidStop();
    void dismissCallDialog();
    void flipButtonsView();
    void swapCalls();
    void mergeOrSplitCalls(bool bMerge);
    void transferCall();
    void SetHold(unsigned uSlot, bool bHold);
    void OpenSheet(ESheet eSheet, const QString& rstrTitle, const QStringList& rlstButtons);
    void CloseSheet();
    void IncomingSecondCallChoice(int nIndex);
    void OpenDialler();
    void CloseDialler();

    static void TimerFired(platform::ui::CUiTimer* pTimer, void* pContext);
    static void ShrinkAfterDelay(void* pTarget, void* pObject);
    static void FadeOutDidStopAfterDelay(void* pTarget, void* pObject);
    static void DismissCallViewAfterDelay(void* pTarget, void* pObject);
    static void ResetTransferAfterDelay(void* pTarget, void* pObject);
    static void PeerPictureAfterDelay(void* pTarget, void* pObject);

    CKavelovumoManager& m_rManager;
    SCallInfo m_astCalls[2];
    unsigned m_uCurrentCall = 0;
    unsigned m_uCallsCount = 0;
    bool m_bHasActiveCalls = false;
    bool m_bLocal3wayConferenceActive = false;
    bool m_bIsTransferring = false;
    bool m_bIsClosingView = false;
    platform::ui::CUiTimer* m_pCallTimer = nullptr;
    SButton m_astButtons[6];

    bool m_bTwoCallsVisible = false;
    QString m_strOneCallContact;
    QString m_strOneCallStatus;
    QString m_strOneCallPicture;
    QString m_strLargePicture;
    QString m_astrRowContact[2];
    QString m_astrRowStatus[2];
    QString m_astrRowPicture[2];
    bool m_bKeypadVisible = false;
    bool m_bFunctionButtonsVisible = false;
    bool m_bIncomingFooterVisible = false;
    bool m_bEndFooterVisible = false;
    bool m_bBigEndButtonVisible = true;
    double m_dClosingScale = 1.0;
    bool m_bDiallerVisible = false;
    QObject* m_pInCallDialler = nullptr;
    bool m_bProximity = false;
    ESheet m_eSheet = eSHEET_NONE;
    QString m_strSheetTitle;
    QStringList m_lstSheetButtons;
};
