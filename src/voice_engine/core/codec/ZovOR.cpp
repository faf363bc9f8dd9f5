/*
 * Wraps the ZOVOR_DAVU library so that a packet's payload type decides which decoder state exists
 * and is registered. RecIn attaches a decoder when the payload type changes, then inserts the
 * packet; RecOut later pulls decoded samples into _out, which Out exposes. AttachDecoderToZovOR
 * relies on CreateCodecInstance, which first drops the previous state through DeleteDecoderInst
 * and ResetCodecDb. Initialize has to run before packets arrive, because it prepares the library
 * instance and stores the payload types that bypass decoder creation. _critSect guards the library
 * calls on the receive and playout paths, and nested methods take it again, so it must be
 * re-entrant.
 */
#include "voice_engine/core/codec/ZovOR.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <stdint.h>

#include <new>

#include "base/clock/PlatformClock.h"
#include "voice_engine/codecs/amr/amr_interface.h"
#include "voice_engine/codecs/g711/g711_interface.h"
#include "voice_engine/codecs/g722/g722_interface.h"
#include "voice_engine/codecs/g729/G729.h"
#include "voice_engine/core/codec/RtpClock.h"
#include "voice_engine/core/codec/SharedCodecTable.h"
#include "voice_engine/core/codec/codecManager.h"
#include "voice_engine/platform/DAVUTrace.h"

namespace
{
// These values index _inst, _decoderState, _cngDecoder, _out and _samplesOut alike.
// AttachDecoderToZovOR also compares its loop counter with kSLAVE, so they have to stay 0 and 1.
constexpr int kMAIN = 0;
constexpr int kSLAVE = 1;
// The network type the buffer is sized for.
constexpr int kNETWORK_TYPE = 3;

// Says who owns a decoder's state and therefore how it is made and released: no state at all, a
// state borrowed from the codec manager, or one allocated here with its codec's own functions.
enum EDecoderKind
{
    eNO_STATE,
    eSHARED,
    eG722,
    eG729,
    eAMR,
    eUNKNOWN,
};

// Both CreateCodecInstance and DeleteDecoderInst classify by this function, so a name must give
// the same kind at both times or a state would be released by the wrong routine. The name must not
// be null; AttachDecoderToZovOR rejects null before it gets here.
EDecoderKind KindOf(const char* name)
{
    if (strcasecmp(name, "pcmu") == 0 || strcasecmp(name, "pcma") == 0 || strcasecmp(name, "dvi4") == 0)
    {
        return eNO_STATE;
    }
    if (strcasecmp(name, "g722") == 0)
    {
        return eG722;
    }
    if (strcasecmp(name, "g729") == 0)
    {
        return eG729;
    }
    if (strcasecmp(name, "amr") == 0)
    {
        return eAMR;
    }
    // The table is asked last, so the names tested above win over any entry of the same name in
    // it. Here only the presence of an entry matters; CreateCodecInstance looks it up again for
    // the contents.
    SSharedCodec codec;
    return SharedCodecTable::Find(name, &codec) ? eSHARED : eUNKNOWN;
}

// The codec libraries' entry points in the jitter buffer's types.
int16_t DecodeG711U(void* pState, const uint8_t* pu, int16_t n, int16_t* ps, int16_t* pType)
{
    return G711U_DAVU_decode(pState, pu, n, ps, pType);
}
int16_t DecodeG711A(void* pState, const uint8_t* pu, int16_t n, int16_t* ps, int16_t* pType)
{
    return G711A_DAVU_decode(pState, pu, n, ps, pType);
}
// The void pointer is the decoderState of the same codec definition. The cast holds only because
// CreateCodecInstance pairs each wrapper with a state of the matching type, so the two must be
// changed together.
int16_t DecodeG722(void* pState, const uint8_t* pu, int16_t n, int16_t* ps, int16_t* pType)
{
    return G722FIX_DAVU_decode(static_cast<G722_DAVU_state_t*>(pState), pu, n, ps, pType);
}
int16_t InitG722(void* pState)
{
    return G722FIX_DAVU_decoderinit(static_cast<G722_DAVU_state_t*>(pState));
}
int16_t DecodeG729(void* pState, const uint8_t* pu, int16_t n, int16_t* ps, int16_t* pType)
{
    return G729FIX_DAVU_decode(static_cast<G729DecInst*>(pState), pu, n, ps, pType);
}
// Fills in for lost frames from the decoder's own history, so it takes no payload. Only G.729 and
// AMR register such a function; the other definitions built here leave decodeConceal null.
int16_t ConcealG729(void* pState, int16_t* ps, int16_t nFrames)
{
    return G729FIX_DAVU_decodePLC(static_cast<G729DecInst*>(pState), ps, nFrames);
}
int16_t InitG729(void* pState)
{
    return G729FIX_DAVU_decoderinit(static_cast<G729DecInst*>(pState));
}
int16_t DecodeAmr(void* pState, const uint8_t* pu, int16_t n, int16_t* ps, int16_t* pType)
{
    return AMRFIX_DAVU_decode(static_cast<AMRDEC_DAVU_inst_t*>(pState), pu, n, ps, pType);
}
int16_t ConcealAmr(void* pState, int16_t* ps, int16_t nFrames)
{
    return AMRFIX_DAVU_decodePLC(static_cast<AMRDEC_DAVU_inst_t*>(pState), ps, nFrames);
}
int16_t InitAmr(void* pState)
{
    return AMRFIX_DAVU_decoderinit(static_cast<AMRDEC_DAVU_inst_t*>(pState));
}
}  // namespace

