/*
 * Hands out and frees the encoders and jitter buffers of each channel, and settles who owns a
 * codec instance that both use. The record of a shared instance and its codec name ties the two
 * sides together: getSingleCodecInstance fills it from the encoder or from SharedCodecTable,
 * NewEncoder builds on it, and both release methods compare with it before freeing. Only the
 * ordinary jitter buffer shares with the encoder; the extra one gets an instance of its own. A
 * jitter buffer is identified by its pointer, so it must stand in its slot before it asks for an
 * instance.
 */
#include "voice_engine/core/codec/codecManager.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <new>

#include "voice_engine/codecs/amr/amr_interface.h"
#include "voice_engine/codecs/g711/g711_interface.h"
#include "voice_engine/codecs/g722/g722_interface.h"
#include "voice_engine/codecs/g729/G729.h"
#include "voice_engine/core/codec/DAVUG722Encoder.h"
#include "voice_engine/core/codec/DAVUG729Encoder.h"
#include "voice_engine/core/codec/DAVUGsmAmrEncoder.h"
#include "voice_engine/core/codec/DAVUDodaEncoders.h"
#include "voice_engine/core/codec/DAVUZudifxEncoder.h"
#include "voice_engine/core/codec/DAVUZudilcEncoder.h"
#include "voice_engine/core/codec/SharedCodecTable.h"
#include "voice_engine/core/codec/ZovOR.h"
#include "voice_engine/core/codec/g711_encoders.h"
#include "voice_engine/platform/DAVUTrace.h"

namespace
{
// First index of _sharedInstance, _sharedName and _zovOr. This slot is the only one whose instance
// an encoder may share.
constexpr int kORDINARY = 0;
constexpr int kEXTRA = 1;

// Appends text within the buffer's room.
void Append(char* buffer, int length, const char* text)
{
    // The buffer must already hold a terminated string shorter than length, so the room is at
    // least 1 and snprintf terminates again. Text that does not fit is cut short without a report.
    const size_t used = strlen(buffer);
    snprintf(buffer + used, static_cast<size_t>(length) - used, "%s", text);
}
}  // namespace

codecManager::codecManager(long id)
    : _sharedInstance{}, _sharedName{}, _encoders{}, _converterEncoders{}, _zovOr{}, _traceId(id)
{
    DAVUTrace::Add(DAVU::kTraceMemory, DAVU::kTraceVoice, _traceId, "  codecManager::codecManager() - ctor");
    // NewEncoder and getSingleCodecInstance look codecs up in SharedCodecTable, so the rows are
    // registered before either can run.
    DodaCodecRows::Register();
    ZudilcCodecRow::Register();
    ZudifxCodecRow::Register();
}

codecManager::~codecManager()
{
    DAVUTrace::Add(DAVU::kTraceMemory, DAVU::kTraceVoice, _traceId, "  codecManager::~codecManager() - dtor");
}

// The fixed names are built on no instance; any other name goes through SharedCodecTable, whose
// row supplies the factory. Null means that the name is in neither or that the allocation failed.
speechEncoder* codecManager::NewEncoder(int channelID, const char* codecName)
{
    if (strcasecmp(codecName, "pcmu") == 0)
    {
        return new (std::nothrow) g711u_encoder(nullptr, _traceId);
    }
    if (strcasecmp(codecName, "pcma") == 0)
    {
        return new (std::nothrow) g711A_encoder(nullptr, _traceId);
    }
    if (strcasecmp(codecName, "g722") == 0)
    {
        return new (std::nothrow) DAVUG722Encoder(nullptr, _traceId);
    }
    if (strcasecmp(codecName, "g729") == 0)
    {
        return new (std::nothrow) DAVUG729Encoder(nullptr, _traceId);
    }
    if (strcasecmp(codecName, "amr") == 0)
    {
        return new (std::nothrow) DAVUGsmAmrEncoder(nullptr, _traceId);
    }
    SSharedCodec codec;
    if (!SharedCodecTable::Find(codecName, &codec))
    {
        return nullptr;
    }
    // Built on the instance the channel's jitter buffer already decodes with.
    void* instance = nullptr;
    // The recorded name must match too: with the jitter buffer on another codec, its instance
    // would be of the wrong kind. The converter's identifier fails IsChannel, so its encoders
    // start from a null instance and never touch a channel's.
    if (IsChannel(channelID) && strcasecmp(_sharedName[kORDINARY][channelID], codecName) == 0)
    {
        instance = _sharedInstance[kORDINARY][channelID];
    }
    return codec.pfnNewEncoder(instance, _traceId);
}

