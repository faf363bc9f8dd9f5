// The engine core shared by every API interface: the instance number every engine trace line
// carries, the API lock, the engine-wide last error, the base interface's reference count, the
// six channel slots, the callback manager with its lock and the module process thread, the sound
// card, playout mixer, capture side, voice-quality front end, codec manager and codec database.
// It brings the engine up and down, creates and deletes channels, starts and stops their
// listening, playout and sending, serves the sound card's callbacks and takes received packets
// in. It also holds the conventions every API operation follows: the APICALL line, a failure
// stored with its trace line, the channel check.
#pragma once

#include <stdarg.h>

#include <stdint.h>

#include <atomic>
#include <functional>

#include "voice_engine/core/interfaces/DAVU_CodecInst.h"
#include "voice_engine/core/interfaces/DORIVEBase.h"
#include "voice_engine/platform/DAVUSndCardStream.h"
#include "voice_engine/platform/DAVUTrace.h"
#include "voice_engine/platform/ZAVUVodizUverizObserver.h"
#include "voice_engine/signal_processing/rez/voice_quality.h"
#include "voice_engine/platform/DAVURefCount.h"
#include "voice_engine/platform/DAVUTypes.h"
#include "voice_engine/rtp_rtcp/DAVURtpRtcpDefines.h"

class codecManager;
class DAVUCriticalSection;
class DAVUEvent;
class DAVUModuleProcessThread;
class DAVUThread;
class DAVU_encryption;
class DAVU_transport;
class DORIVERTCPObserver;
class DORIVERTPObserver;
class Mixer;
class Tx_Demux;
class VECallbackManager;
class VEchannelState;
class ZovOR;

