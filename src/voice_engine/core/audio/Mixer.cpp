/*
 * Turns the decoded audio of up to six channels into one 10 ms device block per Get call. Get
 * first settles whether the mix is stereo, then fetches the decoder blocks and picks the mixing
 * rate, then mixes, adds the local tone, passes a mono copy on as recording and echo reference,
 * and converts last. Later steps read members that earlier ones set, such as _stereoDecoded,
 * _mixingFrequency and _mix, so the order is fixed. Clips and recording converters are owned
 * through raw pointers, and those that end during a cycle are parked in their slots until a caller
 * collects them.
 */
#include "voice_engine/core/audio/Mixer.h"

#include <string.h>

#include <new>

#include "voice_engine/core/files/FILEConvert.h"
#include "voice_engine/core/files/FileClip.h"
#include "voice_engine/core/audio/Tx_Demux.h"
#include "voice_engine/core/codec/ZovOR.h"
#include "voice_engine/core/codec/codecManager.h"
#include "voice_engine/platform/DAVUFile.h"
#include "voice_engine/platform/DAVUHelp.h"
#include "voice_engine/core/trace/VoiceTrace.h"
#include "voice_engine/platform/DAVUTrace.h"

namespace
{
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
      _device(),
      _clip(),
      _endedClip(),
      _clipOffset(),
      _clipBlocks(),
      _recStream(),
      _recConverter()
{
    // The arrays of atomics have no initialiser in the class, so each flag gets its first value
    // here. The resets make the resamplers' buffers now, large enough for every ratio, so that
    // reset_if_needed can change rates during a cycle without allocating.
    for (int ch = 0; ch < kCHANNELS; ++ch)
    {
        _active[ch].store(false);
        _onHold[ch].store(false);
        _jbResampler[ch][0].reset(8000, 16000, kResamplerSynchronous);
        _jbResampler[ch][1].reset(8000, 16000, kResamplerSynchronous);
        _playingFile[ch].store(false);
        _fileScaling[ch].store(1.0f);
        _fileResampler[ch].reset(16000, 16000, kResamplerSynchronous);
    }
    for (int i = 0; i <= kCHANNELS; ++i)
    {
        _recording[i].store(false);
        _recResampler[i][0].reset(16000, 16000, kResamplerSynchronous);
        _recResampler[i][1].reset(16000, 16000, kResamplerSynchronous);
    }
    _deviceResampler[0].reset(16000, 48000, kResamplerSynchronous);
    _deviceResampler[1].reset(16000, 48000, kResamplerSynchronous);
    MixerInitDTMF();
    VoiceTrace(_instanceId, DAVU::kTraceMemory, "  Mixer::Mixer() - ctor");
}

Mixer::~Mixer()
{
    for (int ch = 0; ch < kCHANNELS; ++ch)
    {
        delete _clip[ch];
        delete _endedClip[ch];
    }
    for (int i = 0; i <= kCHANNELS; ++i)
    {
        delete _recConverter[i];
    }
    VoiceTrace(_instanceId, DAVU::kTraceMemory, "  Mixer::~Mixer() - dtor");
}

int Mixer::CreateChannel(VEchannelState*, int, Tx_Demux* txDemux, VEROVAV_inst*)
{
    // The front end is the capture side's, read there per block: it changes with every Init.
    _txDemux = txDemux;
    return 0;
}

// A conference add is passed to the demultiplexer and leaves the mixer's own channels and count
// alone. Otherwise the count rises just when the flag was down, so adding a channel twice counts
// it once. The channel index is not checked here and must be 0 to 5.
int Mixer::AddChannel(int channel, bool conference)
{
    VoiceTrace(_instanceId, DAVU::kTraceDebugInfo, "  Mixer::AddChannel(num=%d, conf=%d)", channel, conference);
    if (conference)
    {
        if (_txDemux != nullptr)
        {
            _txDemux->addChannel(channel);
        }
        return _channelCount.load();
    }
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
    if (_active[channel].load())
    {
        _active[channel].store(false);
        StopPlayingAudio(channel);
        _channelCount.fetch_sub(1);
        if (_txDemux != nullptr)
        {
            _txDemux->SetChannelActivity(channel, false);
        }
    }
    return _channelCount.load();
}

// Hold silences the channel's buffer late in MixChannels, after the decoder and the file have been
// read, so both keep moving on and resume at their current place, not where the hold began.
void Mixer::SetOnHoldPlayback(int channel, bool enable)
{
    VoiceTrace(_instanceId, DAVU::kTraceDebugInfo, "  Mixer::SetOnHoldPlayback(channel=%d, enable=%d)", channel,
               enable);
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
    if (_channelCount.load(std::memory_order_relaxed) == 0)
    {
        return 0;
    }
    return _localTone.Insert(mix, _mixingFrequency, _stereoMix);
}

// One active channel with a stereo codec is enough to make the whole mix stereo; the device's own
// mode is kept apart, and ConvertForDevice reconciles the two. This runs before the channels are
// mixed because MixChannels and the recording steps read _stereoDecoded and _stereoMix.
void Mixer::UpdateStereoState(bool stereoPlayout)
{
    const bool bWasStereo = _stereoMix;
    _deviceStereo = stereoPlayout;
    int nStereo = 0;
    for (int ch = 0; ch < kCHANNELS; ++ch)
    {
        _stereoDecoded[ch] = _active[ch].load(std::memory_order_relaxed) && _codecManager->ZovOrIsValid(ch) &&
                             _codecManager->getZovOR(ch)->StereoMode();
        nStereo += _stereoDecoded[ch] ? 1 : 0;
    }
    _stereoMix = nStereo != 0;
    if (_stereoMix != bWasStereo)
    {
        VoiceTrace(_instanceId, DAVU::kTraceDebugInfo,
                   _stereoMix ? "  mixer changes state from Mono to Stereo..."
                              : "  mixer changes state from Stereo to Mono...");
    }
}

// Fetches each channel's next block and raises the mixing rate to the highest needed: with
// decoders at 8000 and 32000 Hz the mix runs at 32000. Starting again from 8000 each cycle lets
// the rate fall once a faster channel has gone.
void Mixer::PullChannels()
{
    int nFreq = 8000;
    for (int ch = 0; ch < kCHANNELS; ++ch)
    {
        if (!_active[ch].load(std::memory_order_relaxed) || !_codecManager->ZovOrIsValid(ch))
        {
            continue;
        }
        if (nFreq < 16000 &&
            (_playingFile[ch].load(std::memory_order_relaxed) || _recording[ch].load(std::memory_order_relaxed) ||
             _recording[kCHANNELS].load(std::memory_order_relaxed)))
        {
            nFreq = 16000;
        }
        ZovOR* pZovOr = _codecManager->getZovOR(ch);
        pZovOr->RecOut();
        if (pZovOr->SampleRateHz() > nFreq)
        {
            nFreq = pZovOr->SampleRateHz();
        }
    }
    // A highest rate other than these three leaves the previous mixing rate in force. At 32000 Hz
    // a block is 320 samples, which is exactly kMAX_BLOCK.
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
            // A nonzero return counts as voice whatever the type says; a zero return with comfort
            // noise is the one case that marks a live channel as not voiced.
            abVoiced[ch] =
                _codecManager->getZovOR(ch)->SpeechOutputType(eType) != 0 || eType != ZOVOR_OUTPUT_COMFORT_NOISE;
        }
        if (_txDemux != nullptr)
        {
            _txDemux->SetChannelActivity(ch, abVoiced[ch]);
        }
    }
    bool abMixed[kCHANNELS] = {};
    short sCount = 0;
    // Last cycle's choice and activity go in along with this cycle's, so the two member arrays are
    // overwritten after the call, not before.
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
        memset(_channelBuffer, 0, sizeof(_channelBuffer));
        for (int side = 0; side < (_stereoDecoded[ch] ? 2 : 1); ++side)
        {
            int nSide = 0;
            const int16_t* psOut = pZovOr->Out(static_cast<char>(side));
            if (psOut == nullptr ||
                _jbResampler[ch][side].reset_if_needed(nRate, _mixingFrequency, kResamplerSynchronous) != 0 ||
                _jbResampler[ch][side].push(psOut, pZovOr->SamplesOut(), _channelBuffer[side], kMAX_BLOCK, nSide) != 0)
            {
                nSide = 0;
            }
            // The left side's length stands for both. When its conversion fails the count is 0
            // and, unless a file plays, the channel adds nothing to the mix.
            if (side == 0)
            {
                nCount = nSide;
            }
        }
        // Read once and kept: AddFile may end the file in this very cycle and lower the flag, and
        // its last block must still get past the test on _mixed below.
        const bool bFile = _playingFile[ch].load(std::memory_order_relaxed);
        if (bFile)
        {
            nCount = _mixingFrequency / 100;
            AddFile(ch, nCount);
        }
        // Placed after the file and before recording and metering, so a held channel is recorded
        // as silence and its level falls.
        if (_onHold[ch].load(std::memory_order_relaxed))
        {
            memset(_channelBuffer, 0, sizeof(_channelBuffer));
        }
        if (_recording[ch].load(std::memory_order_relaxed))
        {
            RecordChannel(ch, nCount);
        }
        if (_stereoMix)
        {
            short aMono[kMAX_BLOCK];
            for (int i = 0; i < nCount; ++i)
            {
                // Each side is halved before the sum so that it stays within 16 bits: two samples
                // of 32767 give 16383 + 16383 = 32766.
                aMono[i] = static_cast<short>((_channelBuffer[0][i] >> 1) + (_channelBuffer[1][i] >> 1));
            }
            _channelLevel[ch].ComputeLevel(aMono, static_cast<short>(nCount));
        }
        else
        {
            _channelLevel[ch].ComputeLevel(_channelBuffer[0], static_cast<short>(nCount));
        }
        // Channels left out of the mix have been recorded and metered by now; a playing file is
        // mixed whether or not its channel was chosen.
        if (!_mixed[ch] && !bFile)
        {
            continue;
        }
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

