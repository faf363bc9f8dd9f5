// Test support: a stand-in DAVU voice engine for the media engine's tests. Channels 0 to 5, a
// codec list the test sets, frames pushed by the test leave through the channel's external
// transport from a thread of the engine's own, out-of-band DTMF goes out as RFC 4733 event
// packets, and every API call is recorded as a line ("StartSend(1)", "SetSendCodec(0,G729,18)").
#pragma once

#include <stdint.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Rtp/MteiDavu/DavuVoiceEngineApi.h"

namespace test_support
{
// Imitates a voice engine in memory: API calls change a small table of channels and leave a text
// line behind, and no audio is processed. One object implements the engine and its sub-interfaces,
// so whichever interface the media engine holds, it reaches the same channels, call list and
// reference count. A channel has to be created before calls on it succeed, and it needs an
// external transport before anything leaves it. Outgoing payloads get an RTP header from the
// channel's own counters and go to that transport; incoming packets are stored for the test to
// read. An engine registers itself as the current one when built, and deleting it normally
// requires that every interface taken has been released.
class CStandInVoiceEngine;

// A packet accepted by DORIVE_ReceivedRTPPacket, with its own copy of the bytes, so the caller's
// buffer may be reused afterwards.
struct SReceivedPacket
{
    int nChannel;
    std::vector<uint8_t> vecBytes;
};

class CStandInVoiceEngine final : public ZAVUVodizUveriz,
                                  public DORIVEBase,
                                  public DORIVECodec,
                                  public DORIVEDTMF,
                                  public DORIVEHardware,
                                  public DORIVENetwork,
                                  public DORIVEVolumeControl,
                                  public DORIVEVQE
{
public:
    static constexpr int nCHANNELS = 6;

    struct SChannel
    {
        // Slot in use. While it is false, ChannelCall and DORIVE_ReceivedRTPPacket answer -1 for
        // this channel.
        bool bCreated = false;
        bool bSending = false;
        bool bPlaying = false;
        bool bMuted = false;
        bool bConference = false;
        // Null until DORIVE_SetExternalTransport enables one; with null, SendFromEngineThread
        // delivers nothing. The channel does not own it, so it must outlive its use here.
        DAVU_transport* pTransport = nullptr;
        // Its pltype is what PushFrame writes into the RTP header; a new channel therefore sends
        // as PCMU, type 0, until DORIVE_SetSendCodec.
        DAVU_CodecInst stSendCodec{0, "PCMU", 8000, 160, 1, 64000};
        // Same number as the telephone-event entry in DefaultCodecs().
        int nDtmfPayloadType = 106;
        uint16_t uSequence = 1000;
        uint32_t uTimestamp = 0;
    };

    // The engine the last Create made (null once deleted).
    static CStandInVoiceEngine*& Current()
    {
        // A static local of an inline member function is one object for the whole program, so each
        // unit that includes this header sees the same engine.
        static CStandInVoiceEngine* s_pEngine = nullptr;
        return s_pEngine;
    }
    // Codecs every new engine lists.
    static std::vector<DAVU_CodecInst>& DefaultCodecs()
    {
        // Returned by reference, so a test can edit the list before an engine is created. The
        // constructor copies it: later edits do not reach an engine that already exists, whose own
        // m_vecCodecs has to be changed instead.
        static std::vector<DAVU_CodecInst> s_vecCodecs = {
            {0, "PCMU", 8000, 160, 1, 64000},         {8, "PCMA", 8000, 160, 1, 64000},
            {9, "G722", 16000, 320, 1, 64000},        {18, "G729", 8000, 160, 1, 8000},
            {102, "iLBC", 8000, 240, 1, 13300},       {103, "ZUDI", 16000, 480, 1, -1},
            {104, "VO711U", 8000, 160, 1, 64000},     {105, "VO711A", 8000, 160, 1, 64000},
            {106, "telephone-event", 8000, 160, 1, 0}};
        return s_vecCodecs;
    }

    CStandInVoiceEngine() : m_vecCodecs(DefaultCodecs()) { Current() = this; }
    ~CStandInVoiceEngine() override
    {
        // A newer engine may have registered itself before this one is destroyed; its entry must
        // then stay.
        if (Current() == this)
        {
            Current() = nullptr;
        }
    }

    // ---- Test side ----
    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vecCalls;
    }
    // Compares whole lines, arguments included: "StartSend(1)" matches, "StartSend" alone does
    // not. A call that answered -1 counts too, as lines are recorded before the channel is
    // checked.
    bool Called(const std::string& strCall)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const std::string& s : m_vecCalls)
        {
            if (s == strCall)
            {
                return true;
            }
        }
        return false;
    }
    void ClearCalls()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vecCalls.clear();
    }
    // A copy taken under the lock, so it does not follow later changes. The index is not checked
    // and must be 0 to 5.
    SChannel Channel(int n)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_astChannels[n];
    }
    std::vector<SReceivedPacket> Received()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vecReceived;
    }
    // Stays in force until set back to false. The failing DORIVE_CreateChannel calls are still
    // recorded.
    void SetFailCreateChannel(bool bFail) { m_bFailCreateChannel = bFail; }
    int CountRefs() const { return m_nRefs; }

    // An RTP packet of the channel's send codec with the payload, handed to the transport from
    // another thread; the transport's answer.
    int PushFrame(int nChannel, const std::vector<uint8_t>& vecPayload)
    {
        // The packet is built before the transport is looked at, so the channel's sequence number
        // and timestamp advance even when nothing can be delivered. The bSending and bMuted flags
        // are not consulted.
        std::vector<uint8_t> vecPacket =
            BuildPacket(nChannel, m_astChannels[nChannel].stSendCodec.pltype, false, vecPayload);
        return SendFromEngineThread(nChannel, vecPacket);
    }
    // Raw bytes to the transport from another thread.
    int SendFromEngineThread(int nChannel, const std::vector<uint8_t>& vecBytes)
    {
        DAVU_transport* pTransport = m_astChannels[nChannel].pTransport;
        // Remains the answer when the channel has no transport.
        int nResult = -2;
        if (pTransport != nullptr)
        {
            // No lock is held here, so a transport that calls back into the engine does not block
            // on m_mutex. The join makes the call synchronous and is what lets the worker use
            // these locals by reference.
            std::thread worker([&] {
                nResult = pTransport->SendPacket(nChannel, vecBytes.empty() ? nullptr : vecBytes.data(),
                                                 static_cast<int>(vecBytes.size()));
            });
            worker.join();
        }
        return nResult;
    }

    // ---- Engine ----
    int DORIVE_SetObserver(ZAVUVodizUverizObserver& rObserver, bool, bool) override
    {
        Record("SetObserver()");
        m_pObserver = &rObserver;
        return 0;
    }
    int DORIVE_Init(int, int, int, bool bRecordAec, DAVU_LinuxAudio) override
    {
        Record("Init()");
        // Asking for bRecordAec makes initialisation fail, though the call is recorded either way.
        return bRecordAec ? -1 : 0;
    }
    int DORIVE_Terminate() override
    {
        Record("Terminate()");
        return 0;
    }
    int DORIVE_CreateChannel() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Pushed directly because the lock is already held; Record() would lock the same mutex
        // again.
        m_vecCalls.push_back("CreateChannel()");
        if (m_bFailCreateChannel)
        {
            return -1;
        }
        // The lowest free slot wins: with 0 and 2 in use the answer is 1. With all six in use the
        // loop falls through to -1.
        for (int n = 0; n < nCHANNELS; ++n)
        {
            if (!m_astChannels[n].bCreated)
            {
                m_astChannels[n] = SChannel();
                m_astChannels[n].bCreated = true;
                return n;
            }
        }
        return -1;
    }
    int DORIVE_DeleteChannel(int n) override
    {
        // Resetting the whole slot also clears bCreated and the transport, so later calls on the
        // number fail until DORIVE_CreateChannel hands it out again, with its sequence back at
        // 1000.
        return ChannelCall("DeleteChannel", n, [](SChannel& r) { r = SChannel(); });
    }
    int DORIVE_StartPlayout(int n) override
    {
        return ChannelCall("StartPlayout", n, [](SChannel& r) { r.bPlaying = true; });
    }
    int DORIVE_StartSend(int n) override
    {
        return ChannelCall("StartSend", n, [](SChannel& r) { r.bSending = true; });
    }
    int DORIVE_StopPlayout(int n) override
    {
        return ChannelCall("StopPlayout", n, [](SChannel& r) { r.bPlaying = false; });
    }
    int DORIVE_StopSend(int n) override
    {
        return ChannelCall("StopSend", n, [](SChannel& r) { r.bSending = false; });
    }
    int DORIVE_SetConferenceStatus(int n, bool bEnable, bool, bool) override
    {
        // The line carries just the first flag, as in "SetConferenceStatus(1,1)"; the other two
        // are neither kept nor recorded.
        return ChannelCall(
            "SetConferenceStatus", n, [=](SChannel& r) { r.bConference = bEnable; }, bEnable ? ",1" : ",0");
    }
    int DORIVE_Release() override { return Release(); }

    int DORIVE_NumOfCodecs() override { return static_cast<int>(m_vecCodecs.size()); }
    int DORIVE_GetCodec(int nIndex, DAVU_CodecInst& rCodec) override
    {
        if (nIndex < 0 || nIndex >= static_cast<int>(m_vecCodecs.size()))
        {
            return -1;
        }
        rCodec = m_vecCodecs[static_cast<size_t>(nIndex)];
        return 0;
    }
    int DORIVE_SetSendCodec(int n, const DAVU_CodecInst& rCodec) override
    {
        // The codec is copied into the channel, so the caller's struct need not live on.
        return ChannelCall(
            "SetSendCodec", n, [&](SChannel& r) { r.stSendCodec = rCodec; },
            "," + std::string(rCodec.plname) + "," + std::to_string(rCodec.pltype));
    }
    int DORIVE_SetRecPayloadType(int n, const DAVU_CodecInst& rCodec) override
    {
        // Changes no channel state, but still answers -1 for a channel that was not created.
        // Recorded as, for example, "SetRecPayloadType(2,iLBC,102)".
        return ChannelCall(
            "SetRecPayloadType", n, [](SChannel&) {},
            "," + std::string(rCodec.plname) + "," + std::to_string(rCodec.pltype));
    }
    int DORIVE_SetVADStatus(int n, bool bEnable, DAVU_VADmodes, bool) override
    {
        return ChannelCall(
            "SetVADStatus", n, [](SChannel&) {}, bEnable ? ",1" : ",0");
    }
    int DORIVE_SetZUDIInitTargetRate(int n, int, bool) override
    {
        return ChannelCall("SetZUDIInitTargetRate", n, [](SChannel&) {});
    }
    int DORIVE_SetZUDIMaxRate(int n, int) override
    {
        return ChannelCall("SetZUDIMaxRate", n, [](SChannel&) {});
    }

    int DORIVE_SendDTMF(int n, int nEvent, bool bOutOfBand, int nLengthMs, int nAttenuation) override;
    int DORIVE_SetSendDTMFPayloadType(int n, int nType) override
    {
        return ChannelCall(
            "SetSendDTMFPayloadType", n, [=](SChannel& r) { r.nDtmfPayloadType = nType; }, "," + std::to_string(nType));
    }
    int DORIVE_SetDTMFFeedbackStatus(bool, bool) override
    {
        Record("SetDTMFFeedbackStatus()");
        return 0;
    }

    int DORIVE_ResetSoundDevice() override
    {
        Record("ResetSoundDevice()");
        return 0;
    }

    int DORIVE_SetExternalTransport(int n, bool bEnable, DAVU_transport* pTransport) override
    {
        // Disabling clears the pointer whatever pTransport holds.
        return ChannelCall(
            "SetExternalTransport", n, [=](SChannel& r) { r.pTransport = bEnable ? pTransport : nullptr; },
            bEnable ? ",1" : ",0");
    }
    int DORIVE_ReceivedRTPPacket(int n, const void* pData, unsigned int uLength) override
    {
        // Goes to m_vecReceived and not to the call list, so Called() cannot find it.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (n < 0 || n >= nCHANNELS || !m_astChannels[n].bCreated || pData == nullptr)
        {
            return -1;
        }
        const uint8_t* pu = static_cast<const uint8_t*>(pData);
        m_vecReceived.push_back({n, std::vector<uint8_t>(pu, pu + uLength)});
        return 0;
    }

    int DORIVE_SetInputMute(int n, bool bMute) override
    {
        return ChannelCall(
            "SetInputMute", n, [=](SChannel& r) { r.bMuted = bMute; }, bMute ? ",1" : ",0");
    }

    int DORIVE_SetECStatus(bool bEnable, DAVU_ECmodes, DAVU_AESmodes, int) override
    {
        Record(std::string("SetECStatus(") + (bEnable ? "1" : "0") + ")");
        return 0;
    }
    int DORIVE_SetNSStatus(bool bEnable, DAVU_NSmodes eMode) override
    {
        // The mode appears as its enum number, not its name.
        Record("SetNSStatus(" + std::to_string(bEnable) + "," + std::to_string(eMode) + ")");
        return 0;
    }
    int DORIVE_SetAGCStatus(bool bEnable, DAVU_AGCmodes) override
    {
        Record(std::string("SetAGCStatus(") + (bEnable ? "1" : "0") + ")");
        return 0;
    }

    // Shared Release of every sub-interface.
    int Release() override
    {
        // One count serves all sub-interfaces: after two accessor calls it is 2, and the releases
        // answer 1 and then 0. One release too many answers -1 and puts the count back to 0.
        const int nRefs = --m_nRefs;
        if (nRefs < 0)
        {
            m_nRefs = 0;
            return -1;
        }
        return nRefs;
    }
    void AddRef() { ++m_nRefs; }

    std::vector<DAVU_CodecInst> m_vecCodecs;

