/*
 * Carries each microphone block to the channels' transmitters. PrepareSend() picks the mixing rate
 * and resamples, ProcessCapture() runs the voice engine, FinishSend() adds clips, mixes
 * conferences, records and leaves a block with each sending transmitter, and Send() encodes them.
 * The calls must keep that order, since SCaptureBlock, _confData and _mixActive carry results from
 * one to the next. _critSect guards transmitters, clips and recordings, _frontEndCritSect the
 * engine and its far-end audio. In the mixing arrays index 0 is the microphone and 1 + ch is a
 * channel.
 */
#include "voice_engine/core/audio/Tx_Demux.h"

#include "voice_engine/core/interfaces/DORIVEFile.h"
#include "voice_engine/core/files/FILEConvert.h"
#include "voice_engine/core/files/FileClip.h"
#include "voice_engine/platform/DAVUFile.h"

#include <string.h>

#include <new>

#include "voice_engine/core/audio/RTPtransmitter.h"
#include "voice_engine/core/codec/ZovOR.h"
#include "voice_engine/core/codec/codecManager.h"
#include "voice_engine/platform/DAVUCriticalSection.h"
#include "voice_engine/platform/DAVUHelp.h"
#include "voice_engine/core/trace/VoiceTrace.h"
#include "voice_engine/platform/DAVUTrace.h"

namespace
{
// Agc modes whose analog level the engine applies to the microphone.
bool AnalogAgc(int32_t mode)
{
    return mode == 1 || mode == 3;
}
}  // namespace

Tx_Demux::Tx_Demux(long id, codecManager* manager)
    : _rtpTransmitter(),
      _activity(),
      _traceId(id),
      _codecManager(manager),
      _critSect(DAVUCriticalSection::CreateCriticalSection()),
      _frontEndCritSect(DAVUCriticalSection::CreateCriticalSection()),
      _rezSampleRate(0),
      _mixActive(),
      _prevActivity(),
      _confData()
{
    for (int ch = 0; ch < kCHANNELS; ++ch)
    {
        _playing[ch].store(false);
        _conference[ch].store(false);
        _hasTransmitter[ch].store(false);
        _onHold[ch].store(false);
        _includeCsrcs[ch].store(false);
        _includeVoiceLevel[ch].store(false);
        _sending[ch].store(false);
        _sendCodecFreq[ch].store(0);
        _muted[ch].store(false);
        _energyLevel[ch].store(0);
        _channelActivity[ch].store(false);
    }
    VoiceTrace(_traceId, DAVU::kTraceMemory, "  Tx_Demux::Tx_Demux() - ctor");
    _farEndResampler.reset(16000, 16000, kResamplerSynchronous);
    // Takes _critSect, so it can run only after the initialisers have created that lock.
    ResetResamplingFilters();
}

Tx_Demux::~Tx_Demux()
{
    VoiceTrace(_traceId, DAVU::kTraceMemory, "  Tx_Demux::~Tx_Demux() - dtor");
    // At most one of the two pointers is set, as a clip moves from one to the other when it ends;
    // deleting the null one does nothing.
    for (SFileSlot& rSlot : _files)
    {
        delete rSlot.clip;
        delete rSlot.ended;
    }
    for (SRecording& rRecording : _recordings)
    {
        delete rRecording.writer;
    }
    for (RTPtransmitter*& pTransmitter : _rtpTransmitter)
    {
        delete pTransmitter;
        pTransmitter = nullptr;
    }
    delete _critSect;
    delete _frontEndCritSect;
}

// Expects a channel whose transmitter was freed or never made, because the pointer is replaced and
// not deleted. If the allocation fails, _rtpTransmitter and _senders are both null and the channel
// is treated as having no transmitter.
void Tx_Demux::InitializeRTPTransmitter(int channel, DAVURtpAudioSender* module, DAVULocalDtmfPlayer* mixer,
                                        codecManager* manager)
{
    VoiceTrace(_traceId, DAVU::kTraceDebugInfo, "  Tx_Demux::InitializeRTPTransmitter(channel=%d)", channel);
    _muted[channel].store(false);
    _hasTransmitter[channel].store(true);
    DAVUCriticalSectionScoped lock(*_critSect);
    RTPtransmitter* pTransmitter = new (std::nothrow) RTPtransmitter(_traceId, channel);
    if (pTransmitter != nullptr)
    {
        pTransmitter->initTransmitter(module, mixer, manager);
    }
    _rtpTransmitter[channel] = pTransmitter;
    _senders[channel] = pTransmitter != nullptr ? module : nullptr;
}

void Tx_Demux::FreeRTPTransmitter(int channel)
{
    VoiceTrace(_traceId, DAVU::kTraceDebugInfo, "  Tx_Demux::FreeRTPTransmitter(channel=%d)", channel);
    {
        // FinishSend() and Send() hold this lock while they use a transmitter, so neither can be
        // inside the one deleted here.
        DAVUCriticalSectionScoped lock(*_critSect);
        delete _rtpTransmitter[channel];
        _rtpTransmitter[channel] = nullptr;
        _senders[channel] = nullptr;
    }
    _muted[channel].store(false);
    _hasTransmitter[channel].store(false);
}

int Tx_Demux::sendChannel(int channel)
{
    _sending[channel].store(true);
    return 0;
}

void Tx_Demux::stopChannel(int channel)
{
    // The returned clip is dropped at once, so it is freed here, after stopPlayingFile() has let
    // go of _critSect.
    stopPlayingFile(channel);
    _sending[channel].store(false);
}

int Tx_Demux::addChannel(int channel)
{
    VoiceTrace(_traceId, DAVU::kTraceDebugInfo, "  Tx_Demux::addChannel(channel=%d)", channel);
    DAVUCriticalSectionScoped lock(*_critSect);
    _conference[channel].store(true);
    // Counts the channel as active at once, so that it can be chosen for the mix from the next
    // block on.
    _channelActivity[channel].store(true);
    return 0;
}

int Tx_Demux::deleteChannel(int channel)
{
    VoiceTrace(_traceId, DAVU::kTraceDebugInfo, "  Tx_Demux::deleteChannel(channel=%d)", channel);
    DAVUCriticalSectionScoped lock(*_critSect);
    // Clears the channel's mixing history, so that a later addChannel() does not start from old
    // choices.
    _mixActive[1 + channel] = false;
    _prevActivity[1 + channel] = false;
    _channelActivity[channel].store(false);
    _conference[channel].store(false);
    return 0;
}

int Tx_Demux::UpdateEnergyLevel(int channel, unsigned char level)
{
    // Kept for PutConferenceSources(), which sends the level beside the channel's CSRC.
    _energyLevel[channel].store(level);
    return 0;
}

