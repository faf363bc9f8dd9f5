/*
 * Implements the codec calls: each public call opens a CApiCall that names its lock mode, checks
 * its arguments, then passes the work to the capture side, the codec manager or the channel's RTP
 * module. DORIVE_SetSendCodec writes the channel's send codec record and DORIVE_GetSendCodec reads
 * it back. The AMR encode format and the comfort noise payload types are kept in members shared by
 * the channels, and DORIVE_SetSendCodec applies them when a codec is set. Receive payload types
 * live in the RTP module, and changing one re-initialises the channel's receive side.
 */
#include "voice_engine/core/DORIVECodecImpl.h"

#include <stdint.h>
#include <string.h>
#include <strings.h>

#include "voice_engine/core/interfaces/DORIVEErrors.h"
#include "voice_engine/core/SndCardLock.h"
#include "voice_engine/core/audio/Tx_Demux.h"
#include "voice_engine/core/VEchannelState.h"
#include "voice_engine/core/codec/ZovOR.h"
#include "voice_engine/core/codec/codecManager.h"
#include "voice_engine/platform/DAVUCriticalSection.h"
#include "voice_engine/rtp_rtcp/DAVUModuleRtpRtcp.h"

namespace
{
// Every field; the name ends within its array even when the caller's filled all of it.
void CopyCodec(DAVU_CodecInst& rTo, const DAVU_CodecInst& from)
{
    rTo = from;
    // The copied names go on to strcasecmp and %s, which read until they meet a terminator.
    rTo.plname[sizeof(rTo.plname) - 1] = '\0';
}
}  // namespace

DORIVECodecImpl::DORIVECodecImpl()
{
    Trace(DAVU::kTraceMemory, "DAVUVCodecImpl::DORIVECodecImpl() - ctor");
}

DORIVECodecImpl::~DORIVECodecImpl()
{
    Trace(DAVU::kTraceMemory, "DAVUVCodecImpl::~DORIVECodecImpl() - dtor");
}

// Shared ending for calls that have no implementation: it records the error and returns -1, so a
// caller can return its result directly. It checks no arguments; a method that wants a bad channel
// reported first must test it beforehand.
int DORIVECodecImpl::NotSupported()
{
    SetLastError(kVeNotSupported);
    Trace(DAVU::kTraceError, "API call not supported");
    return -1;
}

int DORIVECodecImpl::DORIVE_NumOfCodecs()
{
    // No lock is needed, as the answer is a constant and no channel or engine state is read.
    CApiCall api(*this, kNoLock, "NumOfCodecs()");
    Trace(DAVU::kTraceStateInfo, "  Output: number of codecs is %d", kCODEC_COUNT);
    return kCODEC_COUNT;
}

int DORIVECodecImpl::DORIVE_GetCodec(int index, DAVU_CodecInst& codec)
{
    CApiCall api(*this, kApiLock, "GetCodec(index=%d)", index);
    Trace(DAVU::kTraceDebugInfo, "  max valid index = %d", kCODEC_COUNT - 1);
    // Valid indexes run from 0 to kCODEC_COUNT - 1. On failure the caller's codec is left as it
    // was.
    if (index < 0 || index >= kCODEC_COUNT)
    {
        return Fail(kVeCodecIndexInvalid, DAVU::kTraceError, "  invalid codec index (%d)", index);
    }
    CopyCodec(codec, ListedCodec(index));
    Trace(DAVU::kTraceStateInfo, "  Outputs: plname=%s, pacsize=%d, plfreq=%d, pltype=%d, channels=%d, rate=%d",
          codec.plname, codec.pacsize, codec.plfreq, codec.pltype, codec.channels, codec.rate);
    return 0;
}

