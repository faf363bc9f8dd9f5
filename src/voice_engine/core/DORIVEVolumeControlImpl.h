// The DORIVEVolumeControl interface over the engine core; it holds the interface's reference count.
#pragma once

#include "voice_engine/core/DORIVEBaseImpl.h"
#include "voice_engine/core/interfaces/DORIVEVolumeControl.h"
#include "voice_engine/platform/DAVURefCount.h"

// Implements the volume interface on top of the virtually inherited engine core, so that combining
// it with other interface classes leaves a single core object. The only state it adds is the
// reference count; mute is kept by the capture side. Users get an interface pointer and end their
// use with Release, since the destructor is protected.
class DORIVEVolumeControlImpl : public DORIVEVolumeControl, public virtual DORIVEBaseImpl
{
public:
    int DORIVE_SetSpeakerVolume(unsigned int volume) override;
    // The getters with output references leave them untouched when the request is not supported,
    // so callers must look at the return value before using the variable.
    int DORIVE_GetSpeakerVolume(unsigned int& volume) override;
    int DORIVE_SetMicVolume(unsigned int volume) override;
    int DORIVE_GetMicVolume(unsigned int& volume) override;
    int DORIVE_SetInputMute(int channel, bool enable) override;
    int DORIVE_GetInputMute(int channel, bool& enabled) override;
    int DORIVE_GetSpeechInputLevel(unsigned int& level) override;
    int DORIVE_GetSpeechOutputLevel(int channel, unsigned int& level) override;
    int DORIVE_GetSpeechInputLevelFullRange(unsigned int& level) override;
    int DORIVE_GetSpeechOutputLevelFullRange(int channel, unsigned int& level) override;
    int DORIVE_SetChannelOutputVolumeScaling(int channel, float scaling) override;
    int DORIVE_GetChannelOutputVolumeScaling(int channel, float& scaling) override;
    int DORIVE_SetWaveOutVolume(unsigned int volume) override;
    int DORIVE_GetWaveOutVolume(unsigned int& volume) override;
    int DORIVE_SetOutputVolumePan(float left, float right) override;
    int DORIVE_GetOutputVolumePan(float& left, float& right) override;
    int DORIVE_SetChannelOutputVolumePan(int channel, float left, float right) override;
    int DORIVE_GetChannelOutputVolumePan(int channel, float& left, float& right) override;
    // The name passed along tells the core which interface is being released.
    int Release() override { return ReleaseInterface(_refCount, "DORIVEVolumeControl"); }
    // Hands out the counter itself, not a snapshot, so that references can be counted from outside
    // the class.
    DAVURefCount& RefCount() { return _refCount; }

protected:
    DORIVEVolumeControlImpl();
    ~DORIVEVolumeControlImpl() override;

private:
    DAVURefCount _refCount;
};