// Folds the mix to mono for the steps that take one signal. The recording comes before the early
// return, so it goes on when no far end is wanted.
void Mixer::FarEndAndLevel()
{
    const int n = _mixingFrequency / 100;
    short aMono[kMAX_BLOCK];
    for (int i = 0; i < n; ++i)
    {
        aMono[i] = _stereoMix ? static_cast<short>((_mix[0][i] >> 1) + (_mix[1][i] >> 1)) : _mix[0][i];
    }
    if (_recording[kCHANNELS].load(std::memory_order_relaxed))
    {
        RecordMix(aMono, n);
    }
    // The front end takes the far end on the capture side, under a lock this thread never waits for.
    if (_txDemux == nullptr || !_txDemux->FarEndWanted())
    {
        return;
    }
    _txDemux->QueueFarEnd(aMono, n, _mixingFrequency);
    _outputLevel.ComputeLevel(aMono, static_cast<short>(n));
}

// Returns samples per side, not the number of shorts written: a 16000 Hz mix block of 160 samples
// becomes 480 at 48000 Hz, and a stereo device then gets 960 shorts. A failed left conversion
// returns 0 and writes nothing, while a refused rate returns -1.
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
            VoiceTrace(_instanceId, DAVU::kTraceWarning,
                       "  output sound device might not be able to play out the input signal correctly");
        }
        memcpy(out, _device[0], sizeof(short) * static_cast<size_t>(nLeft));
        return nLeft;
    }
    const short* psRight = _device[0];
    if (_stereoMix)
    {
        int nRight = 0;
        // A right side that fails or differs in length is played as silence, so no samples of an
        // earlier cycle are heard beside the left.
        if (_deviceResampler[1].reset_if_needed(_mixingFrequency, nRate, kResamplerSynchronous) != 0 ||
            _deviceResampler[1].push(_mix[1], n, _device[1], kMAX_DEVICE_BLOCK, nRight) != 0 || nRight != nLeft)
        {
            memset(_device[1], 0, sizeof(_device[1]));
        }
        psRight = _device[1];
    }
    for (int i = 0; i < nLeft; ++i)
    {
        out[2 * i] = _device[0][i];
        out[2 * i + 1] = psRight[i];
    }
    return nLeft;
}

