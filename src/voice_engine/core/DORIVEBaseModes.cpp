// The base interface's jitter-buffer modes, hold and local conference of a created channel.
#include "voice_engine/core/DORIVEBaseImpl.h"
#include "voice_engine/core/interfaces/DORIVEErrors.h"
#include "voice_engine/core/audio/Mixer.h"
#include "voice_engine/core/SndCardLock.h"
#include "voice_engine/core/audio/Tx_Demux.h"
#include "voice_engine/core/VEchannelState.h"
#include "voice_engine/core/codec/ZovOR.h"
#include "voice_engine/core/codec/codecManager.h"
#include "voice_engine/platform/DAVUCriticalSection.h"
#include "voice_engine/rtp_rtcp/DAVUModuleRtpRtcp.h"

namespace
{
// The API's streaming mode is the jitter buffer's mode 3.
ZOVOR_PlayoutMode ToZovorMode(DAVU_ZovORModes mode)
{
    // Only streaming is translated by name. Each other mode crosses by its number, so the two
    // enums must agree on those values, and a renumbering on either side would silently select
    // another mode.
    return mode == kZovorModeStreaming ? ZOVOR_STREAMING : static_cast<ZOVOR_PlayoutMode>(mode);
}
}  // namespace

// Shared first step of the four jitter-buffer calls below. A null result means the request cannot
// go on, and the callers then just return -1, adding no error of their own.
ZovOR* DORIVEBaseImpl::ChannelZovOR(int channel)
{
    // The channel must pass this check before its number is used to look anything up in the codec
    // manager.
    if (CheckChannel(channel) != 0)
    {
        return nullptr;
    }
    // The manager's accessor hands out the channel's existing buffer; it makes one only for a slot
    // without, which the validity check rules out.
    ZovOR* pZovOr = _ptrCodecManager->ZovOrIsValid(channel) ? _ptrCodecManager->getZovOR(channel) : nullptr;
    if (pZovOr == nullptr)
    {
        Fail(kVeJitterBufferOrFileParameter, DAVU::kTraceError, "  ZovOR does not exist for channel %d", channel);
    }
    return pZovOr;
}

// The channel is looked up before the mode is examined, so a call with both wrong fails on the
// channel. The range check has to come before the conversion, because the cast in ToZovorMode
// accepts any number.
int DORIVEBaseImpl::DORIVE_SetZovORPlayoutMode(int channel, DAVU_ZovORModes mode)
{
    CApiCall api(*this, kApiLock, "SetZovORPlayoutMode(channel=%i, mode=%i)", channel, static_cast<int>(mode));
    ZovOR* pZovOr = ChannelZovOR(channel);
    if (pZovOr == nullptr)
    {
        return -1;
    }
    // Only the two end values are compared, so a mode added outside them is refused until these
    // bounds are moved.
    if (mode < kZovorModeDefault || mode > kZovorModeFax)
    {
        return Fail(kVeJitterBufferOrFileParameter, DAVU::kTraceError, "  invalid mode parameter (%d)",
                    static_cast<int>(mode));
    }
    // Taken only after the arguments have passed, so a refused call never waits for the sound card
    // lock. It is held to the end of the function and so covers the mode change.
    CSndCardLock lock(_ptrSoundCard);
    if (pZovOr->SetPlayoutMode(ToZovorMode(mode)) < 0)
    {
        Fail(kVeJitterBufferOrFileParameter, DAVU::kTraceError, "  unable to set the specified playout mode (%d)",
             static_cast<int>(mode));
    }
    return 0;
}

// Works the opposite way to the setter: each buffer mode is matched by name, with no cast. The
// output is written only in a matched case, so on -1 the caller's variable keeps its old value.
int DORIVEBaseImpl::DORIVE_GetZovORPlayoutMode(int channel, DAVU_ZovORModes& mode)
{
    CApiCall api(*this, kApiLock, "GetZovORPlayoutMode(channel=%i, mode=?)", channel);
    ZovOR* pZovOr = ChannelZovOR(channel);
    if (pZovOr == nullptr)
    {
        return -1;
    }
    switch (pZovOr->PlayoutMode())
    {
    case ZOVOR_DEFAULT:
        mode = kZovorModeDefault;
        Trace(DAVU::kTraceStateInfo, "  Output: mode=ZOVOR_DEFAULT");
        return 0;
    case ZOVOR_STREAMING:
        mode = kZovorModeStreaming;
        Trace(DAVU::kTraceStateInfo, "  Output: mode=ZOVOR_STREAMING");
        return 0;
    case ZOVOR_FAX:
        mode = kZovorModeFax;
        Trace(DAVU::kTraceStateInfo, "  Output: mode=ZOVOR_FAX");
        return 0;
    // Reached when the buffer reports a mode that has no API counterpart. A new buffer mode needs
    // its own case above, or reading it back ends here.
    default: return Fail(kVeJitterBufferOrFileParameter, DAVU::kTraceError, "  unable to read mode from ZovOR");
    }
}

