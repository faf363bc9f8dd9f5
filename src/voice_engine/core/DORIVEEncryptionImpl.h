// The encryption interface over the engine core; it holds the interface's reference count.
#pragma once

#include "voice_engine/core/DORIVEBaseImpl.h"
#include "voice_engine/core/DORIVEEncryption.h"
#include "voice_engine/platform/DAVURefCount.h"

class DORIVEEncryptionImpl : public DORIVEEncryption, public virtual DORIVEBaseImpl
{
public:
    int Release() override { return ReleaseInterface(_refCount, "DORIVEEncryption"); }
    DAVURefCount& RefCount() { return _refCount; }

protected:
    DORIVEEncryptionImpl() {}
    ~DORIVEEncryptionImpl() override {}

private:
    DAVURefCount _refCount;
};