void Tx_Demux::AttachREZObject(VEROVAV_inst* rez, int rate)
{
    // Waits for a block in the front end, so that a detached instance can be freed.
    DAVUCriticalSectionScoped lock(*_frontEndCritSect);
    _rez.store(rez, std::memory_order_release);
    _rezSampleRate = rate;
    // Far-end audio queued for the old instance is dropped, and the marks are read anew because
    // the new one has its own echo and gain settings.
    _farEnd.Clear();
    RefreshFrontEndMarks();
}

int Tx_Demux::REZRate() const
{
    DAVUCriticalSectionScoped lock(*_frontEndCritSect);
    return _rezSampleRate;
}

// Gives 0 when no engine is attached. A failed reset gives the engine's error code, or -1 if that
// code is 0, so that a failure cannot be taken for success.
int Tx_Demux::ResetFrontEnd(int rate)
{
    DAVUCriticalSectionScoped lock(*_frontEndCritSect);
    _rezSampleRate = rate;
    // What played before the reset is no reference for what the microphone hears after it.
    _farEnd.Clear();
    VEROVAV_inst* pRez = REZ();
    if (pRez == nullptr || VEROVAV_Reset(pRez, rate, 48000) == 0)
    {
        return 0;
    }
    int32_t code = 0;
    VEROVAV_GetLastError(pRez, &code);
    return code != 0 ? code : -1;
}

// Copies the engine's echo and gain state into atomics, so that PrepareSend() can read it without
// waiting for _frontEndCritSect. Callers hold that lock, and have to call this after each change
// of the instance or of its echo or gain mode.
void Tx_Demux::RefreshFrontEndMarks()
{
    VEROVAV_inst* pRez = REZ();
    int32_t nEc = 0;
    int32_t nEcMode = 0;
    int32_t nAgc = 0;
    int32_t nAgcMode = 0;
    // A missing engine or a failed query counts as off. Either feature needs the far-end audio,
    // while the mobile mark also asks for the mobile echo mode.
    const bool bEc = pRez != nullptr && VEROVAV_GetEcMode(pRez, &nEc, &nEcMode) == 0 && nEc == 1;
    const bool bAgc = pRez != nullptr && VEROVAV_GetAgcMode(pRez, &nAgc, &nAgcMode) == 0 && nAgc == 1;
    _farEndWanted.store(bEc || bAgc, std::memory_order_release);
    _mobileEchoOn.store(bEc && nEcMode == VEROVAV_EC_AECMOB, std::memory_order_release);
}

void Tx_Demux::ResetResamplingFilters()
{
    VoiceTrace(_traceId, DAVU::kTraceDebugInfo, "  Tx_Demux::ResetResamplingFilters()");
    DAVUCriticalSectionScoped lock(*_critSect);
    // The equal rates are only a start: each resampler gets its real ones from reset_if_needed()
    // before samples are pushed into it.
    _micResampler.reset(8000, 8000, kResamplerSynchronous);
    for (int ch = 0; ch < kCHANNELS; ++ch)
    {
        _sendResampler[ch].reset(8000, 8000, kResamplerSynchronous);
        _confResampler[ch].reset(8000, 8000, kResamplerSynchronous);
    }
}

int Tx_Demux::SetCoder(int channel, const char* plname, int pltype, int plfreq, int pacsize, int rate)
{
    VoiceTrace(_traceId, DAVU::kTraceDebugInfo, "  Tx_Demux::SetCoder(channel=%d)", channel);
    DAVUCriticalSectionScoped lock(*_critSect);
    if (_rtpTransmitter[channel] == nullptr)
    {
        return -1;
    }
    // A refused codec leaves the channel sending, and so resampled, as before.
    const int result = _rtpTransmitter[channel]->setCoder(plname, pltype, plfreq, pacsize, rate);
    if (result >= 0)
    {
        // FinalMixing() resamples to this rate and DecideMixingFrequency() takes it into account,
        // so it has to match the rate the transmitter encodes at.
        _sendCodecFreq[channel].store(plfreq);
    }
    return result;
}

int Tx_Demux::SetCNpayload(int channel, int pt, int freq)
{
    DAVUCriticalSectionScoped lock(*_critSect);
    if (_rtpTransmitter[channel] == nullptr)
    {
        return -1;
    }
    return _rtpTransmitter[channel]->setCNpayload(static_cast<short>(pt), static_cast<short>(freq));
}

// Returns the use flag, or -1 without a transmitter. Either pointer may be null if the caller does
// not want that value.
int Tx_Demux::GetVADStatus(int channel, int* mode, bool* disableDTX)
{
    DAVUCriticalSectionScoped lock(*_critSect);
    RTPtransmitter* pTransmitter = _rtpTransmitter[channel];
    if (pTransmitter == nullptr)
    {
        return -1;
    }
    if (mode != nullptr)
    {
        *mode = pTransmitter->GetVADMode();
    }
    if (disableDTX != nullptr)
    {
        *disableDTX = pTransmitter->GetDTXStatus();
    }
    return pTransmitter->GetUseVAD();
}

int Tx_Demux::SetVADStatus(int channel, int enable, int mode, int disableDTX)
{
    VoiceTrace(_traceId, DAVU::kTraceDebugInfo,
               "  Tx_Demux::SetVADStatus(channel=%d, enable=%d, mode=%d, disableDTX=%d)", channel, enable, mode,
               disableDTX);
    DAVUCriticalSectionScoped lock(*_critSect);
    RTPtransmitter* pTransmitter = _rtpTransmitter[channel];
    if (pTransmitter == nullptr)
    {
        return -1;
    }
    // Turning detection off leaves the stored mode and the DTX choice as they were.
    if (enable != 0)
    {
        pTransmitter->EnableVADMode(static_cast<short>(mode));
        pTransmitter->DisableDTX(disableDTX != 0);
        pTransmitter->SetVADMode(static_cast<short>(mode));
    }
    pTransmitter->SetUseVAD(static_cast<short>(enable));
    pTransmitter->ForceSID();
    return 0;
}

// Passes the mode stored by EnableVADMode() to the detector again. A channel without a transmitter
// is no error here, unlike in SetVADStatus().
int Tx_Demux::ResetVADMode(int channel)
{
    DAVUCriticalSectionScoped lock(*_critSect);
    RTPtransmitter* pTransmitter = _rtpTransmitter[channel];
    if (pTransmitter != nullptr)
    {
        pTransmitter->SetVADMode(pTransmitter->GetVADMode());
    }
    return 0;
}

int Tx_Demux::GetVoiceActivity(int channel)
{
    DAVUCriticalSectionScoped lock(*_critSect);
    return _rtpTransmitter[channel] == nullptr ? -1 : _rtpTransmitter[channel]->GetVoiceActivity();
}

int Tx_Demux::SendOutgoingData(int channel, const unsigned char* data, unsigned short length)
{
    DAVUCriticalSectionScoped lock(*_critSect);
    return _rtpTransmitter[channel] == nullptr ? 0 : _rtpTransmitter[channel]->SendExtraPayload(data, length);
}