private:
    void Record(const std::string& strCall)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vecCalls.push_back(strCall);
    }
    template <class F>
    int ChannelCall(const char* pszName, int n, F&& fnChange, const std::string& strExtra = "")
    {
        // Recording, check and change happen under one lock. fnChange must therefore not call
        // Record() or another method that takes m_mutex, since the mutex is not recursive.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vecCalls.push_back(std::string(pszName) + "(" + std::to_string(n) + strExtra + ")");
        if (n < 0 || n >= nCHANNELS || !m_astChannels[n].bCreated)
        {
            return -1;
        }
        fnChange(m_astChannels[n]);
        return 0;
    }
    std::vector<uint8_t> BuildPacket(int nChannel, int nPayloadType, bool bMarker,
                                     const std::vector<uint8_t>& vecPayload)
    {
        SChannel& r = m_astChannels[nChannel];
        // A 12-byte RTP header, multi-byte fields high byte first: sequence 1000 becomes 0x03
        // 0xE8, and payload type 106 with the marker becomes 0xEA. The last four bytes are the
        // SSRC, the same for all channels.
        std::vector<uint8_t> vec = {0x80,
                                    static_cast<uint8_t>((bMarker ? 0x80 : 0) | (nPayloadType & 0x7F)),
                                    static_cast<uint8_t>(r.uSequence >> 8),
                                    static_cast<uint8_t>(r.uSequence),
                                    static_cast<uint8_t>(r.uTimestamp >> 24),
                                    static_cast<uint8_t>(r.uTimestamp >> 16),
                                    static_cast<uint8_t>(r.uTimestamp >> 8),
                                    static_cast<uint8_t>(r.uTimestamp),
                                    0x11,
                                    0x22,
                                    0x33,
                                    0x44};
        ++r.uSequence;
        // A fixed step, whatever the codec or payload size; DORIVE_SendDTMF relies on undoing it.
        r.uTimestamp += 160;
        vec.insert(vec.end(), vecPayload.begin(), vecPayload.end());
        return vec;
    }

    std::mutex m_mutex;
    std::vector<std::string> m_vecCalls;
    std::vector<SReceivedPacket> m_vecReceived;
    SChannel m_astChannels[nCHANNELS];
    ZAVUVodizUverizObserver* m_pObserver = nullptr;
    bool m_bFailCreateChannel = false;
    // Released from the RTP thread while a test polls it.
    std::atomic<int> m_nRefs{0};
};

