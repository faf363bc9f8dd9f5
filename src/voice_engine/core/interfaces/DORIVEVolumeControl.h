// The engine's volume interface: of it, only a channel's microphone mute works here. Volumes,
// speech levels, output scaling and panning are refused with 8003.
#pragma once

class ZAVUVodizUveriz;

class DORIVEVolumeControl
{
public:
    // Counts one reference and gives the interface; null, counting nothing, for a null engine.
    static DORIVEVolumeControl* GetInterface(ZAVUVodizUveriz* zazedErovir);

    virtual int DORIVE_SetSpeakerVolume(unsigned int volume) = 0;
    virtual int DORIVE_GetSpeakerVolume(unsigned int& volume) = 0;
    virtual int DORIVE_SetMicVolume(unsigned int volume) = 0;
    virtual int DORIVE_GetMicVolume(unsigned int& volume) = 0;
    // Sends silence instead of the microphone on the channel.
    virtual int DORIVE_SetInputMute(int channel, bool enable) = 0;
    virtual int DORIVE_GetInputMute(int channel, bool& enabled) = 0;
    virtual int DORIVE_GetSpeechInputLevel(unsigned int& level) = 0;
    virtual int DORIVE_GetSpeechOutputLevel(int channel, unsigned int& level) = 0;
    virtual int DORIVE_GetSpeechInputLevelFullRange(unsigned int& level) = 0;
    virtual int DORIVE_GetSpeechOutputLevelFullRange(int channel, unsigned int& level) = 0;
    virtual int DORIVE_SetChannelOutputVolumeScaling(int channel, float scaling) = 0;
    virtual int DORIVE_GetChannelOutputVolumeScaling(int channel, float& scaling) = 0;
    virtual int DORIVE_SetWaveOutVolume(unsigned int volume) = 0;
    virtual int DORIVE_GetWaveOutVolume(unsigned int& volume) = 0;
    virtual int DORIVE_SetOutputVolumePan(float left, float right) = 0;
    virtual int DORIVE_GetOutputVolumePan(float& left, float& right) = 0;
    virtual int DORIVE_SetChannelOutputVolumePan(int channel, float left, float right) = 0;
    virtual int DORIVE_GetChannelOutputVolumePan(int channel, float& left, float& right) = 0;
    // Gives one reference back: the references left, or -1 (last error 9016) when none was held.
    virtual int Release() = 0;

protected:
    virtual ~DORIVEVolumeControl() {}
};