int Mixer::Get(short* out, unsigned long desiredSampFreq, bool stereoPlayout)
{
    VoiceTrace(_instanceId, DAVU::kTraceStream, "  Mixer::get(desiredSampFreq=%d, stereoPlayout=%d)",
               static_cast<int>(desiredSampFreq), stereoPlayout);
    memset(_mix, 0, sizeof(_mix));
    UpdateStereoState(stereoPlayout);
    PullChannels();
    if (_mixingFrequency == 0)
    {
        _mixingFrequency = 8000;
    }
    MixChannels();
    // Added before FarEndAndLevel, so the tone is part of the echo reference and of a recording of
    // the mix, as it is of what the loudspeaker plays.
    InsertDTMFTone(_mix);
    if (_channelCount.load(std::memory_order_relaxed) == 0)
    {
        memset(_mix, 0, sizeof(_mix));
    }
    FarEndAndLevel();
    return ConvertForDevice(out, desiredSampFreq);
}

int Mixer::StartClip(int channel, std::unique_ptr<FileClip>& rClip, float scaling)
{
    VoiceTrace(_instanceId, DAVU::kTraceDebugInfo, "  Mixer::StartClip(ch=%d, scaling=%5.3f)", channel,
               static_cast<double>(scaling));
    if (!rClip)
    {
        VoiceTrace(_instanceId, DAVU::kTraceError, "    Mixer::StartClip: no samples");
        return -1;
    }
    if (_playingFile[channel].load() || _clip[channel] != nullptr)
    {
        VoiceTrace(_instanceId, DAVU::kTraceError, "    Mixer::playAudio: Already playing another file");
        return -1;
    }
    // A new file starts from a clean filter: nothing of the previous one is heard.
    _fileResampler[channel].reset(16000, 16000, kResamplerSynchronous);
    // The pointers are exchanged without freeing either clip: rClip is already released when it
    // takes the ended one, or null if there was none.
    FileClip* pEnded = _endedClip[channel];
    _endedClip[channel] = nullptr;
    _clip[channel] = rClip.release();
    rClip.reset(pEnded);
    _clipOffset[channel] = 0;
    _clipBlocks[channel] = 0;
    _fileScaling[channel].store(scaling);
    _playingFile[channel].store(true);
    return 0;
}