int Tx_Demux::UpdateTimeStamp(int channel)
{
    DAVUCriticalSectionScoped lock(*_critSect);
    return _rtpTransmitter[channel] != nullptr ? _rtpTransmitter[channel]->UpdateLocalTimeStamp() : -1;
}

// Only sets marks, which PutConferenceSources() reads before the channel next sends. Voice levels
// go out only if the CSRCs are included as well.
void Tx_Demux::enableCSRC(int channel, bool includeCSRCs, bool includeVoiceLevel)
{
    _includeCsrcs[channel].store(includeCSRCs, std::memory_order_relaxed);
    _includeVoiceLevel[channel].store(includeVoiceLevel, std::memory_order_relaxed);
}

int Tx_Demux::SetMuteMic(int channel, bool mute)
{
    DAVUCriticalSectionScoped lock(*_critSect);
    if (_rtpTransmitter[channel] == nullptr)
    {
        return -1;
    }
    _rtpTransmitter[channel]->SetMuteMic(mute);
    return 0;
}

int Tx_Demux::SendDtmfInband(int channel, int eventNumber, int playLocally, int muteMic, int lengthMs,
                             int attenuationDb)
{
    DAVUCriticalSectionScoped lock(*_critSect);
    if (_rtpTransmitter[channel] == nullptr)
    {
        return -1;
    }
    return _rtpTransmitter[channel]->sendDtmfInband(eventNumber, lengthMs, playLocally, muteMic, attenuationDb);
}

int Tx_Demux::SetCNGType(int channel, int type)
{
    DAVUCriticalSectionScoped lock(*_critSect);
    if (_rtpTransmitter[channel] == nullptr)
    {
        return -1;
    }
    return _rtpTransmitter[channel]->SetCNGType(type);
}

int Tx_Demux::SetAGCStatus(bool state, VEROVAV_AgcMode mode)
{
    DAVUCriticalSectionScoped lock(*_frontEndCritSect);
    VoiceTrace(_traceId, DAVU::kTraceDebugInfo, "  VEROVAV_SetAgcMode(state=%d, mode=%d)", state,
               static_cast<int>(mode));
    const int32_t nResult = VEROVAV_SetAgcMode(REZ(), state ? 1 : 0, mode);
    // Done before the result is checked: the marks then follow what the engine reports and not
    // what was asked for, even after a refusal.
    RefreshFrontEndMarks();
    if (nResult != 0)
    {
        int32_t code = 0;
        VEROVAV_GetLastError(REZ(), &code);
        VoiceTrace(_traceId, DAVU::kTraceError, "    VEROVAV_SetAgcMode() error = %d", code);
        return -1;
    }
    return 0;
}

int Tx_Demux::GetAGCStatus(bool& enabled, VEROVAV_AgcMode* mode)
{
    DAVUCriticalSectionScoped lock(*_frontEndCritSect);
    int32_t nEnable = 0;
    int32_t nMode = 0;
    // On failure enabled and the mode keep the caller's values, so neither may be read after a -1.
    if (VEROVAV_GetAgcMode(REZ(), &nEnable, &nMode) != 0)
    {
        int32_t code = 0;
        VEROVAV_GetLastError(REZ(), &code);
        VoiceTrace(_traceId, DAVU::kTraceError, "    VEROVAV_GetAgcMode() error = %d", code);
        return -1;
    }
    enabled = nEnable == 1;
    if (mode != nullptr)
    {
        *mode = static_cast<VEROVAV_AgcMode>(nMode);
    }
    return 0;
}

int Tx_Demux::SetNSStatus(bool state, VEROVAV_NcMode mode)
{
    DAVUCriticalSectionScoped lock(*_frontEndCritSect);
    VoiceTrace(_traceId, DAVU::kTraceDebugInfo, "  VEROVAV_SetNcMode(state=%d, mode=%d)", state,
               static_cast<int>(mode));
    if (VEROVAV_SetNcMode(REZ(), state ? 1 : 0, mode) != 0)
    {
        int32_t code = 0;
        VEROVAV_GetLastError(REZ(), &code);
        VoiceTrace(_traceId, DAVU::kTraceError, "    VEROVAV_SetNcMode() error = %d", code);
        return -1;
    }
    return 0;
}

int Tx_Demux::SetECStatus(bool state, VEROVAV_EcMode mode, int nlpMode)
{
    DAVUCriticalSectionScoped lock(*_frontEndCritSect);
    VoiceTrace(_traceId, DAVU::kTraceDebugInfo, "  Tx_Demux::ECsetState(state=%d, nlpMode=%d)", state, nlpMode);
    VoiceTrace(_traceId, DAVU::kTraceDebugInfo, "    VEROVAV_SetECMode(state=%d, mode=%d)", state,
               static_cast<int>(mode));
    const int32_t nResult = VEROVAV_SetEcMode(REZ(), state ? 1 : 0, mode);
    // Echo control decides both marks, so they are read back here whether or not the engine took
    // the new mode.
    RefreshFrontEndMarks();
    if (nResult != 0)
    {
        int32_t code = 0;
        VEROVAV_GetLastError(REZ(), &code);
        VoiceTrace(_traceId, DAVU::kTraceError, "    VEROVAV_SetECMode() error = %d", code);
        return -1;
    }
    return 0;
}

int Tx_Demux::GetECStatus(bool& enabled, VEROVAV_EcMode* mode, int* nlpMode)
{
    DAVUCriticalSectionScoped lock(*_frontEndCritSect);
    if (nlpMode != nullptr)
    {
        *nlpMode = 0;
    }
    int32_t nEnable = 0;
    int32_t nMode = 0;
    if (VEROVAV_GetEcMode(REZ(), &nEnable, &nMode) != 0)
    {
        int32_t code = 0;
        VEROVAV_GetLastError(REZ(), &code);
        VoiceTrace(_traceId, DAVU::kTraceError, "    VEROVAV_GetEcMode() error = %d", code);
        return -1;
    }
    enabled = nEnable == 1;
    if (mode != nullptr)
    {
        *mode = static_cast<VEROVAV_EcMode>(nMode);
    }
    return 0;
}

