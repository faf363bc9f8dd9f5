// What the manager and the event dispatch call on the tones (the ringtone handler implements it).
// Main thread only.
#pragma once

#include <string>

class IRingtoneHandler
{
public:
    virtual void startRingtone() = 0;
    virtual void stopRingtone() = 0;
    virtual void startRingbackTone() = 0;
    virtual void stopRingbackTone() = 0;
    virtual void startCallWaitingTone() = 0;
    virtual void stopCallWaitingTone() = 0;
    // The ringtone chosen in the settings: stored and prepared unless a ringtone is sounding.
    virtual void selectRingtone(const std::string& rstrName) = 0;

protected:
    ~IRingtoneHandler() = default;
};