// Builds only the main instance; the slave's is made when UpdateMasterSlaveInstances first asks
// for two channels. Both comfort noise decoders are created at once, so ResetCodecDb can register
// either side later. _codecCount must match the length of _codecList, since both go to the library
// when the packet buffer is sized.
ZovOR::ZovOR(long instanceId, int channel, codecManager* pCodecManager)
    : _codecManager(pCodecManager),
      _critSect(DAVUCriticalSection::CreateCriticalSection()),
      _decoderState{},
      _masterSlave(nullptr),
      _inst{},
      _outputScaling(1.0f),
      _out{},
      _samplesOut{},
      _instanceId(instanceId),
      _channel(channel),
      _dtmfPt(0),
      _cngPt(0),
      _cngWbPt(0),
      _redPt(0),
      _decodingFrequency(0),
      _rtpClock{},
      _receivedClock(0),
      _attachedClock(0),
      _rate(0),
      _playoutMode(ZOVOR_DEFAULT),
      _bgnMode(DAVU_BGN_ON),
      _avtPlayout(true),
      _codecName{},
      _lastPayloadType(-1),
      _cngDecoder{},
      _amrDecodeFormat(0),
      _codecCount(9),
      _codecList{ZOVOR_CODEC_PCMU, ZOVOR_CODEC_PCMA, ZOVOR_CODEC_CNG,    ZOVOR_CODEC_VO711U, ZOVOR_CODEC_ZPCMWB,
                 ZOVOR_CODEC_ILBC, ZOVOR_CODEC_ZUDI, ZOVOR_CODEC_ZUDILC, ZOVOR_CODEC_G729},
      _channelCount(1)
{
    DAVUTrace::Add(DAVU::kTraceMemory, DAVU::kTraceVoice, _instanceId, "  [ch=%d] ZovOR::ZovOR() - ctor", _channel);
    AssignInstance(_inst[kMAIN]);
    DAVU_CNG_direct_10MS16B_create_dec(&_cngDecoder[kMAIN]);
    DAVU_CNG_direct_10MS16B_create_dec(&_cngDecoder[kSLAVE]);
}

// The order matters: DeleteDecoderInst resets the codec database inside the library instance and
// takes the lock, so decoders go first, then the instances, then the comfort noise states those
// instances had registered, and the critical section last.
ZovOR::~ZovOR()
{
    DAVUTrace::Add(DAVU::kTraceMemory, DAVU::kTraceVoice, _instanceId, "  [ch=%d] ZovOR::~ZovOR() - dtor", _channel);
    DeleteDecoderInst(false);
    DeleteDecoderInst(true);
    FreeInstance(_inst[kMAIN]);
    FreeInstance(_inst[kSLAVE]);
    for (CNG_dec_inst* pCng : _cngDecoder)
    {
        if (pCng != nullptr)
        {
            CNG_DAVU_direct_10MS16B_free_dec(pCng);
        }
    }
    delete[] _masterSlave;
    delete _critSect;
}

// Follows the library's two-stage set-up: ask for the instance size, place the instance in that
// memory, ask for the packet buffer size, then hand the buffer over. Each stage needs the result
// of the one before.
void ZovOR::AssignInstance(SInstance& rInst)
{
    int size = 0;
    if (ZOVOR_DAVU_AssignSize(&size) != 0)
    {
        DAVUTrace::Add(DAVU::kTraceMemory, DAVU::kTraceVoice, _instanceId, "  ZOVOR_DAVU_AssignSize() failed");
    }
    // A failed size query leaves size at 0, which ends in the same null path as a failed
    // allocation. The instance pointer then stays null, and for the slave that keeps StereoMode
    // false.
    rInst.memory = size > 0 ? new (std::nothrow) char[size] : nullptr;
    if (rInst.memory == nullptr)
    {
        DAVUTrace::Add(DAVU::kTraceCritical, DAVU::kTraceVoice, _instanceId, "  failed to allocate ZovOR memory");
        return;
    }
    if (ZOVOR_DAVU_Assign(&rInst.instance, rInst.memory) != 0)
    {
        DAVUTrace::Add(DAVU::kTraceMemory, DAVU::kTraceVoice, _instanceId,
                       "  ZOVOR_DAVU_Assign() failed (error code = %d)", ZOVOR_DAVU_GetErrorCode(rInst.instance));
    }
    int maxPackets = 0;
    int bufferSize = 0;
    // A non-zero return counts as a failure only when the error code is non-zero too. The sizes
    // start at 0, so a call that writes nothing leads to no buffer rather than to a random size.
    if (ZOVOR_DAVU_GetRecommendedBufferSize(rInst.instance, _codecList, _codecCount, kNETWORK_TYPE, &maxPackets,
                                            &bufferSize) != 0 &&
        ZOVOR_DAVU_GetErrorCode(rInst.instance) != 0)
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceVoice, _instanceId,
                       "  ZOVOR_DAVU_GetRecommendedBufferSize() failed (error code = %d)",
                       ZOVOR_DAVU_GetErrorCode(rInst.instance));
    }
    // The buffer is handed over in 16-bit words.
    rInst.packetBuffer = bufferSize > 0 ? new (std::nothrow) int16_t[(bufferSize + 1) / 2] : nullptr;
    // The byte count was rounded up to whole words, so an odd size still fits: 1001 bytes become
    // 501 words, or 1002 bytes.
    if (rInst.packetBuffer == nullptr)
    {
        DAVUTrace::Add(DAVU::kTraceMemory, DAVU::kTraceVoice, _instanceId, "  failed to allocate packet-buffer memory");
    }
    if (ZOVOR_DAVU_AssignBuffer(rInst.instance, maxPackets, rInst.packetBuffer, bufferSize) != 0)
    {
        DAVUTrace::Add(DAVU::kTraceCritical, DAVU::kTraceVoice, _instanceId,
                       "  ZOVOR_DAVU_AssignBuffer() failed (error code = %d)", ZOVOR_DAVU_GetErrorCode(rInst.instance));
    }
    DAVUTrace::Add(DAVU::kTraceDebugInfo, DAVU::kTraceVoice, _instanceId, "    _nCodecs       = %d", _codecCount);
    DAVUTrace::Add(DAVU::kTraceDebugInfo, DAVU::kTraceVoice, _instanceId, "    memorysize     = %d", size);
    DAVUTrace::Add(DAVU::kTraceDebugInfo, DAVU::kTraceVoice, _instanceId, "    maxNoOfPackets = %d", maxPackets);
    DAVUTrace::Add(DAVU::kTraceDebugInfo, DAVU::kTraceVoice, _instanceId, "    bufferSize     = %d", bufferSize);
}