// Works in three stages: validate under the API lock, swap the encoder with that lock released,
// then take the lock again to store the new record and the settings that follow from it. Every
// early return in the first stage leaves the channel's record unchanged.
int DORIVECodecImpl::DORIVE_SetSendCodec(int channel, const DAVU_CodecInst& codec)
{
    CApiCall api(*this, kApiLockInSteps, "SetSendCodec(channel=%d, codec)", channel);
    Trace(DAVU::kTraceDebugInfo, "  codec: plname=%s, pacsize=%d, plfreq=%d, pltype=%d, channels=%d, rate=%d",
          codec.plname, codec.pacsize, codec.plfreq, codec.pltype, codec.channels, codec.rate);
    DAVU_CodecInst newCodec = {};
    // From here on names are compared and passed on from this terminated copy, and the same copy
    // becomes the channel's record.
    CopyCodec(newCodec, codec);
    bool bFrequencyChanged = false;
    {
        DAVUCriticalSectionScoped lock(ApiCritSect());
        if (CheckChannel(channel) != 0)
        {
            return -1;
        }
        if (codec.channels != 1)
        {
            return Fail(kVeChannelCountInvalid, DAVU::kTraceError, "  invalid codec.channels (%d)", codec.channels);
        }
        // The cast folds both bounds into one test: -1 turns into 4294967295 and fails just as 128
        // does, while 0 to 127 pass.
        if (static_cast<unsigned>(codec.pltype) > 127)
        {
            return Fail(kVePayloadTypeInvalid, DAVU::kTraceError, "  invalid codec.pltype (%d)", codec.pltype);
        }
        // These RTP payloads carry comfort noise, telephone events and redundancy, not speech on
        // their own. The test comes before the table lookup, so they are refused with this message
        // even if the table lists them; case is ignored, so "CN" is refused too.
        if (strcasecmp(newCodec.plname, "cn") == 0 || strcasecmp(newCodec.plname, "telephone-event") == 0 ||
            strcasecmp(newCodec.plname, "red") == 0)
        {
            return Fail(kVeCodecNameInvalid, DAVU::kTraceError, "  %s is not allowed as sending codec",
                        newCodec.plname);
        }
        // Taken inside the API lock, here and in the commit stage below; keep that order, since
        // taking the two locks in opposite orders can deadlock. It is held to the end of this
        // block and covers the table lookups and the read of the current record.
        CSndCardLock sndLock(SoundCard());
        const int row = CodecRowByName(newCodec.plname);
        if (row < 0)
        {
            return Fail(kVeCodecNameInvalid, DAVU::kTraceError, "  invalid codec.plname (%s)", newCodec.plname);
        }
        Trace(DAVU::kTraceDebugInfo, "  internal codec number is %d", row);
        // The name alone picks the row, so the frequency has to agree with that row; it does not
        // help to choose among rows.
        if (codec.plfreq != CodecRow(row).plfreq)
        {
            return Fail(kVeCodecFrequencyInvalid, DAVU::kTraceError, "  [#1] invalid codec.plfreq (%d)", codec.plfreq);
        }
        const int* pSizes = CodecRowPacketSizes(row);
        bool bListed = false;
        for (int i = 0; i < 6; ++i)
        {
            // Zero marks an unused slot and must not match a pacsize of 0. With slots 160, 320, 0,
            // 0, 0, 0 a pacsize of 320 is found at i = 1, while 200 and 0 are not found.
            bListed = bListed || (pSizes[i] != 0 && pSizes[i] == codec.pacsize);
        }
        // A row whose first slot is zero has no list to match, so this test lets its sizes
        // through.
        if (pSizes[0] != 0 && !bListed)
        {
            return Fail(kVePacketSizeInvalid, DAVU::kTraceError, "  [#1] invalid codec.pacsize (%d)", codec.pacsize);
        }
        // Matters for rows without a size list, where 0 or a negative size would otherwise get
        // past the test above.
        if (codec.pacsize < 1)
        {
            return Fail(kVePacketSizeInvalid, DAVU::kTraceError, "  [#3] invalid codec.pacsize (%d)", codec.pacsize);
        }
        const DAVU_CodecInst& current = SendCodecRecord(channel);
        // Has to be worked out before the record is overwritten; afterwards the old and new
        // frequencies would compare equal and the capture front end would not be reset.
        bFrequencyChanged = current.plfreq != codec.plfreq;
        // Only another codec name resets the filters. The same name in different case, or a new
        // packet size or rate under the same name, leaves them alone.
        if (strcasecmp(current.plname, newCodec.plname) != 0)
        {
            CaptureSide()->ResetResamplingFilters();
        }
    }
    // The transmitter builds the new encoder before giving up the old one; only then is the
    // channel's record replaced, so a refusal leaves the old codec sending and reported.
    if (CaptureSide()->SetCoder(channel, newCodec.plname, newCodec.pltype, newCodec.plfreq, newCodec.pacsize,
                                newCodec.rate) < 0)
    {
        return Fail(kVeSendCodecRefused, DAVU::kTraceError, "  failed to set the codec");
    }
    int cnPayloadType = 0;
    {
        DAVUCriticalSectionScoped lock(ApiCritSect());
        // The channel is checked a second time because it may have been removed while the lock was
        // released for SetCoder; its record must not be touched without this check.
        if (CheckChannel(channel) != 0)
        {
            return -1;
        }
        {
            CSndCardLock sndLock(SoundCard());
            CopyCodec(SendCodecRecord(channel), newCodec);
            Trace(DAVU::kTraceDebugInfo, "  codec state is copied to the channel (%d) state", channel);
        }
        // The capture front end is reset only when the codec frequency really changed and a REZ
        // instance exists.
        if (bFrequencyChanged && REZInstance() != nullptr)
        {
            ResetCaptureFrontEnd();
        }
        // Applies the format last stored by DORIVE_SetAMREncFormat, so a format chosen earlier,
        // even through another channel, also holds for an AMR coder set now.
        if (strcasecmp(newCodec.plname, "amr") == 0)
        {
            CodecManager()->setEncodeFormat(channel, _amrEncodeFormat);
        }
        // Read while the lock is held, because DORIVE_SetSendCNPayloadType changes these members
        // under the API lock; the local copy is then used after the lock is gone.
        cnPayloadType = newCodec.plfreq == 16000 ? _cnPayloadType16 : _cnPayloadType8;
    }
    // Comfort noise is set up at 16000 Hz only for a 16000 Hz codec. Any other frequency, for
    // example 32000, gets the 8000 Hz payload type and 8000.
    CaptureSide()->SetCNpayload(channel, cnPayloadType, newCodec.plfreq == 16000 ? 16000 : 8000);
    Trace(DAVU::kTraceStateInfo, "  send codec is set to %s", newCodec.plname);
    return 0;
}