int Tx_Demux::SetAESStatus(int mode, int attn)
{
    VoiceTrace(_traceId, DAVU::kTraceDebugInfo, "  Tx_Demux::AESSetConfig(mode=%d,attn=%d)", mode, attn);
    DAVUCriticalSectionScoped lock(*_frontEndCritSect);
    // A mode outside 0 to 5 changes nothing and is not reported as an error.
    if (mode < 0 || mode > 5)
    {
        return 0;
    }
    // One number carries two settings: the remainder by 3 is the echo mode and the quotient is the
    // transition mode. Mode 4 with attn 0 gives 1, 1 and the default 28, which are packed below,
    // one byte each, into 0x1C0101.
    const uint32_t uEchoMode = static_cast<uint32_t>(mode % 3);
    const uint32_t uTransition = static_cast<uint32_t>(mode / 3);
    const uint32_t uMaxAttenuate = attn == 0 ? 28u : static_cast<uint32_t>(attn) & 0xffu;
    VoiceTrace(_traceId, DAVU::kTraceDebugInfo, "    AESconfig: maxAttenuate=%d, echoMode=%d, transitionMode=%d",
               static_cast<int>(uMaxAttenuate), static_cast<int>(uEchoMode), static_cast<int>(uTransition));
    VoiceTrace(_traceId, DAVU::kTraceDebugInfo, "    VEROVAV_SetAESConfig(AESconfig)");
    if (VEROVAV_SetAesConfig(REZ(), uEchoMode | (uTransition << 8) | (uMaxAttenuate << 16)) != 0)
    {
        int32_t code = 0;
        VEROVAV_GetLastError(REZ(), &code);
        VoiceTrace(_traceId, DAVU::kTraceError, "    VEROVAV_SetAESConfig() error = %d", code);
        return -1;
    }
    return 0;
}

int Tx_Demux::GetAESStatus(int& mode, int* attn)
{
    DAVUCriticalSectionScoped lock(*_frontEndCritSect);
    uint8_t auConfig[3] = {};
    if (VEROVAV_GetAesConfig(REZ(), auConfig) != 0)
    {
        int32_t code = 0;
        VEROVAV_GetLastError(REZ(), &code);
        VoiceTrace(_traceId, DAVU::kTraceError, "    VEROVAV_GetAESconfig() error = %d", code);
        return -1;
    }
    // Undoes the split made in SetAESStatus(): bytes 1 and 1 give 1 + 3 * 1 = 4. A pair that
    // SetAESStatus() could not have produced leaves mode untouched, while the attenuation is still
    // returned.
    if (auConfig[0] <= 2 && auConfig[1] <= 1)
    {
        mode = auConfig[0] + 3 * auConfig[1];
    }
    if (attn != nullptr)
    {
        *attn = auConfig[2];
    }
    return 0;
}

// Tells whether a channel's received audio is needed for this block, either by a conference or by
// a call recording while the channel is being played.
bool Tx_Demux::ConferenceOrRecorded(int channel) const
{
    return _conference[channel].load(std::memory_order_relaxed) || (isRecordingCall() && Playing(channel));
}

// Takes the highest rate that a contributor needs, out of 8000, 16000 and 32000. Received channels
// are judged by the size of their 10 ms block and sending channels by their codec, while clips and
// recordings work at 16 kHz and raise the rate to at least that. An 8 kHz send codec next to a
// conference channel with 160 samples thus mixes at 16000. Held channels have no say.
long Tx_Demux::DecideMixingFrequency()
{
    long freq = 8000;
    for (int ch = 0; ch < kCHANNELS; ++ch)
    {
        if (!ConferenceOrRecorded(ch) || !_codecManager->ZovOrExtraIsValid(ch))
        {
            continue;
        }
        ZovOR* pExtra = _codecManager->getExtraZovOR(ch);
        // UpsampleAllChannels() reads this channel's output later without calling RecOut() itself.
        // The loop therefore has no early exit at 32000: each contributing channel must get its
        // call.
        pExtra->RecOut();
        if (pExtra->SamplesOut() == 320)
        {
            freq = 32000;
        }
        else if (pExtra->SamplesOut() == 160 && freq < 16000)
        {
            freq = 16000;
        }
    }
    // No send codec can raise the rate above this, so the second loop is not needed.
    if (freq >= 32000)
    {
        return freq;
    }
    if (freq < 16000 && (isRecordingCall() || isRecordingMicrophone() || isPlayingFile(-1)))
    {
        freq = 16000;
    }
    for (int ch = 0; ch < kCHANNELS; ++ch)
    {
        if (!_sending[ch].load(std::memory_order_relaxed) || _onHold[ch].load(std::memory_order_relaxed))
        {
            continue;
        }
        const int nCodecFreq = _sendCodecFreq[ch].load(std::memory_order_relaxed);
        if (freq < 16000 && isPlayingFile(ch))
        {
            freq = 16000;
        }
        if (nCodecFreq == 32000)
        {
            return 32000;
        }
        if (freq < 16000 && nCodecFreq == 16000)
        {
            freq = 16000;
        }
    }
    return freq;
}

void Tx_Demux::UpsampleAllChannels(long freq)
{
    // Channels skipped or failing below stay at zero, and so mix as silence instead of repeating
    // an old block.
    memset(_confData, 0, sizeof(_confData));
    for (int ch = 0; ch < kCHANNELS; ++ch)
    {
        // The same two tests as in DecideMixingFrequency(), so that only channels whose RecOut()
        // was called there are read.
        if (!_codecManager->ZovOrExtraIsValid(ch) || !ConferenceOrRecorded(ch))
        {
            continue;
        }
        ZovOR* pExtra = _codecManager->getExtraZovOR(ch);
        const int nRate = pExtra->SampleRateHz();
        if (_confResampler[ch].reset_if_needed(nRate, static_cast<int>(freq), kResamplerSynchronous) != 0)
        {
            VoiceTrace(_traceId, DAVU::kTraceError, "  Error initializing conf resampler channel=%d (%d, %d)", ch,
                       nRate, static_cast<int>(freq));
            continue;
        }
        int nLength = 0;
        if (_confResampler[ch].push(pExtra->Out(0), pExtra->SamplesOut(), _confData[ch], kMAX_BLOCK, nLength) != 0)
        {
            // Drops whatever a failed push may have left in the block.
            memset(_confData[ch], 0, sizeof(_confData[ch]));
            VoiceTrace(_traceId, DAVU::kTraceError, "  Error resampling conf data channel=%d (%d, %d)", ch, nRate,
                       static_cast<int>(freq));
        }
    }
}

