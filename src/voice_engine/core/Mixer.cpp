/*
 * Builds the playout signal one 10 ms block at a time from the decoded channels. Get clears the
 * mix, settles mono or stereo, has each active channel decode, then resamples and sums the chosen
 * ones. It next adds the local tone, offers the result to the voice processing as the far-end
 * signal, and converts it to the device's rate and layout. The steps share the mix buffers and the
 * mixing frequency, so their order matters. Control calls such as AddChannel and SetOnHoldPlayback
 * set atomic flags that Get reads while it works.
 */
#include "voice_engine/core/Mixer.h"

#include <string.h>

#include "voice_engine/core/Tx_Demux.h"
#include "voice_engine/core/ZovOR.h"
#include "voice_engine/core/codecManager.h"
#include "voice_engine/platform/DAVUHelp.h"
#include "voice_engine/core/VoiceTrace.h"
#include "voice_engine/platform/DAVUTrace.h"

namespace
{
// The accepted list has 44000 and not 44100, so a request for 44100 makes ConvertForDevice return
// -1.
bool DeviceRateServed(unsigned long hz)
{
    return hz == 8000 || hz == 16000 || hz == 32000 || hz == 44000 || hz == 48000 || hz == 96000;
}
}  // namespace

Mixer::Mixer(long instanceId, codecManager* manager)
    : _codecManager(manager),
      _txDemux(nullptr),
      _instanceId(instanceId),
      _localTone(instanceId),
      _mixedCount(0),
      _mixed(),
      _voiced(),
      _stereoMix(false),
      _deviceStereo(false),
      _stereoDecoded(),
      _mixingFrequency(0),
      _mix(),
      _channelBuffer(),
      _device()
{
    for (int ch = 0; ch < kCHANNELS; ++ch)
    {
        _active[ch].store(false);
        _onHold[ch].store(false);
        // These rates are only starting values; MixChannels calls reset_if_needed with the real
        // ones before each push.
        _jbResampler[ch][0].reset(8000, 16000, kResamplerSynchronous);
        _jbResampler[ch][1].reset(8000, 16000, kResamplerSynchronous);
    }
    _deviceResampler[0].reset(16000, 48000, kResamplerSynchronous);
    _deviceResampler[1].reset(16000, 48000, kResamplerSynchronous);
    _farEndResampler.reset(16000, 16000, kResamplerSynchronous);
    MixerInitDTMF();
    VoiceTrace(_instanceId, DAVU::kTraceMemory, "  Mixer::Mixer() - ctor");
}

Mixer::~Mixer()
{
    VoiceTrace(_instanceId, DAVU::kTraceMemory, "  Mixer::~Mixer() - dtor");
}

// One capture side pointer serves all channels, so the latest call decides it. It is null until
// the first call, which is why its users test it.
int Mixer::CreateChannel(VEchannelState*, int, Tx_Demux* txDemux, VEROVAV_inst*)
{
    // The front end is the capture side's, read there per block: it changes with every Init.
    _txDemux = txDemux;
    return 0;
}

int Mixer::AddChannel(int channel, bool conference)
{
    VoiceTrace(_instanceId, DAVU::kTraceDebugInfo, "  Mixer::AddChannel(num=%d, conf=%d)", channel, conference);
    // A conference request concerns the capture side alone: neither the playout flag nor the count
    // changes.
    if (conference)
    {
        if (_txDemux != nullptr)
        {
            _txDemux->addChannel(channel);
        }
        return _channelCount.load();
    }
    // Adding an active channel again must not count twice: adding channel 3 twice raises the count
    // by one. The channel number is used as an index unchecked, so callers must keep it within 0
    // to kCHANNELS - 1.
    if (!_active[channel].load())
    {
        _active[channel].store(true);
        _channelCount.fetch_add(1);
    }
    return _channelCount.load();
}

int Mixer::DeleteChannel(int channel, bool conference)
{
    VoiceTrace(_instanceId, DAVU::kTraceDebugInfo, "  Mixer::DeleteChannel(num=%d, conf=%d)", channel, conference);
    if (conference)
    {
        if (_txDemux != nullptr)
        {
            _txDemux->deleteChannel(channel);
        }
        return _channelCount.load();
    }
    // Mirrors AddChannel: only an active channel lowers the count, so repeated deletes cannot push
    // it below zero.
    if (_active[channel].load())
    {
        _active[channel].store(false);
        _channelCount.fetch_sub(1);
        if (_txDemux != nullptr)
        {
            // Clears the activity at once instead of leaving it to the next block's pass in
            // MixChannels.
            _txDemux->SetChannelActivity(channel, false);
        }
    }
    return _channelCount.load();
}