// Returns the stored record, not a query of the encoder, except for the zUDI rate.
int DORIVECodecImpl::DORIVE_GetSendCodec(int channel, DAVU_CodecInst& codec)
{
    CApiCall api(*this, kApiLock, "GetSendCodec(channel=%d, codec=?)", channel);
    if (CheckChannel(channel) != 0)
    {
        return -1;
    }
    CopyCodec(codec, SendCodecRecord(channel));
    int result = 0;
    // A stored rate of -1 means that the record holds no fixed rate, so the codec manager is asked
    // for the present one on each call. The answer goes to the caller only; the record keeps its
    // -1.
    if (strcasecmp(codec.plname, "zUDI") == 0 && codec.rate == -1)
    {
        codec.rate = CodecManager()->getZudiRate(channel);
        // Even on this failure the caller's codec holds the other fields from the record, with
        // rate still at -1.
        if (codec.rate == -1)
        {
            result =
                FailShowing(kVeZudiRateUnreadable, ", _lastError=%i", DAVU::kTraceError, "  Could not get zUDI rate");
        }
    }
    Trace(DAVU::kTraceStateInfo, "  Output: plname=%s, pacsize=%d, plfreq=%d, channels=%d, rate=%d", codec.plname,
          codec.pacsize, codec.plfreq, codec.channels, codec.rate);
    return result;
}

