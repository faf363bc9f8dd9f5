// The DORIVEHardware interface over the engine core; it holds the interface's reference count.
#pragma once

#include "voice_engine/core/DORIVEBaseImpl.h"
#include "voice_engine/core/DORIVEHardware.h"
#include "voice_engine/platform/DAVURefCount.h"

class DORIVEHardwareImpl : public DORIVEHardware, public virtual DORIVEBaseImpl
{
public:
    int DORIVE_ResetSoundDevice() override;
    int DORIVE_GetCPULoad(int& loadPercent) override;
    int Release() override { return ReleaseInterface(_refCount, "DORIVEHardware"); }
    DAVURefCount& RefCount() { return _refCount; }

protected:
    DORIVEHardwareImpl();
    ~DORIVEHardwareImpl() override;

private:
    int NotSupported();
    DAVURefCount _refCount;
};