// Works on the block in place, with _frontEndCritSect held by ProcessCapture(). Without an engine
// the block passes unchanged and counts as speech.
void Tx_Demux::REZProcessing(short* block, long rate, short msecInSndCardOutBuf, unsigned long& micLevel,
                             short* agcWarning, bool& speech)
{
    VEROVAV_inst* pRez = REZ();
    speech = true;
    if (pRez == nullptr)
    {
        return;
    }
    if (rate != _rezSampleRate)
    {
        // Stored before the reset is tried, so a failing reset is traced once per change of rate
        // and not again with each block.
        _rezSampleRate = static_cast<int>(rate);
        VoiceTrace(_traceId, DAVU::kTraceDebugInfo, "  calling VEROVAV_Reset(%d, 48000)", static_cast<int>(rate));
        if (VEROVAV_Reset(pRez, static_cast<int32_t>(rate), 48000) != 0)
        {
            int32_t code = 0;
            VEROVAV_GetLastError(pRez, &code);
            VoiceTrace(_traceId, DAVU::kTraceWarning, "  VEROVAV_Reset() error = %d", code);
        }
    }
    // Gives the engine the waiting playout audio before the microphone block that may hold its
    // echo.
    TakeFarEnd();
    uint8_t uFlag = 1;
    uint16_t uLevel = static_cast<uint16_t>(micLevel & 0xFFFF);
    const int32_t nResult = VEROVAV_ProcessCapture(pRez, block, static_cast<uint16_t>(rate / 100),
                                                   static_cast<uint16_t>(msecInSndCardOutBuf), 0, &uLevel, &uFlag);
    if (nResult != 0)
    {
        int32_t code = 0;
        VEROVAV_GetLastError(pRez, &code);
        VoiceTrace(_traceId, DAVU::kTraceWarning, "  REZ error (returnVal = %d, msecInSndCardOutBuf = %d)", code,
                   msecInSndCardOutBuf);
    }
    int32_t nAgcEnabled = 0;
    int32_t nAgcMode = 0;
    if (VEROVAV_GetAgcMode(pRez, &nAgcEnabled, &nAgcMode) != 0)
    {
        int32_t code = 0;
        VEROVAV_GetLastError(pRez, &code);
        VoiceTrace(_traceId, DAVU::kTraceError, "    VEROVAV_GetAgcMode() error = %d", code);
    }
    else if (nAgcEnabled == 1 && AnalogAgc(nAgcMode))
    {
        // Only the low 16 bits of the level went into the engine. They are copied back in these
        // modes alone, so in the others ProcessCapture() sees no change.
        micLevel = uLevel;
    }
    if (uFlag != 0 && nResult == 0)
    {
        // Stays set after the first voiced block. From then on PrepareFinalMixing() believes the
        // engine when it marks a block as silent.
        _voiceSeen = true;
    }
    speech = uFlag != 0;
    if (agcWarning != nullptr)
    {
        uint8_t auNotes[4] = {};
        if (VEROVAV_GetNotifications(pRez, auNotes) == 0)
        {
            *agcWarning = auNotes[0];
        }
        else
        {
            int32_t code = 0;
            VEROVAV_GetLastError(pRez, &code);
            VoiceTrace(_traceId, DAVU::kTraceWarning, "  REZ error (returnVal = %d)", code);
            *agcWarning = 0;
        }
    }
}

void Tx_Demux::TakeFarEnd()
{
    // The caller has already checked that an engine is attached, so it is not tested for null
    // here.
    VEROVAV_inst* pRez = REZ();
    short aBlock[FarEndQueue::kMAX_BLOCK];
    int nCount = 0;
    int nRate = 0;
    while (_farEnd.Pop(aBlock, nCount, nRate))
    {
        // Unwanted blocks are still taken out, so that the queue holds no old audio when echo or
        // gain control is switched on.
        if (!FarEndWanted())
        {
            continue;
        }
        short aFarEnd[kMAX_BLOCK];
        int nFarEnd = 0;
        // The chain stops at the first failure: a block that cannot be resampled is dropped
        // without a trace, and only an engine error is logged.
        if (_farEndResampler.reset_if_needed(nRate, _rezSampleRate, kResamplerSynchronous) == 0 &&
            _farEndResampler.push(aBlock, nCount, aFarEnd, kMAX_BLOCK, nFarEnd) == 0 &&
            VEROVAV_ProcessRender(pRez, aFarEnd, static_cast<uint16_t>(nFarEnd)) != 0)
        {
            int32_t code = 0;
            VEROVAV_GetLastError(pRez, &code);
            VoiceTrace(_traceId, DAVU::kTraceWarning, "  VEROVAV_Speaker() failes => warning code = %d", code);
        }
    }
}

void Tx_Demux::PrepareFinalMixing(const short* mic, short* mixOut, int length, bool speech)
{
    // Until _voiceSeen is set, the microphone counts as active even when marked silent, so a
    // detector that has not yet reported any voice cannot keep the user out of the mix.
    _activity[0] = speech ? true : !_voiceSeen;
    for (int ch = 0; ch < kCHANNELS; ++ch)
    {
        _activity[1 + ch] = _channelActivity[ch].load();
    }
    // The choice gets an array of its own because the old _mixActive is an input to the same call.
    bool abChoice[kCHANNELS + 1] = {};
    short sCount = 0;
    DAVUHelp::UpdateActiveMixing(_mixActive, abChoice, _prevActivity, _activity, kCHANNELS + 1, &sCount);
    memcpy(_mixActive, abChoice, sizeof(_mixActive));
    // The next block's choice is made with this as the previous activity, so it is updated only
    // after the call above.
    memcpy(_prevActivity, _activity, sizeof(_prevActivity));
    if (_mixActive[0])
    {
        memcpy(mixOut, mic, sizeof(short) * static_cast<size_t>(length));
    }
    else
    {
        memset(mixOut, 0, sizeof(short) * static_cast<size_t>(length));
    }
    for (int ch = 0; ch < kCHANNELS; ++ch)
    {
        // A channel that is only being recorded has data in _confData too, but does not belong in
        // the mix that is sent out.
        if (_conference[ch].load(std::memory_order_relaxed) && _mixActive[1 + ch])
        {
            DAVUHelp::MixWithSat(mixOut, _confData[ch], static_cast<unsigned short>(length));
        }
    }
}