// The instance has no release of its own, because it was placed in rInst.memory. Resetting all
// three pointers makes a second call harmless, which the destructor relies on when no slave was
// ever made.
void ZovOR::FreeInstance(SInstance& rInst)
{
    delete[] rInst.packetBuffer;
    delete[] rInst.memory;
    rInst = SInstance();
}

// Asks for all three conditions, so a pair whose slave memory or shared block could not be
// allocated goes on as mono, although _channelCount is 2.
bool ZovOR::StereoMode() const
{
    return _channelCount == 2 && _inst[kSLAVE].instance != nullptr && _masterSlave != nullptr;
}

// Starts the library at 8000 Hz and then applies the telephone event playout setting. Only a
// failed initialisation returns -1; a failed playout setting is traced and the instance is still
// used.
int ZovOR::InitInstance(ZOVOR_inst_t* instance)
{
    DAVUCriticalSectionScoped lock(*_critSect);
    if (ZOVOR_DAVU_Init(instance, 8000) != 0)
    {
        DAVUTrace::Add(DAVU::kTraceWarning, DAVU::kTraceVoice, _instanceId,
                       "  ZOVOR_DAVU_Init() failed => error code = %d", ZOVOR_DAVU_GetErrorCode(instance));
        return -1;
    }
    if (ZOVOR_DAVU_SetAVTPlayout(instance, _avtPlayout ? 1 : 0) < 0)
    {
        DAVUTrace::Add(DAVU::kTraceWarning, DAVU::kTraceVoice, _instanceId,
                       "  ZOVOR_DAVU_SetAVTPlayout() failed => error code = %d", ZOVOR_DAVU_GetErrorCode(instance));
    }
    return 0;
}

// Failures of the steps below are traced and the return value is 0 regardless.
int ZovOR::Initialize(int dtmfPt, int cngPt, int cngWbPt, int redPt, bool resetCodecDb)
{
    DAVUTrace::Add(DAVU::kTraceDebugInfo, DAVU::kTraceVoice, _instanceId,
                   "  [ch=%d] ZovOR::Initialize(dtmfPt=%d, cngPt=%d, cngWbPt=%d, redPt=%d)", _channel, dtmfPt, cngPt,
                   cngWbPt, redPt);
    InitInstance(_inst[kMAIN].instance);
    if (StereoMode())
    {
        InitInstance(_inst[kSLAVE].instance);
    }
    // The payload types are stored before ResetCodecDb runs, because it reads these members to
    // build its registrations. They are also what AttachDecoderToZovOR checks to tell speech from
    // events and noise.
    _dtmfPt = static_cast<uint8_t>(dtmfPt);
    _cngPt = static_cast<uint8_t>(cngPt);
    _cngWbPt = static_cast<uint8_t>(cngWbPt);
    _redPt = static_cast<uint8_t>(redPt);
    if (resetCodecDb)
    {
        ResetCodecDb(false);
        if (StereoMode())
        {
            ResetCodecDb(true);
        }
    }
    _outputScaling = 1.0f;
    return 0;
}

