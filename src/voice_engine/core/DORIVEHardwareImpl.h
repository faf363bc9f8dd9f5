// The DORIVEHardware interface over the engine core; it holds the interface's reference count.
#pragma once

#include "voice_engine/core/DORIVEBaseImpl.h"
#include "voice_engine/core/interfaces/DORIVEHardware.h"
#include "voice_engine/platform/DAVURefCount.h"

// The base is inherited virtually, so a class that combines several of these interface
// implementations holds one shared DORIVEBaseImpl, and with it one engine core. The most derived
// class is the one that constructs that base.
class DORIVEHardwareImpl : public DORIVEHardware, public virtual DORIVEBaseImpl
{
public:
    int DORIVE_GetCPULoad(int& loadPercent) override;
    int DORIVE_GetSystemCPULoad(int& loadPercent) override;
    int DORIVE_GetNumOfSoundDevices(int& playoutDevices, int& recordingDevices) override;
    int DORIVE_GetRecordingDeviceName(int index, char* name, int nameLength, char* guid, int guidLength) override;
    int DORIVE_GetPlayoutDeviceName(int index, char* name, int nameLength, char* guid, int guidLength) override;
    int DORIVE_SetSoundDevices(int recordingIndex, int playoutIndex, bool disableMicBoost,
                               DAVU_StereoChannel recordingChannel) override;
    int DORIVE_SetSoundDevices(const char* recordingDevice, const char* playoutDevice) override;
    int DORIVE_GetPlayoutDeviceStatus(bool& isAvailable) override;
    int DORIVE_GetRecordingDeviceStatus(bool& isAvailable) override;
    int DORIVE_ResetSoundDevice() override;
    int DORIVE_SoundDeviceControl(unsigned int param1, unsigned int param2, unsigned int param3) override;
    int DORIVE_SetSoundCardObject(SndCardObject& soundCard) override;
    int DORIVE_NeedMorePlayData(short* speechData10ms, int samplingFreqHz, int currentDelayMs, int encoding,
                                int& lengthSamples) override;
    int DORIVE_RecordedDataIsAvailable(short* speechData10ms, int samplingFreqHz, int currentDelayMs, int decoding,
                                       int& lengthSamples) override;
    int DORIVE_GetDevice(char* device, unsigned int length) override;
    int DORIVE_GetPlatform(char* platform, unsigned int length) override;
    int DORIVE_GetOS(char* os, unsigned int length) override;
    int DORIVE_SetGrabPlayout(bool enable) override;
    int DORIVE_SetGrabRecording(bool enable) override;
    int DORIVE_SetLoudspeakerStatus(bool enable) override;
    int DORIVE_SetSamplingRate(int freqkHz) override;
    int DORIVE_GetSamplingRate(int& freqkHz) override;
    // Passes this interface's own count and its name on, and returns the result unchanged. Counts
    // of other interfaces in the same object are not touched.
    int Release() override { return ReleaseInterface(_refCount, "DORIVEHardware"); }
    // Returns a reference to the count itself, not a copy, so whoever calls this can change the
    // number of holders.
    DAVURefCount& RefCount() { return _refCount; }

protected:
    // Protected, so the class exists only as a base of another class.
    DORIVEHardwareImpl();
    // Protected as well: a holder of this type cannot delete it and has to go through Release().
    ~DORIVEHardwareImpl() override;

private:
    // Private to this class, so each interface is counted apart from the others.
    DAVURefCount _refCount;
};