// Describes the codec that the RTP module reports for the remote side. It does not use the send
// codec record, and on failure the caller's codec is not written.
int DORIVECodecImpl::DORIVE_GetRecCodec(int channel, DAVU_CodecInst& codec)
{
    CApiCall api(*this, kApiLock, "GetRecCodec(channel=%i)", channel);
    if (CheckChannel(channel) != 0)
    {
        return -1;
    }
    char szName[32] = {};
    int8_t payloadType = -1;
    uint32_t frequency = 0;
    uint8_t channels = 0;
    if (ChannelState(channel)->RtpModule()->RemotePayload(szName, &payloadType, &frequency, &channels) != 0)
    {
        return Fail(kVePayloadTypeInvalid, DAVU::kTraceError, "  failed to retrieve info about the received codec");
    }
    szName[sizeof(szName) - 1] = '\0';
    // Copies as many bytes as plname holds, so plname must never grow beyond the 32 bytes of
    // szName.
    memcpy(codec.plname, szName, sizeof(codec.plname));
    codec.pltype = payloadType;
    codec.plfreq = static_cast<int>(frequency);
    codec.channels = channels;
    // RemotePayload gives no packet size or rate, so both are set to -1 to show that they are
    // unknown.
    codec.pacsize = -1;
    codec.rate = -1;
    Trace(DAVU::kTraceStateInfo, "  Output: plname=%s, pltype=%d, plfreq=%d, channels=%u", codec.plname, codec.pltype,
          codec.plfreq, static_cast<unsigned>(codec.channels));
    return 0;
}

int DORIVECodecImpl::DORIVE_SetSendCodecAuto(int channel, bool enable, int zudiPT, int speexPT)
{
    CApiCall api(*this, kNoLock, "SetSendCodecAuto(channel=%d, enable=%d, zudiPT=%d, speexPT=%d)", channel, enable,
                 zudiPT, speexPT);
    return NotSupported();
}

// Sets the format on the given channel now and also keeps it for later DORIVE_SetSendCodec calls
// that choose "amr". The stored value is a single one, not one per channel.
int DORIVECodecImpl::DORIVE_SetAMREncFormat(int channel, DAVU_AMRmodes mode)
{
    CApiCall api(*this, kApiLock, "SetAMR_enc_format(channel=%i, mode=%i)", channel, static_cast<int>(mode));
    if (CheckChannel(channel) != 0)
    {
        return -1;
    }
    // Modes 0 to 2 are accepted; the unsigned cast makes negative values fail as well.
    if (static_cast<unsigned>(mode) > 2)
    {
        return Fail(kVeInvalidArgument, DAVU::kTraceError, "  invalid AMR encode mode (%i)", static_cast<int>(mode));
    }
    // Stored before the manager is called, so the new format is kept for later codecs even when
    // the manager returns an error for this channel.
    _amrEncodeFormat = mode;
    const int result = CodecManager()->setEncodeFormat(channel, mode);
    Trace(DAVU::kTraceStateInfo, "  AMR encode format is set to %i", static_cast<int>(mode));
    return result;
}

// A channel has a main and an extra ZovOR, and both must exist before either is changed, so a
// missing one leaves the other with its old format.
int DORIVECodecImpl::DORIVE_SetAMRDecFormat(int channel, DAVU_AMRmodes mode)
{
    CApiCall api(*this, kApiLock, "SetAMRDecFormat(channel=%i, mode=%i)", channel, static_cast<int>(mode));
    if (CheckChannel(channel) != 0)
    {
        return -1;
    }
    codecManager* pManager = CodecManager();
    if (!pManager->ZovOrIsValid(channel) || !pManager->ZovOrExtraIsValid(channel))
    {
        Trace(DAVU::kTraceError, "  no ZovOR exists for the specified channel (%d)", channel);
        return -1;
    }
    CSndCardLock sndLock(SoundCard());
    pManager->getExtraZovOR(channel)->SetAmrDecodeFormat(mode);
    // Only the main ZovOR decides the return value: any nonzero result becomes -1, while the
    // result of the extra one is not looked at.
    const int result = pManager->getZovOR(channel)->SetAmrDecodeFormat(mode);
    Trace(DAVU::kTraceStateInfo, "  AMR decode format is set to %i", static_cast<int>(mode));
    return result == 0 ? 0 : -1;
}