int DORIVEBaseImpl::DORIVE_SetZovORBGNMode(int channel, DAVU_ZovORBGNModes mode)
{
    CApiCall api(*this, kApiLock, "SetZovORBGNMode(channel=%i, mode=%i)", channel, static_cast<int>(mode));
    ZovOR* pZovOr = ChannelZovOR(channel);
    if (pZovOr == nullptr)
    {
        return -1;
    }
    // This mode is cast straight to the buffer's enum below, so the range check is what keeps
    // arbitrary numbers from reaching the buffer.
    if (mode < kBgnOn || mode > kBgnOff)
    {
        return Fail(kVeJitterBufferOrFileParameter, DAVU::kTraceError, "  invalid mode parameter (%d)",
                    static_cast<int>(mode));
    }
    CSndCardLock lock(_ptrSoundCard);
    if (pZovOr->SetBGNMode(static_cast<ZOVOR_BGNMode>(mode)) < 0)
    {
        Fail(kVeJitterBufferOrFileParameter, DAVU::kTraceError, "  unable to set the specified BGN mode (%d)",
             static_cast<int>(mode));
    }
    return 0;
}

int DORIVEBaseImpl::DORIVE_GetZovORBGNMode(int channel, DAVU_ZovORBGNModes& mode)
{
    CApiCall api(*this, kApiLock, "GetZovORBGNMode(channel=%i)", channel);
    ZovOR* pZovOr = ChannelZovOR(channel);
    if (pZovOr == nullptr)
    {
        return -1;
    }
    // Names are matched one by one, and mode stays untouched if none fits.
    switch (pZovOr->BGNMode())
    {
    case DAVU_BGN_ON:
        mode = kBgnOn;
        Trace(DAVU::kTraceStateInfo, "  Output: mode=DAVU_BGN_ON");
        return 0;
    case DAVU_BGN_FADE:
        mode = kBgnFade;
        Trace(DAVU::kTraceStateInfo, "  Output: mode=DAVU_BGN_FADE");
        return 0;
    case ZOVOR_BGN_OFF:
        mode = kBgnOff;
        Trace(DAVU::kTraceStateInfo, "  Output: mode=ZOVOR_BGN_OFF");
        return 0;
    default: return Fail(kVeJitterBufferOrFileParameter, DAVU::kTraceError, "  unable to read mode from ZovOR");
    }
}

int DORIVEBaseImpl::DORIVE_PutOnHold(int channel, bool enable, DAVU_OnHoldModes mode)
{
    CApiCall api(*this, kApiLock, "PutOnHold(channel=%d, enable=%d, mode=%d)", channel, enable, static_cast<int>(mode));
    if (CheckChannel(channel) != 0)
    {
        return -1;
    }
    CSndCardLock lock(_ptrSoundCard);
    // The two tests are independent, not alternatives: kHoldSendAndPlay passes both, while each
    // one-sided mode passes just one and leaves the other direction as it was.
    if (mode == kHoldSendAndPlay || mode == kHoldPlayOnly)
    {
        _ptrMixer->SetOnHoldPlayback(channel, enable);
    }
    if (mode == kHoldSendAndPlay || mode == kHoldSendOnly)
    {
        _ptrTxDemux->SetOnHold(channel, enable);
        // Only releasing the hold refreshes the channel's time stamp, and only when the sending
        // side is involved. Putting a channel on hold leaves it alone.
        if (!enable)
        {
            _ptrTxDemux->UpdateTimeStamp(channel);
        }
    }
    return 0;
}

int DORIVEBaseImpl::DORIVE_SetConferenceStatus(int channel, bool enable, bool includeCSRCs, bool includeVoiceLevel)
{
    CApiCall api(*this, kApiLock, "SetConferenceStatus(channel=%d, enable=%d, includeCSRCs=%d, includeVoiceLevel=%d)",
                 channel, enable, includeCSRCs, includeVoiceLevel);
    if (CheckChannel(channel) != 0)
    {
        return -1;
    }
    if (enable)
    {
        // Tested before the mixer is touched, so a refused combination leaves the channel's
        // conference state unchanged.
        if (includeVoiceLevel && !includeCSRCs)
        {
            return Fail(kVeInvalidArgument, DAVU::kTraceError, "  unable to add energy levels since CSRC is disabled");
        }
        if (_ptrMixer->AddChannel(channel, true) < 0)
        {
            return Fail(kVeMixerAddFailed, DAVU::kTraceError, "  failed to add channel %d to the mixer", channel);
        }
    }
    else
    {
        // On leaving the conference, the contributing sources and energy values held by the RTP
        // module are emptied first, then the channel is taken out of the mixer. If that removal
        // fails, the lists have already been cleared.
        DAVUModuleRtpRtcp* pModule = Channel(channel)->RtpModule();
        if (pModule != nullptr)
        {
            pModule->SetCSRCs(nullptr, 0);
            pModule->SetAudioEnergy(nullptr, 0);
        }
        if (_ptrMixer->DeleteChannel(channel, true) < 0)
        {
            return Fail(kVeMixerRemoveFailed, DAVU::kTraceError, "  failed to remove channel %d from the mixer",
                        channel);
        }
    }
    // Reached only once the mixer has accepted the change; a failed add or removal returns earlier
    // and leaves the demultiplexer's CSRC setting as it was.
    _ptrTxDemux->enableCSRC(channel, includeCSRCs, includeVoiceLevel);
    return 0;
}