class DORIVEBaseImpl : public DORIVEBase,
                       public DAVUSndCardStreamObserver,
                       public DAVUTraceCallback,
                       public DAVURtpAudioFeedback
{
public:
    int DORIVE_SetObserver(ZAVUVodizUverizObserver& observer, bool clear, bool excludeTrace) override;
    int DORIVE_SetTraceFilter(unsigned int filter) override;
    int DORIVE_SetTraceFileName(const char* fileNameUTF8, bool newFileOnWrap) override;
    int DORIVE_SetDebugTraceFileName(const char* fileNameUTF8, bool newFileOnWrap) override;
    // Trace lines to the host's observer, on the trace's writer thread.
    void Print(DAVU::TraceLevel level, const char* szMessage, int nLength) override;

    static constexpr int kMAX_CHANNELS = 6;
    static constexpr int kCODEC_COUNT = 14;
    using SndCardFactory = std::function<DAVUSndCardStream*(DAVUSndCardStreamObserver*)>;

    int DORIVE_Init(int month, int day, int year, bool recordAEC, DAVU_LinuxAudio audiolib) override;
    int DORIVE_Terminate() override;
    int DORIVE_CreateChannel() override;
    int DORIVE_DeleteChannel(int channel) override;
    int DORIVE_StartListen(int channel) override;
    int DORIVE_StopListen(int channel) override;
    int DORIVE_StartPlayout(int channel) override;
    int DORIVE_StopPlayout(int channel) override;
    int DORIVE_StartSend(int channel) override;
    int DORIVE_StopSend(int channel) override;
    int DORIVE_SetLocalReceiver(int channel, int port, int RTCPport, const char* ipaddr,
                                const char* multiCastAddr) override;
    int DORIVE_GetLocalReceiver(int channel, int& port, int& RTCPport, char* ipaddr,
                                unsigned int ipaddrLength) override;
    int DORIVE_SetSendDestination(int channel, int port, const char* ipaddr, int sourcePort, int RTCPport) override;
    int DORIVE_GetSendDestination(int channel, int& port, char* ipaddr, unsigned int ipaddrLength, int& sourcePort,
                                  int& RTCPport) override;
    int DORIVE_SetZovORPlayoutMode(int channel, DAVU_ZovORModes mode) override;
    int DORIVE_GetZovORPlayoutMode(int channel, DAVU_ZovORModes& mode) override;
    int DORIVE_SetZovORBGNMode(int channel, DAVU_ZovORBGNModes mode) override;
    int DORIVE_GetZovORBGNMode(int channel, DAVU_ZovORBGNModes& mode) override;
    int DORIVE_SetConferenceStatus(int channel, bool enable, bool includeCSRCs, bool includeVoiceLevel) override;
    int DORIVE_PutOnHold(int channel, bool enable, DAVU_OnHoldModes mode) override;

    // The sound card's callbacks.
    int NeedMorePlayData(short* audio, int* samples, int fs, bool stereo, int encoding) override;
    int RecordedDataIsAvailable(short* audio, unsigned int* newMicLevel, int samples, int delayMs,
                                unsigned int micLevel, int fs, int decoding, int* encodingDone) override;
    int ProblemIsReported(int problem) override;
    int InitializationIsComplete(int error) override;

    // Packet ingress, from the host's transport: the channel is held while the packet is on its
    // way, so a deletion waits for it.
    void RTPProcess(int channel, const char* data, int length);
    void RTCPProcess(int channel, const char* data, int length);
    int GetPlayoutTimeStamp(int channel, unsigned int& timestamp);
    // The time stamp being played out on the channel when its last RTCP packet arrived; 0 before.
    uint32_t RtcpPlayoutTimeStamp(int channel) const { return _rtcpPlayoutTimestamp[channel].load(); }

    // Telephone events from the channels' RTP modules: an out-of-band digit being sent is heard
    // locally when the user asked for feedback that is not direct (direct feedback plays at once).
    void OnReceivedTelephoneEvent(int32_t id, uint8_t event, bool endOfEvent) override;
    void OnPlayTelephoneEvent(int32_t id, uint8_t event, uint16_t lengthMs, uint8_t volume) override;

    // The host's transport for a channel's packets; null leaves the channel without one. Its
    // SendPacket runs on the capture thread inside the capture side's lock, so it must not hand
    // packets back to RTPProcess itself: a receiving thread of the host's does that.
    int SetExternalTransport(int channel, DAVU_transport* transport);
    // A cipher per direction; switched on without one, that direction fails closed.
    int SetEncryption(int channel, DAVU_encryption* cipher, bool send, bool enable);
    // The codec of the database the name (any case), rate and packet size select; -1 when none.
    int FindCodec(const char* plname, int plfreq, int pacsize, DAVU_CodecInst* codec) const;
    // Made by Init instead of the platform's stream (tests and benchmarks); before the first Init.
    void SetSndCardFactory(SndCardFactory factory) { _sndCardFactory = std::move(factory); }
    // Borrowed: valid until the channel is deleted or the engine terminated.
    VEchannelState* ChannelState(int channel) const;
    DAVUSndCardStream* SoundCard() const { return _ptrSoundCard; }
    Mixer* PlayoutMixer() const { return _ptrMixer; }
    Tx_Demux* CaptureSide() const { return _ptrTxDemux; }
    codecManager* CodecManager() const { return _ptrCodecManager; }
    bool Initialized() const { return _initialized.load(std::memory_order_acquire); }

    // A channel's remote sources and received APP packets, passed to the host's RTP and RTCP
    // observers when it registered them. They run on the module's threads without the API lock:
    // an observer stays valid while registered and while a call into it may still be running.
    void OnIncomingSSRCChanged(int channel, unsigned int ssrc);
    void OnIncomingCSRCChanged(int channel, unsigned int csrc, bool added);
    void OnApplicationDataReceived(int channel, unsigned char subType, unsigned int name, const unsigned char* data,
                                   unsigned short length);

    int DORIVE_MaxNumOfChannels() override;
    int DORIVE_GetVersion(char* version, unsigned int length) override;
    int DORIVE_LastError() override;
    int DORIVE_Release() override;

    // The engine's one channel check: 0 when the channel number is 0 to 5 and its slot holds a
    // channel; otherwise -1 with 8002 stored and traced.
    int CheckChannel(int channel);
    // CheckChannel, then 8029 for a channel without sockets of its own (external transport).
    int SocketChannelCheck(int channel);
    // An address text into the caller's outLength bytes with its NUL; cut, 8083 is stored and
    // traced. False when nothing at all could be written.
    bool CopyTextOut(const char* text, char* out, unsigned int outLength);
    // One interface's release: the count left, or -1 with 9016 when it would go below 0.
    int ReleaseInterface(DAVURefCount& refCount, const char* interfaceName);
    // The engine's periodic hook, called by its monitor thread; the engine object overrides it.
    virtual int monitorThreadCall(unsigned int nowMs);
    // A channel started (true) or ended (false) sending, receiving or keeping its path alive. The
    // monitor thread sleeps while no channel works and resumes its period when one starts.
    void ChannelWorkChanged(bool bAtWork);
    // Ends the recordings into files before Terminate stops the engine; the file interface's.
    virtual void EndRecordings() {}

    int InstanceId() const { return _instanceId; }
    DAVURefCount& BaseRefCount() { return _baseRefCount; }
    DAVUCriticalSection& ApiCritSect() { return *_apiCritSect; }
    VECallbackManager& CallbackManager() { return *_ptrCallbackManager; }

protected:
    // 0 for a port of 0 to 65535 (or -1 where allowed); else 8006 traced with what ("RTP port" ...).
    int PortCheck(const char* what, int port, bool minusOneAllowed);
    DORIVEBaseImpl();
    ~DORIVEBaseImpl() override;

    // Terminates and deletes the sound card, whose threads call this object: the most derived
    // destructor runs it first, so that no callback reaches an object partly destroyed.
    void ShutDownSoundCard();
    // A trace line of this engine (module VOICE, its instance number).
    void Trace(DAVU::TraceLevel level, const char* format, ...) const __attribute__((format(printf, 3, 4)));
    // What an API function holds from its opening to its end. Locks are taken in this order only,
    // never the other way round: the API lock, the sound-card stream's lock, the front end's lock,
    // then the capture side's, the mixer's or a codec's own lock.
    // - kNoLock: nothing at the opening. The call answers "not supported", reads or writes
    //   atomics (mute, DTMF feedback), or what it reaches takes its own lock (Init, whose steps
    //   take the stream lock; the capture side's and the mixer's file and recording calls).
    // - kApiLock: the API lock, which keeps the channels, their sockets, modules and records and
    //   the engine's settings still while the call reads or changes them.
    // - kApiAndFrontEndLock: the API lock, then the front end's lock (Tx_Demux::FrontEndLock),
    //   which the send thread holds while it runs the front end over a block (and the far end the
    //   playout queued for it): the front end's setters and getters (SetNSStatus, SetAGCStatus,
    //   SetECStatus and their Get), so that a change never re-initialises a stage under a block
    //   being processed. No audio callback takes this lock, so such a call never holds up the
    //   playout.
    // - kApiLockInSteps: the API lock around the steps that touch shared state, let go between
    //   them where a step waits for a thread or builds something slow (CreateChannel,
    //   DeleteChannel, Terminate, SetSendCodec, SendDTMF, StartRecordingPlayout to a file).
    // Inside a call, the stream lock (CSndCardLock) is taken for each step that touches what the
    // audio threads use: the mixer's and the capture side's channel tables, the jitter buffers'
    // modes, hold, files played and recordings written by the audio threads; a reset of the front
    // end takes the front end's lock alone. The audio threads take the stream lock and nothing
    // above it: the send
    // thread twice per block, once to bring the microphone to the mixing rate and once for files,
    // recordings and the mix, whose result each transmitter copies (the front end runs between the
    // two under its own lock; the encoders and the packets after the second), the playout callback
    // for one block's decoding and mixing and the far end's copy into its queue. Neither does I/O,
    // allocates or waits under it, so a call holding it waits at most for one of those steps.
    // Packets reach a channel under its use count (CChannelUse), not the API lock.
    enum EApiLock
    {
        kNoLock,
        kApiLock,
        kApiAndFrontEndLock,
        kApiLockInSteps
    };
    // The opening every API function shares, in two lines: this object, whose APICALL line is
    // written at once and which holds what eLock names to the end of the call's scope, then the
    // channel check (CheckChannel) where the call names a channel.
    class CApiCall
    {
    public:
        CApiCall(DORIVEBaseImpl& rEngine, EApiLock eLock, const char* format, ...)
            __attribute__((format(printf, 4, 5)));
        // A call made per packet or per block, whose opening line is traced at that level.
        CApiCall(DORIVEBaseImpl& rEngine, EApiLock eLock, DAVU::TraceLevel level, const char* format, ...)
            __attribute__((format(printf, 5, 6)));
        ~CApiCall();
        CApiCall(const CApiCall&) = delete;
        CApiCall& operator=(const CApiCall&) = delete;

    private:
        void Take();

        DORIVEBaseImpl& m_rEngine;
        const EApiLock m_eLock;
        DAVUCriticalSection* m_pFrontEnd = nullptr;
    };

    // Stores code as the last error and traces the line with " => _lastError = <code>" after it; -1.
    int Fail(int code, DAVU::TraceLevel level, const char* format, ...) __attribute__((format(printf, 4, 5)));
    // Fail for the few lines that show the code their own way: tail is a format taking the code
    // alone, written after the line.
    int FailShowing(int code, const char* tail, DAVU::TraceLevel level, const char* format, ...)
        __attribute__((format(printf, 5, 6)));
    // An operation this engine does not offer: 8003 and "API call not supported"; -1.
    int NotSupported();

    // One STATEINFO line per line of the text, each cut to 63 characters.
    void TraceLines(const char* text) const;
    // Stores the code without a trace line.
    void SetLastError(int code) { _lastError.store(code, std::memory_order_relaxed); }
    // The codec database row at a listing position 0 to 13.
    const DAVU_CodecInst& ListedCodec(int position) const { return _codecs[_listingOrder[position]]; }
    // The row of the first listed codec of that name (any case), or -1.
    int CodecRowByName(const char* plname) const;
    const DAVU_CodecInst& CodecRow(int row) const { return _codecs[row]; }
    const int* CodecRowPacketSizes(int row) const { return _packetSizes[row]; }
    // The record of each channel's send codec: set at creation and by the codec interface, under
    // the API lock.
    DAVU_CodecInst& SendCodecRecord(int channel) { return _sendCodec[channel]; }
    int initRecSide(int channel, bool reinit);
    VEROVAV_inst* REZInstance() const { return _rezInst; }
    // The capture side and the front end back to 16 kHz in, 48 kHz device; a failed reset stores the
    // 9008 warning. Takes the front end's lock: called without the stream's lock, so that the
    // playout never waits behind it for the front end.
    void ResetCaptureFrontEnd();

    // Engine-wide settings of the codec interface, under the API lock.
    int _cnPayloadType8 = 13;
    int _cnPayloadType16 = 105;
    std::atomic<bool> _vadEnabled{false};
    int _amrEncodeFormat = 0;
    // The user hears the digits sent; directly: at once, with the microphone muted meanwhile.
    std::atomic<bool> _dtmfFeedback{true};
    std::atomic<bool> _dtmfDirectFeedback{false};
    // Under the API lock.
    bool PlaybackStarted() const { return _playbackStarted; }
    // Some channel sends, so the sound card's capture runs for it.
    bool IsSomeoneSending();
    // One each per engine, set by the RTP/RTCP interface.
    std::atomic<DORIVERTPObserver*> _ptrRTPObserver{nullptr};
    std::atomic<DORIVERTCPObserver*> _ptrRTCPObserver{nullptr};

private:
    // Holds a channel slot while a packet is on its way to the channel.
    class CChannelUse;

    void TraceWith(DAVU::TraceLevel level, const char* format, va_list args) const;
    void FailWith(int code, const char* tail, DAVU::TraceLevel level, const char* format, va_list args);

    // The jitter buffer of a created channel; null, with the error stored, for a bad channel (8002)
    // or one without a buffer (10021).
    ZovOR* ChannelZovOR(int channel);

    void BuildCodecDataBase();
    bool CreateInitObjects(int audiolib);
    bool StartMonitorThread();
    void CloseMonitorThread();
    static bool MonitorThreadRun(void* pObj);
    bool MonitorThreadProcess();
    // Init's steps under the sound card's lock: the front end and the device.
    bool InitSoundCardAndREZ();
    bool CreateAndSetupREZ(bool recordAEC);
    void DeleteREZ();
    void Terminate();
    void UpdatePayloadDataBase(VEchannelState& channel);
    int DeleteChannel(int channel);
    int StartPlayout(int channel);
    int StopPlayout(int channel);
    int StopListen(int channel);
    int StopSend(int channel);
    VEchannelState* Channel(int channel) const { return _channels[channel].load(std::memory_order_seq_cst); }
    void ReportToObserver(int code);
    void Ingress(int channel, const char* data, int length, bool rtcp);
    // Under the sound card's lock: the time stamp being played out and the conference energy.
    void UpdatePlayoutState(int channel, VEchannelState& rChannel);
    // The RTP time stamp now leaving the loudspeaker.
    unsigned int PlayoutTimeStamp(ZovOR& rZovOr) const;

    // Engines are made one after the other: the first traces with 1.
    static std::atomic<int> _gInstanceCounter;

    int _instanceId;
    DAVUCriticalSection* _apiCritSect;
    DAVUSndCardStream* _ptrSoundCard;
    // Read without a lock by the packet paths; changed under the API and sound-card locks.
    std::atomic<VEchannelState*> _channels[kMAX_CHANNELS];
    // Channels that send, receive or keep their path alive; read by the monitor thread.
    std::atomic<int> _channelsAtWork{0};
    // Packets on their way to each slot's channel.
    std::atomic<int> _channelUsers[kMAX_CHANNELS];
    Mixer* _ptrMixer;
    Tx_Demux* _ptrTxDemux;
    VEROVAV_inst* _rezInst;
    codecManager* _ptrCodecManager;
    SndCardFactory _sndCardFactory;
    std::atomic<bool> _initialized;
    bool _playbackStarted;
    int _numPlayingChannels;
    std::atomic<uint32_t> _lastSaturationWarningMs;
    std::atomic<uint32_t> _rtcpPlayoutTimestamp[kMAX_CHANNELS];
    // Wakes every 500 ms while the engine is initialised; the event also ends it.
    DAVUThread* _monitorThread;
    DAVUEvent* _monitorEvent;
    DAVU_CodecInst _codecs[kCODEC_COUNT];
    DAVU_CodecInst _sendCodec[kMAX_CHANNELS];
    int _packetSizes[kCODEC_COUNT][6];
    int _listingOrder[kCODEC_COUNT];
    VECallbackManager* _ptrCallbackManager;
    DAVUModuleProcessThread* _ptrProcessThread;
    // Written by any failing thread: API callers, the audio threads and the packet threads.
    std::atomic<int> _lastError;
    DAVURefCount _baseRefCount;
    DAVUCriticalSection* _callbackCritSect;
    // Stands in while the host has no observer.
    class CLocalObserver : public ZAVUVodizUverizObserver
    {
    public:
        void CallbackOnError(int, int) override {}
        void CallbackOnTrace(DAVU::TraceLevel, const char*, int) override {}
    } _localObserver;
    std::atomic<ZAVUVodizUverizObserver*> _ptrObserver{&_localObserver};
    std::atomic<bool> _traceCallbackEnabled{false};
};
