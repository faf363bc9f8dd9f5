// The volume interface over the engine core; it holds the interface's reference count.
#pragma once

#include "voice_engine/core/DORIVEBaseImpl.h"
#include "voice_engine/core/DORIVEVolumeControl.h"
#include "voice_engine/platform/DAVURefCount.h"

class DORIVEVolumeControlImpl : public DORIVEVolumeControl, public virtual DORIVEBaseImpl
{
public:
    int Release() override { return ReleaseInterface(_refCount, "DORIVEVolumeControl"); }
    DAVURefCount& RefCount() { return _refCount; }

protected:
    DORIVEVolumeControlImpl() {}
    ~DORIVEVolumeControlImpl() override {}

private:
    DAVURefCount _refCount;
};