// Out of band: three RFC 4733 packets of the event (the last with the end bit), one timestamp.
inline int CStandInVoiceEngine::DORIVE_SendDTMF(int n, int nEvent, bool bOutOfBand, int nLengthMs, int nAttenuation)
{
    // Length and attenuation are left out of the line: event 5 out of band on channel 0 reads
    // "SendDTMF(0,5,1)". In-band requests end after this step, without packets.
    const int nResult = ChannelCall(
        "SendDTMF", n, [](SChannel&) {}, "," + std::to_string(nEvent) + (bOutOfBand ? ",1" : ",0"));
    if (nResult != 0 || !bOutOfBand)
    {
        return nResult;
    }
    const int nPayloadType = m_astChannels[n].nDtmfPayloadType;
    const uint32_t uTimestamp = m_astChannels[n].uTimestamp;
    for (int i = 1; i <= 3; ++i)
    {
        // Duration so far at 8 timestamp units per millisecond, in thirds: 160 ms gives 426, 853
        // and 1280.
        const unsigned uDuration = static_cast<unsigned>(nLengthMs * 8 * i / 3);
        const std::vector<uint8_t> vecPayload = {static_cast<uint8_t>(nEvent),
                                                 static_cast<uint8_t>((i == 3 ? 0x80 : 0) | (nAttenuation & 0x3F)),
                                                 static_cast<uint8_t>(uDuration >> 8), static_cast<uint8_t>(uDuration)};
        // BuildPacket moved the timestamp on by 160, so it is put back for each packet of the
        // event. The sequence number still rises, and after the last packet the timestamp stands
        // 160 past the event's start.
        m_astChannels[n].uTimestamp = uTimestamp;
        SendFromEngineThread(n, BuildPacket(n, nPayloadType, i == 1, vecPayload));
    }
    return 0;
}
}  // namespace test_support

