// The codec interface over the engine core; it holds the interface's reference count.
#pragma once

#include "voice_engine/core/DORIVEBaseImpl.h"
#include "voice_engine/core/DORIVECodec.h"
#include "voice_engine/platform/DAVURefCount.h"

class DORIVECodecImpl : public DORIVECodec, public virtual DORIVEBaseImpl
{
public:
    int Release() override { return ReleaseInterface(_refCount, "DORIVECodec"); }
    DAVURefCount& RefCount() { return _refCount; }

protected:
    DORIVECodecImpl() {}
    ~DORIVECodecImpl() override {}

private:
    DAVURefCount _refCount;
};
