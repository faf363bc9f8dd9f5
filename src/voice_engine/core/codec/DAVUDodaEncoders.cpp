/*
 * Adapts three codecs of one family to the shared-codec table and to the speech encoder interface.
 * Each table row hands out plain functions that take an opaque pointer; behind it sits an entry
 * holding the codec's own instance, its kind and a lock, and the kind picks the library call. An
 * encoder object works on the same entry through the pointer it was constructed with. Its methods
 * take the encoder's lock first and the entry's second, while the row functions take the entry's
 * alone, so the two are not taken in opposite orders here.
 */
#include "voice_engine/core/codec/DAVUDodaEncoders.h"

#include <memory>
#include <new>

#include "voice_engine/codecs/doda/doda_interface.h"
#include "voice_engine/codecs/zpcmwb/zpcmwb_interface.h"
#include "voice_engine/platform/DAVUTrace.h"
#include "voice_engine/platform/DAVUCriticalSection.h"

namespace
{
// Serves both as a template argument, which gives each codec its own Create and Row, and as a
// run-time value, by which the other row functions find the right library call.
enum EKind
{
    eVO711U,
    eVO711A,
    eZPCMWB,
};

// The shared instance: the codec and the lock that keeps the encoder's and the jitter buffer's
// calls apart.
struct SEntry
{
    explicit SEntry(EKind kind) : kind(kind) {}
    const std::unique_ptr<DAVUCriticalSection> critSect{DAVUCriticalSection::CreateCriticalSection()};
    // Fixed at creation, because it tells which of the two pointers below is in use; a wrong kind
    // would send a null pointer to the other codec.
    const EKind kind;
    // Create fills only the pointer that belongs to the kind and the other stays null. Both 711
    // kinds use this one.
    VO711_DAVU_inst_t* pVo711 = nullptr;
    ZPCMWB_DAVU_inst_t* pWide = nullptr;
};

// The cast is unchecked: the pointer must be one that Create handed out and Free has not yet
// taken, and it must not be null.
SEntry& Entry(void* pInstance)
{
    return *static_cast<SEntry*>(pInstance);
}

// Sets the caller's pointer only when both the entry and the codec instance exist; after any
// failure it is null and the result is -1, so there is nothing for the caller to free.
template <EKind kKind>
int Create(void** ppInstance)
{
    *ppInstance = nullptr;
    SEntry* pEntry = new (std::nothrow) SEntry(kKind);
    if (pEntry == nullptr)
    {
        return -1;
    }
    // The kind is a compile-time constant, so each instantiation creates just its own codec.
    const int16_t sResult = kKind == eZPCMWB   ? ZPCMWB_DAVU_create(&pEntry->pWide)
                            : kKind == eVO711A ? VO711A_DAVU_create(&pEntry->pVo711)
                                               : VO711U_DAVU_create(&pEntry->pVo711);
    if (sResult != 0)
    {
        delete pEntry;
        return -1;
    }
    *ppInstance = pEntry;
    return 0;
}

// Re-initialises the encoder half for a packet of the given samples.
int InitEncoderFor(SEntry& rEntry, int frameSize)
{
    // The caller holds the entry's lock. The narrowing loses nothing, as the sizes passed here go
    // no higher than 640.
    const int16_t sSize = static_cast<int16_t>(frameSize);
    switch (rEntry.kind)
    {
    case eVO711U: return VO711U_DAVU_InitEncoder(rEntry.pVo711, 0, sSize);
    case eVO711A: return VO711A_DAVU_InitEncoder(rEntry.pVo711, 0, sSize);
    default: return ZPCMWB_DAVU_InitEncoder(rEntry.pWide, sSize);
    }
}

// Takes no lock itself, so that a caller already holding the entry's lock can read the code before
// another call on the entry changes it.
int ErrorCodeOf(SEntry& rEntry)
{
    switch (rEntry.kind)
    {
    case eVO711U: return VO711U_DAVU_GetErrorCode(rEntry.pVo711);
    case eVO711A: return VO711A_DAVU_GetErrorCode(rEntry.pVo711);
    default: return ZPCMWB_DAVU_GetErrorCode(rEntry.pWide);
    }
}

int InitEncoder(void* pInstance)
{
    SEntry& rEntry = Entry(pInstance);
    DAVUCriticalSectionScoped lock(*rEntry.critSect);
    // Both sizes are 20 ms: 320 samples at 16 kHz, 160 at 8 kHz. They must match the _frameSize
    // set in the DAVUDodaEncoder constructor, since setFrameSize skips the codec when the size
    // asked for equals _frameSize.
    return InitEncoderFor(rEntry, rEntry.kind == eZPCMWB ? 320 : 160);
}

int InitDecoder(void* pInstance)
{
    SEntry& rEntry = Entry(pInstance);
    DAVUCriticalSectionScoped lock(*rEntry.critSect);
    switch (rEntry.kind)
    {
    case eVO711U: return VO711U_DAVU_Init_Decoder(rEntry.pVo711);
    case eVO711A: return VO711A_DAVU_Init_Decoder(rEntry.pVo711);
    default: return ZPCMWB_DAVU_Init_Decoder(rEntry.pWide);
    }
}

// Takes no lock, because the lock is destroyed along with the entry. No other call may be running
// on the entry, and none may follow.
int Free(void* pInstance)
{
    SEntry* pEntry = static_cast<SEntry*>(pInstance);
    if (pEntry->kind == eZPCMWB)
    {
        ZPCMWB_DAVU_free(pEntry->pWide);
    }
    else
    {
        // Both 711 kinds hold the same instance type, so one call frees either.
        VO711U_DAVU_free(pEntry->pVo711);
    }
    delete pEntry;
    return 0;
}

// The codec's result goes back unchanged. Payload, length and the room in psOut are not checked
// here and are the caller's responsibility.
int16_t Decode(void* pInstance, const uint8_t* puPayload, int16_t sLength, int16_t* psOut, int16_t* psType)
{
    SEntry& rEntry = Entry(pInstance);
    DAVUCriticalSectionScoped lock(*rEntry.critSect);
    switch (rEntry.kind)
    {
    case eVO711U: return VO711U_DAVU_Decoder(rEntry.pVo711, puPayload, sLength, psOut, psType);
    case eVO711A: return VO711A_DAVU_Decoder(rEntry.pVo711, puPayload, sLength, psOut, psType);
    default: return ZPCMWB_DAVU_Decoder(rEntry.pWide, puPayload, sLength, psOut, psType);
    }
}

int16_t AddLatePacket(void* pInstance, const uint8_t* puPayload, int16_t sLength)
{
    SEntry& rEntry = Entry(pInstance);
    DAVUCriticalSectionScoped lock(*rEntry.critSect);
    switch (rEntry.kind)
    {
    case eVO711U: return VO711U_DAVU_AddLatePacket(rEntry.pVo711, puPayload, sLength);
    case eVO711A: return VO711A_DAVU_AddLatePacket(rEntry.pVo711, puPayload, sLength);
    default: return ZPCMWB_DAVU_AddLatePacket(rEntry.pWide, puPayload, sLength);
    }
}

int16_t DataInMemory(void* pInstance)
{
    SEntry& rEntry = Entry(pInstance);
    DAVUCriticalSectionScoped lock(*rEntry.critSect);
    switch (rEntry.kind)
    {
    case eVO711U: return VO711U_DAVU_DataInMemory(rEntry.pVo711);
    case eVO711A: return VO711A_DAVU_DataInMemory(rEntry.pVo711);
    default: return ZPCMWB_DAVU_DataInMemory(rEntry.pWide);
    }
}

// For callers outside the entry's lock; code that already holds it uses ErrorCodeOf.
int16_t GetErrorCode(void* pInstance)
{
    SEntry& rEntry = Entry(pInstance);
    DAVUCriticalSectionScoped lock(*rEntry.critSect);
    return static_cast<int16_t>(ErrorCodeOf(rEntry));
}

// Wraps an existing entry instead of creating one; null when memory runs out.
template <class TEncoder>
speechEncoder* NewEncoder(void* pInstance, long lId)
{
    return new (std::nothrow) TEncoder(pInstance, lId);
}

// The class's own words for a failure of its own instance: creation, encoder and decoder half.
struct SFailureTexts
{
    const char* szCreate;
    const char* szInitEncoder;
    const char* szInitDecoder;
};

// Only the creating functions differ by template argument. The rest are the same for all three
// rows and tell the codecs apart by the entry's kind.
template <EKind kKind, class TEncoder>
SSharedCodec Row(const char* szName, ZOVOR_CodecId codecId, uint16_t uRate, const SFailureTexts& rTexts)
{
    SSharedCodec row{szName,  Create<kKind>, InitEncoder, InitDecoder, Free, NewEncoder<TEncoder>,
                     codecId, uRate,         Decode};
    row.pfnAddLatePacket = AddLatePacket;
    row.pfnDataInMemory = DataInMemory;
    row.pfnGetErrorCode = GetErrorCode;
    row.szCreateFailed = rTexts.szCreate;
    row.szInitEncoderFailed = rTexts.szInitEncoder;
    row.szInitDecoderFailed = rTexts.szInitDecoder;
    return row;
}

// Built on the first call and kept until the program ends, so the reference stays valid. Row only
// stores the address of NewEncoder, so the encoder's constructor, which calls this function, does
// not run during the initialisation.
const SSharedCodec& Vo711uRow()
{
    static const SSharedCodec s_row = Row<eVO711U, DAVUVo711uEncoder>(
        "vo711u", ZOVOR_CODEC_VO711U, 8000,
        {"DAVUVo711uEncoder::DAVUVo711uEncoder Could not create EG.711U instance (error code = %d)",
         "DAVUVo711uEncoder::DAVUVo711uEncoder Error initializing EG.711U instance (enc) (error code = %d)",
         "DAVUVo711uEncoder::DAVUVo711uEncoder Error initializing EG.711U instance (dec) (error code = %d)"});
    return s_row;
}
const SSharedCodec& Vo711aRow()
{
    static const SSharedCodec s_row = Row<eVO711A, DAVUVo711aEncoder>(
        "vo711a", ZOVOR_CODEC_VO711A, 8000,
        {"DAVUVo711aEncoder::DAVUVo711aEncoder Could not create EG.711A instance (error code = %d)",
         "DAVUVo711aEncoder::DAVUVo711aEncoder Error initializing EG.711A instance (enc) (error code = %d)",
         "DAVUVo711aEncoder::DAVUVo711aEncoder Error initializing EG.711A instance (dec) (error code = %d)"});
    return s_row;
}
const SSharedCodec& ZpcmwbRow()
{
    static const SSharedCodec s_row = Row<eZPCMWB, DAVUZpcmwbEncoder>(
        "zpcmwb", ZOVOR_CODEC_ZPCMWB, 16000,
        {"DAVUZpcmwbEncoder::DAVUZpcmwbEncoder Could not create dODA-wb instance",
         "DAVUZpcmwbEncoder::DAVUZpcmwbEncoder Error initializing dODA-wb instance (enc)",
         "DAVUZpcmwbEncoder::DAVUZpcmwbEncoder Error initializing dODA-wb instance (dec)"});
    return s_row;
}

// Names in the traces ("vo711a", "vo711u" or "zpcmwb").
const char* TraceName(const char* szCodec)
{
    // The first letter singles out "zpcmwb"; otherwise the sixth decides, as in "vo711a" against
    // "vo711u". A name shorter than six characters must not come here.
    return szCodec[0] == 'z' ? "dODA-wb" : (szCodec[5] == 'a' ? "EG.711A" : "EG.711U");
}

const char* ClassName(const char* szCodec)
{
    return szCodec[0] == 'z' ? "DAVUZpcmwbEncoder" : (szCodec[5] == 'a' ? "DAVUVo711aEncoder" : "DAVUVo711uEncoder");
}
}  // namespace

