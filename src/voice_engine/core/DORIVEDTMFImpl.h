// The DTMF interface over the engine core; it holds the interface's reference count.
#pragma once

#include "voice_engine/core/DORIVEBaseImpl.h"
#include "voice_engine/core/interfaces/DORIVEDTMF.h"
#include "voice_engine/platform/DAVURefCount.h"

// Joins the DTMF interface to the engine core through a virtual base, so it can be combined with
// DORIVECodecImpl in one object without a second copy of the core state.
class DORIVEDTMFImpl : public DORIVEDTMF, public virtual DORIVEBaseImpl
{
public:
    int DORIVE_SendDTMF(int channel, int eventNumber, bool outBand, int length, int attenuationDb) override;
    int DORIVE_SetSendDTMFPayloadType(int channel, int type) override;
    int DORIVE_SetDTMFFeedbackStatus(bool enable, bool directFeedback) override;
    int DORIVE_GetDTMFFeedbackStatus(bool& enabled, bool& directFeedback) override;
    int DORIVE_PlayDTMFTone(int eventNumber, int lengthMs, int attenuationDb) override;
    int DORIVE_SetDTMFDetection(bool enable, DORIVEDTMFCallback* dtmfCallback,
                                DAVU_TelephoneEventDetectionMethods detectionMethod) override;
    int DORIVE_SetDTMFPlayoutStatus(int channel, bool enable) override;
    int DORIVE_GetDTMFPlayoutStatus(int channel, bool& enabled) override;
    // Drops a reference on the DTMF interface alone; references held on other interfaces of the
    // same object are not counted here.
    int Release() override { return ReleaseInterface(_refCount, "DORIVEDTMF"); }
    DAVURefCount& RefCount() { return _refCount; }

protected:
    // Only a derived class can construct this type, and the protected destructor keeps callers
    // from deleting it in place of calling Release.
    DORIVEDTMFImpl();
    ~DORIVEDTMFImpl() override;

private:
    DAVURefCount _refCount;
};
