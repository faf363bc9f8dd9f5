// What the manager reads from the engine's store: the call history and its filter, the numbers
// and addresses the settings accept, the address schemes the program answers, the badge count and
// the ringtone chosen. No engine event reaches it. Main thread only.
#pragma once

#include <QString>

class CKavelovumoManager;
class IEngineBridgeHost;

class CEngineHistory
{
public:
    CEngineHistory(IEngineBridgeHost& rHost, CKavelovumoManager& rManager);
    CEngineHistory(const CEngineHistory&) = delete;
    CEngineHistory& operator=(const CEngineHistory&) = delete;

    QString validateAndTransformNumber(const QString& rstrNumber);
    static bool isSipUri(const QString& rstrText);

    // Index 0 is the newest entry of the view; past the end, a null text.
    unsigned getHistoryViewSize();
    QString getHistoryEventTime(unsigned uIndex);
    QString getHistoryEventDate(unsigned uIndex);
    QString getHistoryEventPhoneNumber(unsigned uIndex);
    QString getHistoryEventPeer(unsigned uIndex);
    QString getHistoryEventReason(unsigned uIndex);
    // One of the four filters of the view; another value changes nothing.
    void applyHistoryFilter(int nFilter);
    void clearHistory();

    static QString isSupportedScheme(const QString& rstrUrl);
    static bool isSupportedSipScheme(const QString& rstrUrl);
    static bool isSupportedActionScheme(const QString& rstrUrl);

    // Missed calls not yet seen plus new voicemail messages.
    static int ApplicationBadgeCount(const CKavelovumoManager& rManager);
    void updateApplicationBadge();
    void selectRingtone(const QString& rstrName);
    // The settings allow the program to stay in the background (so without settings).
    bool IsBackgroundAllowed();

private:
    IEngineBridgeHost& m_rHost;
    CKavelovumoManager& m_rManager;
};