// Finds a place, builds and configures the encoder, and installs it last. Nothing recorded changes
// before the install step, so every early return leaves the registry as it was. fs is only traced.
speechEncoder* codecManager::getNewEncoder(int channelID, const char* codecName, int frameSize, int fs, int rateBps)
{
    DAVUTrace::Add(DAVU::kTraceDebugInfo, DAVU::kTraceVoice, _traceId,
                   "  codecManager::getNewEncoder(channelID=%d, codecName=%s, frameSize=%d, fs=%d, rateBps=%d)",
                   channelID, codecName != nullptr ? codecName : "(null)", frameSize, fs, rateBps);
    // Stays -1 for a channel, and also when every converter entry is taken, which the check below
    // turns into null.
    int converterSlot = -1;
    if (channelID == kFILE_CONVERTER)
    {
        for (int i = 0; i < kFILE_CONVERTER_ENCODERS && converterSlot < 0; ++i)
        {
            if (_converterEncoders[i] == nullptr)
            {
                converterSlot = i;
            }
        }
    }
    if ((!IsChannel(channelID) && converterSlot < 0) || codecName == nullptr)
    {
        return nullptr;
    }
    speechEncoder* encoder = NewEncoder(channelID, codecName);
    if (encoder == nullptr)
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceVoice, _traceId,
                       "    codecManager::getEncoder Could not identify codec (codec=%s, channelID=%d)", codecName,
                       channelID);
        return nullptr;
    }
    // A channel's rate is tried on the new encoder before the old one goes, so that a refused rate
    // leaves the channel sending as before.
    const char* pszRefused = nullptr;
    // The frame size is set on every encoder, the rate just for amr and zudi on a channel. A
    // converter's user sets the rate itself, as FILEConvert does after this call.
    if (encoder->setFrameSize(frameSize) != 0)
    {
        pszRefused = "framesize";
    }
    else if (converterSlot < 0 && (strcasecmp(codecName, "amr") == 0 || strcasecmp(codecName, "zudi") == 0) &&
             encoder->setRate(rateBps) < 0)
    {
        pszRefused = "rate";
    }
    if (pszRefused != nullptr)
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceVoice, _traceId,
                       "    codecManager::getEncoder Could not set %s (codec=%s, channelID=%d)", pszRefused, codecName,
                       channelID);
        void* instance = nullptr;
        // An instance of its own goes with it; the jitter buffer's stays.
        if (encoder->getSingleCodecInstance(&instance) == 0 &&
            (!IsChannel(channelID) || instance != _sharedInstance[kORDINARY][channelID]))
        {
            encoder->deleteCodecInstance();
        }
        delete encoder;
        return nullptr;
    }
    if (converterSlot >= 0)
    {
        _converterEncoders[converterSlot] = encoder;
    }
    else
    {
        // Passing the recorded pointer makes the match certain, and an empty entry gives 0 at
        // once. The old encoder's instance survives if the ordinary jitter buffer uses it, so a
        // new encoder of the same codec may already be built on it.
        releaseEncoder(channelID, _encoders[channelID]);
        _encoders[channelID] = encoder;
    }
    DAVUTrace::Add(DAVU::kTraceDebugInfo, DAVU::kTraceVoice, _traceId,
                   "  codecManager::getEncoder returns valid pointer to encoder object");
    return encoder;
}

// Searches by pointer, since several converter encoders share one identifier. The instance is
// deleted without a comparison, because no converter encoder is built on a jitter buffer's
// instance. Null matches no entry, not even an empty one, and gives -1.
int codecManager::ReleaseConverterEncoder(speechEncoder* encoder)
{
    for (speechEncoder*& rEntry : _converterEncoders)
    {
        if (encoder != nullptr && rEntry == encoder)
        {
            encoder->deleteCodecInstance();
            delete encoder;
            rEntry = nullptr;
            return 0;
        }
    }
    DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceVoice, _traceId,
                   "    Incorrect match codecManager::releaseEncoder (channelID=%d)", kFILE_CONVERTER);
    return -1;
}

