/*
 * Connects the zUDI LC codec to the shared-codec table and implements the encoder that works on
 * the same instance. The row's functions and the encoder both receive an SZudilcEntry behind the
 * void pointer and take its lock around codec calls, apart from creation and freeing. The encoder
 * locks its own _critSect before the entry, and passes blocks on without buffering them, as the
 * codec assembles the packet. Packet size is part of the codec's initialisation, so changing it
 * means initialising again.
 */
#include "voice_engine/core/codec/DAVUZudilcEncoder.h"

#include <memory>
#include <new>

#include "voice_engine/codecs/zudilc/zudilc_interface.h"
#include "voice_engine/core/codec/SharedCodecEntry.h"
#include "voice_engine/platform/DAVUTrace.h"
#include "voice_engine/platform/DAVUCriticalSection.h"

namespace
{
constexpr int kZUDILC_BLOCK = 160;
constexpr int kZUDILC_DEFAULT_PACKET = 320;

using SZudilcEntry = TSharedCodecEntry<ZUDILC_DAVU_inst_t>;

SZudilcEntry& ZudilcEntry(void* pInstance)
{
    return *static_cast<SZudilcEntry*>(pInstance);
}

int CreateZudilc(void** ppInstance)
{
    return SZudilcEntry::Create(ppInstance, ZUDILCFIX_DAVU_Create);
}

// Both halves: the codec's one initialisation serves the encoder and the decoder.
int InitCodec(void* pInstance)
{
    // The size must equal the constructor's _frameSize; otherwise setFrameSize with that value
    // would return early while the codec used another.
    return SZudilcEntry::Locked(pInstance, ZUDILCFIX_DAVU_InitCodec, kZUDILC_DEFAULT_PACKET);
}

int InitZudilcDecoder(void* pInstance)
{
    return SZudilcEntry::Locked(pInstance, ZUDILCFIX_DAVU_InitDecoder);
}

// Deletes the entry along with its lock, so no other call on the instance may be running or
// follow.
int FreeZudilc(void* pInstance)
{
    return SZudilcEntry::Free(pInstance, ZUDILCFIX_DAVU_Free);
}

int16_t DecodeZudilc(void* pInstance, const uint8_t* puPayload, int16_t sLength, int16_t* psOut, int16_t* psType)
{
    return SZudilcEntry::Locked(pInstance, ZUDILCFIX_DAVU_Decode, puPayload, sLength, psOut, psType);
}

int16_t ZudilcErrorCode(void* pInstance)
{
    return SZudilcEntry::Locked(pInstance, ZUDILCFIX_DAVU_GetErrorCode);
}

speechEncoder* NewZudilcEncoder(void* pInstance, long lId)
{
    return new (std::nothrow) DAVUZudilcEncoder(pInstance, lId);
}

const SSharedCodec& ZudilcRow()
{
    static const SSharedCodec s_row = [] {
        // The codec initialises both halves at once; the decoder's own entry only resets it.
        SSharedCodec row{"zudilc",         CreateZudilc,       InitCodec, InitZudilcDecoder, FreeZudilc,
                         NewZudilcEncoder, ZOVOR_CODEC_ZUDILC, 16000,     DecodeZudilc};
        row.pfnGetErrorCode = ZudilcErrorCode;
        // One initialisation serves both halves, and one text either failure.
        row.szCreateFailed = "DAVUZudilcEncoder::DAVUZudilcEncoder Could not create zUDI LC instance";
        // The text has no "%d", so the error code handed to TraceFailure does not appear in the
        // trace.
        row.szInitEncoderFailed = "DAVUZudilcEncoder::DAVUZudilcEncoder Error initializing zUDI LC instance";
        row.szInitDecoderFailed = row.szInitEncoderFailed;
        return row;
    }();
    return s_row;
}
}  // namespace

void ZudilcCodecRow::Register()
{
    SharedCodecTable::Register(ZudilcRow());
}

// An instance passed in is not initialised again, so it must already be set to packets of 320
// samples for _frameSize to be true.
DAVUZudilcEncoder::DAVUZudilcEncoder(void* instance, long id) : sharedInstanceEncoder(ZudilcRow(), instance, id)
{
    _samplingFreq = 16000;
    _frameSize = kZUDILC_DEFAULT_PACKET;
}

int DAVUZudilcEncoder::setFrameSize(int frameSize)
{
    DAVUCriticalSectionScoped lock(*_critSect);
    DAVUTrace::Add(DAVU::kTraceDebugInfo, DAVU::kTraceVoice, _traceId, "\tSetting zUDI LC to framesize %d", frameSize);
    if (frameSize == _frameSize)
    {
        return 0;
    }
    // Leaves 160, 320, 480 and 640; 400 is within the range but fails on the remainder.
    if (frameSize < kZUDILC_BLOCK || frameSize > 4 * kZUDILC_BLOCK || frameSize % kZUDILC_BLOCK != 0)
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceVoice, _traceId,
                       "DAVUZudilcEncoder::setFrameSize Wrong zUDI LC framesize (%d)", frameSize);
        return -1;
    }
    if (_instance == nullptr)
    {
        return -1;
    }
    SZudilcEntry& rEntry = ZudilcEntry(_instance);
    DAVUCriticalSectionScoped entryLock(*rEntry.critSect);
    // This restarts the decoder half too, which the jitter buffer may be using; the entry's lock
    // keeps a decode from running meanwhile.
    const int result = ZUDILCFIX_DAVU_InitCodec(rEntry.pCodec, static_cast<int16_t>(frameSize));
    if (result != 0)
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceVoice, _traceId,
                       "DAVUZudilcEncoder::setFrameSize Cannot change frame size");
        return result;
    }
    // Stored only after the codec accepted it, so a failed change can be repeated without meeting
    // the early return above.
    _frameSize = frameSize;
    return 0;
}

int DAVUZudilcEncoder::encode(short* samples, int n, int /*fs*/, bool /*cnFlag*/, unsigned char* payload, short* length,
                              short* /*newPacketSize*/, short* busy, short* /*codecActivity*/)
{
    DAVUCriticalSectionScoped lock(*_critSect);
    *length = 0;
    *busy = 0;
    if (_instance == nullptr || n != kZUDILC_BLOCK)
    {
        return -1;
    }
    SZudilcEntry& rEntry = ZudilcEntry(_instance);
    DAVUCriticalSectionScoped entryLock(*rEntry.critSect);
    // The codec writes bytes straight into the caller's payload, so no copy follows.
    const int16_t sResult = ZUDILCFIX_DAVU_Encode(rEntry.pCodec, samples, payload);
    if (sResult < 0)
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceVoice, _traceId, "ZUDILC_DAVU_10MS16B_Encoder() failed");
        return -1;
    }
    *length = sResult;
    // A result of 0 is success without a packet: at the default size, two blocks of 160 make up
    // one.
    if (sResult > 0)
    {
        DAVUTrace::Add(DAVU::kTraceStream, DAVU::kTraceVoice, _traceId, "Sent zUDI LC packet %i bytes", sResult);
    }
    return 0;
}
