// Codecs whose encoder and decoder work on one codec instance. Each codec library registers its
// row once; the codec manager creates, shares and frees instances through the row, so an
// instance lives as long as the encoder or the decoder of its channel uses it.
#pragma once

#include <stdint.h>

#include "voice_engine/core/codec/speechEncoder.h"
#include "voice_engine/signal_processing/zovor/zovor_types.h"

struct SSharedCodec
{
    // Compared without regard to case; at most speechEncoder::kMAX_NAME - 1 characters.
    const char* szName;
    // Each returns 0 or a negative code.
    int (*pfnCreate)(void** ppInstance);
    // Prepares the encoder half for its default packet.
    int (*pfnInitEncoder)(void* pInstance);
    int (*pfnInitDecoder)(void* pInstance);
    int (*pfnFree)(void* pInstance);
    // The encoder built on pInstance, or on an instance of its own when pInstance is null; null
    // when memory is short.
    speechEncoder* (*pfnNewEncoder)(void* pInstance, long lId);
    // The decoder half as the jitter buffer registers it, on the shared instance.
    enum ZOVOR_CodecId codecId;
    uint16_t uSampleRateHz;
    ZOVOR_FuncDecode pfnDecode;
    // Multiple-description codecs only (null otherwise): memory output and late packets.
    ZOVOR_FuncAddLatePacket pfnAddLatePacket = nullptr;
    ZOVOR_FuncDataInMemory pfnDataInMemory = nullptr;
    ZOVOR_FuncGetErrorCode pfnGetErrorCode = nullptr;
    // How the encoder class traces a failure of its own instance (null: a generic text). A "%d"
    // in a text takes the codec's error code (on creation, which leaves no instance, the create
    // call's result).
    const char* szCreateFailed = nullptr;
    const char* szInitEncoderFailed = nullptr;
    const char* szInitDecoderFailed = nullptr;
    // Optional: the decoder's own reset and the feed of a sender-side bandwidth estimator.
    ZOVOR_FuncDecoderInit pfnDecoderInit = nullptr;
    ZOVOR_FuncUpdateBandwidthEstimate pfnUpdateBandwidthEstimate = nullptr;
};

namespace SharedCodecTable
{
constexpr int kMAX_CODECS = 8;

// 0, or -1 when the row lacks a name or function, its name is taken or the table is full.
int Register(const SSharedCodec& codec);
// -1 when the name is not registered.
int Unregister(const char* szName);
// Copies the row of the name; false when it is not registered.
bool Find(const char* szName, SSharedCodec* pCodec);
}  // namespace SharedCodecTable

// An encoder on a shared instance: it hands the instance out and frees it only when asked
// (deleteCodecInstance), never in its destructor.
class sharedInstanceEncoder : public speechEncoder
{
public:
    int deleteCodecInstance() override;
    int getSingleCodecInstance(void** instance) override;

protected:
    // Uses instance, or creates and initialises one of its own through the row when it is null.
    sharedInstanceEncoder(const SSharedCodec& codec, void* instance, long id);

    // A copy: the table may change while the encoder lives.
    const SSharedCodec _codec;
    void* _instance;

private:
    int ErrorCode();
    void TraceFailure(const char* szText, const char* szGeneric, int code);
};