// Null gives 0 for a channel that has no encoder, but is a mismatch, -1, for a channel that has
// one.
int codecManager::releaseEncoder(int channelID, speechEncoder* encoder)
{
    DAVUTrace::Add(DAVU::kTraceDebugInfo, DAVU::kTraceVoice, _traceId, "  codecManager::releaseEncoder(channelID=%d)",
                   channelID);
    if (channelID == kFILE_CONVERTER)
    {
        return ReleaseConverterEncoder(encoder);
    }
    if (!IsChannel(channelID) || encoder != _encoders[channelID])
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceVoice, _traceId,
                       "    Incorrect match codecManager::releaseEncoder (channelID=%d)", channelID);
        return -1;
    }
    if (encoder == nullptr)
    {
        return 0;
    }
    // While the ordinary jitter buffer decodes with this instance, it is left alone;
    // releaseSingleCodecInstance later finds no encoder using it and frees it. Otherwise the
    // encoder is the last holder, and the instance must go before the encoder object that leads to
    // it.
    void* instance = nullptr;
    if (encoder->getSingleCodecInstance(&instance) == 0 && instance != _sharedInstance[kORDINARY][channelID])
    {
        encoder->deleteCodecInstance();
    }
    delete encoder;
    _encoders[channelID] = nullptr;
    return 0;
}

int codecManager::setEncodeFormat(int channel, int mode)
{
    DAVUTrace::Add(DAVU::kTraceDebugInfo, DAVU::kTraceVoice, _traceId,
                   "  codecManager::setEncodeFormat(channel=%d, mode=%d)", channel, mode);
    if (!IsChannel(channel) || _encoders[channel] == nullptr)
    {
        return 0;
    }
    return _encoders[channel]->setEncodeFormat(mode);
}

int codecManager::getZudiRate(int channelID)
{
    if (!IsChannel(channelID) || _encoders[channelID] == nullptr)
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceVoice, _traceId,
                       "  codecManager::getZudiRate No encoder created (channelID=%d)", channelID);
        return -1;
    }
    char name[speechEncoder::kMAX_NAME] = {};
    _encoders[channelID]->getCodecName(name, sizeof(name));
    if (strcasecmp(name, "zudi") != 0)
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceVoice, _traceId,
                       "  codecManager::getZudiRate Not zUDI on this channel (channelID=%d, codec=%s)", channelID,
                       name);
        return -1;
    }
    return _encoders[channelID]->getRate();
}

ZovOR* codecManager::GetZovOR(int slot, int channel)
{
    if (!IsChannel(channel))
    {
        return nullptr;
    }
    // A failed allocation leaves the entry null, so the next call tries again.
    if (_zovOr[slot][channel] == nullptr)
    {
        _zovOr[slot][channel] = new (std::nothrow) ZovOR(_traceId, channel, this);
    }
    return _zovOr[slot][channel];
}

int codecManager::ReleaseZovOR(int slot, int channel)
{
    DAVUTrace::Add(DAVU::kTraceDebugInfo, DAVU::kTraceVoice, _traceId, "  codecManager::releaseZovOR()");
    if (IsChannel(channel))
    {
        // The entry stays while the jitter buffer gives its decoder instance back.
        delete _zovOr[slot][channel];
        // Cleared only now: SlotOf knows a jitter buffer by this entry, and without it a release
        // made during the delete would be refused with -1.
        _zovOr[slot][channel] = nullptr;
    }
    return 0;
}

ZovOR* codecManager::getZovOR(int channel)
{
    return GetZovOR(kORDINARY, channel);
}

ZovOR* codecManager::getExtraZovOR(int channel)
{
    return GetZovOR(kEXTRA, channel);
}

// Asks without creating, unlike getZovOR.
bool codecManager::ZovOrIsValid(int channel) const
{
    return IsChannel(channel) && _zovOr[kORDINARY][channel] != nullptr;
}

bool codecManager::ZovOrExtraIsValid(int channel) const
{
    return IsChannel(channel) && _zovOr[kEXTRA][channel] != nullptr;
}

