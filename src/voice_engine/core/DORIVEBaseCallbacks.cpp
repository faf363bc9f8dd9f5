// The engine core driven from outside: the sound card's playout and capture callbacks and its
// problem reports, and received packets on their way to a channel.
#include "base/audiounit/CAudioUnit.h"
#include "base/clock/PlatformClock.h"
#include "voice_engine/codecs/g711/g711_interface.h"
#include "voice_engine/core/network/DAVURtpDump.h"
#include "voice_engine/core/DORIVEBaseImpl.h"
#include "voice_engine/core/interfaces/DORIVEErrors.h"
#include "voice_engine/core/audio/Mixer.h"
#include "voice_engine/core/SndCardLock.h"
#include "voice_engine/core/audio/Tx_Demux.h"
#include "voice_engine/core/VEchannelState.h"
#include "voice_engine/core/interfaces/VoiceEngineInternal.h"
#include "voice_engine/core/codec/ZovOR.h"
#include "voice_engine/core/codec/codecManager.h"
#include "voice_engine/platform/DAVUCriticalSection.h"
#include "voice_engine/platform/VECallbackManager.h"
#include "voice_engine/rtp_rtcp/DAVUModuleRtpRtcp.h"

namespace
{
// Samples in one G.711 block, 10 ms at 8000 Hz (80 / 8000). Each sample takes one coded byte, so a
// coded block is 80 bytes.
constexpr int kG711_BLOCK = 80;
constexpr uint32_t kSATURATION_WARNING_INTERVAL_MS = 500;
using VoiceEngineInternal::kFEEDBACK_SHORTENING_MS;
constexpr uint8_t kLAST_DTMF_DIGIT = 15;
// The largest datagram the RTP/RTCP module takes.
constexpr int kMAX_MODULE_PACKET = 65535;

// The list is exact: 44000 passes and 44100 is refused.
bool PlayoutRateServed(int fs)
{
    return fs == 8000 || fs == 16000 || fs == 32000 || fs == 44000 || fs == 48000 || fs == 96000;
}
}  // namespace

// Counts itself on the slot before reading it, so that a deletion, which empties the slot before
// it looks at the count, either finds the count or leaves this use without a channel.
class DORIVEBaseImpl::CChannelUse
{
public:
    // channel must already be in range, since it indexes both arrays unchecked. The two steps rely
    // on the atomics' default sequentially consistent order: a weaker one could let this use read
    // the old pointer while DeleteChannel still reads a count of 0.
    CChannelUse(DORIVEBaseImpl& rCore, int channel) : m_rUsers(rCore._channelUsers[channel])
    {
        m_rUsers.fetch_add(1);
        m_pChannel = rCore._channels[channel].load();
    }
    // Lets DeleteChannel's wait end, so the pointer from Channel() must not be used after this
    // object is gone. Copying is barred because a copy would count down a second time for one
    // count up.
    ~CChannelUse() { m_rUsers.fetch_sub(1); }
    CChannelUse(const CChannelUse&) = delete;
    CChannelUse& operator=(const CChannelUse&) = delete;

    VEchannelState* Channel() const { return m_pChannel; }

private:
    std::atomic<int>& m_rUsers;
    VEchannelState* m_pChannel;
};

// Pulls one mixed block for the sound card. Linear audio is mixed straight into the caller's
// buffer; with an encoding at 8000 Hz the mix goes to a local block first, and its 80 coded bytes
// are then written to audio.
int DORIVEBaseImpl::NeedMorePlayData(short* audio, int* samples, int fs, bool stereo, int encoding)
{
    const platform::CAudioCallbackScope audioThread;
    if (!PlayoutRateServed(fs))
    {
        return Fail(kVeInvalidArgument, DAVU::kTraceError, "illegal fs (%i)", fs);
    }
    // Zeroed, so a mix that fills less than the block is encoded with silence behind it and not
    // with stack leftovers.
    short aLocal[kG711_BLOCK] = {};
    // At any rate other than 8000 Hz the encoding is ignored and linear samples are delivered.
    const bool bEncoded = fs == 8000 && encoding != 0;
    {
        if (_ptrSoundCard == nullptr || _ptrMixer == nullptr)
        {
            return Fail(kVeNotInitialized, DAVU::kTraceError, "mixer is not created");
        }
        // Held for the mix alone, so the encoding below keeps no other thread waiting for the
        // stream.
        CSndCardLock sndLock(_ptrSoundCard);
        *samples = _ptrMixer->Get(bEncoded ? aLocal : audio, static_cast<unsigned long>(fs), stereo);
    }
    if (!bEncoded)
    {
        return 0;
    }
    uint8_t* puOut = reinterpret_cast<uint8_t*>(audio);
    switch (encoding)
    {
    case 1: G711_DAVU_encodeM(aLocal, kG711_BLOCK, puOut); return 0;
    case 2: G711_DAVU_encodeA(aLocal, kG711_BLOCK, puOut); return 0;
    // By now the mix has been taken and samples is set, but this method has written nothing to
    // audio.
    default: return Fail(kVeInvalidArgument, DAVU::kTraceError, "unknown encoding value (%d)", encoding);
    }
}