void DodaCodecRows::Register()
{
    SharedCodecTable::Register(Vo711uRow());
    SharedCodecTable::Register(Vo711aRow());
    SharedCodecTable::Register(ZpcmwbRow());
}

DAVUDodaEncoder::DAVUDodaEncoder(const SSharedCodec& codec, void* instance, long id)
    : sharedInstanceEncoder(codec, instance, id)
{
    // The same 20 ms packet that InitEncoder sets up in the codec.
    const bool bWide = codec.codecId == ZOVOR_CODEC_ZPCMWB;
    _samplingFreq = bWide ? 16000 : 8000;
    _frameSize = bWide ? 320 : 160;
}

DAVUVo711uEncoder::DAVUVo711uEncoder(void* instance, long id) : DAVUDodaEncoder(Vo711uRow(), instance, id)
{
}

DAVUVo711aEncoder::DAVUVo711aEncoder(void* instance, long id) : DAVUDodaEncoder(Vo711aRow(), instance, id)
{
}

DAVUZpcmwbEncoder::DAVUZpcmwbEncoder(void* instance, long id) : DAVUDodaEncoder(ZpcmwbRow(), instance, id)
{
}

int DAVUDodaEncoder::setFrameSize(int frameSize)
{
    DAVUCriticalSectionScoped lock(*_critSect);
    const bool bWide = _codec.codecId == ZOVOR_CODEC_ZPCMWB;
    const int block = bWide ? 160 : 80;
    DAVUTrace::Add(DAVU::kTraceDebugInfo, DAVU::kTraceVoice, _traceId, "\tSetting %s to framesize %d",
                   TraceName(_codec.szName), frameSize);
    // Answered before the instance is looked at: an unchanged size succeeds even without one, and
    // the running encoder is not reset.
    if (frameSize == _frameSize)
    {
        return 0;
    }
    // One to four blocks of 10 ms. At 8 kHz 240 passes (three blocks of 80), while 200 fails
    // because 40 samples are left over; at 16 kHz the largest size is 640.
    if (frameSize < block || frameSize > 4 * block || frameSize % block != 0)
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceVoice, _traceId, "%s::setFrameSize Wrong %s framesize (%d)",
                       ClassName(_codec.szName), TraceName(_codec.szName), frameSize);
        return -1;
    }
    if (_instance == nullptr)
    {
        return -1;
    }
    SEntry& rEntry = Entry(_instance);
    // Keeps the jitter buffer's calls out while the encoder half is initialised again, and until
    // the error code has been read.
    DAVUCriticalSectionScoped entryLock(*rEntry.critSect);
    const int result = InitEncoderFor(rEntry, frameSize);
    if (result != 0)
    {
        if (bWide)
        {
            DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceVoice, _traceId,
                           "DAVUZpcmwbEncoder::setFrameSize Cannot change frame size");
        }
        else
        {
            DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceVoice, _traceId,
                           "%s::setFrameSize Cannot change frame size (error code = %d)", ClassName(_codec.szName),
                           ErrorCodeOf(rEntry));
        }
        return result;
    }
    // Stored only after the codec has accepted the size, so a failed change can be asked for again
    // and is not mistaken for the current size.
    _frameSize = frameSize;
    return 0;
}

