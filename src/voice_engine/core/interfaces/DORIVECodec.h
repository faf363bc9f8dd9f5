// The engine's codec interface: the codec list, each channel's send codec and receive payload
// types, comfort-noise payload types, voice activity detection and the AMR packing.
#pragma once

#include "voice_engine/core/interfaces/DAVU_CodecInst.h"

class ZAVUVodizUveriz;

enum DAVU_VADmodes
{
    kVadConventional = 0,
    kVadAggressiveLow = 1,
    kVadAggressiveMid = 2,
    kVadAggressiveHigh = 3
};
enum DAVU_AMRmodes
{
    kAmrBandwidthEfficient = 0,
    kAmrOctetAligned = 1,
    kAmrFileStorage = 2
};
enum DAVU_PayloadFrequencies
{
    kFreq8000Hz = 8000,
    kFreq16000Hz = 16000
};

class DORIVECodec
{
public:
    // Counts one reference and gives the interface; null, counting nothing, for a null engine.
    static DORIVECodec* GetInterface(ZAVUVodizUveriz* zazedErovir);

    virtual int DORIVE_NumOfCodecs() = 0;
    virtual int DORIVE_GetCodec(int index, DAVU_CodecInst& codec) = 0;
    // The new encoder is built before the old one goes: a refusal leaves the old codec sending.
    virtual int DORIVE_SetSendCodec(int channel, const DAVU_CodecInst& codec) = 0;
    virtual int DORIVE_GetSendCodec(int channel, DAVU_CodecInst& codec) = 0;
    virtual int DORIVE_GetRecCodec(int channel, DAVU_CodecInst& codec) = 0;
    virtual int DORIVE_SetSendCodecAuto(int channel, bool enable, int zudiPT, int speexPT) = 0;
    virtual int DORIVE_SetAMREncFormat(int channel, DAVU_AMRmodes mode) = 0;
    virtual int DORIVE_SetAMRDecFormat(int channel, DAVU_AMRmodes mode) = 0;
    virtual int DORIVE_SetZUDIInitTargetRate(int channel, int rateBps, bool useFixedFrameSize) = 0;
    virtual int DORIVE_SetZUDIMaxRate(int channel, int rateBps) = 0;
    virtual int DORIVE_SetZUDIMaxPayloadSize(int channel, int sizeBytes) = 0;
    // Only while the channel neither plays, listens nor takes part in the conference.
    virtual int DORIVE_SetRecPayloadType(int channel, const DAVU_CodecInst& codec) = 0;
    // Engine-wide; applies from the next DORIVE_SetSendCodec.
    virtual int DORIVE_SetSendCNPayloadType(int channel, int type, DAVU_PayloadFrequencies frequency) = 0;
    virtual int DORIVE_GetRecPayloadType(int channel, DAVU_CodecInst& codec) = 0;
    virtual int DORIVE_SetVADStatus(int channel, bool enable, DAVU_VADmodes mode, bool disableDTX) = 0;
    virtual int DORIVE_GetVADStatus(int channel, bool& enabled, DAVU_VADmodes& mode, bool& disabledDTX) = 0;
    virtual int DORIVE_SetBandwidthExtensionStatus(bool enable) = 0;
    virtual int DORIVE_GetBandwidthExtensionStatus(bool& enabled) = 0;
    virtual int DORIVE_ConfigureChannel(int channel, const char* keyValues) = 0;
    virtual int DORIVE_GetChannelMIMEParameters(int channel, char* keyValues, unsigned int maxLength) = 0;
    // Gives one reference back: the references left, or -1 (last error 9016) when none was held.
    virtual int Release() = 0;

protected:
    virtual ~DORIVECodec() {}
};
