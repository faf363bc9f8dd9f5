// A recording voice engine for the media engine's call-sequence tests, installed in place of the
// real engine with SetDavuEntryPoints(&CRecordingVoiceEngine::EntryPoints()): channels 0 to 5, a
// codec list the owner may change, no audio device and no frames of its own. Frames pushed by a caller leave
// through the channel's external transport from a thread of the engine's own, out-of-band DTMF
// goes out as RFC 4733 event packets, and every API call is recorded as a line
// ("StartSend(1)", "SetSendCodec(0,G729,18)") for whoever drives it.
#pragma once

#include <stdint.h>

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Rtp/MteiDavu/DavuVoiceEngineApi.h"

// Plays a whole voice engine in one object: the engine interface and its seven sub-interfaces
// share one channel table, one call record and one reference count. Calls from the code under test
// change an SChannel entry or add to the record, and a test reads both back as copies through
// Channel, Calls and Received. Apart from DORIVE_Release, the overrides with a body here return a
// fixed value and touch neither the state nor the record, so a call to one of them leaves no line.
// Frames go the other way, from PushFrame to the channel's transport, so a transport has to be set
// with DORIVE_SetExternalTransport before any can leave. DefaultCodecs has to be filled before an
// engine is made, while m_vecCodecs changes the list of one that exists.
class CRecordingVoiceEngine final : public ZAVUVodizUveriz,
                                    public DORIVEBase,
                                    public DORIVECodec,
                                    public DORIVEDTMF,
                                    public DORIVEHardware,
                                    public DORIVENetwork,
                                    public DORIVEVolumeControl,
                                    public DORIVEVQE
{
public:
    // Both the size of m_astChannels and the answer of DORIVE_MaxNumOfChannels, so what callers
    // are told and what the table can hold change together.
    static constexpr int nCHANNELS = 6;

    // The initial values describe a channel nobody has created or configured yet. The struct is
    // copied as a whole when Channel returns it.
    struct SChannel
    {
        bool bCreated = false;
        bool bSending = false;
        bool bPlaying = false;
        bool bMuted = false;
        bool bConference = false;
        // Not owned: nothing here deletes it, and a copy of the struct points to the same
        // transport. Whoever sets it keeps it alive for as long as the channel may send.
        DAVU_transport* pTransport = nullptr;
        // A usable codec even before DORIVE_SetSendCodec: 160 samples at 8000 Hz make a 20 ms
        // packet, and 64000 bit/s over 20 ms gives 160 payload bytes, one per sample.
        DAVU_CodecInst stSendCodec{0, "PCMU", 8000, 160, 1, 64000};
        // Lies in RTP's dynamic range of 96 to 127, so events stay apart from the default codec's
        // static type 0.
        int nDtmfPayloadType = 106;
        // Sixteen bits wide like the RTP header field, so it wraps from 65535 to 0 without special
        // handling.
        uint16_t uSequence = 1000;
        // Counts in RTP clock units, not milliseconds: a 20 ms frame at 8000 Hz is worth 160. It
        // wraps modulo 2^32, as the header field does.
        uint32_t uTimestamp = 0;
    };
    // Owns its bytes, so a test can look at a packet long after the buffer it arrived in has gone.
    struct SReceivedPacket
    {
        int nChannel;
        std::vector<uint8_t> vecBytes;
    };

    // Entry points that make, end and open recording engines.
    static const SDavuEntryPoints& EntryPoints();
    // The engine the last Create made (null once deleted).
    static CRecordingVoiceEngine*& Current();
    // Codecs every new engine lists.
    static std::vector<DAVU_CodecInst>& DefaultCodecs();

    CRecordingVoiceEngine();
    ~CRecordingVoiceEngine() override;

    // ---- Driver side ----
    std::vector<std::string> Calls();
    bool Called(const std::string& strCall);
    void ClearCalls();
    // A snapshot by value: later engine calls do not show in it, so a test that waits for a change
    // has to ask again each time.
    SChannel Channel(int n);
    std::vector<SReceivedPacket> Received();
    // Stores the flag without taking m_mutex, so set it while no other thread is creating a
    // channel.
    void SetFailCreateChannel(bool bFail) { m_bFailCreateChannel = bFail; }
    // Reads the atomic count without the mutex, so polling it never holds up a thread that is
    // releasing an interface.
    int CountRefs() const { return m_nRefs; }
    // One count covers all the interfaces of the object, whichever of them a reference was taken
    // on.
    void AddRef() { ++m_nRefs; }

    // An RTP packet of the channel's send codec with the payload, handed to the transport from
    // another thread; the transport's answer.
    int PushFrame(int nChannel, const std::vector<uint8_t>& vecPayload);
    // Raw bytes to the transport from another thread.
    int SendFromEngineThread(int nChannel, const std::vector<uint8_t>& vecBytes);

    // ---- Engine ----
    int DORIVE_SetObserver(ZAVUVodizUverizObserver& rObserver, bool, bool) override;
    int DORIVE_Init(int, int, int, bool bRecordAec, DAVU_LinuxAudio) override;
    // Accepted without effect, whereas the two trace file setters below refuse, so no trace file
    // comes from this engine.
    int DORIVE_SetTraceFilter(unsigned int) override { return 0; }
    int DORIVE_SetTraceFileName(const char*, bool) override { return -1; }
    int DORIVE_SetDebugTraceFileName(const char*, bool) override { return -1; }
    int DORIVE_MaxNumOfChannels() override { return nCHANNELS; }
    int DORIVE_GetVersion(char*, unsigned int) override { return -1; }
    // Stays 0 even after a call has returned -1, so a failure can be seen only in that call's own
    // result.
    int DORIVE_LastError() override { return 0; }
    // Listening succeeds but has no flag in SChannel and adds no line to the record, so a test
    // cannot observe it.
    int DORIVE_StartListen(int) override { return 0; }
    int DORIVE_StopListen(int) override { return 0; }
    int DORIVE_SetZovORPlayoutMode(int, DAVU_ZovORModes) override { return -1; }
    // Like the other getters here that return -1, it leaves its output arguments as they were, so
    // a caller has to check the result before using them.
    int DORIVE_GetZovORPlayoutMode(int, DAVU_ZovORModes&) override { return -1; }
    int DORIVE_SetZovORBGNMode(int, DAVU_ZovORBGNModes) override { return -1; }
    int DORIVE_GetZovORBGNMode(int, DAVU_ZovORBGNModes&) override { return -1; }
    int DORIVE_PutOnHold(int, bool, DAVU_OnHoldModes) override { return -1; }
    int DORIVE_SetLocalReceiver(int, int, int, const char*, const char*) override { return -1; }
    int DORIVE_GetLocalReceiver(int, int&, int&, char*, unsigned int) override { return -1; }
    int DORIVE_SetSendDestination(int, int, const char*, int, int) override { return -1; }
    int DORIVE_GetSendDestination(int, int&, char*, unsigned int, int&, int&) override { return -1; }
    int DORIVE_Terminate() override;
    int DORIVE_CreateChannel() override;
    int DORIVE_DeleteChannel(int n) override;
    int DORIVE_StartPlayout(int n) override;
    int DORIVE_StartSend(int n) override;
    int DORIVE_StopPlayout(int n) override;
    int DORIVE_StopSend(int n) override;
    int DORIVE_SetConferenceStatus(int n, bool bEnable, bool, bool) override;
    // Forwards to the shared Release, so releasing through the engine interface or a sub-interface
    // lowers the same count.
    int DORIVE_Release() override { return Release(); }

    int DORIVE_NumOfCodecs() override;
    // Indexes run from 0 to DORIVE_NumOfCodecs() - 1. A change to m_vecCodecs between the two
    // calls can make an index name another codec or none.
    int DORIVE_GetCodec(int nIndex, DAVU_CodecInst& rCodec) override;
    int DORIVE_SetSendCodec(int n, const DAVU_CodecInst& rCodec) override;
    int DORIVE_SetRecPayloadType(int n, const DAVU_CodecInst& rCodec) override;
    int DORIVE_SetVADStatus(int n, bool bEnable, DAVU_VADmodes, bool) override;
    int DORIVE_SetZUDIInitTargetRate(int n, int, bool) override;
    int DORIVE_SetZUDIMaxRate(int n, int) override;
    // Not called by the media engine: they change nothing and fail.
    int DORIVE_GetSendCodec(int, DAVU_CodecInst&) override { return -1; }
    int DORIVE_GetRecCodec(int, DAVU_CodecInst&) override { return -1; }
    int DORIVE_SetSendCodecAuto(int, bool, int, int) override { return -1; }
    int DORIVE_SetAMREncFormat(int, DAVU_AMRmodes) override { return -1; }
    int DORIVE_SetAMRDecFormat(int, DAVU_AMRmodes) override { return -1; }
    int DORIVE_SetZUDIMaxPayloadSize(int, int) override { return -1; }
    int DORIVE_SetSendCNPayloadType(int, int, DAVU_PayloadFrequencies) override { return -1; }
    int DORIVE_GetRecPayloadType(int, DAVU_CodecInst&) override { return -1; }
    int DORIVE_GetVADStatus(int, bool&, DAVU_VADmodes&, bool&) override { return -1; }
    int DORIVE_SetBandwidthExtensionStatus(bool) override { return -1; }
    int DORIVE_GetBandwidthExtensionStatus(bool&) override { return -1; }
    int DORIVE_ConfigureChannel(int, const char*) override { return -1; }
    int DORIVE_GetChannelMIMEParameters(int, char*, unsigned int) override { return -1; }

    int DORIVE_SendDTMF(int n, int nEvent, bool bOutOfBand, int nLengthMs, int nAttenuation) override;
    int DORIVE_SetSendDTMFPayloadType(int n, int nType) override;
    int DORIVE_SetDTMFFeedbackStatus(bool, bool) override;
    int DORIVE_GetDTMFFeedbackStatus(bool&, bool&) override { return -1; }
    int DORIVE_PlayDTMFTone(int, int, int) override { return -1; }
    int DORIVE_SetDTMFDetection(bool, DORIVEDTMFCallback*, DAVU_TelephoneEventDetectionMethods) override { return -1; }
    int DORIVE_SetDTMFPlayoutStatus(int, bool) override { return -1; }
    int DORIVE_GetDTMFPlayoutStatus(int, bool&) override { return -1; }

    int DORIVE_ResetSoundDevice() override;
    int DORIVE_GetCPULoad(int&) override { return -1; }
    int DORIVE_GetSystemCPULoad(int&) override { return -1; }
    int DORIVE_GetNumOfSoundDevices(int&, int&) override { return -1; }
    int DORIVE_GetRecordingDeviceName(int, char*, int, char*, int) override { return -1; }
    int DORIVE_GetPlayoutDeviceName(int, char*, int, char*, int) override { return -1; }
    int DORIVE_SetSoundDevices(int, int, bool, DAVU_StereoChannel) override { return -1; }
    int DORIVE_SetSoundDevices(const char*, const char*) override { return -1; }
    int DORIVE_GetPlayoutDeviceStatus(bool&) override { return -1; }
    int DORIVE_GetRecordingDeviceStatus(bool&) override { return -1; }
    int DORIVE_SoundDeviceControl(unsigned int, unsigned int, unsigned int) override { return -1; }
    int DORIVE_SetSoundCardObject(SndCardObject&) override { return -1; }
    int DORIVE_NeedMorePlayData(short*, int, int, int, int&) override { return -1; }
    int DORIVE_RecordedDataIsAvailable(short*, int, int, int, int&) override { return -1; }
    int DORIVE_GetDevice(char*, unsigned int) override { return -1; }
    int DORIVE_GetPlatform(char*, unsigned int) override { return -1; }
    int DORIVE_GetOS(char*, unsigned int) override { return -1; }
    int DORIVE_SetGrabPlayout(bool) override { return -1; }
    int DORIVE_SetGrabRecording(bool) override { return -1; }
    int DORIVE_SetLoudspeakerStatus(bool) override { return -1; }
    int DORIVE_SetSamplingRate(int) override { return -1; }
    int DORIVE_GetSamplingRate(int&) override { return -1; }

    int DORIVE_SetExternalTransport(int n, bool bEnable, DAVU_transport* pTransport) override;
    int DORIVE_ReceivedRTPPacket(int n, const void* pData, unsigned int uLength) override;
    // RTCP is refused and dropped, so nothing delivered here turns up in Received.
    int DORIVE_ReceivedRTCPPacket(int, const void*, unsigned int) override { return -1; }
    int DORIVE_GetLocalIP(char*, unsigned int, bool) override { return -1; }
    int DORIVE_EnableIPv6(int) override { return -1; }
    int DORIVE_SetSendTOS(int, int, bool) override { return -1; }
    int DORIVE_GetSendTOS(int, int&, bool&) override { return -1; }
    int DORIVE_SetSendGQoS(int, bool, int, int) override { return -1; }
    int DORIVE_GetSendGQoS(int, bool&, int&, int&) override { return -1; }
    int DORIVE_SetPacketTimeoutNotification(int, bool, int) override { return -1; }
    int DORIVE_SetDeadOrAliveObserver(DORIVEConnectionObserver*) override { return -1; }
    int DORIVE_SetPeriodicDeadOrAliveStatus(int, bool, int) override { return -1; }
    int DORIVE_GetSourceInfo(int, int&, int&, char*, unsigned int) override { return -1; }
    // Returns 0 where its neighbours return -1: it is the answer to a question and agrees with
    // DORIVE_EnableIPv6, which refuses.
    int DORIVE_IPv6IsEnabled(int) override { return 0; }
    int DORIVE_SetSourceFilter(int, int, int, const char*) override { return -1; }
    int DORIVE_GetSourceFilter(int, int&, int&, char*, unsigned int) override { return -1; }
    int DORIVE_SendUDPPacket(int, const void*, unsigned int, int&, bool) override { return -1; }

    int DORIVE_SetInputMute(int n, bool bMute) override;
    // Mute cannot be read back through the API; the state is kept in the channel's bMuted, which
    // Channel exposes.
    int DORIVE_GetInputMute(int, bool&) override { return -1; }
    int DORIVE_SetSpeakerVolume(unsigned int) override { return -1; }
    int DORIVE_SetMicVolume(unsigned int) override { return -1; }
    int DORIVE_GetSpeakerVolume(unsigned int&) override { return -1; }
    int DORIVE_GetMicVolume(unsigned int&) override { return -1; }
    int DORIVE_GetSpeechInputLevel(unsigned int&) override { return -1; }
    int DORIVE_GetSpeechOutputLevel(int, unsigned int&) override { return -1; }
    int DORIVE_GetSpeechInputLevelFullRange(unsigned int&) override { return -1; }
    int DORIVE_GetSpeechOutputLevelFullRange(int, unsigned int&) override { return -1; }
    int DORIVE_SetChannelOutputVolumeScaling(int, float) override { return -1; }
    int DORIVE_GetChannelOutputVolumeScaling(int, float&) override { return -1; }
    int DORIVE_SetWaveOutVolume(unsigned int) override { return -1; }
    int DORIVE_GetWaveOutVolume(unsigned int&) override { return -1; }
    int DORIVE_SetOutputVolumePan(float, float) override { return -1; }
    int DORIVE_GetOutputVolumePan(float&, float&) override { return -1; }
    int DORIVE_SetChannelOutputVolumePan(int, float, float) override { return -1; }
    int DORIVE_GetChannelOutputVolumePan(int, float&, float&) override { return -1; }

    // This setter and the two after it take no channel, and no member keeps their values, so the
    // call record is the place to check them.
    int DORIVE_SetECStatus(bool bEnable, DAVU_ECmodes, DAVU_AESmodes, int) override;
    int DORIVE_SetNSStatus(bool bEnable, DAVU_NSmodes eMode) override;
    int DORIVE_SetAGCStatus(bool bEnable, DAVU_AGCmodes) override;
    int DORIVE_GetNSStatus(bool&, DAVU_NSmodes&) override { return -1; }
    int DORIVE_GetAGCStatus(bool&, DAVU_AGCmodes&) override { return -1; }
    int DORIVE_GetECStatus(bool&, DAVU_ECmodes&, DAVU_AESmodes&, int&) override { return -1; }
    int DORIVE_VoiceActivityIndicator(int) override { return -1; }
    int DORIVE_SetMetricsStatus(bool) override { return -1; }
    int DORIVE_GetMetricsStatus(bool&) override { return -1; }
    int DORIVE_GetSpeechMetrics(int&, int&) override { return -1; }
    int DORIVE_GetNoiseMetrics(int&, int&) override { return -1; }
    int DORIVE_GetEchoMetrics(int&, int&, int&, int&) override { return -1; }
    int DORIVE_InitRxVad(DORIVERxVadCallback*) override { return -1; }

    // Shared Release of every sub-interface.
    int Release() override;

    // Public and reached without m_mutex, so change it before another thread starts asking for
    // codecs.
    std::vector<DAVU_CodecInst> m_vecCodecs;

private:
    // What it records for tests keeps only the newest entries, dropping the older half at once
    // when full: a long run's record stays bounded.
    static constexpr size_t uKEPT_ENTRIES = 4096;
    // T is deduced from both arguments, so an entry has to be a temporary or be passed with
    // std::move: a named string would deduce a reference type, clash with the vector's element
    // type and fail to compile.
    template <class T>
    static void KeepNewest(std::vector<T>& rvec, T&& rEntry)
    {
        // Checked before adding, so the size never passes 4096: the 4096th entry still fits, and
        // the next call erases 2048 and ends with 2049.
        if (rvec.size() >= uKEPT_ENTRIES)
        {
            // Erasing at the front moves all remaining entries, so doing it once per 2048
            // additions keeps the cost of each small. Positions shift as well: an index or size
            // remembered from an earlier copy may no longer fit.
            rvec.erase(rvec.begin(), rvec.begin() + uKEPT_ENTRIES / 2);
        }
        // The parameter has a name and so counts as an lvalue; without std::move the string or
        // packet bytes would be copied.
        rvec.push_back(std::move(rEntry));
    }
    void Record(const std::string& strCall);
    // Common path of the per-channel calls: pszName and n give a line such as "StartSend(1)",
    // strExtra adds further arguments such as the codec and payload type, and fnChange carries the
    // change to the channel. As a template only declared here, it can be used just where its
    // definition is visible.
    template <class F>
    int ChannelCall(const char* pszName, int n, F&& fnChange, const std::string& strExtra = "");
    // The marker shares a byte with the payload type, which therefore has to fit in seven bits:
    // type 106 (0x6A) with the marker set becomes 0xEA. nChannel selects whose sequence number and
    // timestamp are used.
    std::vector<uint8_t> BuildPacket(int nChannel, int nPayloadType, bool bMarker,
                                     const std::vector<uint8_t>& vecPayload);

    // Not recursive: code that holds it must not call another method that locks it, or the thread
    // blocks on itself.
    std::mutex m_mutex;
    std::vector<std::string> m_vecCalls;
    std::vector<SReceivedPacket> m_vecReceived;
    // Indexed directly by channel number, so a number from a caller has to be checked against 0 to
    // 5 first; -1 or 6 would reach outside the array.
    SChannel m_astChannels[nCHANNELS];
    // Not owned, and null until an observer is set, so it needs a check before use.
    ZAVUVodizUverizObserver* m_pObserver = nullptr;
    bool m_bFailCreateChannel = false;
    // Released from the RTP thread while a driver polls it.
    std::atomic<int> m_nRefs{0};
};
