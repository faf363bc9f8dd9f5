// The engine's volume interface: of it, only a channel's microphone mute works here.
#pragma once

class ZAVUVodizUveriz;

class DORIVEVolumeControl
{
public:
    // Counts one reference and gives the interface; null, counting nothing, for a null engine.
    static DORIVEVolumeControl* GetInterface(ZAVUVodizUveriz* zazedErovir);

    // Sends silence instead of the microphone on the channel.
    virtual int DORIVE_SetInputMute(int channel, bool enable) = 0;
    virtual int DORIVE_GetInputMute(int channel, bool& enabled) = 0;
    virtual int DORIVE_SetSpeakerVolume(unsigned int volume) = 0;
    virtual int DORIVE_SetMicVolume(unsigned int volume) = 0;
    // Gives one reference back: the references left, or -1 (last error 9016) when none was held.
    virtual int Release() = 0;

protected:
    virtual ~DORIVEVolumeControl() {}
};