void Mixer::SetOnHoldPlayback(int channel, bool enable)
{
    VoiceTrace(_instanceId, DAVU::kTraceDebugInfo, "  Mixer::SetOnHoldPlayback(channel=%d, enable=%d)", channel,
               enable);
    // A held channel is still decoded and can still be chosen for the mix; MixChannels replaces
    // its samples with zeros.
    _onHold[channel].store(enable);
}

int Mixer::ChannelOutputLevel(int channel) const
{
    return channel < 0 || channel >= kCHANNELS ? 0 : _channelLevel[channel].GetLevel();
}

void Mixer::SetOutputLevel(int level)
{
    VoiceTrace(_instanceId, DAVU::kTraceDebugInfo, "  Mixer::SetOutputLevel(level=%d)", level);
    _outputLevel.SetLevel(level);
}

void Mixer::MixerInitDTMF()
{
    _localTone.Init();
}

int Mixer::MixerPlayDTMF(int event, int lengthMs, int attenuationDb)
{
    VoiceTrace(_instanceId, DAVU::kTraceDebugInfo, "  Mixer::MixerPlayDTMF(number=%d, ms=%d, level=%d)", event,
               lengthMs, attenuationDb);
    _localTone.Play(event, lengthMs, attenuationDb);
    return 0;
}

int32_t Mixer::InsertDTMFTone(short mix[2][kMAX_BLOCK])
{
    // With no active channel the tone generator is not called at all, so no tone is added.
    if (_channelCount.load(std::memory_order_relaxed) == 0)
    {
        return 0;
    }
    return _localTone.Insert(mix, _mixingFrequency, _stereoMix);
}

void Mixer::UpdateStereoState(bool stereoPlayout)
{
    const bool bWasStereo = _stereoMix;
    _deviceStereo = stereoPlayout;
    int nStereo = 0;
    for (int ch = 0; ch < kCHANNELS; ++ch)
    {
        // Stored for the whole block, so that MixChannels reads the right side only from channels
        // marked stereo here.
        _stereoDecoded[ch] = _active[ch].load(std::memory_order_relaxed) && _codecManager->ZovOrIsValid(ch) &&
                             _codecManager->getZovOR(ch)->StereoMode();
        nStereo += _stereoDecoded[ch] ? 1 : 0;
    }
    // A single stereo channel is enough to make the whole mix stereo.
    _stereoMix = nStereo != 0;
    if (_stereoMix != bWasStereo)
    {
        VoiceTrace(_instanceId, DAVU::kTraceDebugInfo,
                   _stereoMix ? "  mixer changes state from Mono to Stereo..."
                              : "  mixer changes state from Stereo to Mono...");
    }
}

void Mixer::PullChannels()
{
    // The mix runs at the highest rate among the channels, with 8000 as the floor: channels at
    // 8000 and 16000 give 16000.
    int nFreq = 8000;
    for (int ch = 0; ch < kCHANNELS; ++ch)
    {
        if (!_active[ch].load(std::memory_order_relaxed) || !_codecManager->ZovOrIsValid(ch))
        {
            continue;
        }
        ZovOR* pZovOr = _codecManager->getZovOR(ch);
        // Must run before MixChannels, which reads the samples this call produces.
        pZovOr->RecOut();
        if (pZovOr->SampleRateHz() > nFreq)
        {
            nFreq = pZovOr->SampleRateHz();
        }
    }
    // Any other highest rate leaves the frequency as it was: with channels at 16000 and 48000, a
    // mix already at 32000 stays there.
    if ((nFreq == 8000 || nFreq == 16000 || nFreq == 32000) && nFreq != _mixingFrequency)
    {
        VoiceTrace(_instanceId, DAVU::kTraceDebugInfo, "  mixer frequency is modified from %u to %u Hz",
                   static_cast<unsigned>(_mixingFrequency), static_cast<unsigned>(nFreq));
        _mixingFrequency = nFreq;
    }
}