int DORIVECodecImpl::DORIVE_SetZUDIInitTargetRate(int channel, int rateBps, bool useFixedFrameSize)
{
    CApiCall api(*this, kNoLock, "SetZUDIInitTargetRate(channel=%i, rateBps=%i, useFixedFrameSize=%d)", channel,
                 rateBps, useFixedFrameSize);
    return NotSupported();
}

int DORIVECodecImpl::DORIVE_SetZUDIMaxRate(int channel, int rateBps)
{
    CApiCall api(*this, kNoLock, "SetZUDIMaxRate(channel=%d, rateBps=%d)", channel, rateBps);
    return NotSupported();
}

int DORIVECodecImpl::DORIVE_SetZUDIMaxPayloadSize(int channel, int sizeBytes)
{
    CApiCall api(*this, kNoLock, "SetZUDIMaxPayloadSize(channel=%d, sizeBytes=%d)", channel, sizeBytes);
    return NotSupported();
}

// Adds or removes a receive payload type: a pltype of -1 removes the entry that matches the name,
// frequency and channels, and any other value registers the codec under that number.
int DORIVECodecImpl::DORIVE_SetRecPayloadType(int channel, const DAVU_CodecInst& codec)
{
    CApiCall api(*this, kApiLock, "SetRecPayloadType(channel=%d, codec)", channel);
    DAVU_CodecInst named = {};
    CopyCodec(named, codec);
    Trace(DAVU::kTraceDebugInfo, "  codec: plname=%s, plfreq=%d, pltype=%d, channels=%u, pacsize=%d, rate=%d",
          named.plname, codec.plfreq, codec.pltype, static_cast<unsigned>(codec.channels), codec.pacsize, codec.rate);
    if (CheckChannel(channel) != 0)
    {
        return -1;
    }
    VEchannelState* pChannel = ChannelState(channel);
    // The channel must be idle in all three senses, not playing, not receiving and not in a
    // conference, because the receive side is initialised again at the end of this method.
    if (pChannel->Playing())
    {
        return Fail(kVeBusyPlayingOrConferencing, DAVU::kTraceError, "  unable to change PT since we are playing");
    }
    if (pChannel->Receiving())
    {
        return Fail(kVeReceiveSideConflict, DAVU::kTraceDebugInfo, "  unable to change PT since we are listening");
    }
    if (CaptureSide()->InConference(channel))
    {
        return Fail(kVeBusyPlayingOrConferencing, DAVU::kTraceError,
                    "  unable to change PT since channel is added to conference");
    }
    DAVUModuleRtpRtcp* pModule = pChannel->RtpModule();
    const uint8_t channels = static_cast<uint8_t>(codec.channels);
    if (codec.pltype == -1)
    {
        int8_t pt = -1;
        // With pltype at -1 the caller gives no number to remove, so the number is looked up from
        // the codec's description.
        pModule->ReceivePayloadType(named.plname, static_cast<uint32_t>(codec.plfreq), channels, &pt);
        if (pModule->DeRegisterReceivePayload(pt) < 0)
        {
            return Fail(kVeCodecNameInvalid, DAVU::kTraceError, "\tfailed to deregister the specified codec");
        }
        Trace(DAVU::kTraceStateInfo, "\tcodec is now deregistered");
    }
    else
    {
        const int8_t pt = static_cast<int8_t>(codec.pltype);
        // A negative rate is passed on as 0; casting -1 directly would ask for a rate of
        // 4294967295.
        const uint32_t rate = codec.rate < 0 ? 0 : static_cast<uint32_t>(codec.rate);
        if (pModule->RegisterReceivePayload(named.plname, pt, static_cast<uint32_t>(codec.plfreq), channels, rate) != 0)
        {
            Trace(DAVU::kTraceDebugInfo,
                  "  first register attempt failed => try deregistering and make second attempt");
            // Frees the number in case an earlier registration still holds it, then tries once
            // more. A second refusal is final, and the earlier entry is not put back.
            pModule->DeRegisterReceivePayload(pt);
            if (pModule->RegisterReceivePayload(named.plname, pt, static_cast<uint32_t>(codec.plfreq), channels,
                                                rate) != 0)
            {
                return Fail(kVeCodecNameInvalid, DAVU::kTraceError, "  failed to register the specified codec");
            }
        }
        Trace(DAVU::kTraceDebugInfo, "  new receive payload is now registered");
    }
    // Runs after both removal and registration. If it fails, the change already made in the RTP
    // module is not rolled back.
    const int result = initRecSide(channel, true);
    if (result < 0)
    {
        return FailShowing(kVeReceiveSideReinitFailed, " => error code = %d)", DAVU::kTraceError,
                           "  DORIVEBaseImpl::initRecSide call failed");
    }
    Trace(DAVU::kTraceStateInfo, "  receive payload type is set to %i for %s", codec.pltype, named.plname);
    return 0;
}