int codecManager::releaseZovOR(int channel)
{
    return ReleaseZovOR(kORDINARY, channel);
}

int codecManager::releaseExtraZovOR(int channel)
{
    return ReleaseZovOR(kEXTRA, channel);
}

// Null is refused first, since an empty entry is null too and would match. A result of 0 or 1 also
// proves that channelID is in range, which the callers rely on when they index the arrays.
int codecManager::SlotOf(int channelID, const ZovOR* zovOr) const
{
    if (!IsChannel(channelID) || zovOr == nullptr)
    {
        return -1;
    }
    if (zovOr == _zovOr[kORDINARY][channelID])
    {
        return kORDINARY;
    }
    return zovOr == _zovOr[kEXTRA][channelID] ? kEXTRA : -1;
}

// channelID must already be in range. An encoder whose getCodecName fails never matches.
bool codecManager::EncoderIsNamed(int channelID, const char* codecName) const
{
    char name[speechEncoder::kMAX_NAME] = {};
    return _encoders[channelID] != nullptr && _encoders[channelID]->getCodecName(name, sizeof(name)) == 0 &&
           strcasecmp(name, codecName) == 0;
}

// Each slot holds one instance: a second request is refused until releaseSingleCodecInstance has
// cleared the first. For the ordinary slot, a channel encoder of the same codec lends its
// instance; otherwise a new one is created from the codec's row.
int codecManager::getSingleCodecInstance(int channelID, const char* codecName, void** instance, ZovOR* zovOr)
{
    const char* name = codecName != nullptr ? codecName : "(null)";
    const int slot = SlotOf(channelID, zovOr);
    if (slot < 0 || codecName == nullptr || instance == nullptr)
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceVoice, _traceId,
                       "  codecManager::getSingleCodecInstance Ordinary or conferencing ZovOr could not be determined "
                       "(channelID=%d, codec=%s)",
                       channelID, name);
        return -1;
    }
    if (_sharedInstance[slot][channelID] != nullptr)
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceVoice, _traceId,
                       "  codecManager::getSingleCodecInstance Decoder already exists (channelID=%d, codec=%s)",
                       channelID, name);
        return -1;
    }
    int result = 0;
    void* shared = nullptr;
    if (slot == kORDINARY && EncoderIsNamed(channelID, codecName))
    {
        // Taken as it is, without the initialisers below, since the encoder may already be sending
        // with it.
        if (_encoders[channelID]->getSingleCodecInstance(&shared) != 0 || shared == nullptr)
        {
            DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceVoice, _traceId,
                           "  codecManager::getSingleCodecInstance Could not get instance from encoder (channelID=%d, "
                           "codec=%s)",
                           channelID, name);
            return -1;
        }
    }
    else
    {
        SSharedCodec codec;
        if (!SharedCodecTable::Find(codecName, &codec))
        {
            DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceVoice, _traceId,
                           "  codecManager::getSingleCodecInstance No support for codec (channel=%d, codec=%s)",
                           channelID, name);
            return -1;
        }
        if (codec.pfnCreate(&shared) < 0 || shared == nullptr)
        {
            DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceVoice, _traceId,
                           "  codecManager::getSingleCodecInstance Could not create %s instance (channelID=%d)", name,
                           channelID);
            return -1;
        }
        // A failure here is only traced; the result reports the decoder's initialiser alone.
        if (codec.pfnInitEncoder(shared) < 0)
        {
            DAVUTrace::Add(
                DAVU::kTraceError, DAVU::kTraceVoice, _traceId,
                "  codecManager::getSingleCodecInstance Error initializing %s instance (enc) (channelID = %d)", name,
                channelID);
        }
        result = codec.pfnInitDecoder(shared);
        if (result < 0)
        {
            DAVUTrace::Add(
                DAVU::kTraceError, DAVU::kTraceVoice, _traceId,
                "  codecManager::getSingleCodecInstance Error initializing %s instance (dec) (channelID = %d)", name,
                channelID);
        }
    }
    *instance = shared;
    // Recorded even when the decoder's initialiser failed, so after that negative result the
    // caller still holds an instance to give back. The other failures return earlier and leave
    // *instance unwritten.
    _sharedInstance[slot][channelID] = shared;
    snprintf(_sharedName[slot][channelID], sizeof(_sharedName[slot][channelID]), "%s", codecName);
    return result;
}