// Takes one captured block through the send side: expand it if it is coded, prepare, process,
// finish, then send. The block structure carries the state from one Tx_Demux step to the next.
int DORIVEBaseImpl::RecordedDataIsAvailable(short* audio, unsigned int* newMicLevel, int samples, int delayMs,
                                            unsigned int micLevel, int fs, int decoding, int* encodingDone)
{
    const platform::CAudioCallbackScope audioThread;
    if (_ptrTxDemux == nullptr || _ptrSoundCard == nullptr)
    {
        return Fail(kVeNotInitialized, DAVU::kTraceError, "VoE is not initialized");
    }
    short aLocal[kG711_BLOCK];
    const short* psBlock = audio;
    if (fs == 8000 && decoding != 0)
    {
        const uint8_t* puIn = reinterpret_cast<const uint8_t*>(audio);
        switch (decoding)
        {
        case 1: G711_DAVU_decodeM(puIn, aLocal, kG711_BLOCK); break;
        case 2: G711_DAVU_decodeA(puIn, aLocal, kG711_BLOCK); break;
        default: return Fail(kVeInvalidArgument, DAVU::kTraceError, "unknown decoding value (%d)", decoding);
        }
        psBlock = aLocal;
        // Replaces the caller's count, because the decoder was asked for exactly this many
        // samples.
        samples = kG711_BLOCK;
    }
    // The playout callback waits for the stream's lock: the front end, the longest step of the
    // block, runs between its two holds, under the front end's own lock.
    Tx_Demux::SCaptureBlock block;
    bool bPrepared = false;
    {
        CSndCardLock sndLock(_ptrSoundCard);
        bPrepared = _ptrTxDemux->PrepareSend(psBlock, samples, static_cast<short>(delayMs), micLevel, fs, encodingDone,
                                             block) == 0;
    }
    // Stays -1 when PrepareSend refuses the block, and newMicLevel then receives it as the largest
    // unsigned value.
    long lLevel = -1;
    short sSaturation = 0;
    if (bPrepared)
    {
        lLevel = _ptrTxDemux->ProcessCapture(block, &sSaturation);
        CSndCardLock sndLock(_ptrSoundCard);
        _ptrTxDemux->FinishSend(block);
    }
    if (newMicLevel != nullptr)
    {
        *newMicLevel = static_cast<unsigned int>(lLevel);
    }
    if (sSaturation == 1)
    {
        const uint32_t uNow = static_cast<uint32_t>(platform::ClockNowMs());
        // The unsigned subtraction stays right when the 32-bit millisecond count wraps: a last
        // warning at 4294967196 and a present time of 500 give 600, which is over the interval, so
        // the warning goes out.
        if (uNow - _lastSaturationWarningMs.load() > kSATURATION_WARNING_INTERVAL_MS)
        {
            _lastSaturationWarningMs.store(uNow);
            Trace(DAVU::kTraceWarning, "Runtime warning: VE_SATURATION_WARNING (%d)", kVeObserverSaturation);
            ReportToObserver(kVeObserverSaturation);
        }
    }
    // Reached even when the block was not prepared, and with the sound card's lock released.
    _ptrTxDemux->Send();
    return 0;
}

void DORIVEBaseImpl::ReportToObserver(int code)
{
    DAVUCriticalSectionScoped lock(*_callbackCritSect);
    _ptrCallbackManager->ReportError(-1, code);
}

int DORIVEBaseImpl::ProblemIsReported(int problem)
{
    Trace(DAVU::kTraceDebugInfo, "DORIVEBaseImpl::ProblemIsReported(message=%d)", problem);
    static const int kCODES[] = {kVeObserverCaptureCannotStart, kVeObserverPlayoutCannotStart, kVeObserverPlayoutLost,
                                 kVeObserverCaptureLost};
    // Values 1 to 4 reach the observer: problem 3, for instance, picks index 2, the lost playout.
    // Other values are just traced, and the result is 0 either way.
    if (problem >= 1 && problem <= 4)
    {
        ReportToObserver(kCODES[problem - 1]);
    }
    return 0;
}

int DORIVEBaseImpl::InitializationIsComplete(int error)
{
    Trace(DAVU::kTraceDebugInfo, "DORIVEBaseImpl::InitializationIsComplete(error=%d)", error);
    if (error == 0)
    {
        return 0;
    }
    Trace(DAVU::kTraceError, "  failed to initialize the sound device");
    return -1;
}

// Steps back from the decoder's time stamp by the audio still waiting in the sound card. At a
// clock rate of 8000 a delay of 40 ms is 40 * 8000 / 1000 = 320 units.
unsigned int DORIVEBaseImpl::PlayoutTimeStamp(ZovOR& rZovOr) const
{
    const unsigned int uDelay = static_cast<unsigned int>(_ptrSoundCard->GetPlaybackDelay());
    // In the stream's own time-stamp units, which for G.722 are not its samples.
    return rZovOr.ZovOrTimeStamp() - uDelay * rZovOr.RtpClockRate() / 1000;
}

