/*
 * Sends DTMF and other telephone events on a channel, either as RTP events or as tones in the
 * audio, and plays tones locally. DORIVE_SetDTMFFeedbackStatus stores two flags, which
 * DORIVE_SendDTMF reads to decide whether and how the user hears a digit being sent. Local tones
 * go through the playout mixer under the sound card lock, while sending goes through the channel's
 * RTP module or the capture side. Tone detection and the playout status calls only report failure.
 */
#include "voice_engine/core/DORIVEDTMFImpl.h"

#include <stdint.h>

#include "voice_engine/core/interfaces/DORIVEErrors.h"
#include "voice_engine/core/audio/Mixer.h"
#include "voice_engine/core/SndCardLock.h"
#include "voice_engine/core/audio/Tx_Demux.h"
#include "voice_engine/core/VEchannelState.h"
#include "voice_engine/core/interfaces/VoiceEngineInternal.h"
#include "voice_engine/platform/DAVUCriticalSection.h"
#include "voice_engine/rtp_rtcp/DAVUModuleRtpRtcp.h"

namespace
{
// The telephone-event queue keeps events 0 to 127 only.
constexpr int kMAX_QUEUED_EVENT = 127;
using VoiceEngineInternal::kFEEDBACK_SHORTENING_MS;
}  // namespace

DORIVEDTMFImpl::DORIVEDTMFImpl()
{
    Trace(DAVU::kTraceMemory, "DORIVEDTMFImpl::DORIVEDTMFImpl() - ctor");
}

DORIVEDTMFImpl::~DORIVEDTMFImpl()
{
    Trace(DAVU::kTraceMemory, "DORIVEDTMFImpl::~DORIVEDTMFImpl() - dtor");
}

// Arguments are checked before any lock is taken. The channel checks, the direct feedback tone and
// out-of-band sending run under the API lock; in-band sending runs after it is released.
int DORIVEDTMFImpl::DORIVE_SendDTMF(int channel, int eventNumber, bool outBand, int length, int attenuationDb)
{
    CApiCall api(*this, kApiLockInSteps,
                 "SendDTMF(channel=%d, eventNumber=%d, outBand=%d, length=%d, attenuationDb=%d)", channel, eventNumber,
                 outBand, length, attenuationDb);
    // Out-of-band events may be 0 to 255 here and in-band ones 0 to 15. Out-of-band 128 to 255
    // pass this test but are refused further down with kVeDtmfNotSent.
    const bool bEventValid = eventNumber >= 0 && eventNumber <= (outBand ? 255 : 15);
    // Events 0 to 16 need a length of 100 to 400, and higher ones only a length that is not
    // negative. A length of 50 is thus refused for event 5 but accepted for event 32.
    const bool bLengthValid = eventNumber > 16 ? length >= 0 : (length >= 100 && length <= 400);
    if (!bEventValid || !bLengthValid || attenuationDb < 0 || attenuationDb > 36)
    {
        return Fail(kVeInvalidArgument, DAVU::kTraceError, "  Invalid input argument");
    }
    const bool bDigit = eventNumber <= 15;
    // Each flag is read once, so the feedback tone, the microphone mute and the in-band arguments
    // agree even if the settings change during the call.
    const bool bFeedback = _dtmfFeedback.load();
    const bool bDirect = _dtmfDirectFeedback.load();
    int result = 0;
    {
        DAVUCriticalSectionScoped lock(ApiCritSect());
        if (CheckChannel(channel) != 0)
        {
            return -1;
        }
        VEchannelState* pChannel = ChannelState(channel);
        if (!pChannel->RtpModule()->Sending())
        {
            return Fail(kVeNotSending, DAVU::kTraceError, "  Not sending on this channel");
        }
        if (outBand && eventNumber > kMAX_QUEUED_EVENT)
        {
            // The queue would drop it: never report it as sent.
            return Fail(kVeDtmfNotSent, DAVU::kTraceError, "  Could not send DTMF");
        }
        // Direct feedback applies to digits 0 to 15 in both sending modes. The local tone is
        // shorter than the one sent by kFEEDBACK_SHORTENING_MS.
        if (bDigit && bFeedback && bDirect)
        {
            CSndCardLock sndLock(SoundCard());
            PlayoutMixer()->MixerPlayDTMF(eventNumber, length - kFEEDBACK_SHORTENING_MS, attenuationDb);
        }
        if (outBand)
        {
            // Passes true only when the digit was also played locally just above; in the other
            // cases it passes false.
            CaptureSide()->SetMuteMic(channel, bDigit && bFeedback && bDirect);
            result = pChannel->RtpModule()->SendTelephoneEventOutband(
                static_cast<uint8_t>(eventNumber), static_cast<uint16_t>(length), static_cast<uint8_t>(attenuationDb));
        }
    }
    if (!outBand)
    {
        // At most one of the two feedback arguments is 1: feedback without direct gives 1 and 0,
        // feedback with direct gives 0 and 1, and no feedback gives 0 and 0.
        result = CaptureSide()->SendDtmfInband(channel, eventNumber, bDigit && bFeedback && !bDirect ? 1 : 0,
                                               bDigit && bFeedback && bDirect ? 1 : 0, length, attenuationDb);
    }
    if (result < 0)
    {
        Fail(kVeDtmfNotSent, DAVU::kTraceError, "  Could not send DTMF");
        // Returns the sender's own negative code, which need not be -1, so callers should test for
        // a value below zero.
        return result;
    }
    Trace(DAVU::kTraceStateInfo, "  DTMF event %i was sent", eventNumber);
    return 0;
}