// Stores the number for one of two frequencies. The running encoder is not touched: the value
// reaches the capture side at the next DORIVE_SetSendCodec, on whichever channel that is.
int DORIVECodecImpl::DORIVE_SetSendCNPayloadType(int channel, int type, DAVU_PayloadFrequencies frequency)
{
    CApiCall api(*this, kApiLock, "SetSendCNPayloadType(channel=%d, type, frequency)", channel);
    Trace(DAVU::kTraceDebugInfo, "  channel=%d, type=%d, frequency=%d)", channel, type, static_cast<int>(frequency));
    if (CheckChannel(channel) != 0)
    {
        return -1;
    }
    if (ChannelState(channel)->RtpModule()->Sending())
    {
        return Fail(kVeNotWhileSending, DAVU::kTraceError, "  Cannot set CN payload type while sending");
    }
    if (static_cast<unsigned>(type) > 127)
    {
        return Fail(kVePayloadTypeInvalid, DAVU::kTraceError, "  type (%d) is out of range [0,127]", type);
    }
    // Only 16000 and 8000 Hz have a stored payload type; another frequency fails and changes
    // neither.
    if (frequency == kFreq16000Hz)
    {
        _cnPayloadType16 = type;
    }
    else if (frequency == kFreq8000Hz)
    {
        _cnPayloadType8 = type;
    }
    else
    {
        SetLastError(kVeCodecFrequencyInvalid);
        return -1;
    }
    Trace(DAVU::kTraceStateInfo, "  send CN payload type is set to %i for %i", type, static_cast<int>(frequency));
    return 0;
}

// The codec is both input and output: name, plfreq and channels select the entry, and pltype
// receives the result. It is written only on success.
int DORIVECodecImpl::DORIVE_GetRecPayloadType(int channel, DAVU_CodecInst& codec)
{
    CApiCall api(*this, kApiLock, "GetRecPayloadType(channel=%d, codec)", channel);
    char szName[32] = {};
    // Copying one byte less than the buffer leaves its last zero in place, so the name is
    // terminated even if the caller filled plname.
    memcpy(szName, codec.plname, sizeof(szName) - 1);
    Trace(DAVU::kTraceDebugInfo, "  codec: plname=%s, plfreq=%d, channels=%u...", szName, codec.plfreq,
          static_cast<unsigned>(codec.channels));
    if (CheckChannel(channel) != 0)
    {
        return -1;
    }
    int8_t pt = -1;
    if (ChannelState(channel)->RtpModule()->ReceivePayloadType(szName, static_cast<uint32_t>(codec.plfreq),
                                                               static_cast<uint8_t>(codec.channels), &pt) != 0)
    {
        return Fail(kVeNoPayloadTypeForCodec, DAVU::kTraceError,
                    "  unable to retrieve payload type for the given codec");
    }
    codec.pltype = pt;
    Trace(DAVU::kTraceStateInfo, "  Output: codec.pltype=%d", codec.pltype);
    return 0;
}