int DORIVEBaseImpl::GetPlayoutTimeStamp(int channel, unsigned int& timestamp)
{
    if (CheckChannel(channel) != 0)
    {
        return -1;
    }
    if (!_ptrCodecManager->ZovOrIsValid(channel))
    {
        return Fail(kVeJitterBufferProblem, DAVU::kTraceError, "  ZovOR doesn't exist for this channel");
    }
    timestamp = PlayoutTimeStamp(*_ptrCodecManager->getZovOR(channel));
    Trace(DAVU::kTraceStream, "  DORIVEBaseImpl::GetPlayoutTimeStamp() => timestamp = %u", timestamp);
    return 0;
}

void DORIVEBaseImpl::RTPProcess(int channel, const char* data, int length)
{
    Ingress(channel, data, length, false);
}

void DORIVEBaseImpl::RTCPProcess(int channel, const char* data, int length)
{
    Ingress(channel, data, length, true);
}

void DORIVEBaseImpl::Ingress(int channel, const char* data, int length, bool rtcp)
{
    // Has to come before CChannelUse, which would index the arrays out of bounds. CheckChannel is
    // called for its own handling of a bad number; its result is not needed.
    if (channel < 0 || channel >= kMAX_CHANNELS)
    {
        CheckChannel(channel);
        return;
    }
    // Lives to the end of the method, so a deletion waits until this packet has been decrypted,
    // delivered and dumped.
    CChannelUse use(*this, channel);
    VEchannelState* pChannel = use.Channel();
    if (pChannel == nullptr)
    {
        Fail(kVeChannelNotValid, DAVU::kTraceError, "  channel %d has not been created", channel);
        return;
    }
    // The upper limit also protects the 16-bit casts below, where a length of 65536 would turn
    // into 0.
    if (data == nullptr || length < 1 || length > kMAX_MODULE_PACKET)
    {
        Trace(DAVU::kTraceError, "  received %s packet (length=%d) is invalid", rtcp ? "RTCP" : "RTP", length);
        return;
    }
    if (rtcp)
    {
        // Released again before IncomingPacket, because the module calls back with its own locks
        // held into code that takes this one.
        CSndCardLock lock(_ptrSoundCard);
        if (_ptrCodecManager->ZovOrIsValid(channel))
        {
            _rtcpPlayoutTimestamp[channel].store(PlayoutTimeStamp(*_ptrCodecManager->getZovOR(channel)));
        }
    }
    else
    {
        UpdatePlayoutState(channel, *pChannel);
    }
    const uint8_t* puPacket = reinterpret_cast<const uint8_t*>(data);
    int nLength = length;
    if (pChannel->Decrypting())
    {
        puPacket =
            rtcp ? pChannel->DecryptRTCP(puPacket, length, nLength) : pChannel->Decrypt(puPacket, length, nLength);
        if (puPacket == nullptr)
        {
            Fail(kVeDecryptionFailed, DAVU::kTraceError, "%s decryption failed", rtcp ? "RTCP" : "RTP");
            return;
        }
    }
    // A packet the module refuses is not dumped either.
    if (pChannel->RtpModule()->IncomingPacket(puPacket, static_cast<uint16_t>(nLength)) == -1)
    {
        Trace(DAVU::kTraceError, "  received %s packet (length=%d) is invalid", rtcp ? "RTCP" : "RTP", nLength);
        return;
    }
    // The wire form: a protected stream is never recorded in the clear.
    if (pChannel->IncomingDump()->DumpPacket(reinterpret_cast<const unsigned char*>(data),
                                             static_cast<unsigned short>(length)) == -1)
    {
        Trace(DAVU::kTraceError, "  %s dump to file failed (length=%d)", rtcp ? "RTCP" : "RTP", length);
    }
}

void DORIVEBaseImpl::UpdatePlayoutState(int channel, VEchannelState& rChannel)
{
    CSndCardLock lock(_ptrSoundCard);
    if (_ptrCodecManager->ZovOrIsValid(channel))
    {
        rChannel.SetPlayoutTimeStamp(PlayoutTimeStamp(*_ptrCodecManager->getZovOR(channel)));
    }
    if (_ptrTxDemux->InConference(channel))
    {
        _ptrTxDemux->UpdateEnergyLevel(channel, static_cast<unsigned char>(_ptrMixer->ChannelOutputLevel(channel)));
    }
}

void DORIVEBaseImpl::OnReceivedTelephoneEvent(int32_t, uint8_t, bool)
{
}

void DORIVEBaseImpl::OnPlayTelephoneEvent(int32_t, uint8_t event, uint16_t lengthMs, uint8_t volume)
{
    // Event 15 is still played and 16 is dropped. The mixer plays the tone when feedback is on and
    // direct feedback is off.
    if (event > kLAST_DTMF_DIGIT || !_dtmfFeedback.load() || _dtmfDirectFeedback.load() || _ptrMixer == nullptr)
    {
        return;
    }
    _ptrMixer->MixerPlayDTMF(event, static_cast<int16_t>(lengthMs - kFEEDBACK_SHORTENING_MS), volume);
}
