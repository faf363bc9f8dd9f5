// The DORIVEVolumeControl interface over the engine core; it holds the interface's reference count.
#pragma once

#include "voice_engine/core/DORIVEBaseImpl.h"
#include "voice_engine/core/DORIVEVolumeControl.h"
#include "voice_engine/platform/DAVURefCount.h"

class DORIVEVolumeControlImpl : public DORIVEVolumeControl, public virtual DORIVEBaseImpl
{
public:
    int DORIVE_SetInputMute(int channel, bool enable) override;
    int DORIVE_GetInputMute(int channel, bool& enabled) override;
    int DORIVE_SetSpeakerVolume(unsigned int volume) override;
    int DORIVE_SetMicVolume(unsigned int volume) override;
    int Release() override { return ReleaseInterface(_refCount, "DORIVEVolumeControl"); }
    DAVURefCount& RefCount() { return _refCount; }

protected:
    DORIVEVolumeControlImpl();
    ~DORIVEVolumeControlImpl() override;

private:
    int NotSupported();
    DAVURefCount _refCount;
};
