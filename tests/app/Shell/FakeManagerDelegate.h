// A manager delegate that only writes the calls a test looks at; everything else is inert.
#pragma once

#include <string>
#include <vector>

#include "app/Shell/Engine/CKavelovumoManager.h"

namespace shell_test
{
// Stands in for the manager's delegate: a few methods append a line to vecCalls, while the others
// do nothing or return a fixed neutral value. Tests set the public fields beforehand and compare
// the list afterwards, so the exact wording and order of the lines matter.
class CFakeManagerDelegate : public IKavelovumoManagerDelegate
{
public:
    std::vector<std::string> vecCalls;
    // The handle a dial places; null: the dial places nothing.
    void* pNextCall = nullptr;
    // Set to false, it makes isSupportedSipScheme refuse every URL, whatever its scheme.
    bool bSipSchemes = true;
    int nRegistrationState = 0;

    QString isSupportedScheme(const QString&) override { return QString(); }
    bool isSupportedSipScheme(const QString& rstrUrl) override
    {
        // Both prefixes are needed, because "sips:" does not begin with "sip:". The comparison is
        // case-sensitive: "sip:a@b" passes and "SIP:a@b" does not.
        return bSipSchemes && (rstrUrl.startsWith(QLatin1String("sip:")) || rstrUrl.startsWith(QLatin1String("sips:")));
    }
    bool isSupportedActionScheme(const QString&) override { return false; }
    void updateApplicationBadge() override {}
    // Any text with an @ counts as a URI here, so "a@b" does and "100" does not.
    bool isSipUri(const QString& rstrText) override { return rstrText.contains(QLatin1Char('@')); }
    QString validateAndTransformNumber(const QString& rstrNumber) override { return rstrNumber; }
    void playSound(int nSound) override { vecCalls.push_back("playSound " + std::to_string(nSound)); }
    void selectRingtone(const QString&) override {}
    void clearHistory() override {}
    QString getHistoryEventTime(unsigned) override { return QString(); }
    QString getHistoryEventDate(unsigned) override { return QString(); }
    QString getHistoryEventPhoneNumber(unsigned) override { return QString(); }
    QString getHistoryEventPeer(unsigned) override { return QString(); }
    unsigned getHistoryViewSize() override { return 0; }
    void applyHistoryFilter(int) override {}
    void Z3wManagerSendDTMF(const QString&, void*) override {}
    void Z3wManagerSetHoldState(bool, void*) override {}
    void Z3wManagerMuteMicrophone(bool) override {}
    void Z3wManagerSetLoudSpeaker(bool) override {}
    void Z3wManagerDecline(void*, int32_t) override {}
    void Z3wManagerDecline(void*) override {}
    void Z3wManagerAccept(void*) override {}
    void Z3wManagerHangup(void*) override {}
    // Always writes null through ppCall, so the caller sees that no call was placed and does not
    // read an unset handle. ppCall itself must not be null.
    void Z3wManagerCallVoiceMail(void** ppCall) override
    {
        vecCalls.push_back("CallVoiceMail");
        *ppCall = nullptr;
    }
    void Z3wManagerTransferCallWithId(void*, void*) override {}
    void Z3wManagerTransferCallWithId(void*, const QString&) override {}
    void Z3wManagerCallFailedWithCode(int32_t) override {}
    // Notes the number, for example "Dial 100", and ignores the second text. The handle comes from
    // pNextCall, so a test that wants the dial to succeed has to set that first; the attempt is
    // recorded either way.
    void Z3wManagerDial(const QString& rstrNumber, const QString&, void** ppCall) override
    {
        vecCalls.push_back("Dial " + rstrNumber.toStdString());
        *ppCall = pNextCall;
    }
    void updateNetworkStatus() override {}
    bool systemHasGsmCalls() override { return false; }
    bool isAppInactive() override { return false; }
    void setupReachability() override {}
    void logout() override {}
    void refreshRegistration() override {}
    void resetRegistration() override { vecCalls.push_back("resetRegistration"); }
    void updateMediaConfiguration() override { vecCalls.push_back("updateMediaConfiguration"); }
    void startEngineAndSetupReachability() override {}
    void Z3wStartEngine(const QString&, const QString&, const QString&, const QString&, const QString&, bool) override
    {
    }
    int selectedTabId() override { return 2; }
};
}  // namespace shell_test
