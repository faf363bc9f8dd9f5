// The file interface over the engine core; it holds the interface's reference count.
#pragma once

#include "voice_engine/core/DORIVEBaseImpl.h"
#include "voice_engine/core/DORIVEFile.h"
#include "voice_engine/platform/DAVURefCount.h"

class DORIVEFileImpl : public DORIVEFile, public virtual DORIVEBaseImpl
{
public:
    int Release() override { return ReleaseInterface(_refCount, "DORIVEFile"); }
    DAVURefCount& RefCount() { return _refCount; }

protected:
    DORIVEFileImpl() {}
    ~DORIVEFileImpl() override {}

private:
    DAVURefCount _refCount;
};