// Empties the library's codec database and puts back only comfort noise and telephone events. A
// speech decoder registered before is gone afterwards and must be attached again.
int ZovOR::ResetCodecDb(bool slave)
{
    DAVUCriticalSectionScoped lock(*_critSect);
    DAVUTrace::Add(DAVU::kTraceDebugInfo, DAVU::kTraceVoice, _instanceId, "  [ch=%d] ZovOR::ResetCodecDb()", _channel);
    ZOVOR_inst_t* instance = _inst[slave ? kSLAVE : kMAIN].instance;
    if (ZOVOR_DAVU_CodecDB_Reset(instance) != 0)
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceVoice, _instanceId,
                       "    ZOVOR_DAVU_CodecDB_Reset() failed => error code = %d", ZOVOR_DAVU_GetErrorCode(instance));
        return -1;
    }
    DAVUTrace::Add(DAVU::kTraceDebugInfo, DAVU::kTraceVoice, _instanceId,
                   "    ZOVOR_DAVU_CodecDB_Reset() has now been called");
    struct SRow
    {
        ZOVOR_CodecId id;
        uint8_t payloadType;
        void* state;
        uint16_t fs;
        // Used directly as a trace format with the error code as its one argument, so each text
        // must hold exactly one %d.
        const char* failure;
    };
    // Each side has its own comfort noise state, and that one state serves both the 8000 Hz and
    // the 16000 Hz entry.
    void* cng = _cngDecoder[slave ? kSLAVE : kMAIN];
    const SRow rows[] = {
        {ZOVOR_CODEC_CNG, _cngPt, cng, 8000,
         "    ZOVOR_DAVU_CodecDB_Add(ZOVOR_CODEC_CNG, 8000) failed => error code = %d"},
        {ZOVOR_CODEC_CNG, _cngWbPt, cng, 16000,
         "    ZOVOR_DAVU_CodecDB_Add(ZOVOR_CODEC_CNG, 16000) failed => error code = %d"},
        {ZOVOR_CODEC_AVT, _dtmfPt, nullptr, 8000,
         "    ZOVOR_DAVU_CodecDB_Add(ZOVOR_CODEC_AVT) failed => error code = %d"},
    };
    int result = 0;
    // A failed row does not stop the loop, so the remaining payload types are still registered;
    // the method then returns -1 for the whole.
    for (const SRow& row : rows)
    {
        ZOVOR_DAVU_CodecDef_t def{};
        def.codecId = row.id;
        def.payloadType = row.payloadType;
        def.decoderState = row.state;
        def.sampleRateHz = row.fs;
        if (ZOVOR_DAVU_CodecDB_Add(instance, &def) != 0)
        {
            DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceVoice, _instanceId, row.failure,
                           ZOVOR_DAVU_GetErrorCode(instance));
            result = -1;
        }
    }
    ZOVOR_DAVU_SetAVTPlayout(instance, _avtPlayout ? 1 : 0);
    return result;
}

int ZovOR::AttachDecoderToZovOR(unsigned char payloadType, const char* payloadName, unsigned long frequency,
                                unsigned long rate)
{
    DAVUTrace::Add(DAVU::kTraceDebugInfo, DAVU::kTraceVoice, _instanceId,
                   "  [ch=%d] ZovOR::AttachDecoderToZovOR(payloadType=%d, payloadName=%s)", _channel, payloadType,
                   payloadName != nullptr ? payloadName : "(null)");
    if (payloadName == nullptr)
    {
        return -1;
    }
    // These types need no speech decoder, so this counts as success and leaves the current
    // decoder, its name and its clock alone. An event packet in the middle of a call therefore
    // does not tear down the speech codec.
    if (payloadType == _cngPt || payloadType == _cngWbPt || payloadType == _dtmfPt || payloadType == _redPt)
    {
        return 0;
    }
    {
        DAVUCriticalSectionScoped lock(*_critSect);
        // A pair needs a separate decoder state for each side, since a decoder carries history
        // from one packet to the next. Each pass fills its own definition and registers it with
        // the instance of the same index.
        const int count = StereoMode() ? 2 : 1;
        for (int i = 0; i < count; ++i)
        {
            ZOVOR_DAVU_CodecDef_t def{};
            if (CreateCodecInstance(payloadType, payloadName, def, i == kSLAVE) != 0)
            {
                DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceVoice, _instanceId,
                               "  [ch=%d] failed to create the required codec instance", _channel);
                return -1;
            }
            // On failure the new state is not lost: CreateCodecInstance has already stored it in
            // _decoderState, and the next DeleteDecoderInst for that side releases it.
            if (ZOVOR_DAVU_CodecDB_Add(_inst[i].instance, &def) != 0)
            {
                DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceVoice, _instanceId,
                               i == kSLAVE ? "  [ch=%d] slave ZOVOR_DAVU_CodecDB_Add() failed => error code = %d"
                                           : "  [ch=%d] ZOVOR_DAVU_CodecDB_Add() failed => error code = %d",
                               _channel, ZOVOR_DAVU_GetErrorCode(_inst[i].instance));
                return -1;
            }
        }
    }
    strncpy(_codecName, payloadName, sizeof(_codecName) - 1);
    _decodingFrequency = static_cast<uint16_t>(frequency);
    {
        DAVUCriticalSectionScoped lock(*_critSect);
        // The RTP clock is kept apart from the decoding frequency because they can differ. G.722
        // decodes at 16000 Hz, but its time stamps advance at 8000 per second.
        _attachedClock = static_cast<uint16_t>(RtpClockOf(payloadName, frequency));
        _rtpClock[payloadType & 0x7F] = _attachedClock;
    }
    _rate = static_cast<uint32_t>(rate);
    return 0;
}

// Borrows a state from the codec manager, which remains its owner. The channel, the name and this
// object are passed again in DeleteDecoderInst when the state is handed back.
int ZovOR::SharedState(const char* name, void** pState)
{
    if (_codecManager == nullptr)
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceVoice, _instanceId,
                       "  ZovOR::GetSingleCodecInstance No codec manager attached (channel=%d)", _channel);
        return -1;
    }
    // A null state counts as failure even when the call returns 0, so a shared decoder is never
    // registered without a state.
    if (_codecManager->getSingleCodecInstance(_channel, name, pState, this) != 0 || *pState == nullptr)
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceVoice, _instanceId,
                       "  ZovOR::GetSingleCodecInstance Could not get %s state (channel=%d)", name, _channel);
        return -1;
    }
    return 0;
}

