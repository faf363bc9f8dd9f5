// What the manager and the event dispatch call on the screens, the contact index and the tones.
// The program's screens set themselves on the manager as the launch builds them; until then, and
// in tests that set none, the manager calls CScreenPlaceholders, which only write the calls to the
// interface log. Main thread only.
#pragma once

#include <QString>
#include <string>
#include <vector>

#include "app/Contacts/Contact.h"
#include "app/Shell/Sounds/IRingtoneHandler.h"

// The call screen.
class ICallScreen
{
public:
    enum EStatus
    {
        eCALLING = 0,
        // Ringing at the far end.
        eRINGING = 1,
        eESTABLISHED = 2,
        // Being ended by the user.
        eENDING = 3,
        eENDED = 4
    };
    // The engine's transfer results (failed, succeeded) are passed through as these values.
    enum ETransferStatus
    {
        eTRANSFER_TO_NUMBER = 0,
        eTRANSFER_TO_OTHER = 1,
        eTRANSFER_FAILED = 2,
        eTRANSFER_SUCCEEDED = 3,
        eTRANSFER_NONE = 4
    };

    // rstrPicture: the caller's picture as an image address, empty for none.
    virtual void callWithCallId(void* pCall, const QString& rstrContact, const QString& rstrPicture,
                                bool bIncoming) = 0;
    virtual void connectingToVoicemailWithCallId(void* pCall) = 0;
    virtual void changeCallStatus(int nStatus, void* pCall) = 0;
    virtual void changeCallPeerInfoForCall(void* pCall, const QString& rstrContact, const QString& rstrPicture) = 0;
    virtual void changeCallTransferStatus(int nStatus, void* pCall, bool bTransferor) = 0;
    // The contact text of the last call in use; null without calls.
    virtual QString getActiveCallDisplayName() const = 0;
    // One call, outgoing, still at status 0.
    virtual bool isFirstCallCalling() const = 0;
    virtual unsigned getCallsCount() const = 0;
    virtual bool hasActiveCalls() const = 0;
    virtual void holdAllCalls() = 0;
    virtual void resumeCall(void* pCall) = 0;
    virtual void terminateAllCalls() = 0;

protected:
    ~ICallScreen() = default;
};

// The dial pad (Dial tab). Network status: 1 disconnected, 2 not registered, 3 connected but not
// registered, 4 registered.
class IDialPad
{
public:
    virtual void setNetworkStatus(int nStatus) = 0;
    virtual void setIsRegistering(bool bRegistering) = 0;
    // -1: messages wait, their number unknown.
    virtual void setNumberMessages(int nNew) = 0;
    virtual void callTerminated() = 0;
    virtual void setPhoneLabel(const QString& rstrNumber) = 0;

protected:
    ~IDialPad() = default;
};

class IRecentsScreen
{
public:
    virtual void dismissClearHistory() = 0;
    virtual void dismissPersonEditionController() = 0;
    virtual void newMissedCall() = 0;
    virtual unsigned getMissedCallsCount() const = 0;

protected:
    ~IRecentsScreen() = default;
};

class IVoicemailScreen
{
public:
    virtual void updateMessagesLabelWithNewMessages(int nNew, int nOld) = 0;
    virtual void setNetworkStatus(int nStatus) = 0;

protected:
    ~IVoicemailScreen() = default;
};

class IAboutScreen
{
public:
    virtual void SetNetworkStatus(int nStatus) = 0;

protected:
    ~IAboutScreen() = default;
};

// The tab bar: the manager badges and enables the voicemail tab through it.
class ITabBar
{
public:
    virtual void setBadgeValue(int nTabId, const QString& rstrBadge) = 0;
    virtual void setItemEnabled(int nTabId, bool bEnabled) = 0;

protected:
    ~ITabBar() = default;
};

// Where the manager and the dispatch find them; null members are left as they were by SetScreens.
struct SScreens
{
    ICallScreen* pCallScreen = nullptr;
    IDialPad* pDialPad = nullptr;
    IRecentsScreen* pRecents = nullptr;
    IVoicemailScreen* pVoicemail = nullptr;
    IAboutScreen* pAbout = nullptr;
    IContactIndex* pContacts = nullptr;
    IRingtoneHandler* pTones = nullptr;
};
