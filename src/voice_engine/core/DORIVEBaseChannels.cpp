// The engine core's channels: creation and deletion, and the start and stop of each channel's
// listening, playout and sending, with the sound card's playout and recording following the first
// and last channel that needs them.
#include <thread>

#include "voice_engine/core/network/DAVU_encryption.h"
#include "voice_engine/core/DORIVEBaseImpl.h"
#include "voice_engine/core/interfaces/DORIVEErrors.h"
#include "voice_engine/core/SndCardLock.h"
#include "voice_engine/core/audio/Mixer.h"
#include "voice_engine/core/audio/Tx_Demux.h"
#include "voice_engine/core/VEchannelState.h"
#include "voice_engine/core/codec/ZovOR.h"
#include "voice_engine/core/codec/codecManager.h"
#include "voice_engine/platform/DAVUCriticalSection.h"
#include "voice_engine/rtp_rtcp/DAVUModuleRtpRtcp.h"

namespace
{

// Payload type 0, 160 samples a packet, which is 20 ms at 8000 Hz, and 64000 bit/s from 8 bits a
// sample.
const DAVU_CodecInst kDEFAULT_SEND_CODEC = {0, "PCMU", 8000, 160, 1, 64000};
}  // namespace

// Null for a number out of range as well as for an empty slot, so a caller needs a single test.
VEchannelState* DORIVEBaseImpl::ChannelState(int channel) const
{
    return channel < 0 || channel >= kMAX_CHANNELS ? nullptr : Channel(channel);
}

