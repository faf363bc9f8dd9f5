/*
 * Offers the zUDI codec in two ways: as a row of plain functions that create, initialise, decode
 * on and free an instance, and as an encoder class working on that same instance. The void pointer
 * in both is an SZudiEntry, the codec together with its lock, not the codec itself. The row's
 * functions reach the codec through Locked, except for create and free; the encoder takes its own
 * _critSect first and the entry's lock second, an order to keep. Blocks go straight to the codec,
 * which gathers the packet itself, so a successful encode may yield no bytes.
 */
#include "voice_engine/core/codec/DAVUZudifxEncoder.h"

#include <string.h>

#include <memory>
#include <new>

#include "voice_engine/codecs/zudi/zudi_codec.h"
#include "voice_engine/core/codec/SharedCodecEntry.h"
#include "voice_engine/platform/DAVUTrace.h"
#include "voice_engine/platform/DAVUCriticalSection.h"

namespace
{
constexpr int kZUDI_BLOCK = 160;
constexpr int kZUDI_DEFAULT_PACKET = 480;
constexpr int kADAPTIVE = -1;

using SZudiEntry = TSharedCodecEntry<ZUDI_FIX_DAVU_inst>;

// For callers that make several codec calls under one hold of the lock; Locked releases it after a
// single call.
SZudiEntry& ZudiEntry(void* pInstance)
{
    return *static_cast<SZudiEntry*>(pInstance);
}

int CreateZudi(void** ppInstance)
{
    return SZudiEntry::Create(ppInstance, ZUDI_FIX_DAVU_create);
}

// The 0 selects adaptive mode, as in setRate, and matches the kADAPTIVE that the constructor puts
// in _rate.
int InitZudiEncoder(void* pInstance)
{
    return SZudiEntry::Locked(pInstance, ZUDI_FIX_DAVU_encoderinit, 0);
}

int InitZudiDecoder(void* pInstance)
{
    return SZudiEntry::Locked(pInstance, ZUDI_FIX_DAVU_decoderinit);
}

// The same reset as InitZudiDecoder, with the 16-bit result that the row's pfnDecoderInit takes.
int16_t DecoderInit(void* pInstance)
{
    return static_cast<int16_t>(InitZudiDecoder(pInstance));
}

// Takes no lock, because the lock is deleted with the entry: neither the encoder nor the jitter
// buffer may still be using the instance.
int FreeZudi(void* pInstance)
{
    return SZudiEntry::Free(pInstance, ZUDI_FIX_DAVU_free);
}

// The codec reads payloads bytewise into a private copy, so the buffer's alignment does not matter.
int16_t DecodeZudi(void* pInstance, const uint8_t* puPayload, int16_t sLength, int16_t* psOut, int16_t* psType)
{
    return SZudiEntry::Locked(pInstance, ZUDI_FIX_DAVU_decode_B, reinterpret_cast<const uint16_t*>(puPayload), sLength,
                              psOut, psType);
}

// The jitter buffer stamps zUDI's packets in samples of its decoding rate, the codec's 16 kHz, as
// the codec expects: no conversion.
int16_t UpdateBandwidthEstimate(void* pInstance, const uint8_t* puPayload, int32_t iLength, uint16_t uSeq,
                                uint32_t uSendTs, uint32_t uArrivalTs)
{
    return SZudiEntry::Locked(pInstance, ZUDI_FIX_DAVU_decode_BWE, reinterpret_cast<const uint16_t*>(puPayload),
                              iLength, uSeq, uSendTs, uArrivalTs);
}

int16_t ZudiErrorCode(void* pInstance)
{
    return SZudiEntry::Locked(pInstance, ZUDI_FIX_DAVU_GetErrorCode);
}

speechEncoder* NewZudiEncoder(void* pInstance, long lId)
{
    return new (std::nothrow) DAVUZudifxEncoder(pInstance, lId);
}

const SSharedCodec& ZudifxRow()
{
    // Built once, on first use. The positional values end at pfnDecode; members not set below stay
    // null, so there are no late-packet hooks and failures are traced with the generic texts.
    static const SSharedCodec s_row = [] {
        SSharedCodec row{"zudi",         CreateZudi,       InitZudiEncoder, InitZudiDecoder, FreeZudi,
                         NewZudiEncoder, ZOVOR_CODEC_ZUDI, 16000,           DecodeZudi};
        row.pfnGetErrorCode = ZudiErrorCode;
        row.pfnDecoderInit = DecoderInit;
        row.pfnUpdateBandwidthEstimate = UpdateBandwidthEstimate;
        return row;
    }();
    return s_row;
}
}  // namespace