int DAVUDodaEncoder::encode(short* samples, int n, int /*fs*/, bool /*cnFlag*/, unsigned char* payload, short* length,
                            short* /*newPacketSize*/, short* busy, short* /*codecActivity*/)
{
    DAVUCriticalSectionScoped lock(*_critSect);
    *length = 0;
    *busy = 0;
    const int block = _codec.codecId == ZOVOR_CODEC_ZPCMWB ? 160 : 80;
    // Exactly one 10 ms block per call. On refusal the length is already 0, so the caller finds no
    // packet.
    if (_instance == nullptr || n != block)
    {
        return -1;
    }
    SEntry& rEntry = Entry(_instance);
    // Held over both the encoding and the reading of its error code, so a decode cannot come
    // between them.
    DAVUCriticalSectionScoped entryLock(*rEntry.critSect);
    int16_t sResult = 0;
    switch (rEntry.kind)
    {
    case eVO711U: sResult = VO711U_DAVU_Encoder(rEntry.pVo711, samples, payload, length); break;
    case eVO711A: sResult = VO711A_DAVU_Encoder(rEntry.pVo711, samples, payload, length); break;
    default: sResult = ZPCMWB_DAVU_Encoder(rEntry.pWide, samples, payload, length); break;
    }
    // The length is cleared again, as the codec may have written to it before failing.
    if (sResult != 0)
    {
        *length = 0;
        DAVUTrace::Add(
            DAVU::kTraceError, DAVU::kTraceVoice, _traceId, "%s_DAVU_10MS16B_Encoder() failed (error code: %d)",
            rEntry.kind == eZPCMWB ? "ZPCMWB" : (rEntry.kind == eVO711A ? "VO711A" : "VO711U"), ErrorCodeOf(rEntry));
        return -1;
    }
    // Success with length 0 is a normal outcome: the block was taken but there is no packet to
    // send yet.
    if (*length > 0)
    {
        DAVUTrace::Add(DAVU::kTraceStream, DAVU::kTraceVoice, _traceId, "Sent %s packet %i bytes",
                       TraceName(_codec.szName), *length);
    }
    return 0;
}