// Works in two stages. Under the API lock the state is made, put into its slot and tied to the
// mixer and the receive side; after that the transmitter and the default codec are set up, with
// the lock taken again just to store the codec.
int DORIVEBaseImpl::DORIVE_CreateChannel()
{
    CApiCall api(*this, kApiLockInSteps, "CreateChannel()");
    if (!Initialized())
    {
        return Fail(kVeNotInitialized, DAVU::kTraceError, "  VE has not been initialized");
    }
    int slot = -1;
    VEchannelState* pChannel = nullptr;
    {
        DAVUCriticalSectionScoped apiLock(*_apiCritSect);
        {
            CSndCardLock lock(_ptrSoundCard);
            bool bFirst = true;
            // Runs downwards so that the lowest free slot wins: with 0 and 2 taken, slot becomes
            // 5, 4, 3 and finally 1. It stays -1 when all are taken, and bFirst stays true when
            // none is.
            for (int ch = kMAX_CHANNELS - 1; ch >= 0; --ch)
            {
                if (Channel(ch) == nullptr)
                {
                    slot = ch;
                }
                else
                {
                    bFirst = false;
                }
            }
            if (bFirst)
            {
                Trace(DAVU::kTraceDebugInfo, "  first channel => special audio initialization");
                // Runs whenever a channel is made while none exists. A microphone or speaker that
                // cannot be opened leaves a warning code, and the channel is still created.
                if (_ptrSoundCard->InitMicrophone(false) == -1)
                {
                    Fail(kVeMicrophoneInaccessible, DAVU::kTraceWarning, "  failed to access the microphone");
                }
                if (_ptrSoundCard->InitSpeaker() == -1)
                {
                    Fail(kVeSpeakerInaccessible, DAVU::kTraceWarning, "  failed to access the speaker");
                }
            }
        }
        if (slot < 0)
        {
            return Fail(kVeChannelNotValid, DAVU::kTraceError, "  failed to find valid channel");
        }
        if (_ptrCodecManager == nullptr)
        {
            return Fail(kVeInvalidHandle, DAVU::kTraceError, "  unable to create new channel state");
        }
        pChannel = new (std::nothrow) VEchannelState(_instanceId, slot, this, _ptrCodecManager, _ptrCallbackManager,
                                                     _ptrTxDemux, _ptrSoundCard, _ptrProcessThread);
        if (pChannel == nullptr)
        {
            return Fail(kVeCreationFailed, DAVU::kTraceCritical, "  failed to create the channel state");
        }
        // The RTP module calls the channel back with its own locks held, and the channel then takes
        // the sound card's lock: the module is never called under that lock.
        const bool bModuleReady = pChannel->InitRtpRtcpModule();
        if (bModuleReady)
        {
            // Done before the slot is filled, so whoever finds the channel there finds this step
            // finished.
            UpdatePayloadDataBase(*pChannel);
        }
        {
            CSndCardLock lock(_ptrSoundCard);
            _channels[slot].store(pChannel);
        }
        if (!bModuleReady)
        {
            return Fail(kVeRtpRtcpModuleFailed, DAVU::kTraceCritical, "  failed to initialize the RTP/RTCP module ");
        }
        // Set after the slot is filled, because Ingress drops a packet whose slot is still empty.
        pChannel->SetPacketIngress(this);
        if (!pChannel->InitSocketTransportModule())
        {
            return Fail(kVeSocketTransportFailed, DAVU::kTraceCritical,
                        "  failed to initialize the Socket Transport module ");
        }
        // Needs the slot filled, as it reaches the channel by its number. It comes before the lock
        // below because it asks the RTP module for payload types.
        initRecSide(slot, true);
        CSndCardLock lock(_ptrSoundCard);
        _ptrMixer->CreateChannel(pChannel, slot, _ptrTxDemux, _rezInst);
        _ptrMixer->SetOnHoldPlayback(slot, false);
        _ptrTxDemux->SetOnHold(slot, false);
        _ptrMixer->DeleteChannel(slot, true);
        _ptrTxDemux->UpdateEnergyLevel(slot, 0);
    }
    _ptrTxDemux->InitializeRTPTransmitter(slot, pChannel->AudioSender(), _ptrMixer, _ptrCodecManager);
    _ptrTxDemux->SetCNpayload(slot, 13, 8000);
    pChannel->RtpModule()->RegisterSendPayload("telephone-event", 106, 8000, 1, 0);
    const DAVU_CodecInst& codec = kDEFAULT_SEND_CODEC;
    {
        DAVUCriticalSectionScoped apiLock(*_apiCritSect);
        _sendCodec[slot] = codec;
    }
    // A refusal is no failure of the creation: the channel number is still returned, and the code
    // is left for the caller to read.
    if (_ptrTxDemux->SetCoder(slot, codec.plname, codec.pltype, codec.plfreq, codec.pacsize, codec.rate) < 0)
    {
        Fail(kVeSendCodecRefused, DAVU::kTraceWarning, "  unable to set PCMU as default codec");
    }
    pChannel->RtpModule()->SetRTCPStatus(kRtcpCompound);
    pChannel->RtpModule()->RegisterAudioCallback(this);
    Trace(DAVU::kTraceStateInfo, "  channel %d is now created", slot);
    return slot;
}

// Hands the payload types for telephone events and comfort noise to the channel's two ZovOR
// objects. The results are added up: 0 when both succeed, and -2 when both objects are missing,
// since a missing one counts as -1.
int DORIVEBaseImpl::initRecSide(int channel, bool reinit)
{
    Trace(DAVU::kTraceDebugInfo, "  DORIVEBaseImpl::initRecSide(channel=%d)", channel);
    if (CheckChannel(channel) != 0)
    {
        return -1;
    }
    DAVUModuleRtpRtcp* pModule = Channel(channel)->RtpModule();
    // Preset, so that a type the module does not fill in is passed on as -1.
    int8_t dtmfPt = -1;
    int8_t cn8Pt = -1;
    int8_t cn16Pt = -1;
    pModule->ReceivePayloadType("telephone-event", 8000, 1, &dtmfPt);
    pModule->ReceivePayloadType("CN", 8000, 1, &cn8Pt);
    pModule->ReceivePayloadType("CN", 16000, 1, &cn16Pt);
    int nResult = 0;
    // Taken after the module has answered, since the module must not be called under this lock.
    CSndCardLock lock(_ptrSoundCard);
    ZovOR* apZovOr[2] = {_ptrCodecManager->getZovOR(channel), _ptrCodecManager->getExtraZovOR(channel)};
    for (ZovOR* pZovOr : apZovOr)
    {
        nResult += pZovOr == nullptr ? -1 : pZovOr->Initialize(dtmfPt, cn8Pt, cn16Pt, -1, reinit);
    }
    return nResult;
}