// Parks the clip instead of deleting it, because PlayAudio calls this during the cycle. The clip
// leaves through TakeEndedClip, the next StartClip or the destructor.
void Mixer::EndFile(int channel)
{
    _playingFile[channel].store(false);
    if (_clip[channel] != nullptr)
    {
        // Starts take the ended clip out first, so the slot is free here.
        delete _endedClip[channel];
        _endedClip[channel] = _clip[channel];
        _clip[channel] = nullptr;
    }
}

std::unique_ptr<FileClip> Mixer::TakeEndedClip(int channel)
{
    std::unique_ptr<FileClip> pEnded(_endedClip[channel]);
    _endedClip[channel] = nullptr;
    return pEnded;
}

bool Mixer::FilePlaybackPosition(int channel, int& positionMs) const
{
    const FileClip* pClip = _clip[channel];
    if (pClip == nullptr)
    {
        return false;
    }
    // The position of the block played last: with firstPositionMs 500 and three blocks taken it is
    // 500 + 10 * 2 = 520. A negative firstPositionMs also gives -1.
    positionMs = _clipBlocks[channel] == 0 || pClip->firstPositionMs < 0
                     ? -1
                     : pClip->firstPositionMs + 10 * (_clipBlocks[channel] - 1);
    return true;
}

int Mixer::StopPlayingAudio(int channel)
{
    VoiceTrace(_instanceId, DAVU::kTraceDebugInfo, "  Mixer::StopPlayingAudio(ch=%d)", channel);
    if (_playingFile[channel].load() || _clip[channel] != nullptr)
    {
        EndFile(channel);
    }
    return 0;
}