// Fills def for the caller to register and keeps the state in _decoderState for later release. It
// does not touch the new codec's registration itself. AttachDecoderToZovOR calls it with the lock
// held.
int ZovOR::CreateCodecInstance(unsigned char payloadType, const char* payloadName, ZOVOR_DAVU_CodecDef_t& def,
                               bool slave)
{
    DAVUTrace::Add(DAVU::kTraceDebugInfo, DAVU::kTraceVoice, _instanceId,
                   "  ZovOR::CreateCodecInstance(payloadName=%s)", payloadName);
    // The name is checked before the old decoder is deleted, so an unknown codec leaves the
    // running one in place. A failure further down comes after the deletion and leaves this side
    // without a decoder state.
    const EDecoderKind kind = KindOf(payloadName);
    if (kind == eUNKNOWN)
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceVoice, _instanceId,
                       "\tZovOR::RecIn Unknown codec name (channel=%d, payloadType=%d, codec=%s)", _channel,
                       payloadType, payloadName);
        return -1;
    }
    if (DeleteDecoderInst(slave) != 0)
    {
        return -1;
    }
    // Clearing the definition leaves every callback a codec does not set as null, so nothing from
    // an earlier use of def carries over.
    def = ZOVOR_DAVU_CodecDef_t{};
    def.payloadType = payloadType;
    void* state = nullptr;
    switch (kind)
    {
    case eNO_STATE:
        if (strcasecmp(payloadName, "pcma") == 0)
        {
            def.codecId = ZOVOR_CODEC_PCMA;
            def.decode = DecodeG711A;
        }
        else
        {
            def.codecId = ZOVOR_CODEC_PCMU;
            def.decode = DecodeG711U;
        }
        def.sampleRateHz = 8000;
        break;
    case eSHARED:
    {
        SSharedCodec codec;
        // The table supplies the functions and the sample rate, the codec manager the state. Both
        // are needed before the definition is filled in.
        if (!SharedCodecTable::Find(payloadName, &codec) || SharedState(payloadName, &state) != 0)
        {
            return -1;
        }
        def.codecId = codec.codecId;
        def.decode = codec.pfnDecode;
        def.addLatePacket = codec.pfnAddLatePacket;
        def.dataInMemory = codec.pfnDataInMemory;
        def.getErrorCode = codec.pfnGetErrorCode;
        def.decoderInit = codec.pfnDecoderInit;
        def.updateBandwidthEstimate = codec.pfnUpdateBandwidthEstimate;
        def.sampleRateHz = codec.uSampleRateHz;
        break;
    }
    case eG722:
        // The trailing parentheses zero a plain structure, so the state does not start with
        // leftover memory. It must be released with delete, as DeleteDecoderInst does.
        state = new (std::nothrow) G722_DAVU_state_t();
        if (state == nullptr)
        {
            DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceVoice, _instanceId,
                           "  ZovOR::RecIn Could not create G.722 state (channel=%d)", _channel);
            return -1;
        }
        def.codecId = ZOVOR_CODEC_G722;
        def.decode = DecodeG722;
        def.decoderInit = InitG722;
        def.sampleRateHz = 16000;
        break;
    case eG729:
    {
        G729DecInst* pG729 = nullptr;
        if (G729FIX_DAVU_create_dec(&pG729) != 0 || pG729 == nullptr)
        {
            DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceVoice, _instanceId,
                           "  ZovOR::RecIn Could not create G.729 state (channel=%d)", _channel);
            return -1;
        }
        state = pG729;
        def.codecId = ZOVOR_CODEC_G729;
        def.decode = DecodeG729;
        def.decodeConceal = ConcealG729;
        def.decoderInit = InitG729;
        def.sampleRateHz = 8000;
        break;
    }
    case eAMR:
    {
        AMRDEC_DAVU_inst_t* pAmr = nullptr;
        if (AMRDEC_DAVU_create(&pAmr) != 0 || pAmr == nullptr)
        {
            DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceVoice, _instanceId,
                           "  ZovOR::RecIn Could not create GSMAMR state (channel=%d)", _channel);
            return -1;
        }
        // The mask tests the sign bit of a 16-bit result, so it means "negative": -1 is 0xFFFF and
        // matches, while 0 and positive results do not.
        if ((AMRFIX_DAVU_decoderinit(pAmr) & 0x8000) != 0)
        {
            DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceVoice, _instanceId,
                           "  ZovOR::RecIn Could not initialize GSMAMR state (channel=%d)", _channel);
            // The state is not in _decoderState yet, so DeleteDecoderInst could not find it; each
            // failure path here has to free it.
            AMRDEC_DAVU_free(pAmr);
            return -1;
        }
        // The format comes from SetAmrDecodeFormat, which may have been called before any AMR
        // decoder existed. It is set after the initialisation, so that this cannot undo it.
        if ((AMRFIX_DAVU_decodeBitMode(pAmr, static_cast<int16_t>(_amrDecodeFormat)) & 0x8000) != 0)
        {
            DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceVoice, _instanceId,
                           "  ZovOR::RecIn Error setting GSMAMR decode mode (channel=%d)", _channel);
            AMRDEC_DAVU_free(pAmr);
            return -1;
        }
        state = pAmr;
        def.codecId = ZOVOR_CODEC_AMR;
        def.decode = DecodeAmr;
        def.decodeConceal = ConcealAmr;
        def.decoderInit = InitAmr;
        def.sampleRateHz = 8000;
        break;
    }
    default: return -1;
    }
    def.decoderState = state;
    _decoderState[slave ? kSLAVE : kMAIN] = state;
    // The name tells DeleteDecoderInst how to free the state.
    strncpy(_codecName, payloadName, sizeof(_codecName) - 1);
    return 0;
}