// Builds what each sending channel transmits: first the conference mix or the plain microphone,
// then the channel's own clip, and last the change to the codec's rate. mic has to be the buffer
// that PrepareFinalMixing() was given, or subtracting it would not take the user out of the mix.
void Tx_Demux::FinalMixing(const short* mic, const short* mixOut, int length, long freq, int* encodingDone)
{
    for (int ch = 0; ch < kCHANNELS; ++ch)
    {
        if (_rtpTransmitter[ch] == nullptr || !_sending[ch].load(std::memory_order_relaxed) ||
            _onHold[ch].load(std::memory_order_relaxed))
        {
            continue;
        }
        short aBlock[kMAX_BLOCK] = {};
        const bool bMuted = _muted[ch].load(std::memory_order_relaxed);
        if (_conference[ch].load(std::memory_order_relaxed))
        {
            // The remote party must not hear itself, nor a muted user.
            memcpy(aBlock, mixOut, sizeof(short) * static_cast<size_t>(length));
            // With the microphone at 100, this channel at 200 and another at 50 the mix is 350,
            // and 350 - 200 leaves 150 to send. A channel that was not mixed in must not be
            // subtracted, as that would add its audio inverted.
            if (_mixActive[1 + ch])
            {
                DAVUHelp::MixSubtractWithSat(aBlock, _confData[ch], static_cast<unsigned short>(length));
            }
            // The same rule for the microphone: it is taken out only if it was put in.
            if (_mixActive[0] && bMuted)
            {
                DAVUHelp::MixSubtractWithSat(aBlock, mic, static_cast<unsigned short>(length));
            }
        }
        else if (!bMuted)
        {
            memcpy(aBlock, mic, sizeof(short) * static_cast<size_t>(length));
        }
        SFileSlot& rSlot = _files[ch];
        if (rSlot.playing.load(std::memory_order_relaxed) && !bMuted)
        {
            // A muted channel's file waits where it stands.
            short aFile[kMAX_BLOCK] = {};
            // This call can end the clip, but rSlot.mix keeps its value, so the last, padded block
            // is still mixed or copied as the clip was started.
            if (FileBlockAt(ch, freq, aFile, length))
            {
                if (rSlot.mix)
                {
                    DAVUHelp::MixWithSat(aBlock, aFile, static_cast<unsigned short>(length));
                }
                else
                {
                    memcpy(aBlock, aFile, sizeof(short) * static_cast<size_t>(length));
                }
            }
        }
        else if (rSlot.playing.load(std::memory_order_relaxed) && !rSlot.mix)
        {
            // A clip that replaces the microphone goes on replacing it while the channel is muted,
            // so silence is sent, even to a conference member.
            memset(aBlock, 0, sizeof(aBlock));
        }
        const int nCodecFreq = _sendCodecFreq[ch].load(std::memory_order_relaxed);
        if (_sendResampler[ch].reset_if_needed(static_cast<int>(freq), nCodecFreq, kResamplerSynchronous) != 0)
        {
            VoiceTrace(_traceId, DAVU::kTraceError, "  Could not init resampling for send codec channel=%d (mix)", ch);
        }
        short aOut[kMAX_BLOCK];
        int nOut = 0;
        if (_sendResampler[ch].push(aBlock, length, aOut, kMAX_BLOCK, nOut) != 0)
        {
            VoiceTrace(_traceId, DAVU::kTraceError, "  Could not resample for send codec channel=%d (mix)", ch);
            continue;
        }
        // The samples are copied, so aOut may go out of scope. Encoding waits for Send().
        _rtpTransmitter[ch]->prepareSend(ch, nCodecFreq, aOut, nOut, encodingDone);
    }
}

// Picks the rate and fills rBlock for ProcessCapture() and FinishSend(). After -1 the block holds
// no usable microphone audio.
int Tx_Demux::PrepareSend(const short* micData, long nrOfSamples, short msecInSndCardOutBuf, unsigned long micLevel,
                          long inputSampFreq, int* encodingDone, SCaptureBlock& rBlock)
{
    VoiceTrace(_traceId, DAVU::kTraceStream,
               "  Tx_Demux::PrepareSend(micData=%p, nrOfSamples=%d, msecInSndCardOutBuf=%d, micLevel=%u, "
               "inputSampFreq=%d, encodingDone=%p)",
               static_cast<const void*>(micData), static_cast<int>(nrOfSamples), msecInSndCardOutBuf,
               static_cast<unsigned>(micLevel), static_cast<int>(inputSampFreq), static_cast<void*>(encodingDone));
    memset(rBlock.work, 0, sizeof(rBlock.work));
    rBlock.msecInSndCardOutBuf = msecInSndCardOutBuf;
    rBlock.micLevel = micLevel;
    rBlock.encodingDone = encodingDone;
    DAVUCriticalSectionScoped lock(*_critSect);
    long freq = DecideMixingFrequency();
    if (freq < 16000 && inputSampFreq >= 16000 && _mobileEchoOn.load(std::memory_order_acquire))
    {
        // The mobile echo control holds 112 samples of each block it works on: 14 ms at
        // 8 kHz, 7 ms at 16 kHz. A card that delivers 16 kHz spares the call the difference.
        freq = 16000;
    }
    _mixingFrequency.store(freq, std::memory_order_relaxed);
    // _critSect is free between this step and FinishSend(), so the block carries its own rate. A
    // codec set in the meantime then cannot change the rate assumed for audio that is already
    // resampled.
    rBlock.freq = freq;
    // Must use the rate the microphone gets below, as both are later added sample by sample.
    UpsampleAllChannels(freq);
    if (_micResampler.reset_if_needed(static_cast<int>(inputSampFreq), static_cast<int>(freq), kResamplerSynchronous) !=
        0)
    {
        VoiceTrace(_traceId, DAVU::kTraceError, "  PrepareSend: Could not initialize mic resampler (%d, %d)",
                   static_cast<int>(inputSampFreq), static_cast<int>(freq));
        return -1;
    }
    if (_micResampler.push(micData, static_cast<int>(nrOfSamples), rBlock.work, kMAX_BLOCK, rBlock.length) != 0)
    {
        VoiceTrace(_traceId, DAVU::kTraceError, "  PrepareSend: Could not resample mic (%d, %d)",
                   static_cast<int>(inputSampFreq), static_cast<int>(freq));
        return -1;
    }
    return 0;
}

// Holds only the front-end lock, so the engine's work does not keep calls on channels, clips or
// recordings waiting. Returns the microphone level to set, or 0 for no change: with 100 going in,
// an answer of 120 returns 120 and an answer of 100 returns 0.
long Tx_Demux::ProcessCapture(SCaptureBlock& rBlock, short* agcWarning)
{
    unsigned long micLevel = rBlock.micLevel;
    DAVUCriticalSectionScoped lock(*_frontEndCritSect);
    REZProcessing(rBlock.work, rBlock.freq, rBlock.msecInSndCardOutBuf, micLevel, agcWarning, rBlock.speech);
    // Measured after the engine has run, so the indicator shows the processed audio and not the
    // raw input.
    _levelIndicator.ComputeLevel(rBlock.work, static_cast<short>(rBlock.length));
    VEROVAV_inst* pRez = REZ();
    int32_t nAgcEnabled = 0;
    int32_t nAgcMode = 0;
    if (pRez == nullptr || VEROVAV_GetAgcMode(pRez, &nAgcEnabled, &nAgcMode) != 0)
    {
        return 0;
    }
    return nAgcEnabled == 1 && AnalogAgc(nAgcMode) && micLevel != rBlock.micLevel ? static_cast<long>(micLevel) : 0;
}

void Tx_Demux::FinishSend(SCaptureBlock& rBlock)
{
    short* const aWork = rBlock.work;
    const int nLength = rBlock.length;
    const long freq = rBlock.freq;
    DAVUCriticalSectionScoped lock(*_critSect);
    // Comes before the clip is added, so the microphone recording holds the processed microphone
    // alone.
    if (_recordings[kMIC_RECORDING].running.load(std::memory_order_relaxed))
    {
        RecordAt(kMIC_RECORDING, aWork, nLength, freq);
    }
    if (_files[kALL_SLOT].playing.load(std::memory_order_relaxed))
    {
        short aFile[kMAX_BLOCK] = {};
        // aFile stays silent if the clip cannot be resampled, and a replacing clip then sends
        // silence instead of the microphone. After this step aWork, with the clip in it, is what
        // the mixing below treats as the microphone.
        FileBlockAt(kALL_SLOT, freq, aFile, nLength);
        if (_files[kALL_SLOT].mix)
        {
            DAVUHelp::MixWithSat(aWork, aFile, static_cast<unsigned short>(nLength));
        }
        else
        {
            memcpy(aWork, aFile, sizeof(short) * static_cast<size_t>(nLength));
        }
    }
    short aMix[kMAX_BLOCK];
    // Has to come before RecordCall() and FinalMixing(), as both read the _mixActive it sets.
    PrepareFinalMixing(aWork, aMix, nLength, rBlock.speech);
    // A paused recording stays running and just skips blocks, so the time spent paused is missing
    // from the file and not filled with silence.
    if (isRecordingCall() && !_recordCallPaused.load(std::memory_order_relaxed))
    {
        RecordCall(aWork, nLength, freq);
    }
    FinalMixing(aWork, aMix, nLength, freq, rBlock.encodingDone);
}