int Mixer::ChangeScaling(int channel, float scaling)
{
    _fileScaling[channel].store(scaling);
    return 0;
}

void Mixer::PlayAudio(int channel, short* block)
{
    // Copies only: the clip was read and converted before it was handed over.
    const FileClip* pClip = _clip[channel];
    const int nValid = pClip != nullptr ? pClip->Copy(_clipOffset[channel], block, FILEConvert::kBLOCK) : 0;
    if (pClip != nullptr)
    {
        ++_clipBlocks[channel];
    }
    FileClip::Scale(block, nValid, _fileScaling[channel].load(std::memory_order_relaxed));
    // A short copy marks the end: 80 valid samples are followed by 80 zeros and the file stops. A
    // full block does not end it, so a clip that finishes on a block boundary ends one cycle later
    // with a block of zeros.
    if (nValid < FILEConvert::kBLOCK)
    {
        memset(block + nValid, 0, sizeof(short) * static_cast<size_t>(FILEConvert::kBLOCK - nValid));
        EndFile(channel);
    }
}

// Takes the file's 160 samples at 16 kHz, converts them to the mixing rate and adds them to what
// the decoder left in the channel buffer. The block is taken first, so the file's position moves
// on even if the conversion fails.
void Mixer::AddFile(int channel, int count)
{
    short aBlock[FILEConvert::kBLOCK];
    PlayAudio(channel, aBlock);
    short aOut[kMAX_BLOCK] = {};
    int nOut = 0;
    if (_fileResampler[channel].reset_if_needed(16000, _mixingFrequency, kResamplerSynchronous) != 0 ||
        _fileResampler[channel].push(aBlock, FILEConvert::kBLOCK, aOut, kMAX_BLOCK, nOut) != 0)
    {
        VoiceTrace(_instanceId, DAVU::kTraceWarning, "  mixer::playAudio failed");
        return;
    }
    const int n = nOut < count ? nOut : count;
    DAVUHelp::MixWithSat(_channelBuffer[0], aOut, static_cast<unsigned short>(n));
    if (_stereoMix)
    {
        DAVUHelp::MixWithSat(_channelBuffer[1], aOut, static_cast<unsigned short>(n));
    }
}

bool Mixer::IsRecordingPlayout(int channel) const
{
    return _recording[channel < 0 ? kCHANNELS : channel].load();
}

int Mixer::InitRecordPlayoutCompressed(int channel, std::unique_ptr<FILEConvert>& rConverter, OutStream* stream)
{
    VoiceTrace(_instanceId, DAVU::kTraceDebugInfo, "  Mixer::InitRecordPlayoutCompressed(ch=%d)", channel);
    const int nSlot = channel < 0 ? kCHANNELS : channel;
    if (stream == nullptr)
    {
        VoiceTrace(_instanceId, DAVU::kTraceError, "    Mixer::playAudio: no OutStream");
        return -1;
    }
    if (_recording[nSlot].load())
    {
        VoiceTrace(_instanceId, DAVU::kTraceError, "    Mixer::playAudio: Already _recording another file");
        return -1;
    }
    // The converter of a recording that ended by itself goes back to the caller, to be freed
    // after the lock, never on the audio thread.
    FILEConvert* pEnded = _recConverter[nSlot];
    _recConverter[nSlot] = rConverter.release();
    rConverter.reset(pEnded);
    _recResampler[nSlot][0].reset(16000, 16000, kResamplerSynchronous);
    _recResampler[nSlot][1].reset(16000, 16000, kResamplerSynchronous);
    _recStream[nSlot] = stream;
    _recording[nSlot].store(true);
    return 0;
}