void ZudifxCodecRow::Register()
{
    // The result is dropped: a repeated call gets -1 because the name is taken, and the first row
    // stays.
    SharedCodecTable::Register(ZudifxRow());
}

// Takes the row directly, so it does not depend on Register having run. An instance passed in is
// used without initialisation and must already be in adaptive mode, or _rate would not describe
// it.
DAVUZudifxEncoder::DAVUZudifxEncoder(void* instance, long id) : sharedInstanceEncoder(ZudifxRow(), instance, id)
{
    _samplingFreq = 16000;
    _frameSize = kZUDI_DEFAULT_PACKET;
    _rate = kADAPTIVE;
}

int DAVUZudifxEncoder::setFrameSize(int frameSize)
{
    DAVUCriticalSectionScoped lock(*_critSect);
    DAVUTrace::Add(DAVU::kTraceDebugInfo, DAVU::kTraceVoice, _traceId,
                   "\tSetting zUDI fix to framesize %d (keeping rate at %d)", frameSize, _rate);
    if (frameSize == _frameSize)
    {
        return 0;
    }
    if (frameSize != 480 && frameSize != 960)
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceVoice, _traceId,
                       "DAVUZudifxEncoder::setFrameSize Wrong zUDI fix framesize (%d)", frameSize);
        return -1;
    }
    // In adaptive mode the codec is not told: the size is only stored, and reaches the codec when
    // setRate next fixes a rate.
    if (_rate != kADAPTIVE)
    {
        if (_instance == nullptr)
        {
            return -1;
        }
        SZudiEntry& rEntry = ZudiEntry(_instance);
        DAVUCriticalSectionScoped entryLock(*rEntry.critSect);
        // The codec is given milliseconds: at 16 samples each, 480 becomes 30 and 960 becomes 60.
        const int result =
            ZUDI_FIX_DAVU_control(rEntry.pCodec, static_cast<int16_t>(_rate), static_cast<int16_t>(frameSize / 16));
        if (result != 0)
        {
            DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceVoice, _traceId,
                           "DAVUZudifxEncoder::setFrameSize Cannot change frame size");
            return result;
        }
    }
    _frameSize = frameSize;
    return 0;
}