void Mixer::MixChannels()
{
    bool abVoiced[kCHANNELS] = {};
    for (int ch = 0; ch < kCHANNELS; ++ch)
    {
        ZOVOR_OutputType eType = ZOVOR_OUTPUT_NORMAL;
        if (_active[ch].load(std::memory_order_relaxed) && _codecManager->ZovOrIsValid(ch))
        {
            // Only a successful query that reports comfort noise makes an active channel unvoiced;
            // a nonzero return counts as voice.
            abVoiced[ch] =
                _codecManager->getZovOR(ch)->SpeechOutputType(eType) != 0 || eType != ZOVOR_OUTPUT_COMFORT_NOISE;
        }
        if (_txDemux != nullptr)
        {
            // Called for inactive channels too, so their activity is set to false in each block.
            _txDemux->SetChannelActivity(ch, abVoiced[ch]);
        }
    }
    bool abMixed[kCHANNELS] = {};
    short sCount = 0;
    // Chooses the channels to mix from this block's voice flags and the previous block's choice
    // and flags. The members may be overwritten only after this call, or the history would be
    // lost.
    DAVUHelp::UpdateActiveMixing(_mixed, abMixed, _voiced, abVoiced, kCHANNELS, &sCount);
    memcpy(_mixed, abMixed, sizeof(_mixed));
    memcpy(_voiced, abVoiced, sizeof(_voiced));

    short sMixedNow = 0;
    for (int ch = 0; ch < kCHANNELS; ++ch)
    {
        if (!_active[ch].load(std::memory_order_relaxed) || !_codecManager->ZovOrIsValid(ch))
        {
            continue;
        }
        ZovOR* pZovOr = _codecManager->getZovOR(ch);
        int nCount = 0;
        const int nRate = pZovOr->SampleRateHz();
        for (int side = 0; side < (_stereoDecoded[ch] ? 2 : 1); ++side)
        {
            int nSide = 0;
            const int16_t* psOut = pZovOr->Out(static_cast<char>(side));
            if (psOut == nullptr ||
                _jbResampler[ch][side].reset_if_needed(nRate, _mixingFrequency, kResamplerSynchronous) != 0 ||
                _jbResampler[ch][side].push(psOut, pZovOr->SamplesOut(), _channelBuffer[side], kMAX_BLOCK, nSide) != 0)
            {
                // A failure on the left side gives a count of zero, so the channel adds nothing to
                // this block.
                nSide = 0;
            }
            if (side == 0)
            {
                nCount = nSide;
            }
        }
        // Silencing comes after resampling, so the resampler still receives a continuous signal,
        // and before metering, so a held channel's level is computed from zeros.
        if (_onHold[ch].load(std::memory_order_relaxed))
        {
            memset(_channelBuffer, 0, sizeof(_channelBuffer));
        }
        if (_stereoMix)
        {
            short aMono[kMAX_BLOCK];
            for (int i = 0; i < nCount; ++i)
            {
                aMono[i] = static_cast<short>((_channelBuffer[0][i] >> 1) + (_channelBuffer[1][i] >> 1));
            }
            _channelLevel[ch].ComputeLevel(aMono, static_cast<short>(nCount));
        }
        else
        {
            _channelLevel[ch].ComputeLevel(_channelBuffer[0], static_cast<short>(nCount));
        }
        // The level has been computed by now, so a channel left out of the mix is still metered.
        if (!_mixed[ch])
        {
            continue;
        }
        // The sum is limited to the 16-bit range instead of wrapping round when loud channels add
        // up.
        DAVUHelp::MixWithSat(_mix[0], _channelBuffer[0], static_cast<unsigned short>(nCount));
        if (_stereoMix)
        {
            // A mono channel in a stereo mix is heard on both sides.
            DAVUHelp::MixWithSat(_mix[1], _channelBuffer[_stereoDecoded[ch] ? 1 : 0],
                                 static_cast<unsigned short>(nCount));
        }
        ++sMixedNow;
    }
    if (sMixedNow != _mixedCount)
    {
        VoiceTrace(_instanceId, DAVU::kTraceDebugInfo, "  #channels included in the mixer is changed from %u to %u",
                   static_cast<unsigned>(_mixedCount), static_cast<unsigned>(sMixedNow));
        _mixedCount = sMixedNow;
    }
}

void Mixer::FarEndAndLevel()
{
    // Samples in 10 ms: 160 at 16000 Hz.
    const int n = _mixingFrequency / 100;
    short aMono[kMAX_BLOCK];
    for (int i = 0; i < n; ++i)
    {
        // Each side is halved before adding, so the sum fits 16 bits: 32767 on both sides gives
        // 16383 + 16383 = 32766.
        aMono[i] = _stereoMix ? static_cast<short>((_mix[0][i] >> 1) + (_mix[1][i] >> 1)) : _mix[0][i];
    }
    VEROVAV_inst* pRez = _txDemux != nullptr ? _txDemux->REZ() : nullptr;
    if (pRez == nullptr)
    {
        return;
    }
    bool bEc = false;
    bool bAgc = false;
    _txDemux->GetECStatus(bEc, nullptr, nullptr);
    _txDemux->GetAGCStatus(bAgc, nullptr);
    // The far-end signal is fed only when echo control or gain control is on.
    if (!bEc && !bAgc)
    {
        return;
    }
    short aFarEnd[kMAX_BLOCK];
    int nFarEnd = 0;
    // The conditions run in order, so the signal is handed over only after it has been resampled
    // to the processing rate. The warning therefore reports a refused block, not a resampling
    // failure.
    if (_farEndResampler.reset_if_needed(_mixingFrequency, _txDemux->REZRate(), kResamplerSynchronous) == 0 &&
        _farEndResampler.push(aMono, n, aFarEnd, kMAX_BLOCK, nFarEnd) == 0 &&
        VEROVAV_ProcessRender(pRez, aFarEnd, static_cast<uint16_t>(nFarEnd)) != 0)
    {
        int32_t code = 0;
        VEROVAV_GetLastError(pRez, &code);
        VoiceTrace(_instanceId, DAVU::kTraceWarning, "  VEROVAV_Speaker() failes => warning code = %d", code);
    }
    _outputLevel.ComputeLevel(aMono, static_cast<short>(n));
}