// The converter stays in its slot, since a refused write gets here during the cycle;
// StopRecordingPlayout or the next start collects it.
void Mixer::EndRecording(int slot)
{
    _recording[slot].store(false);
    _recStream[slot] = nullptr;
}

SStoppedRecording Mixer::StopRecordingPlayout(int channel)
{
    const int nSlot = channel < 0 ? kCHANNELS : channel;
    SStoppedRecording stopped;
    // Read before EndRecording clears the slot. A recording that ended by itself has no stream to
    // give back, but its converter is still returned.
    stopped.stream = _recording[nSlot].load() ? _recStream[nSlot] : nullptr;
    stopped.converter.reset(_recConverter[nSlot]);
    _recConverter[nSlot] = nullptr;
    EndRecording(nSlot);
    return stopped;
}

// The slot is an index into the recording arrays, so the whole mix is kCHANNELS here and not -1.
// Without a converter the 160 samples are written raw as 320 bytes.
void Mixer::RecordPlayoutCompressed(int slot, const short* block)
{
    if (!_recording[slot].load(std::memory_order_relaxed) || _recStream[slot] == nullptr)
    {
        return;
    }
    const bool bWritten = _recConverter[slot] != nullptr
                              ? _recConverter[slot]->compress10ms(block, _recStream[slot]) >= 0
                              : _recStream[slot]->Write(block, 2 * FILEConvert::kBLOCK);
    if (!bWritten)
    {
        EndRecording(slot);
    }
}

// Brings the channel's buffer back to one mono block of 160 samples at 16 kHz. A failed conversion
// is written as silence, so the recording keeps its 10 ms per cycle.
void Mixer::RecordChannel(int channel, int count)
{
    short aBlock[2][FILEConvert::kBLOCK] = {};
    for (int side = 0; side < (_stereoDecoded[channel] ? 2 : 1); ++side)
    {
        int nOut = 0;
        if (_recResampler[channel][side].reset_if_needed(_mixingFrequency, 16000, kResamplerSynchronous) != 0 ||
            _recResampler[channel][side].push(_channelBuffer[side], count, aBlock[side], FILEConvert::kBLOCK, nOut) !=
                0)
        {
            memset(aBlock[side], 0, sizeof(aBlock[side]));
        }
    }
    if (_stereoMix)
    {
        // A mono channel supplies both halves, so its loudness is kept: 1000 gives 500 + 500.
        const short* psRight = _stereoDecoded[channel] ? aBlock[1] : aBlock[0];
        for (int i = 0; i < FILEConvert::kBLOCK; ++i)
        {
            aBlock[0][i] = static_cast<short>((aBlock[0][i] >> 1) + (psRight[i] >> 1));
        }
    }
    RecordPlayoutCompressed(channel, aBlock[0]);
}

// Takes the mono signal folded by FarEndAndLevel, so one resampler is enough. It runs each cycle
// while the flag is up, with no channel too: the mix is then 80 samples at 8000 Hz, converted to
// 160.
void Mixer::RecordMix(const short* mono, int count)
{
    short aBlock[FILEConvert::kBLOCK] = {};
    int nOut = 0;
    if (_recResampler[kCHANNELS][0].reset_if_needed(_mixingFrequency, 16000, kResamplerSynchronous) != 0 ||
        _recResampler[kCHANNELS][0].push(mono, count, aBlock, FILEConvert::kBLOCK, nOut) != 0)
    {
        memset(aBlock, 0, sizeof(aBlock));
    }
    RecordPlayoutCompressed(kCHANNELS, aBlock);
}