// The engine's entry points, answered by the stand-in: defined in the one unit of the test
// binary that defines KV_DEFINE_STAND_IN_VOICE_ENGINE before including this header.
#ifdef KV_DEFINE_STAND_IN_VOICE_ENGINE
ZAVUVodizUveriz* ZAVUVodizUveriz::Create()
{
    return new test_support::CStandInVoiceEngine();
}

bool ZAVUVodizUveriz::Delete(ZAVUVodizUveriz*& rpEngine, bool bIgnoreRefCounters)
{
    // The downcast holds because Create() makes no other type of engine.
    auto* pEngine = static_cast<test_support::CStandInVoiceEngine*>(rpEngine);
    // An interface still held keeps the engine alive and rpEngine unchanged, unless
    // bIgnoreRefCounters is set.
    if (pEngine == nullptr || (!bIgnoreRefCounters && pEngine->CountRefs() != 0))
    {
        return false;
    }
    delete pEngine;
    rpEngine = nullptr;
    return true;
}

// Each successful accessor call adds one reference, to be given back by a release before a normal
// Delete. Returning pStandIn converts it to the requested base, which adjusts the address as
// multiple inheritance needs.
#define KV_STAND_IN_ACCESSOR(Interface, Name)                                                                          \
    Interface* Interface::Name(ZAVUVodizUveriz* pEngine)                                                               \
    {                                                                                                                  \
        if (pEngine == nullptr)                                                                                        \
        {                                                                                                              \
            return nullptr;                                                                                            \
        }                                                                                                              \
        auto* pStandIn = static_cast<test_support::CStandInVoiceEngine*>(pEngine);                                     \
        pStandIn->AddRef();                                                                                            \
        return pStandIn;                                                                                               \
    }
// The accessor's name is a macro parameter because DORIVEBase calls it DORIVE_GetInterface and the
// others GetInterface.
KV_STAND_IN_ACCESSOR(DORIVEBase, DORIVE_GetInterface)
KV_STAND_IN_ACCESSOR(DORIVECodec, GetInterface)
KV_STAND_IN_ACCESSOR(DORIVEDTMF, GetInterface)
KV_STAND_IN_ACCESSOR(DORIVEHardware, GetInterface)
KV_STAND_IN_ACCESSOR(DORIVENetwork, GetInterface)
KV_STAND_IN_ACCESSOR(DORIVEVolumeControl, GetInterface)
KV_STAND_IN_ACCESSOR(DORIVEVQE, GetInterface)
#undef KV_STAND_IN_ACCESSOR
#endif