int DAVUZudifxEncoder::setRate(int rate)
{
    DAVUCriticalSectionScoped lock(*_critSect);
    DAVUTrace::Add(DAVU::kTraceDebugInfo, DAVU::kTraceVoice, _traceId,
                   "\tSetting zUDI fix rate to %d (keeping framesize %d)", rate, _frameSize);
    if (rate == _rate)
    {
        return 0;
    }
    // The upper limit also keeps the later cast to int16_t exact, as 32000 is below 32767.
    if (rate != kADAPTIVE && (rate < 10000 || rate > 32000))
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceVoice, _traceId,
                       "DAVUZudifxEncoder::setFrameSize Wrong zUDI fix rate (%d)", rate);
        return -1;
    }
    if (_instance == nullptr)
    {
        return -1;
    }
    SZudiEntry& rEntry = ZudiEntry(_instance);
    // Held over both codec calls below, so the jitter buffer cannot get in between the
    // initialisation and the setting of the rate.
    DAVUCriticalSectionScoped entryLock(*rEntry.critSect);
    // Equal rates have returned above, so this holds exactly when the mode changes: -1 to 20000
    // initialises the encoder again, 20000 to 32000 does not.
    if (rate == kADAPTIVE || _rate == kADAPTIVE)
    {
        const bool bAdaptive = rate == kADAPTIVE;
        DAVUTrace::Add(DAVU::kTraceDebugInfo, DAVU::kTraceVoice, _traceId,
                       bAdaptive ? "ZUDI fix changed from non-adaptive to adaptive mode"
                                 : "ZUDI fix changed from adaptive to non-adaptive mode");
        const int result = ZUDI_FIX_DAVU_encoderinit(rEntry.pCodec, bAdaptive ? 0 : 1);
        if (result != 0)
        {
            DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceVoice, _traceId,
                           bAdaptive ? "DAVUZudifxEncoder::setFrameSize Cannot init to adaptive"
                                     : "DAVUZudifxEncoder::setFrameSize Cannot init to instantaneous");
            return result;
        }
    }
    // A fixed rate goes to the codec together with the packet length, after any mode change. From
    // -1 to 20000 with 960 samples, the codec is initialised with 1, then given 20000 and 60.
    if (rate != kADAPTIVE)
    {
        const int result =
            ZUDI_FIX_DAVU_control(rEntry.pCodec, static_cast<int16_t>(rate), static_cast<int16_t>(_frameSize / 16));
        if (result != 0)
        {
            DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceVoice, _traceId,
                           "DAVUZudifxEncoder::setFrameSize Cannot change rate");
            return result;
        }
    }
    _rate = rate;
    return 0;
}

int DAVUZudifxEncoder::getRate()
{
    DAVUCriticalSectionScoped lock(*_critSect);
    if (_instance == nullptr)
    {
        return -1;
    }
    SZudiEntry& rEntry = ZudiEntry(_instance);
    DAVUCriticalSectionScoped entryLock(*rEntry.critSect);
    // Asks the codec, because in adaptive mode _rate holds only -1, not a bit rate.
    return ZUDI_FIX_DAVU_GetSendBitrate(rEntry.pCodec);
}

int DAVUZudifxEncoder::encode(short* samples, int n, int /*fs*/, bool /*cnFlag*/, unsigned char* payload, short* length,
                              short* /*newPacketSize*/, short* busy, short* /*codecActivity*/)
{
    DAVUCriticalSectionScoped lock(*_critSect);
    *length = 0;
    *busy = 0;
    if (_instance == nullptr || n != kZUDI_BLOCK)
    {
        return -1;
    }
    // The codec writes whole words; the payload may sit at any address.
    uint16_t auWords[ZUDIFIX_MAX_PAYLOAD_BYTES / 2 + 1];
    SZudiEntry& rEntry = ZudiEntry(_instance);
    DAVUCriticalSectionScoped entryLock(*rEntry.critSect);
    const int16_t sResult = ZUDI_FIX_DAVU_encode(rEntry.pCodec, samples, auWords);
    if (sResult < 0)
    {
        // Reads the error code directly: ZudiErrorCode would take the entry's lock again while it
        // is held here.
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceVoice, _traceId,
                       "ZUDI_FIX_DAVU_encode() failed (error code = %d)", ZUDI_FIX_DAVU_GetErrorCode(rEntry.pCodec));
        return -1;
    }
    // A result of 0 means there is no packet to send yet: the length stays 0 and the call still
    // succeeds.
    if (sResult > 0)
    {
        // sResult counts bytes, not the 16-bit words of the buffer.
        memcpy(payload, auWords, static_cast<size_t>(sResult));
        *length = sResult;
        DAVUTrace::Add(DAVU::kTraceStream, DAVU::kTraceVoice, _traceId, "Sent zUDI packet %i bytes", sResult);
    }
    return 0;
}