int DORIVEBaseImpl::DORIVE_DeleteChannel(int channel)
{
    CApiCall api(*this, kApiLockInSteps, "DeleteChannel(channel=%d)", channel);
    return DeleteChannel(channel);
}

// Takes a channel apart in a fixed order: stop its streams, cut off its packets, empty its slot,
// wait for those still using it, then free it. Freeing any earlier could leave a packet thread
// with a dead pointer. The API lock is held throughout.
int DORIVEBaseImpl::DeleteChannel(int channel)
{
    Trace(DAVU::kTraceDebugInfo, "DORIVEBaseImpl::DeleteChannel(channel=%d)", channel);
    if (!Initialized())
    {
        return Fail(kVeNotInitialized, DAVU::kTraceError, "  VE has not been initialized");
    }
    DAVUCriticalSectionScoped apiLock(*_apiCritSect);
    if (CheckChannel(channel) != 0)
    {
        return -1;
    }
    // These three find the channel through its slot, so they must run while the slot is still
    // filled. Each returns at once when its stream is not running.
    StopSend(channel);
    StopListen(channel);
    StopPlayout(channel);
    VEchannelState* pChannel = Channel(channel);
    // No datagram reaches the channel after this: one being delivered is waited for.
    DAVUModuleSocketTransport* pSockets = pChannel->SocketTransport();
    // Removes the receive callback where the channel has sockets of its own. A failure is traced
    // and the deletion goes on.
    if (!pChannel->ExternalTransport() && pSockets != nullptr &&
        pSockets->InitializeReceiveSockets(nullptr, 0, nullptr, nullptr, 0, false) != 0)
    {
        Trace(DAVU::kTraceWarning, "  Could not de-register receive callback");
    }
    pChannel->RtpModule()->SetRTCPStatus(kRtcpOff);
    {
        CSndCardLock lock(_ptrSoundCard);
        _ptrMixer->DeleteChannel(channel, true);
        _ptrTxDemux->UpdateEnergyLevel(channel, 0);
        // Emptied in the same hold that takes the channel out of the mixer, and before the count
        // is read below. A CChannelUse made from now on gets null.
        _channels[channel].store(nullptr);
    }
    // A packet already on its way holds the channel; the packet paths take the sound card's
    // lock, so the wait is outside it.
    while (_channelUsers[channel].load() != 0)
    {
        // The API lock is held while this spins, so nothing called on the packet path may wait for
        // that lock, or the loop would not end.
        std::this_thread::yield();
    }
    // The transmitter was given this channel's AudioSender, so it has to go before the channel is
    // deleted.
    _ptrTxDemux->FreeRTPTransmitter(channel);
    {
        // The packet paths look up the ZovOR under this same lock, so it cannot be released in the
        // middle of their use.
        CSndCardLock lock(_ptrSoundCard);
        Trace(DAVU::kTraceDebugInfo, "  deleting the channel state...");
        _ptrCodecManager->releaseExtraZovOR(channel);
        _ptrCodecManager->releaseZovOR(channel);
    }
    delete pChannel;
    Trace(DAVU::kTraceStateInfo, "  channel %d is now free to use again", channel);
    return 0;
}