int DORIVEDTMFImpl::DORIVE_SetSendDTMFPayloadType(int channel, int type)
{
    CApiCall api(*this, kApiLock, "SetSendDTMFPayloadType(channel=%d, type=%d)", channel, type);
    // RTP keeps 96 to 127 for dynamic payload types, and telephone-event has no fixed number. The
    // range also makes the int8_t cast below lossless.
    if (type < 96 || type > 127)
    {
        SetLastError(kVePayloadTypeInvalid);
        Trace(DAVU::kTraceError, "  Invalid payload type");
        return -1;
    }
    if (CheckChannel(channel) != 0)
    {
        return -1;
    }
    if (ChannelState(channel)->RtpModule()->RegisterSendPayload("telephone-event", static_cast<int8_t>(type), 8000, 1,
                                                                0) != 0)
    {
        return Fail(kVePayloadTypeInvalid, DAVU::kTraceError, "  failed to register sending payload");
    }
    Trace(DAVU::kTraceStateInfo, "  DTMF send payload type is set to %i", type);
    return 0;
}

// The direct flag has an effect only together with enable: with enable false and directFeedback
// true, DORIVE_SendDTMF plays no feedback.
int DORIVEDTMFImpl::DORIVE_SetDTMFFeedbackStatus(bool enable, bool directFeedback)
{
    CApiCall api(*this, kApiLock, "SetDTMFFeedbackStatus(enable=%d, directFeeback=%d)", enable, directFeedback);
    _dtmfFeedback.store(enable);
    _dtmfDirectFeedback.store(directFeedback);
    Trace(DAVU::kTraceStateInfo, "  DTMF feedback status is %s", enable ? "enabled" : "disabled");
    return 0;
}

int DORIVEDTMFImpl::DORIVE_GetDTMFFeedbackStatus(bool& enabled, bool& directFeedback)
{
    CApiCall api(*this, kApiLock, "GetDTMFFeedbackStatus(enabled=?, directFeedback=?)");
    enabled = _dtmfFeedback.load();
    directFeedback = _dtmfDirectFeedback.load();
    Trace(DAVU::kTraceStateInfo, "  Output: enable = %d, directFeedback = %d", enabled, directFeedback);
    return 0;
}

// Plays a tone locally without sending anything, so it takes no channel; the engine must be
// initialised and playback started.
int DORIVEDTMFImpl::DORIVE_PlayDTMFTone(int eventNumber, int lengthMs, int attenuationDb)
{
    CApiCall api(*this, kApiLock, "PlayDTMFTone(eventNumber=%d, lengthMs=%d, attenuationDb=%d)", eventNumber, lengthMs,
                 attenuationDb);
    if (!Initialized())
    {
        return Fail(kVeNotInitialized, DAVU::kTraceError, "\tZazedErovir has not been initialized yet");
    }
    if (!PlaybackStarted())
    {
        return Fail(kVeNotPlaying, DAVU::kTraceError, "\tNot playing");
    }
    // Only digits 0 to 15 can be played. The length has a minimum of 10 but no upper limit, and
    // unlike the feedback tone it is used unshortened.
    if (lengthMs < 10 || eventNumber < 0 || eventNumber > 15 || attenuationDb < 0 || attenuationDb > 36)
    {
        return Fail(kVeInvalidArgument, DAVU::kTraceError, "\tInvalid input argument");
    }
    {
        // The mixer is called under the sound card lock here as in DORIVE_SendDTMF.
        CSndCardLock sndLock(SoundCard());
        PlayoutMixer()->MixerPlayDTMF(eventNumber, lengthMs, attenuationDb);
    }
    Trace(DAVU::kTraceStateInfo, "  DTMF event %i was played", eventNumber);
    return 0;
}

// The callback is neither stored nor called, whether enable is true or false.
int DORIVEDTMFImpl::DORIVE_SetDTMFDetection(bool enable, DORIVEDTMFCallback*, DAVU_TelephoneEventDetectionMethods)
{
    CApiCall api(*this, kNoLock, "SetDTMFDetection(enable=%d, dtmfCallback=?)", enable);
    return Fail(kVeNotSupported, DAVU::kTraceError, "  DORIVE_DTMF_DETECTION is undefined");
}

int DORIVEDTMFImpl::DORIVE_SetDTMFPlayoutStatus(int channel, bool enable)
{
    CApiCall api(*this, kNoLock, "DORIVE_SetDTMFPlayoutStatus(channel=%d, enable=%d)", channel, enable);
    return NotSupported();
}

// The output is not written, and the channel is not checked before the call fails.
int DORIVEDTMFImpl::DORIVE_GetDTMFPlayoutStatus(int channel, bool&)
{
    CApiCall api(*this, kNoLock, "DORIVE_GetDTMFPlayoutStatus(channel=%d)", channel);
    return NotSupported();
}
