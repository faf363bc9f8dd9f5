// The network interface over the engine core; it holds the interface's reference count.
#pragma once

#include "voice_engine/core/DORIVEBaseImpl.h"
#include "voice_engine/core/DORIVENetwork.h"
#include "voice_engine/platform/DAVURefCount.h"

class DORIVENetworkImpl : public DORIVENetwork, public virtual DORIVEBaseImpl
{
public:
    int Release() override { return ReleaseInterface(_refCount, "DORIVENetwork"); }
    DAVURefCount& RefCount() { return _refCount; }

protected:
    DORIVENetworkImpl() {}
    ~DORIVENetworkImpl() override {}

private:
    DAVURefCount _refCount;
};