int DORIVEBaseImpl::DORIVE_StartListen(int channel)
{
    CApiCall api(*this, kApiLock, "StartListen(channel=%d)", channel);
    if (CheckChannel(channel) != 0)
    {
        return -1;
    }
    VEchannelState* pChannel = Channel(channel);
    if (pChannel->Receiving())
    {
        Trace(DAVU::kTraceDebugInfo, "  already listening => method is ignored");
        return 0;
    }
    if (!pChannel->ExternalTransport())
    {
        if (!pChannel->ReceiveSocketsInitialized())
        {
            return Fail(kVeLocalReceiverNotSet, DAVU::kTraceError, "  local receiver has not been specified");
        }
        if (pChannel->SocketTransport()->StartReceiving(8) != 0)
        {
            return Fail(kVeSocketTransportFailed, DAVU::kTraceError, "  failed to start receiving");
        }
    }
    // Set once the sockets are running, so after a failure above the channel still counts as not
    // listening and the call can be repeated.
    pChannel->SetReceiving(true);
    pChannel->UpdateRtpModuleSchedule();
    Trace(DAVU::kTraceStateInfo, "  listening/receiving state entered on channel %d", channel);
    return 0;
}

int DORIVEBaseImpl::DORIVE_StopListen(int channel)
{
    CApiCall api(*this, kApiLock, "StopListen(channel=%d)", channel);
    return CheckChannel(channel) != 0 ? -1 : StopListen(channel);
}

// Stops reception and resets the receive side, ready for the next StartListen. The caller must
// have checked the channel. If the sockets fail to stop, the code is kept, but the rest is still
// done and the result is 0.
int DORIVEBaseImpl::StopListen(int channel)
{
    Trace(DAVU::kTraceDebugInfo, "DORIVEBaseImpl::StopListen(channel=%d)", channel);
    VEchannelState* pChannel = Channel(channel);
    if (!pChannel->Receiving())
    {
        Trace(DAVU::kTraceDebugInfo, "  listening was already stopped => method is ignored");
        return 0;
    }
    if (pChannel->ReceiveSocketsInitialized() && pChannel->SocketTransport()->StopReceiving() != 0)
    {
        Fail(kVeSocketTransportFailed, DAVU::kTraceError, "  unable to stop receiving");
    }
    pChannel->SetReceiving(false);
    pChannel->ClearOldStyleCN();
    // Reads the payload types from the module, so it runs before InitReceiver resets the receiver.
    initRecSide(channel, true);
    DAVUModuleRtpRtcp* pModule = pChannel->RtpModule();
    // Read before InitReceiver and set again after it, so that the reset does not change this
    // setting.
    const bool bTelephoneEvent = pModule->TelephoneEvent();
    pModule->InitReceiver();
    UpdatePayloadDataBase(*pChannel);
    pModule->SetTelephoneEventStatus(bTelephoneEvent, true, true);
    pChannel->UpdateRtpModuleSchedule();
    Trace(DAVU::kTraceStateInfo, "  listening state is now cleared on channel %d", channel);
    return 0;
}

int DORIVEBaseImpl::DORIVE_StartPlayout(int channel)
{
    CApiCall api(*this, kApiLock, "StartPlayout(channel=%d)", channel);
    if (CheckChannel(channel) != 0)
    {
        return -1;
    }
    if (_ptrMixer->IsActive(channel))
    {
        Trace(DAVU::kTraceDebugInfo, "  already _playing => method is ignored");
        return 0;
    }
    return StartPlayout(channel);
}

