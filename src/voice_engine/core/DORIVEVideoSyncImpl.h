// The video synchronisation interface over the engine core; it holds the interface's reference count.
#pragma once

#include "voice_engine/core/DORIVEBaseImpl.h"
#include "voice_engine/core/interfaces/DORIVEVideoSync.h"
#include "voice_engine/platform/DAVURefCount.h"

// Binds the abstract synchronisation interface to the virtually inherited engine core, whose
// locks, channel checks and error reporting the methods use. Protected construction and
// destruction keep it a base class, given back through Release.
class DORIVEVideoSyncImpl : public DORIVEVideoSync, public virtual DORIVEBaseImpl
{
public:
    int DORIVE_GetPlayoutTimestamp(int channel, unsigned int& timestamp) override;
    int DORIVE_SetInitTimestamp(int channel, unsigned int timestamp) override;
    int DORIVE_SetInitSequenceNumber(int channel, short sequenceNumber) override;
    int DORIVE_SetMinimumPlayoutDelay(int channel, int delayMs) override;
    int DORIVE_GetDelayEstimate(int channel, int& delayMs) override;
    int DORIVE_GetSoundcardBufferSize(int& bufferMs) override;
    int Release() override { return ReleaseInterface(_refCount, "DORIVEVideoSync"); }
    // Gives access to the live count, so changes made through the reference are seen by Release.
    DAVURefCount& RefCount() { return _refCount; }

protected:
    DORIVEVideoSyncImpl();
    ~DORIVEVideoSyncImpl() override;

private:
    // Separate from the counts that other interface classes keep.
    DAVURefCount _refCount;
};
