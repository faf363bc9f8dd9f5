// The DORIVEVQE interface over the engine core; it holds the interface's reference count.
#pragma once

#include "voice_engine/core/DORIVEBaseImpl.h"
#include "voice_engine/core/interfaces/DORIVEVQE.h"
#include "voice_engine/platform/DAVURefCount.h"

// Joins the abstract voice quality interface to the engine core. The core is a virtual base, so an
// object that combines this class with other interfaces built the same way shares one core and its
// state. The constructor and destructor are protected: the class serves as a base, and its users
// give it back through Release, not with delete.
class DORIVEVQEImpl : public DORIVEVQE, public virtual DORIVEBaseImpl
{
public:
    int DORIVE_SetNSStatus(bool enable, DAVU_NSmodes mode) override;
    int DORIVE_GetNSStatus(bool& enabled, DAVU_NSmodes& mode) override;
    int DORIVE_SetAGCStatus(bool enable, DAVU_AGCmodes mode) override;
    int DORIVE_GetAGCStatus(bool& enabled, DAVU_AGCmodes& mode) override;
    int DORIVE_SetECStatus(bool enable, DAVU_ECmodes mode, DAVU_AESmodes AESmode, int AESattn) override;
    int DORIVE_GetECStatus(bool& enabled, DAVU_ECmodes& mode, DAVU_AESmodes& AESmode, int& AESattn) override;
    int DORIVE_InitRxVad(DORIVERxVadCallback* callback) override;
    int DORIVE_VoiceActivityIndicator(int channel) override;
    int DORIVE_SetMetricsStatus(bool enable) override;
    int DORIVE_GetMetricsStatus(bool& enabled) override;
    int DORIVE_GetSpeechMetrics(int& levelTx, int& levelRx) override;
    int DORIVE_GetNoiseMetrics(int& levelTx, int& levelRx) override;
    int DORIVE_GetEchoMetrics(int& ERL, int& ERLE, int& RERL, int& A_NLP) override;
    // Passes this interface's own count to the core, with the interface name as a label.
    int Release() override { return ReleaseInterface(_refCount, "DORIVEVQE"); }
    // Returned by reference, so a caller changes the live count, not a copy.
    DAVURefCount& RefCount() { return _refCount; }

protected:
    DORIVEVQEImpl();
    ~DORIVEVQEImpl() override;

private:
    int NotSupported();
    // The echo suppressor's settings as the API gives them.
    int ReadAesStatus(DAVU_AESmodes& AESmode, int& AESattn);
    DAVURefCount _refCount;
};