// Undoes getSingleCodecInstance. An empty slot gives 0, so a repeated release is no error; a
// pointer other than the recorded one gives -1 and changes nothing.
int codecManager::releaseSingleCodecInstance(int channelID, const char* codecName, void* instance, ZovOR* zovOr)
{
    const char* name = codecName != nullptr ? codecName : "(null)";
    DAVUTrace::Add(DAVU::kTraceDebugInfo, DAVU::kTraceVoice, _traceId,
                   "  codecManager::releaseSingleCodecInstance(channelID=%d, codecName=%s)", channelID, name);
    const int slot = SlotOf(channelID, zovOr);
    if (slot < 0 || codecName == nullptr)
    {
        DAVUTrace::Add(
            DAVU::kTraceError, DAVU::kTraceVoice, _traceId,
            "    codecManager::getSingleCodecInstance Ordinary or conferencing ZovOr could not be determined "
            "(channelID=%d, codec=%s)",
            channelID, name);
        return -1;
    }
    if (_sharedInstance[slot][channelID] == nullptr)
    {
        return 0;
    }
    if (instance != _sharedInstance[slot][channelID])
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceVoice, _traceId,
                       "    codecManager::releaseSingleCodecInstance Incorrect match (channelID=%d, codec=%s)",
                       channelID, name);
        return -1;
    }
    void* encoderInstance = nullptr;
    // The same codec name is not enough, as the encoder could hold a separate instance, so the
    // pointers are compared too. If they are equal, the encoder keeps the instance, and
    // releaseEncoder frees it later because the entry cleared below no longer matches.
    const bool encoderUsesIt = slot == kORDINARY && EncoderIsNamed(channelID, codecName) &&
                               _encoders[channelID]->getSingleCodecInstance(&encoderInstance) == 0 &&
                               encoderInstance == instance;
    if (!encoderUsesIt)
    {
        SSharedCodec codec;
        if (!SharedCodecTable::Find(codecName, &codec))
        {
            DAVUTrace::Add(
                DAVU::kTraceError, DAVU::kTraceVoice, _traceId,
                "    codecManager::releaseSingleCodecInstance Could not identify codec (channelID=%d, codec=%s)",
                channelID, name);
            return -1;
        }
        codec.pfnFree(instance);
    }
    _sharedInstance[slot][channelID] = nullptr;
    // Cleared with the pointer, so that NewEncoder cannot match the name of a codec whose instance
    // is gone.
    memset(_sharedName[slot][channelID], 0, sizeof(_sharedName[slot][channelID]));
    return 0;
}

// Builds the list in place with Append, which needs the empty string set first. The version texts
// are asked for with limits of 20, 20, 50, 50 and 63 characters and the labels add 54, so 257 in
// all against the required 500.
int codecManager::getCodecVersions(char* buffer, int length)
{
    if (buffer == nullptr || length < 500)
    {
        return -1;
    }
    char version[64];
    buffer[0] = '\0';
    Append(buffer, length, "G.711\t");
    // Zeroed before each call, so that a shorter text cannot show the remains of the one before;
    // the limits passed stay below the 64 bytes and leave a terminator.
    memset(version, 0, sizeof(version));
    G711_DAVU_version(version, 20);
    Append(buffer, length, version);
    Append(buffer, length, "\nG.729\t");
    memset(version, 0, sizeof(version));
    G729FIX_DAVU_GetVersion(version, 20);
    Append(buffer, length, version);
    Append(buffer, length, "\nG.722\t");
    memset(version, 0, sizeof(version));
    G722FIX_DAVU_GetVersion(version, 50);
    Append(buffer, length, version);
    Append(buffer, length, "AMR-NB\t");
    memset(version, 0, sizeof(version));
    AMRFIX_DAVU_version(version, 50);
    Append(buffer, length, version);
    Append(buffer, length, "\nCNG\t");
    memset(version, 0, sizeof(version));
    DAVU_CNG_direct_version(version, sizeof(version) - 1);
    Append(buffer, length, version);
    Append(buffer, length, "audio/telephone-event\n");
    return 0;
}
