// The codec interface over the engine core; it holds the interface's reference count.
#pragma once

#include "voice_engine/core/DORIVEBaseImpl.h"
#include "voice_engine/core/interfaces/DORIVECodec.h"
#include "voice_engine/platform/DAVURefCount.h"

// Joins the codec interface to the engine core. The base is virtual, so a class that also derives
// from DORIVEDTMFImpl holds a single DORIVEBaseImpl, with one set of channels, locks and last
// error behind both interfaces.
class DORIVECodecImpl : public DORIVECodec, public virtual DORIVEBaseImpl
{
public:
    int DORIVE_NumOfCodecs() override;
    int DORIVE_GetCodec(int index, DAVU_CodecInst& codec) override;
    int DORIVE_SetSendCodec(int channel, const DAVU_CodecInst& codec) override;
    int DORIVE_GetSendCodec(int channel, DAVU_CodecInst& codec) override;
    int DORIVE_GetRecCodec(int channel, DAVU_CodecInst& codec) override;
    int DORIVE_SetSendCodecAuto(int channel, bool enable, int zudiPT, int speexPT) override;
    int DORIVE_SetAMREncFormat(int channel, DAVU_AMRmodes mode) override;
    int DORIVE_SetAMRDecFormat(int channel, DAVU_AMRmodes mode) override;
    int DORIVE_SetZUDIInitTargetRate(int channel, int rateBps, bool useFixedFrameSize) override;
    int DORIVE_SetZUDIMaxRate(int channel, int rateBps) override;
    int DORIVE_SetZUDIMaxPayloadSize(int channel, int sizeBytes) override;
    int DORIVE_SetRecPayloadType(int channel, const DAVU_CodecInst& codec) override;
    int DORIVE_SetSendCNPayloadType(int channel, int type, DAVU_PayloadFrequencies frequency) override;
    int DORIVE_GetRecPayloadType(int channel, DAVU_CodecInst& codec) override;
    int DORIVE_SetVADStatus(int channel, bool enable, DAVU_VADmodes mode, bool disableDTX) override;
    int DORIVE_GetVADStatus(int channel, bool& enabled, DAVU_VADmodes& mode, bool& disabledDTX) override;
    int DORIVE_SetBandwidthExtensionStatus(bool enable) override;
    int DORIVE_GetBandwidthExtensionStatus(bool& enabled) override;
    int DORIVE_ConfigureChannel(int channel, const char* keyValues) override;
    int DORIVE_GetChannelMIMEParameters(int channel, char* keyValues, unsigned int maxLength) override;
    // Gives back one reference on this interface's own count; the name passed along tells
    // ReleaseInterface which interface it is.
    int Release() override { return ReleaseInterface(_refCount, "DORIVECodec"); }
    // Hands out the count itself, not a copy, so changes made through it are the ones Release
    // works on.
    DAVURefCount& RefCount() { return _refCount; }

protected:
    // Protected, as is the destructor: the class serves only as a base, and outside code cannot
    // create or delete it directly.
    DORIVECodecImpl();
    ~DORIVECodecImpl() override;

private:
    int NotSupported();

    // Separate from the count in DORIVEDTMFImpl, so references to the two interfaces are counted
    // apart even within one object.
    DAVURefCount _refCount;
};