void Tx_Demux::Send()
{
    VoiceTrace(_traceId, DAVU::kTraceStream, "  Tx_Demux::Send()");
    for (int ch = 0; ch < kCHANNELS; ++ch)
    {
        // Taken anew for each channel, so that other threads can get in between two encodings.
        DAVUCriticalSectionScoped lock(*_critSect);
        // Hold needs no test here: FinalMixing() prepares no block for a held channel, and
        // doSend() without a block sends nothing.
        if (_sending[ch].load(std::memory_order_relaxed) && _rtpTransmitter[ch] != nullptr)
        {
            // Comes first so that the packet about to be sent goes out with the sources of the
            // current mix.
            PutConferenceSources(ch);
            _rtpTransmitter[ch]->doSend();
        }
    }
}

// Outside the sound card's lock: the RTP modules are never called under it.
void Tx_Demux::PutConferenceSources(int channel)
{
    if (!_includeCsrcs[channel].load(std::memory_order_relaxed) ||
        !_conference[channel].load(std::memory_order_relaxed) || !_mixActive[1 + channel] ||
        _senders[channel] == nullptr)
    {
        return;
    }
    uint32_t auSources[kCHANNELS];
    uint8_t auLevels[kCHANNELS];
    uint8_t uCount = 0;
    for (int k = 0; k < kCHANNELS; ++k)
    {
        if (_senders[k] == nullptr || _muted[k].load(std::memory_order_relaxed))
        {
            continue;
        }
        // The channel's own entry stands for the local user and so gives the SSRC it sends with;
        // the others are named by the SSRC of their remote party. An SSRC of 0 is left out of the
        // list.
        const uint32_t uSource = k == channel ? _senders[k]->SSRC() : _senders[k]->RemoteSSRC();
        if (uSource != 0)
        {
            // Both arrays are filled in step, so each level belongs to the source at the same
            // index. One entry per channel at most keeps uCount within them.
            auSources[uCount] = uSource;
            auLevels[uCount] = _energyLevel[k].load(std::memory_order_relaxed);
            ++uCount;
        }
    }
    if (_senders[channel]->SetCSRCs(auSources, uCount) != 0)
    {
        VoiceTrace(_traceId, DAVU::kTraceWarning, "  failed to add the CSRC list to the RTP header");
    }
    if (_includeVoiceLevel[channel].load(std::memory_order_relaxed) &&
        _senders[channel]->SetAudioEnergy(auLevels, uCount) != 0)
    {
        VoiceTrace(_traceId, DAVU::kTraceWarning, "  failed to add the energy-level list to the RTP header");
    }
}

bool Tx_Demux::isPlayingFile(int channel) const
{
    return _files[Slot(channel)].playing.load(std::memory_order_relaxed);
}

int Tx_Demux::changeScaling(int channel, float scale)
{
    _files[Slot(channel)].scale.store(scale);
    return 0;
}

// On success the slot takes over the clip, and rClip comes back holding the last ended one, if
// any, for the caller to free once the lock is gone. On -1 rClip still holds the caller's clip.
int Tx_Demux::playAudioAsMic(int channel, std::unique_ptr<FileClip>& rClip, bool mix, float scale)
{
    SFileSlot& rSlot = _files[Slot(channel)];
    DAVUCriticalSectionScoped lock(*_critSect);
    if (rSlot.playing.load())
    {
        VoiceTrace(_traceId, DAVU::kTraceError, "  Tx_Demux::playAudioAsMic Already playing another file");
        return -1;
    }
    if (!rClip)
    {
        VoiceTrace(_traceId, DAVU::kTraceError, "  Tx_Demux::playAudioAsMic Not a valid input stream");
        return -1;
    }
    rSlot.scale.store(scale);
    FileClip* pEnded = rSlot.ended;
    rSlot.ended = nullptr;
    rSlot.clip = rClip.release();
    rClip.reset(pEnded);
    rSlot.offset = 0;
    rSlot.mix = mix;
    rSlot.resampler.reset(16000, 16000, kResamplerSynchronous);
    // Set last, because isPlayingFile() reads this flag without the lock and the slot should be
    // complete by then.
    rSlot.playing.store(true);
    return 0;
}

// Parks the clip instead of deleting it, since ReadFileBlock() calls this from the capture path.
// Callers hold _critSect.
void Tx_Demux::EndFile(int slot)
{
    SFileSlot& rSlot = _files[slot];
    rSlot.playing.store(false);
    if (rSlot.clip != nullptr)
    {
        // Starts and stops take the ended clip out first, so the slot is free here.
        delete rSlot.ended;
        rSlot.ended = rSlot.clip;
        rSlot.clip = nullptr;
    }
}

// Also hands back a clip that ended by itself earlier, or null if there is none. The lock is
// released before the caller gets to free it.
std::unique_ptr<FileClip> Tx_Demux::stopPlayingFile(int channel)
{
    DAVUCriticalSectionScoped lock(*_critSect);
    SFileSlot& rSlot = _files[Slot(channel)];
    if (rSlot.playing.load())
    {
        EndFile(Slot(channel));
    }
    std::unique_ptr<FileClip> pEnded(rSlot.ended);
    rSlot.ended = nullptr;
    return pEnded;
}

void Tx_Demux::ReadFileBlock(int slot, short* block)
{
    SFileSlot& rSlot = _files[slot];
    const int nValid = rSlot.clip != nullptr ? rSlot.clip->Copy(rSlot.offset, block, FILEConvert::kBLOCK) : 0;
    FileClip::Scale(block, nValid, rSlot.scale.load(std::memory_order_relaxed));
    // A clip with 100 samples left has the rest of its last block filled with zeros, and that
    // block is still used. A clip that is a whole number of blocks long ends one call after its
    // last full block, which adds one block of silence.
    if (nValid < FILEConvert::kBLOCK)
    {
        memset(block + nValid, 0, sizeof(short) * static_cast<size_t>(FILEConvert::kBLOCK - nValid));
        EndFile(slot);
    }
}