// Releases one side's decoder state. A null state returns 0 at once, which covers codecs without
// state, and in that case the codec database is not reset either.
int ZovOR::DeleteDecoderInst(bool slave)
{
    DAVUCriticalSectionScoped lock(*_critSect);
    // A reference to the array element, so that clearing it at the end clears the member and a
    // repeated call finds nothing to free.
    void*& rState = _decoderState[slave ? kSLAVE : kMAIN];
    if (rState == nullptr)
    {
        return 0;
    }
    DAVUTrace::Add(DAVU::kTraceDebugInfo, DAVU::kTraceVoice, _instanceId, "  ZovOR::DeleteDecoderInst()");
    const EDecoderKind kind = KindOf(_codecName);
    if (kind == eUNKNOWN)
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceVoice, _instanceId,
                       "  ZovOR::DeleteDecoderInst Unknown codec name (channel=%d, codec=%s)", _channel, _codecName);
        return -1;
    }
    // The library must forget the decoder before its state goes.
    ResetCodecDb(slave);
    switch (kind)
    {
    case eSHARED:
        if (_codecManager == nullptr)
        {
            DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceVoice, _instanceId,
                           "  ZovOR::DeleteDecoderInst No codec manager attached");
            return -1;
        }
        // Returning here keeps the pointer and the name, so the state still counts as held and a
        // later call tries the release again.
        if (_codecManager->releaseSingleCodecInstance(_channel, _codecName, rState, this) == -1)
        {
            return -1;
        }
        break;
    case eG722: delete static_cast<G722_DAVU_state_t*>(rState); break;
    case eG729: G729FIX_DAVU_free_dec(static_cast<G729DecInst*>(rState)); break;
    case eAMR: AMRDEC_DAVU_free(static_cast<AMRDEC_DAVU_inst_t*>(rState)); break;
    default: break;
    }
    rState = nullptr;
    // With a pair, the name outlives the main state: the destructor frees the main side first and
    // then needs the name to free the slave's.
    if (slave || !StereoMode())
    {
        _codecName[0] = '\0';
    }
    return 0;
}

// Makes or removes the slave side. A new slave gets comfort noise and events here, but its speech
// decoder only at the next AttachDecoderToZovOR, which then loops over both sides.
int ZovOR::UpdateMasterSlaveInstances(unsigned char channels)
{
    DAVUCriticalSectionScoped lock(*_critSect);
    if (channels == 2)
    {
        if (!StereoMode())
        {
            if (_inst[kSLAVE].instance == nullptr)
            {
                AssignInstance(_inst[kSLAVE]);
            }
            if (_masterSlave == nullptr)
            {
                // The block is zeroed by the trailing parentheses, so the first RecOut does not
                // read random data from it.
                _masterSlave = new (std::nothrow) char[ZOVOR_DAVU_GetMasterSlaveInfoSize()]();
            }
            InitInstance(_inst[kSLAVE].instance);
            _channelCount = 2;
            ResetCodecDb(true);
        }
    }
    else if (channels == 1)
    {
        if (StereoMode())
        {
            // The decoder goes before the instance, because deleting it resets the codec database
            // that lives in the slave's memory.
            DeleteDecoderInst(true);
            FreeInstance(_inst[kSLAVE]);
            delete[] _masterSlave;
            _masterSlave = nullptr;
        }
        _channelCount = 1;
    }
    else
    {
        // Any other count only makes StereoMode false. The slave's memory stays allocated and is
        // initialised again and reused if two channels are asked for later.
        _channelCount = channels;
    }
    return 0;
}

// Keeping the low 32 bits makes the value wrap to 0 after about 49.7 days, so only differences
// between times are meaningful.
uint32_t ZovOR::NowMs()
{
    return static_cast<uint32_t>(platform::ClockNowMs());
}

// Converts the low and high 16 bits of the time separately and joins them, with wrap-around at 32
// bits. For 70000 ms at 8000 Hz the low part is 4464 ms, or 35712 samples, and the high part is 1,
// giving 8; 8 * 65536 + 35712 is 560000, the same as 70000 * 8.
uint32_t ZovOR::ArrivalInSamples(uint32_t timeMs, int frequency)
{
    // 64-bit products: a 48 kHz rate would overflow 32 bits.
    const int64_t low = (static_cast<int64_t>(timeMs & 0xFFFF) * frequency) / 1000;
    const int64_t high = (static_cast<int64_t>(timeMs >> 16) * frequency) / 1000;
    // What the low part holds above 16 bits is carried into the high part. At 48000 Hz, 60000 ms
    // give 2880000 samples: 43 goes up and 61952 stays.
    return static_cast<uint32_t>((high + (low >> 16)) * 65536 + (low & 0xFFFF));
}