// The first playing channel opens and starts the sound card; later ones are just added to the
// mixer. _playbackStarted tells the two cases apart, and _numPlayingChannels takes the count the
// mixer returns after each change.
int DORIVEBaseImpl::StartPlayout(int channel)
{
    Trace(DAVU::kTraceDebugInfo, "DORIVEBaseImpl::StartPlayout(channel=%d)", channel);
    initRecSide(channel, false);
    if (_numPlayingChannels > kMAX_CHANNELS - 1)
    {
        return FailShowing(kVeTooManyPlaying, " => _lastError =%d", DAVU::kTraceError,
                           "  tunable to play out so many channels (max=%d)", kMAX_CHANNELS);
    }
    if (_playbackStarted)
    {
        CSndCardLock lock(_ptrSoundCard);
        _numPlayingChannels = _ptrMixer->AddChannel(channel, false);
        Trace(DAVU::kTraceStateInfo, "  channel %d is now active => %d channels in total", channel,
              _numPlayingChannels);
    }
    else
    {
        {
            CSndCardLock lock(_ptrSoundCard);
            const int nInit = _ptrSoundCard->InitPlayback();
            if (nInit < 0)
            {
                // -1 and -2 have codes of their own; any other negative result, such as -3,
                // becomes kVePlayoutInitFailed.
                const int code = nInit == -1   ? kVePlayoutInitRefused1
                                 : nInit == -2 ? kVePlayoutInitRefused
                                               : kVePlayoutInitFailed;
                return Fail(code, DAVU::kTraceError, "  error code = %d", code);
            }
            // Added before playback starts, so the first callback already has a channel to mix.
            _numPlayingChannels = _ptrMixer->AddChannel(channel, false);
            Trace(DAVU::kTraceStateInfo, "  channel %d is now active => %d channels in total", channel,
                  _numPlayingChannels);
        }
        // Called with the lock released. NeedMorePlayData takes the same lock on the audio thread,
        // so a start that waited for its first block would hang if the lock were held here.
        const int nStart = _ptrSoundCard->StartPlayback();
        if (nStart != 0)
        {
            CSndCardLock lock(_ptrSoundCard);
            _numPlayingChannels = _ptrMixer->DeleteChannel(channel, false);
            // The device opened for this start is closed again: nothing else would, since no
            // channel plays, and an open device keeps the send thread passing every 5 ms.
            _ptrSoundCard->StopPlayback();
            static const int kSTART_CODES[] = {kVePlayoutStartRefused1, kVePlayoutStartRefused2,
                                               kVePlayoutStartRefused3, kVePlayoutStartRefused4,
                                               kVePlayoutStartRefused5};
            // The result is turned into an index: -3 gives 2 and so kVePlayoutStartRefused3.
            // Results outside -1 to -5 get the general code.
            const int code = nStart <= -1 && nStart >= -5 ? kSTART_CODES[-nStart - 1] : kVeStartRefused;
            return Fail(code, DAVU::kTraceError, "  error code = %d", code);
        }
        // Set once the device runs, so that after a failed first start the next one goes through
        // the whole opening again.
        _playbackStarted = true;
    }
    Channel(channel)->SetPlaying(true);
    _ptrTxDemux->SetPlaying(channel, true);
    Trace(DAVU::kTraceStateInfo, "  playing state entered on channel %d", channel);
    return 0;
}

int DORIVEBaseImpl::DORIVE_StopPlayout(int channel)
{
    CApiCall api(*this, kApiLock, "StopPlayout(channel=%d)", channel);
    return CheckChannel(channel) != 0 ? -1 : StopPlayout(channel);
}

