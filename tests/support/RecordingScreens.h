// Recording stand-ins for the screens, the contact index and the tones the interface's manager
// and event dispatch call: every call is kept as one line of text, and the answers the screens
// give are set by the test.
#pragma once

#include <QString>
#include <string>
#include <vector>

#include "app/Shell/Engine/ScreenInterfaces.h"

namespace test_support
{
// One object plays all seven interfaces, so calls to different screens land in a single list and
// their order across screens can be checked. Commands append a line through Add; queries leave no
// line and answer from the public fields or with a constant.
class CRecordingScreens : public ICallScreen,
                          public IDialPad,
                          public IRecentsScreen,
                          public IVoicemailScreen,
                          public IAboutScreen,
                          public IContactIndex,
                          public IRingtoneHandler
{
public:
    // Each pointer in the result is this same object seen through another interface, so it must
    // outlive whatever receives the structure.
    SScreens All()
    {
        SScreens st;
        st.pCallScreen = this;
        st.pDialPad = this;
        st.pRecents = this;
        st.pVoicemail = this;
        st.pAbout = this;
        st.pContacts = this;
        st.pTones = this;
        return st;
    }
    // The calls since the last Take, then none.
    std::vector<std::string> Take()
    {
        std::vector<std::string> vec;
        // Swapping with an empty vector hands over the lines and clears the list in one step.
        vec.swap(m_vecCalls);
        return vec;
    }

    // The flag is written as 1 or 0. A call at address 16 from Ann with picture p, incoming, gives
    // "callWithCallId 16 Ann p 1"; an empty contact or picture leaves two spaces in a row.
    void callWithCallId(void* pCall, const QString& rstrContact, const QString& rstrPicture, bool bIncoming) override
    {
        Add("callWithCallId " + Handle(pCall) + " " + rstrContact.toStdString() + " " + rstrPicture.toStdString() +
            " " + std::to_string(bIncoming));
    }
    // The recorded text is shorter than the method's name, so expected lines must use
    // "connectingToVoicemail".
    void connectingToVoicemailWithCallId(void* pCall) override { Add("connectingToVoicemail " + Handle(pCall)); }
    void changeCallStatus(int nStatus, void* pCall) override
    {
        Add("changeCallStatus " + std::to_string(nStatus) + " " + Handle(pCall));
    }
    // The last argument is not written, so a change in it alone gives the same line.
    void changeCallPeerInfoForCall(void* pCall, const QString& rstrContact, const QString&) override
    {
        Add("changeCallPeerInfo " + Handle(pCall) + " " + rstrContact.toStdString());
    }
    void changeCallTransferStatus(int nStatus, void* pCall, bool bTransferor) override
    {
        Add("changeCallTransferStatus " + std::to_string(nStatus) + " " + Handle(pCall) + " " +
            std::to_string(bTransferor));
    }
    QString getActiveCallDisplayName() const override { return m_strActiveName; }
    bool isFirstCallCalling() const override { return m_bFirstCallCalling; }
    unsigned getCallsCount() const override { return m_uCalls; }
    // Derived from m_uCalls, so it cannot disagree with getCallsCount.
    bool hasActiveCalls() const override { return m_uCalls != 0; }
    void holdAllCalls() override { Add("holdAllCalls"); }
    void resumeCall(void* pCall) override { Add("resumeCall " + Handle(pCall)); }
    void terminateAllCalls() override { Add("terminateAllCalls"); }

    void setNetworkStatus(int nStatus) override { Add("setNetworkStatus " + std::to_string(nStatus)); }
    void setIsRegistering(bool bRegistering) override { Add("setIsRegistering " + std::to_string(bRegistering)); }
    void setNumberMessages(int nNew) override { Add("setNumberMessages " + std::to_string(nNew)); }
    // The prefix names the screen, because the lines of all interfaces share one list.
    void callTerminated() override { Add("dialPad.callTerminated"); }
    void setPhoneLabel(const QString& rstrNumber) override { Add("setPhoneLabel " + rstrNumber.toStdString()); }

    void dismissClearHistory() override { Add("dismissClearHistory"); }
    void dismissPersonEditionController() override { Add("dismissPersonEditionController"); }
    void newMissedCall() override { Add("newMissedCall"); }
    // Stays 0 however many newMissedCall lines were recorded.
    unsigned getMissedCallsCount() const override { return 0; }

    void updateMessagesLabelWithNewMessages(int nNew, int nOld) override
    {
        Add("voicemail.updateMessagesLabel " + std::to_string(nNew) + " " + std::to_string(nOld));
    }
    // The voicemail screen's and the About screen's network status (the dial pad's is above).
    void SetNetworkStatus(int nStatus) override { Add("about.SetNetworkStatus " + std::to_string(nStatus)); }

    // Returns each contact whose number or URI equals the text exactly, in the order of
    // m_vecContacts; duplicates are all returned, and no match gives an empty vector. The flag has
    // no effect, and the search is not recorded.
    std::vector<SContact> searchWithNumberOrUri(const QString& rstrNumber, bool) override
    {
        std::vector<SContact> vec;
        for (const SContact& rst : m_vecContacts)
        {
            if (rst.strNumberOrUri == rstrNumber)
            {
                vec.push_back(rst);
            }
        }
        return vec;
    }

    // Independent of m_vecContacts: a test can fill the contacts and still report an index that is
    // not built yet.
    bool IsBuilt() const override { return m_bContactsBuilt; }

    void startRingtone() override { Add("startRingtone"); }
    void stopRingtone() override { Add("stopRingtone"); }
    void startRingbackTone() override { Add("startRingbackTone"); }
    void stopRingbackTone() override { Add("stopRingbackTone"); }
    void startCallWaitingTone() override { Add("startCallWaitingTone"); }
    void stopCallWaitingTone() override { Add("stopCallWaitingTone"); }
    // A colon, not a space, separates the name here, as in "selectRingtone:name".
    void selectRingtone(const std::string& rstrName) override { Add("selectRingtone:" + rstrName); }

    // From here on, the answers a test sets before the code under test asks for them. By default
    // there are no calls and no contacts, and the index counts as built.
    QString m_strActiveName;
    bool m_bFirstCallCalling = false;
    unsigned m_uCalls = 0;
    std::vector<SContact> m_vecContacts;
    bool m_bContactsBuilt = true;

private:
    // Writes the address in decimal, so an expected line has to convert its pointer the same way;
    // a null call becomes "null", not 0. The pointer is not dereferenced, so any value can serve
    // as a call.
    static std::string Handle(void* p)
    {
        return p == nullptr ? "null" : std::to_string(reinterpret_cast<uintptr_t>(p));
    }
    void Add(const std::string& rstr) { m_vecCalls.push_back(rstr); }
    // Oldest line first; it grows until Take empties it.
    std::vector<std::string> m_vecCalls;
};
}  // namespace test_support
