// The voice-quality interface over the engine core; it holds the interface's reference count.
#pragma once

#include "voice_engine/core/DORIVEBaseImpl.h"
#include "voice_engine/core/DORIVEVQE.h"
#include "voice_engine/platform/DAVURefCount.h"

class DORIVEVQEImpl : public DORIVEVQE, public virtual DORIVEBaseImpl
{
public:
    int Release() override { return ReleaseInterface(_refCount, "DORIVEVQE"); }
    DAVURefCount& RefCount() { return _refCount; }

protected:
    DORIVEVQEImpl() {}
    ~DORIVEVQEImpl() override {}

private:
    DAVURefCount _refCount;
};