int ZovOR::RecInRTPStruct(ZOVOR_DAVU_RTPInfo* pInfo, const unsigned char* payload, short length, char channel)
{
    // The time is taken before the lock, so waiting for another thread does not make the packet
    // look late. The rate is that of the last attached decoder, since the caller passes none.
    const uint32_t arrival = ArrivalInSamples(NowMs(), _decodingFrequency);
    DAVUCriticalSectionScoped lock(*_critSect);
    ZOVOR_inst_t* instance = _inst[channel == 2 ? kSLAVE : kMAIN].instance;
    NoteReceivedPayloadType(pInfo->payloadType);
    if (ZOVOR_DAVU_RecInRTPStruct(instance, pInfo, payload, length, arrival) != 0)
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceVoice, _instanceId,
                       "  ZOVOR_DAVU_RecInRTPStruct() failed => error code = %d", ZOVOR_DAVU_GetErrorCode(instance));
    }
    return 0;
}

int ZovOR::RecIn(const char* packet, int length, int frequency, int payloadType, unsigned long rate,
                 const char* payloadName, unsigned int arrivalMs)
{
    // The library takes a 16-bit length; anything above 32767 would turn negative in the cast
    // below.
    if (packet == nullptr || length < 0 || length > INT16_MAX)
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceVoice, _instanceId,
                       "  ZovOr RecIn failed with error code %i (channel=%d)", -1, _channel);
        return -1;
    }
    const uint32_t timeMs = arrivalMs == 0 ? NowMs() : arrivalMs;
    // Attaching comes before insertion, so the library knows the payload type when the packet
    // arrives. The type is remembered whatever the result, so an unsupported one is tried once and
    // not for each packet, until the type changes or ForgetPayloadType is called.
    if (payloadType != _lastPayloadType)
    {
        AttachDecoderToZovOR(static_cast<unsigned char>(payloadType), payloadName, frequency, rate);
        _lastPayloadType = payloadType;
    }
    DAVUCriticalSectionScoped lock(*_critSect);
    NoteReceivedPayloadType(payloadType);
    const int result = ZOVOR_DAVU_RecIn(_inst[kMAIN].instance, reinterpret_cast<const uint8_t*>(packet),
                                        static_cast<int16_t>(length), ArrivalInSamples(timeMs, frequency));
    if (result < 0)
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceVoice, _instanceId,
                       "  ZovOr RecIn failed with error code %i (channel=%d)",
                       ZOVOR_DAVU_GetErrorCode(_inst[kMAIN].instance), _channel);
    }
    return result;
}

void ZovOR::Scale(int16_t* block, int count) const
{
    for (int i = 0; i < count && i < kMAX_BLOCK; ++i)
    {
        // The product is limited to the 16-bit range before the cast: 20000 at a scaling of 2.0
        // would be 40000 and becomes 32767. Values within range lose their fraction towards zero.
        const float value = block[i] * _outputScaling;
        block[i] = value >= 32767.0f ? 32767 : value <= -32768.0f ? -32768 : static_cast<int16_t>(value);
    }
}

// Produces the next block into _out and _samplesOut. On -1 the scaling step is skipped and the
// blocks should not be played.
int ZovOR::RecOut()
{
    DAVUCriticalSectionScoped lock(*_critSect);
    if (StereoMode())
    {
        // Both calls share _masterSlave. The main instance runs first with flag 1 and the slave
        // follows with flag 0, so the two sides stay in step; swapping them would give the slave
        // the previous block's information.
        if (ZOVOR_DAVU_RecOutMasterSlave(_inst[kMAIN].instance, _out[kMAIN], &_samplesOut[kMAIN], _masterSlave, 1) != 0)
        {
            DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceVoice, _instanceId,
                           "  [ch=%d] ZOVOR_DAVU_RecOut(MASTER) failed => error = %d", _channel,
                           ZOVOR_DAVU_GetErrorCode(_inst[kMAIN].instance));
            return -1;
        }
        if (ZOVOR_DAVU_RecOutMasterSlave(_inst[kSLAVE].instance, _out[kSLAVE], &_samplesOut[kSLAVE], _masterSlave, 0) !=
            0)
        {
            DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceVoice, _instanceId,
                           "  [ch=%d] ZOVOR_DAVU_RecOut(SLAVE) failed => error = %d", _channel,
                           ZOVOR_DAVU_GetErrorCode(_inst[kSLAVE].instance));
            return -1;
        }
    }
    else if (ZOVOR_DAVU_RecOut(_inst[kMAIN].instance, _out[kMAIN], &_samplesOut[kMAIN]) != 0)
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceVoice, _instanceId,
                       "  [ch=%d] ZOVOR_DAVU_RecOut() failed => error = %d", _channel,
                       ZOVOR_DAVU_GetErrorCode(_inst[kMAIN].instance));
        return -1;
    }
    // Scaling within one percent of 1.0 is treated as none, so 1.005 leaves the samples untouched
    // and saves the pass over the block.
    if (_outputScaling < 0.99f || _outputScaling > 1.01f)
    {
        Scale(_out[kMAIN], _samplesOut[kMAIN]);
        if (StereoMode())
        {
            Scale(_out[kSLAVE], _samplesOut[kMAIN]);
        }
    }
    return 0;
}

// The pointer leads into this object's own buffer, so the samples last only until the next RecOut
// overwrites them.
const int16_t* ZovOR::Out(char which) const
{
    if (which == 0)
    {
        return _out[kMAIN];
    }
    return which == 1 && StereoMode() ? _out[kSLAVE] : nullptr;
}