// Takes the channel out of the mixer and stops the sound card when no other channel is left
// playing. The lock is held to the end, so the count, the device and the flags change together for
// those who take it.
int DORIVEBaseImpl::StopPlayout(int channel)
{
    Trace(DAVU::kTraceDebugInfo, "DORIVEBaseImpl::StopPlayout(channel=%d)", channel);
    VEchannelState* pChannel = Channel(channel);
    if (!pChannel->Playing())
    {
        Trace(DAVU::kTraceDebugInfo, "  playing was already stopped => method is ignored");
        return 0;
    }
    CSndCardLock lock(_ptrSoundCard);
    _numPlayingChannels = _ptrMixer->DeleteChannel(channel, false);
    Trace(DAVU::kTraceStateInfo, "  # playing channels = %d", _numPlayingChannels);
    if (_numPlayingChannels > 0)
    {
        Trace(DAVU::kTraceDebugInfo, "  channels are still _playing out => don't stop soundcard playback yet");
    }
    else
    {
        // No further mix will bring the level down, so it is set to 0 here.
        _ptrMixer->SetOutputLevel(0);
        if (_playbackStarted)
        {
            _playbackStarted = false;
            _ptrSoundCard->StopPlayback();
        }
        else
        {
            Trace(DAVU::kTraceDebugInfo, "  no need to call StopPlayback() since sound card has already been stopped");
        }
    }
    pChannel->SetPlaying(false);
    _ptrTxDemux->SetPlaying(channel, false);
    _ptrTxDemux->UpdateEnergyLevel(channel, 0);
    Trace(DAVU::kTraceStateInfo, "  playing state is now cleared on channel %d", channel);
    return 0;
}

bool DORIVEBaseImpl::IsSomeoneSending()
{
    // StartSend already holds this lock when it calls, so the critical section must let the same
    // thread enter twice.
    DAVUCriticalSectionScoped apiLock(*_apiCritSect);
    bool bSending = false;
    for (int ch = 0; ch < kMAX_CHANNELS; ++ch)
    {
        VEchannelState* pChannel = Channel(ch);
        bSending = bSending || (pChannel != nullptr && pChannel->RtpModule()->Sending());
    }
    Trace(DAVU::kTraceDebugInfo, "  DORIVEBaseImpl::IsSomeoneSending() => %d", bSending);
    return bSending;
}

int DORIVEBaseImpl::DORIVE_StartSend(int channel)
{
    CApiCall api(*this, kApiLock, "StartSend(channel=%d)", channel);
    // Asked before this channel is marked as sending. Asked afterwards, the channel would count
    // itself, and the first sender would not open the recording.
    const bool bSomeoneSending = IsSomeoneSending();
    if (CheckChannel(channel) != 0)
    {
        return -1;
    }
    VEchannelState* pChannel = Channel(channel);
    if (pChannel->RtpModule()->Sending())
    {
        Trace(DAVU::kTraceDebugInfo, "  already sending => method is ignored");
        return 0;
    }
    if (!pChannel->ExternalTransport() &&
        (pChannel->SocketTransport() == nullptr || !pChannel->SocketTransport()->SendSocketsInitialized()))
    {
        return Fail(kVeSendDestinationNotSet, DAVU::kTraceError, "  send destination has not been initialized");
    }
    pChannel->ResetDroppedPackets();
    {
        CSndCardLock lock(_ptrSoundCard);
        if (!bSomeoneSending && _ptrSoundCard->InitRecording() == -1)
        {
            return Fail(kVeRecordingInitFailed, DAVU::kTraceError, "  failed to start recording");
        }
        if (_numPlayingChannels == 0)
        {
            _ptrTxDemux->ResetResamplingFilters();
        }
    }
    // Placed before StartRecording, so that the first captured block meets a front end already
    // reset. It also runs when other channels are sending and the recording is already under way.
    ResetCaptureFrontEnd();
    // A failure returns before SetSendingStatus, so the channel does not count as sending.
    if (!bSomeoneSending && _ptrSoundCard->StartRecording() != 0)
    {
        return Fail(kVeRecordingStartFailed, DAVU::kTraceError, "  unable to start recording");
    }
    // The module is switched to sending before sendChannel brings in the capture side, so that the
    // first block finds it ready. StopSend goes the other way round.
    pChannel->RtpModule()->SetSendingStatus(true);
    pChannel->UpdateRtpModuleSchedule();
    // Still under the API lock, so that a StopSend cannot slip in before the capture side marks
    // the channel as sending.
    if (_vadEnabled.load())
    {
        _ptrTxDemux->ResetVADMode(channel);
    }
    _ptrTxDemux->sendChannel(channel);
    Trace(DAVU::kTraceStateInfo, "  sending state entered on channel %d", channel);
    return 0;
}