int DORIVECodecImpl::DORIVE_SetVADStatus(int channel, bool enable, DAVU_VADmodes mode, bool disableDTX)
{
    CApiCall api(*this, kApiLock, "SetVADStatus(channel=%i, enable=%i, mode=%i, disableDTX=%i)", channel, enable,
                 static_cast<int>(mode), disableDTX);
    if (CheckChannel(channel) != 0)
    {
        return -1;
    }
    // Modes 0 to 3 are accepted, and the check comes before any state changes.
    if (mode < 0 || mode > 3)
    {
        return Fail(kVeInvalidArgument, DAVU::kTraceError, "  invalid VAD mode (%d)", static_cast<int>(mode));
    }
    // One flag serves all channels: after enabling VAD on channel 0 and then disabling it on
    // channel 1, it holds false. The setting for the channel itself is passed to the capture side
    // below.
    _vadEnabled.store(enable);
    CaptureSide()->SetVADStatus(channel, enable ? 1 : 0, mode, disableDTX ? 1 : 0);
    Trace(DAVU::kTraceStateInfo, "  VAD status is %s with mode %i", enable ? "enabled" : "disabled",
          static_cast<int>(mode));
    return 0;
}

int DORIVECodecImpl::DORIVE_GetVADStatus(int channel, bool& enabled, DAVU_VADmodes& mode, bool& disabledDTX)
{
    CApiCall api(*this, kApiLock, "GetVADStatus(channel=%d)", channel);
    if (CheckChannel(channel) != 0)
    {
        return -1;
    }
    int nMode = 0;
    bool bDtx = false;
    const int result = CaptureSide()->GetVADStatus(channel, &nMode, &bDtx);
    // The result carries three meanings: negative is a failure, 0 is disabled and a positive value
    // is enabled.
    if (result < 0)
    {
        return Fail(kVeVadOrTransportSetting, DAVU::kTraceError, "  Could not get VAD mode");
    }
    enabled = result != 0;
    // Checked before the cast, so no value outside 0 to 3 reaches the enum. When this fails,
    // enabled has already been written but mode and disabledDTX have not.
    if (nMode < 0 || nMode > 3)
    {
        return Fail(kVeVqeSettingFailed, DAVU::kTraceError, "  invalid VAD mode (%d)", nMode);
    }
    mode = static_cast<DAVU_VADmodes>(nMode);
    disabledDTX = bDtx;
    Trace(DAVU::kTraceStateInfo, "  Outputs: enabled=%i, mode=%i, disabledDTX=%i", enabled, nMode, disabledDTX);
    return 0;
}

int DORIVECodecImpl::DORIVE_SetBandwidthExtensionStatus(bool enable)
{
    CApiCall api(*this, kNoLock, "SetBandwidthExtensionStatus(enable=%d)", enable);
    return Fail(kVeNotSupported, DAVU::kTraceError, "  DAVU Bandwidth Extension is not supported");
}

// Fails without writing the output, so callers must not read it after the call.
int DORIVECodecImpl::DORIVE_GetBandwidthExtensionStatus(bool&)
{
    CApiCall api(*this, kNoLock, "GetBandwidthExtensionStatus()");
    return Fail(kVeNotSupported, DAVU::kTraceError, "  DAVU Bandwidth Extension is not supported");
}

int DORIVECodecImpl::DORIVE_ConfigureChannel(int channel, const char*)
{
    CApiCall api(*this, kNoLock, "ConfigureChannel(channel=%d, keyValues=?)", channel);
    // Tested first so that a bad channel gets the channel error and only a valid one gets "not
    // supported".
    if (CheckChannel(channel) != 0)
    {
        return -1;
    }
    return NotSupported();
}

// The text buffer is never written, whatever maxLength says.
int DORIVECodecImpl::DORIVE_GetChannelMIMEParameters(int channel, char*, unsigned int maxLength)
{
    CApiCall api(*this, kNoLock, "GetChannelMIMEParameters(channel=%d, keyValues=?, maxLength=%d)", channel, maxLength);
    if (CheckChannel(channel) != 0)
    {
        return -1;
    }
    return NotSupported();
}
