// The DTMF interface over the engine core; it holds the interface's reference count.
#pragma once

#include "voice_engine/core/DORIVEBaseImpl.h"
#include "voice_engine/core/DORIVEDTMF.h"
#include "voice_engine/platform/DAVURefCount.h"

class DORIVEDTMFImpl : public DORIVEDTMF, public virtual DORIVEBaseImpl
{
public:
    int Release() override { return ReleaseInterface(_refCount, "DORIVEDTMF"); }
    DAVURefCount& RefCount() { return _refCount; }

protected:
    DORIVEDTMFImpl() {}
    ~DORIVEDTMFImpl() override {}

private:
    DAVURefCount _refCount;
};