void DORIVEBaseImpl::ResetCaptureFrontEnd()
{
    // A failed reset does not stop StartSend: the caller can get 0 and still find kVeVqeWarning as
    // the last error.
    const int code = _ptrTxDemux->ResetFrontEnd(16000);
    if (code != 0)
    {
        _lastError.store(kVeVqeWarning);
        Trace(DAVU::kTraceWarning, "  reset of REZ failed => warning code = %d", code);
    }
}

int DORIVEBaseImpl::DORIVE_StopSend(int channel)
{
    CApiCall api(*this, kApiLock, "StopSend(channel=%d)", channel);
    return CheckChannel(channel) != 0 ? -1 : StopSend(channel);
}

// Takes the channel off the capture side first and then switches its RTP module off. The recording
// is closed when no channel sends and no microphone recording is running. The caller must have
// checked the channel.
int DORIVEBaseImpl::StopSend(int channel)
{
    Trace(DAVU::kTraceDebugInfo, "  DORIVEBaseImpl::StopSend(channel=%d)", channel);
    VEchannelState* pChannel = Channel(channel);
    if (!pChannel->RtpModule()->Sending())
    {
        Trace(DAVU::kTraceDebugInfo, "  sending was already stopped => method is ignored");
        return 0;
    }
    _ptrTxDemux->stopChannel(channel);
    pChannel->RtpModule()->SetSendingStatus(false);
    pChannel->RtpModule()->ResetSendDataCountersRTP();
    pChannel->UpdateRtpModuleSchedule();
    pChannel->ClearOldStyleCN();
    bool bStillSending = false;
    // This channel's module is already switched off, so the scan need not leave it out. It runs
    // before the sound card's lock is taken because it calls the modules.
    for (int ch = 0; ch < kMAX_CHANNELS; ++ch)
    {
        VEchannelState* pOther = Channel(ch);
        bStillSending = bStillSending || (pOther != nullptr && pOther->RtpModule()->Sending());
    }
    CSndCardLock lock(_ptrSoundCard);
    // A microphone recording keeps the input too.
    if (bStillSending || _ptrTxDemux->isRecordingMicrophone())
    {
        Trace(DAVU::kTraceDebugInfo,
              "  trecording side is still utilized => unable to close down the soundcard recording at this stage");
    }
    else
    {
        // The channel itself has stopped by now; a failure here concerns the device. -1 is
        // recorded as kVeRecordingStopFailed, while another non-zero result is handed back without
        // setting a code.
        const int nResult = _ptrSoundCard->StopRecording();
        if (nResult == -1)
        {
            return Fail(kVeRecordingStopFailed, DAVU::kTraceError, "  failed to stop recording");
        }
        if (nResult != 0)
        {
            return nResult;
        }
    }
    Trace(DAVU::kTraceStateInfo, "  sending state cleared on channel %d", channel);
    return 0;
}

int DORIVEBaseImpl::SetExternalTransport(int channel, DAVU_transport* transport)
{
    DAVUCriticalSectionScoped apiLock(*_apiCritSect);
    if (CheckChannel(channel) != 0)
    {
        return -1;
    }
    Channel(channel)->SetSendTransport(transport);
    return 0;
}

// send picks the direction: true sets the cipher for outgoing packets, false the one for incoming
// packets. A channel protected both ways needs two calls.
int DORIVEBaseImpl::SetEncryption(int channel, DAVU_encryption* cipher, bool send, bool enable)
{
    DAVUCriticalSectionScoped apiLock(*_apiCritSect);
    if (CheckChannel(channel) != 0)
    {
        return -1;
    }
    VEchannelState* pChannel = Channel(channel);
    if (send)
    {
        pChannel->SetSendEncryption(cipher, enable);
    }
    else
    {
        pChannel->SetReceiveDecryption(cipher, enable);
    }
    return 0;
}
