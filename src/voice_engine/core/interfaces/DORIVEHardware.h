// The engine's hardware interface: of it, only the sound device's reset works here. The engine
// always runs its own sound-card stream, so device choice, names, status, load, platform strings,
// loudspeaker routing, rates and an outside sound card are refused with 8003.
#pragma once

#include "voice_engine/core/interfaces/DORIVEBase.h"

class SndCardObject;
class ZAVUVodizUveriz;

class DORIVEHardware
{
public:
    // Counts one reference and gives the interface; null, counting nothing, for a null engine.
    static DORIVEHardware* GetInterface(ZAVUVodizUveriz* zazedErovir);

    virtual int DORIVE_GetCPULoad(int& loadPercent) = 0;
    virtual int DORIVE_GetSystemCPULoad(int& loadPercent) = 0;
    virtual int DORIVE_GetNumOfSoundDevices(int& playoutDevices, int& recordingDevices) = 0;
    virtual int DORIVE_GetRecordingDeviceName(int index, char* name, int nameLength, char* guid, int guidLength) = 0;
    virtual int DORIVE_GetPlayoutDeviceName(int index, char* name, int nameLength, char* guid, int guidLength) = 0;
    virtual int DORIVE_SetSoundDevices(int recordingIndex, int playoutIndex, bool disableMicBoost,
                                       DAVU_StereoChannel recordingChannel) = 0;
    virtual int DORIVE_SetSoundDevices(const char* recordingDevice, const char* playoutDevice) = 0;
    virtual int DORIVE_GetPlayoutDeviceStatus(bool& isAvailable) = 0;
    virtual int DORIVE_GetRecordingDeviceStatus(bool& isAvailable) = 0;
    // Has the sound card rebuild its device; playout and recording resume as they were.
    virtual int DORIVE_ResetSoundDevice() = 0;
    virtual int DORIVE_SoundDeviceControl(unsigned int param1, unsigned int param2, unsigned int param3) = 0;
    virtual int DORIVE_SetSoundCardObject(SndCardObject& soundCard) = 0;
    // An outside sound card's 10 ms blocks.
    virtual int DORIVE_NeedMorePlayData(short* speechData10ms, int samplingFreqHz, int currentDelayMs, int encoding,
                                        int& lengthSamples) = 0;
    virtual int DORIVE_RecordedDataIsAvailable(short* speechData10ms, int samplingFreqHz, int currentDelayMs,
                                               int decoding, int& lengthSamples) = 0;
    virtual int DORIVE_GetDevice(char* device, unsigned int length) = 0;
    virtual int DORIVE_GetPlatform(char* platform, unsigned int length) = 0;
    virtual int DORIVE_GetOS(char* os, unsigned int length) = 0;
    virtual int DORIVE_SetGrabPlayout(bool enable) = 0;
    virtual int DORIVE_SetGrabRecording(bool enable) = 0;
    virtual int DORIVE_SetLoudspeakerStatus(bool enable) = 0;
    virtual int DORIVE_SetSamplingRate(int freqkHz) = 0;
    virtual int DORIVE_GetSamplingRate(int& freqkHz) = 0;
    // Gives one reference back: the references left, or -1 (last error 9016) when none was held.
    virtual int Release() = 0;

protected:
    virtual ~DORIVEHardware() {}
};