int ZovOR::SetPlayoutMode(ZOVOR_PlayoutMode mode)
{
    DAVUTrace::Add(DAVU::kTraceDebugInfo, DAVU::kTraceVoice, _instanceId, "  [ch=%d] ZovOR::SetPlayoutMode(mode=%d)",
                   _channel, mode);
    DAVUCriticalSectionScoped lock(*_critSect);
    int result = ZOVOR_DAVU_SetPlayoutMode(_inst[kMAIN].instance, mode);
    if (StereoMode())
    {
        result = ZOVOR_DAVU_SetPlayoutMode(_inst[kSLAVE].instance, mode);
    }
    // The mode is remembered only when the last library call did not return -1, so PlayoutMode
    // does not report a refused one.
    if (result != -1)
    {
        _playoutMode = mode;
    }
    return result;
}

int ZovOR::SetBGNMode(ZOVOR_BGNMode mode)
{
    DAVUTrace::Add(DAVU::kTraceDebugInfo, DAVU::kTraceVoice, _instanceId, "  [ch=%d] ZovOR::SetBGNMode(mode=%d)",
                   _channel, mode);
    DAVUCriticalSectionScoped lock(*_critSect);
    int result = ZOVOR_DAVU_SetBGNMode(_inst[kMAIN].instance, mode);
    if (StereoMode())
    {
        result = ZOVOR_DAVU_SetBGNMode(_inst[kSLAVE].instance, mode);
    }
    if (result != -1)
    {
        _bgnMode = mode;
    }
    return result;
}

int ZovOR::SetMinimumDelay(int ms)
{
    DAVUCriticalSectionScoped lock(*_critSect);
    int result = ZOVOR_DAVU_SetExtraDelay(_inst[kMAIN].instance, ms);
    if (StereoMode())
    {
        result = ZOVOR_DAVU_SetExtraDelay(_inst[kSLAVE].instance, ms);
    }
    return result;
}

// The main instance answers for a pair as well.
int ZovOR::SpeechOutputType(ZOVOR_OutputType& type)
{
    DAVUCriticalSectionScoped lock(*_critSect);
    return ZOVOR_DAVU_GetSpeechOutputType(_inst[kMAIN].instance, &type);
}

// The stream's clock follows the payload type it last received, when a decoder of it is attached.
void ZovOR::NoteReceivedPayloadType(int payloadType)
{
    // An entry of 0 means no decoder was attached for this type. Events and comfort noise never
    // get one while they are configured as such, so they leave the speech clock as it is.
    if (_rtpClock[payloadType & 0x7F] != 0)
    {
        _receivedClock = _rtpClock[payloadType & 0x7F];
    }
}

uint16_t ZovOR::RtpClockRate() const
{
    DAVUCriticalSectionScoped lock(*_critSect);
    if (_receivedClock != 0)
    {
        return _receivedClock;
    }
    return _attachedClock;
}

uint16_t ZovOR::RtpClockRate(int payloadType) const
{
    {
        DAVUCriticalSectionScoped lock(*_critSect);
        // The range is checked here rather than masked, so 128 is not mistaken for type 0. The
        // inner block ends the lock before RtpClockRate takes it for itself.
        if (payloadType >= 0 && payloadType < 128 && _rtpClock[payloadType] != 0)
        {
            return _rtpClock[payloadType];
        }
    }
    return RtpClockRate();
}

uint32_t ZovOR::ZovOrTimeStamp()
{
    DAVUCriticalSectionScoped lock(*_critSect);
    uint32_t timeStamp = 0;
    // The result is unsigned, so a failure comes back as 4294967295.
    return ZOVOR_DAVU_GetSpeechTimeStamp(_inst[kMAIN].instance, &timeStamp) == 0 ? timeStamp
                                                                                 : static_cast<uint32_t>(-1);
}

int ZovOR::ErrorCode(bool slave)
{
    DAVUCriticalSectionScoped lock(*_critSect);
    return ZOVOR_DAVU_GetErrorCode(_inst[slave ? kSLAVE : kMAIN].instance);
}

int ZovOR::SetAmrDecodeFormat(int mode)
{
    DAVUTrace::Add(DAVU::kTraceDebugInfo, DAVU::kTraceVoice, _instanceId, "  ZovOR::SetAmrDecodeFormat(mode=%d)", mode);
    DAVUCriticalSectionScoped lock(*_critSect);
    if (mode == _amrDecodeFormat)
    {
        return 0;
    }
    // A live AMR decoder is switched in place. With another codec, or none, the format is only
    // stored and CreateCodecInstance applies it to the next AMR state.
    if (strcasecmp(_codecName, "amr") == 0 && _decoderState[kMAIN] != nullptr &&
        (AMRFIX_DAVU_decodeBitMode(static_cast<AMRDEC_DAVU_inst_t*>(_decoderState[kMAIN]), static_cast<int16_t>(mode)) &
         0x8000) != 0)
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceVoice, _instanceId,
                       "    ZovOR::setAmrDecodeFormat Error setting GSMAMR decode mode");
        return -1;
    }
    // Reached only when the decoder accepted the mode or there was none to ask, so a refused mode
    // leaves the old format for later decoders.
    _amrDecodeFormat = mode;
    return 0;
}

int ZovOR::Version(char* buf, int len)
{
    if (buf == nullptr || len < 32)
    {
        return -1;
    }
    char version[256] = {};
    ZOVOR_DAVU_GetVersion(version);
    // Writes at most len bytes with the terminating zero included, so a long version text is cut
    // short.
    snprintf(buf, len, "ZovOR\t%s", version);
    return 0;
}