// Returns the samples per side, not the shorts written: at 48000 Hz a full block returns 480,
// while a stereo device gets 960 shorts, and the caller's buffer must have room for them. A rate
// that is not served returns -1 with the buffer untouched; a failed left conversion returns 0.
int Mixer::ConvertForDevice(short* out, unsigned long desiredSampFreq)
{
    if (!DeviceRateServed(desiredSampFreq))
    {
        DAVUTrace::AddOldStyle(static_cast<DAVU_TraceFilter>(DAVU::kTraceError),
                               "  invalid output sample frequency (%u)", static_cast<unsigned>(desiredSampFreq));
        return -1;
    }
    const int n = _mixingFrequency / 100;
    const int nRate = static_cast<int>(desiredSampFreq);
    int nLeft = 0;
    if (_deviceResampler[0].reset_if_needed(_mixingFrequency, nRate, kResamplerSynchronous) != 0 ||
        _deviceResampler[0].push(_mix[0], n, _device[0], kMAX_DEVICE_BLOCK, nLeft) != 0)
    {
        nLeft = 0;
    }
    if (!_deviceStereo)
    {
        if (_stereoMix)
        {
            // Only the left side of a stereo mix reaches a mono device, hence the warning.
            VoiceTrace(_instanceId, DAVU::kTraceWarning,
                       "  output sound device might not be able to play out the input signal correctly");
        }
        memcpy(out, _device[0], sizeof(short) * static_cast<size_t>(nLeft));
        return nLeft;
    }
    // For a mono mix the right output reads the left samples, so both sides carry the same sound.
    const short* psRight = _device[0];
    if (_stereoMix)
    {
        int nRight = 0;
        if (_deviceResampler[1].reset_if_needed(_mixingFrequency, nRate, kResamplerSynchronous) != 0 ||
            _deviceResampler[1].push(_mix[1], n, _device[1], kMAX_DEVICE_BLOCK, nRight) != 0 || nRight != nLeft)
        {
            // If the right side fails or differs in length, it is played as silence beside the
            // intact left side.
            memset(_device[1], 0, sizeof(_device[1]));
        }
        psRight = _device[1];
    }
    for (int i = 0; i < nLeft; ++i)
    {
        // Left and right alternate: sample 0 fills positions 0 and 1, sample 1 fills 2 and 3.
        out[2 * i] = _device[0][i];
        out[2 * i + 1] = psRight[i];
    }
    return nLeft;
}

int Mixer::Get(short* out, unsigned long desiredSampFreq, bool stereoPlayout)
{
    VoiceTrace(_instanceId, DAVU::kTraceStream, "  Mixer::get(desiredSampFreq=%d, stereoPlayout=%d)",
               static_cast<int>(desiredSampFreq), stereoPlayout);
    // Channels are added onto these buffers, so without clearing, the previous block would sound
    // again.
    memset(_mix, 0, sizeof(_mix));
    UpdateStereoState(stereoPlayout);
    PullChannels();
    // Still zero only if the first block's highest rate was one PullChannels does not accept; a
    // zero rate would give blocks of no samples.
    if (_mixingFrequency == 0)
    {
        _mixingFrequency = 8000;
    }
    MixChannels();
    InsertDTMFTone(_mix);
    // The count can reach zero while the block is being built, as control calls change it
    // atomically; the block then goes out silent.
    if (_channelCount.load(std::memory_order_relaxed) == 0)
    {
        memset(_mix, 0, sizeof(_mix));
    }
    // Comes after the tone is inserted, so that the far-end signal contains what the device will
    // play.
    FarEndAndLevel();
    return ConvertForDevice(out, desiredSampFreq);
}