// On false out is untouched, although a block of the clip has been read. Callers pass a zeroed
// buffer, which also covers a result shorter than length.
bool Tx_Demux::FileBlockAt(int slot, long freq, short* out, int length)
{
    short aBlock[FILEConvert::kBLOCK] = {};
    ReadFileBlock(slot, aBlock);
    short aOut[kMAX_BLOCK] = {};
    int nOut = 0;
    if (_files[slot].resampler.reset_if_needed(16000, static_cast<int>(freq), kResamplerSynchronous) != 0 ||
        _files[slot].resampler.push(aBlock, FILEConvert::kBLOCK, aOut, kMAX_BLOCK, nOut) != 0)
    {
        VoiceTrace(_traceId, DAVU::kTraceWarning, "  Could not resample file as mic input channel=%d", slot);
        return false;
    }
    memcpy(out, aOut, sizeof(short) * static_cast<size_t>(nOut < length ? nOut : length));
    return true;
}

bool Tx_Demux::isRecordingCall() const
{
    return _recordings[kCALL_RECORDING].running.load(std::memory_order_relaxed);
}

bool Tx_Demux::isRecordingMicrophone() const
{
    return _recordings[kMIC_RECORDING].running.load(std::memory_order_relaxed);
}

// Ownership moves as in playAudioAsMic(): the slot takes the converter, and the one left from the
// last recording comes back in rConverter. A null converter is allowed and records raw samples,
// while a null stream is refused.
int Tx_Demux::StartRecording(int which, std::unique_ptr<FILEConvert>& rConverter, OutStream* stream)
{
    DAVUCriticalSectionScoped lock(*_critSect);
    SRecording& rRecording = _recordings[which];
    if (rRecording.running.load() || stream == nullptr)
    {
        VoiceTrace(_traceId, DAVU::kTraceError,
                   which == kCALL_RECORDING ? "  Tx_Demux::recordCallCompressed: Already recording another file"
                                            : "  Tx_Demux::playAudio: Already recording another file");
        return -1;
    }
    FILEConvert* pEnded = rRecording.writer;
    rRecording.writer = rConverter.release();
    rConverter.reset(pEnded);
    rRecording.stream = stream;
    rRecording.resampler.reset(8000, 16000, kResamplerSynchronous);
    if (which == kCALL_RECORDING)
    {
        // Clears a pause that pauseRecCall(), which takes no lock, may have set just as the last
        // recording ended.
        _recordCallPaused.store(false);
    }
    rRecording.running.store(true);
    return 0;
}

// The converter stays until an API thread's next start or stop frees it: the capture thread frees
// nothing.
void Tx_Demux::EndRecording(int which)
{
    SRecording& rRecording = _recordings[which];
    rRecording.running.store(false);
    // Only forgotten here, not freed, so StopRecording() has to read it before it calls this.
    rRecording.stream = nullptr;
    if (which == kCALL_RECORDING)
    {
        _recordCallPaused.store(false);
    }
}

void Tx_Demux::AppendRecording(int which, const short* block)
{
    SRecording& rRecording = _recordings[which];
    if (!rRecording.running.load(std::memory_order_relaxed) || rRecording.stream == nullptr)
    {
        return;
    }
    // A converter reports failure with a negative value and a stream with false. Raw samples are
    // 16 bits wide, hence 2 * kBLOCK bytes.
    const bool bWritten = rRecording.writer != nullptr ? rRecording.writer->compress10ms(block, rRecording.stream) >= 0
                                                       : rRecording.stream->Write(block, 2 * FILEConvert::kBLOCK);
    if (!bWritten)
    {
        // A failed write ends the recording, so the next blocks do not try the same stream again.
        EndRecording(which);
    }
}

int Tx_Demux::recordCallCompressed(std::unique_ptr<FILEConvert>& rConverter, OutStream* stream)
{
    return StartRecording(kCALL_RECORDING, rConverter, stream);
}

int Tx_Demux::recordMicrophoneCompressed(std::unique_ptr<FILEConvert>& rConverter, OutStream* stream)
{
    return StartRecording(kMIC_RECORDING, rConverter, stream);
}

int Tx_Demux::pauseRecCall(bool pause)
{
    if (!isRecordingCall())
    {
        return -1;
    }
    _recordCallPaused.store(pause);
    return 0;
}

SStoppedRecording Tx_Demux::stopRecordingCall()
{
    return StopRecording(kCALL_RECORDING);
}

SStoppedRecording Tx_Demux::stopRecordingAudio()
{
    return StopRecording(kMIC_RECORDING);
}

// A null stream in the result means that the recording was not running, for example because a
// failed write had ended it. The converter is handed over in that case too, and the caller frees
// it.
SStoppedRecording Tx_Demux::StopRecording(int which)
{
    DAVUCriticalSectionScoped lock(*_critSect);
    SRecording& rRecording = _recordings[which];
    SStoppedRecording stopped;
    stopped.stream = rRecording.running.load() ? rRecording.stream : nullptr;
    stopped.converter.reset(rRecording.writer);
    rRecording.writer = nullptr;
    if (rRecording.running.load())
    {
        EndRecording(which);
    }
    return stopped;
}

void Tx_Demux::RecordAt(int which, const short* block, int length, long freq)
{
    short aBlock[FILEConvert::kBLOCK] = {};
    int nOut = 0;
    SRecording& rRecording = _recordings[which];
    if (rRecording.resampler.reset_if_needed(static_cast<int>(freq), 16000, kResamplerSynchronous) != 0 ||
        rRecording.resampler.push(block, length, aBlock, FILEConvert::kBLOCK, nOut) != 0)
    {
        VoiceTrace(_traceId, DAVU::kTraceWarning, "  Could not resample to file output");
        // A block that cannot be resampled is written as silence, so the recording stays in step
        // with the call.
        memset(aBlock, 0, sizeof(aBlock));
    }
    AppendRecording(which, aBlock);
}

// Builds the recorded call from the played channels and the microphone, as a mix of its own:
// unlike the conference mix it also takes in channels that are in no conference. mic already holds
// any clip that FinishSend() has added.
void Tx_Demux::RecordCall(const short* mic, int length, long freq)
{
    short aBlock[kMAX_BLOCK] = {};
    bool bHeard = false;
    for (int ch = 0; ch < kCHANNELS; ++ch)
    {
        // Follows the choice made in PrepareFinalMixing(), so a channel left out there for this
        // block is missing here too.
        if (Playing(ch) && _mixActive[1 + ch])
        {
            DAVUHelp::MixWithSat(aBlock, _confData[ch], static_cast<unsigned short>(length));
        }
        bHeard = bHeard || (Playing(ch) && !_muted[ch].load(std::memory_order_relaxed));
    }
    // The microphone is added once, however many channels play, and only if at least one of them
    // is not muted. With two channels playing and one muted, the user is still recorded.
    if (_mixActive[0] && bHeard)
    {
        DAVUHelp::MixWithSat(aBlock, mic, static_cast<unsigned short>(length));
    }
    RecordAt(kCALL_RECORDING, aBlock, length, freq);
}
