/*
 * Stands in for the voice engine: it writes the control calls it receives as text lines and keeps
 * a small state for each channel instead of handling audio. Code under test reaches it through a
 * table of entry points, while the test finds the same object through a static pointer to the
 * newest engine. Channel calls share one helper that records the call, checks the channel and
 * changes its state under the mutex. Outgoing packets are built from the channel's state and
 * handed to its transport on another thread, and incoming ones are stored for the test. A channel
 * must be created before it accepts settings, and needs a transport before packets can leave.
 */
#include "support/RecordingVoiceEngine.h"

#include <new>

#include <thread>

namespace
{
ZAVUVodizUveriz* CreateRecording()
{
    return new (std::nothrow) CRecordingVoiceEngine();
}

// Refuses to delete while interfaces are still held, unless the caller ignores the counter. After
// two opens and one Release the count is 1, so the result is false and the pointer stays as it
// was; on success the caller's pointer becomes null.
bool DeleteRecording(ZAVUVodizUveriz*& rpEngine, bool bIgnoreRefCounters)
{
    auto* pEngine = static_cast<CRecordingVoiceEngine*>(rpEngine);
    if (pEngine == nullptr || (!bIgnoreRefCounters && pEngine->CountRefs() != 0))
    {
        return false;
    }
    delete pEngine;
    rpEngine = nullptr;
    return true;
}

// Every sub-interface is the engine itself, counted once per taker.
template <class Interface>
Interface* OpenRecording(ZAVUVodizUveriz* pEngine)
{
    if (pEngine == nullptr)
    {
        return nullptr;
    }
    // The cast goes down to the full class first, so that the return can convert to the base that
    // Interface names, with the right address for that base.
    auto* pRecording = static_cast<CRecordingVoiceEngine*>(pEngine);
    // All interfaces share one counter, so each successful open needs its own Release before the
    // engine can be deleted normally.
    pRecording->AddRef();
    return pRecording;
}
}  // namespace

const SDavuEntryPoints& CRecordingVoiceEngine::EntryPoints()
{
    // The entries are matched to the structure's members by position, so their order must follow
    // its declaration.
    static const SDavuEntryPoints s_st = {
        &CreateRecording,
        &DeleteRecording,
        &OpenRecording<DORIVEBase>,
        &OpenRecording<DORIVECodec>,
        &OpenRecording<DORIVEDTMF>,
        &OpenRecording<DORIVEHardware>,
        &OpenRecording<DORIVENetwork>,
        &OpenRecording<DORIVEVolumeControl>,
        &OpenRecording<DORIVEVQE>,
    };
    return s_st;
}

// Returns a reference to the pointer itself, which lets the constructor and destructor assign it;
// null while no engine has registered.
CRecordingVoiceEngine*& CRecordingVoiceEngine::Current()
{
    static CRecordingVoiceEngine* s_pEngine = nullptr;
    return s_pEngine;
}

// The list can be changed through the reference. Each engine copies it when constructed, so a
// change reaches only engines created afterwards.
std::vector<DAVU_CodecInst>& CRecordingVoiceEngine::DefaultCodecs()
{
    static std::vector<DAVU_CodecInst> s_vecCodecs = {
        {0, "PCMU", 8000, 160, 1, 64000},     {8, "PCMA", 8000, 160, 1, 64000},
        {9, "G722", 16000, 320, 1, 64000},    {18, "G729", 8000, 160, 1, 8000},
        {103, "ZUDI", 16000, 480, 1, -1},     {104, "VO711U", 8000, 160, 1, 64000},
        {105, "VO711A", 8000, 160, 1, 64000}, {106, "telephone-event", 8000, 160, 1, 0}};
    return s_vecCodecs;
}

CRecordingVoiceEngine::CRecordingVoiceEngine() : m_vecCodecs(DefaultCodecs())
{
    Current() = this;
}

CRecordingVoiceEngine::~CRecordingVoiceEngine()
{
    // A newer engine may have taken the place: if A and then B are created, deleting A must leave
    // B current.
    if (Current() == this)
    {
        Current() = nullptr;
    }
}

std::vector<std::string> CRecordingVoiceEngine::Calls()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_vecCalls;
}

// Compares the whole line, so "StartSend(0)" can match but "StartSend" cannot.
bool CRecordingVoiceEngine::Called(const std::string& strCall)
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

void CRecordingVoiceEngine::ClearCalls()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_vecCalls.clear();
}

// Returns a copy taken under the lock; a number out of range gives a default channel, which looks
// the same as one not created.
CRecordingVoiceEngine::SChannel CRecordingVoiceEngine::Channel(int n)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (n < 0 || n >= nCHANNELS)
    {
        return SChannel();
    }
    return m_astChannels[n];
}

std::vector<CRecordingVoiceEngine::SReceivedPacket> CRecordingVoiceEngine::Received()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_vecReceived;
}

// Sends one payload as an RTP packet with the send codec's payload type and no marker. The packet
// is built before the transport is looked at, so sequence number and timestamp advance even when
// the result is -2 for a missing transport.
int CRecordingVoiceEngine::PushFrame(int nChannel, const std::vector<uint8_t>& vecPayload)
{
    if (nChannel < 0 || nChannel >= nCHANNELS)
    {
        return -1;
    }
    std::vector<uint8_t> vecPacket =
        BuildPacket(nChannel, m_astChannels[nChannel].stSendCodec.pltype, false, vecPayload);
    return SendFromEngineThread(nChannel, vecPacket);
}

// Gives -1 for a bad channel, -2 without a transport, and otherwise what SendPacket returned. It
// does not hold m_mutex, so a transport may call back into recording methods without a deadlock.
int CRecordingVoiceEngine::SendFromEngineThread(int nChannel, const std::vector<uint8_t>& vecBytes)
{
    if (nChannel < 0 || nChannel >= nCHANNELS)
    {
        return -1;
    }
    DAVU_transport* pTransport = m_astChannels[nChannel].pTransport;
    int nResult = -2;
    if (pTransport != nullptr)
    {
        // The engine's capture thread, not the caller's, hands packets to the transport.
        std::thread worker([&] {
            nResult = pTransport->SendPacket(nChannel, vecBytes.empty() ? nullptr : vecBytes.data(),
                                             static_cast<int>(vecBytes.size()));
        });
        // Waiting here keeps the captured references valid and makes nResult final before it is
        // returned.
        worker.join();
    }
    return nResult;
}

int CRecordingVoiceEngine::DORIVE_SetObserver(ZAVUVodizUverizObserver& rObserver, bool, bool)
{
    Record("SetObserver()");
    // Only the address is kept, so the observer has to outlive its use by the engine.
    m_pObserver = &rObserver;
    return 0;
}

int CRecordingVoiceEngine::DORIVE_Init(int, int, int, bool bRecordAec, DAVU_LinuxAudio)
{
    Record("Init()");
    // Asking for AEC recording makes initialization fail, though the call is still recorded.
    return bRecordAec ? -1 : 0;
}

int CRecordingVoiceEngine::DORIVE_Terminate()
{
    Record("Terminate()");
    return 0;
}

int CRecordingVoiceEngine::DORIVE_CreateChannel()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Record would lock m_mutex a second time and deadlock, so the line is added directly. It
    // comes before the failure switch, so refused attempts are recorded too.
    KeepNewest(m_vecCalls, std::string("CreateChannel()"));
    if (m_bFailCreateChannel)
    {
        return -1;
    }
    // The lowest free slot is taken: with 0, 1 and 2 created and 1 deleted, the next channel is 1
    // again. When all are in use the result is -1.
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

int CRecordingVoiceEngine::DORIVE_DeleteChannel(int n)
{
    // Resetting the whole slot also clears bCreated, so later calls on this number fail until it
    // is created again.
    return ChannelCall("DeleteChannel", n, [](SChannel& r) { r = SChannel(); });
}

int CRecordingVoiceEngine::DORIVE_StartPlayout(int n)
{
    return ChannelCall("StartPlayout", n, [](SChannel& r) { r.bPlaying = true; });
}

int CRecordingVoiceEngine::DORIVE_StartSend(int n)
{
    return ChannelCall("StartSend", n, [](SChannel& r) { r.bSending = true; });
}

int CRecordingVoiceEngine::DORIVE_StopPlayout(int n)
{
    return ChannelCall("StopPlayout", n, [](SChannel& r) { r.bPlaying = false; });
}

int CRecordingVoiceEngine::DORIVE_StopSend(int n)
{
    return ChannelCall("StopSend", n, [](SChannel& r) { r.bSending = false; });
}

int CRecordingVoiceEngine::DORIVE_SetConferenceStatus(int n, bool bEnable, bool, bool)
{
    return ChannelCall(
        "SetConferenceStatus", n, [=](SChannel& r) { r.bConference = bEnable; }, bEnable ? ",1" : ",0");
}

int CRecordingVoiceEngine::DORIVE_NumOfCodecs()
{
    return static_cast<int>(m_vecCodecs.size());
}

int CRecordingVoiceEngine::DORIVE_GetCodec(int nIndex, DAVU_CodecInst& rCodec)
{
    if (nIndex < 0 || nIndex >= static_cast<int>(m_vecCodecs.size()))
    {
        return -1;
    }
    rCodec = m_vecCodecs[static_cast<size_t>(nIndex)];
    return 0;
}

int CRecordingVoiceEngine::DORIVE_SetSendCodec(int n, const DAVU_CodecInst& rCodec)
{
    // For PCMU on channel 0 the line is "SetSendCodec(0,PCMU,0)". The stored codec supplies the
    // payload type that PushFrame puts into its packets.
    return ChannelCall(
        "SetSendCodec", n, [&](SChannel& r) { r.stSendCodec = rCodec; },
        "," + std::string(rCodec.plname) + "," + std::to_string(rCodec.pltype));
}

int CRecordingVoiceEngine::DORIVE_SetRecPayloadType(int n, const DAVU_CodecInst& rCodec)
{
    // The empty change keeps no state, but ChannelCall still fails for a channel that was not
    // created.
    return ChannelCall(
        "SetRecPayloadType", n, [](SChannel&) {},
        "," + std::string(rCodec.plname) + "," + std::to_string(rCodec.pltype));
}

int CRecordingVoiceEngine::DORIVE_SetVADStatus(int n, bool bEnable, DAVU_VADmodes, bool)
{
    return ChannelCall(
        "SetVADStatus", n, [](SChannel&) {}, bEnable ? ",1" : ",0");
}

int CRecordingVoiceEngine::DORIVE_SetZUDIInitTargetRate(int n, int, bool)
{
    // The rate is left out of the line, so a test can see that the call was made but not with
    // which value.
    return ChannelCall("SetZUDIInitTargetRate", n, [](SChannel&) {});
}

int CRecordingVoiceEngine::DORIVE_SetZUDIMaxRate(int n, int)
{
    return ChannelCall("SetZUDIMaxRate", n, [](SChannel&) {});
}

int CRecordingVoiceEngine::DORIVE_SetSendDTMFPayloadType(int n, int nType)
{
    // SendDTMF later uses this type for its out-of-band packets.
    return ChannelCall(
        "SetSendDTMFPayloadType", n, [=](SChannel& r) { r.nDtmfPayloadType = nType; }, "," + std::to_string(nType));
}

int CRecordingVoiceEngine::DORIVE_SetDTMFFeedbackStatus(bool, bool)
{
    Record("SetDTMFFeedbackStatus()");
    return 0;
}

int CRecordingVoiceEngine::DORIVE_ResetSoundDevice()
{
    Record("ResetSoundDevice()");
    return 0;
}

int CRecordingVoiceEngine::DORIVE_SetExternalTransport(int n, bool bEnable, DAVU_transport* pTransport)
{
    // Disabling drops the pointer whatever was passed, after which PushFrame returns -2.
    return ChannelCall(
        "SetExternalTransport", n, [=](SChannel& r) { r.pTransport = bEnable ? pTransport : nullptr; },
        bEnable ? ",1" : ",0");
}

int CRecordingVoiceEngine::DORIVE_ReceivedRTPPacket(int n, const void* pData, unsigned int uLength)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (n < 0 || n >= nCHANNELS || !m_astChannels[n].bCreated || pData == nullptr)
    {
        return -1;
    }
    const uint8_t* pu = static_cast<const uint8_t*>(pData);
    // The bytes are copied because the caller's buffer need not outlive the call. The packet goes
    // to the received list, not to the list of calls.
    KeepNewest(m_vecReceived, SReceivedPacket{n, std::vector<uint8_t>(pu, pu + uLength)});
    return 0;
}

int CRecordingVoiceEngine::DORIVE_SetInputMute(int n, bool bMute)
{
    return ChannelCall(
        "SetInputMute", n, [=](SChannel& r) { r.bMuted = bMute; }, bMute ? ",1" : ",0");
}

int CRecordingVoiceEngine::DORIVE_SetECStatus(bool bEnable, DAVU_ECmodes, DAVU_AESmodes, int)
{
    Record(std::string("SetECStatus(") + (bEnable ? "1" : "0") + ")");
    return 0;
}

int CRecordingVoiceEngine::DORIVE_SetNSStatus(bool bEnable, DAVU_NSmodes eMode)
{
    // The mode appears as its enum number, after the flag.
    Record("SetNSStatus(" + std::to_string(bEnable) + "," + std::to_string(eMode) + ")");
    return 0;
}

int CRecordingVoiceEngine::DORIVE_SetAGCStatus(bool bEnable, DAVU_AGCmodes)
{
    Record(std::string("SetAGCStatus(") + (bEnable ? "1" : "0") + ")");
    return 0;
}

int CRecordingVoiceEngine::Release()
{
    const int nRefs = --m_nRefs;
    // A Release without a matching open returns -1 and puts the counter back to 0, so the next
    // open counts from 1 again.
    if (nRefs < 0)
    {
        m_nRefs = 0;
        return -1;
    }
    return nRefs;
}

// Out of band: three RFC 4733 packets of the event (the last with the end bit), one timestamp.
int CRecordingVoiceEngine::DORIVE_SendDTMF(int n, int nEvent, bool bOutOfBand, int nLengthMs, int nAttenuation)
{
    const int nResult = ChannelCall(
        "SendDTMF", n, [](SChannel&) {}, "," + std::to_string(nEvent) + (bOutOfBand ? ",1" : ",0"));
    // In-band tones and failed calls end here: they are recorded but send no packet.
    if (nResult != 0 || !bOutOfBand)
    {
        return nResult;
    }
    const int nPayloadType = m_astChannels[n].nDtmfPayloadType;
    const uint32_t uTimestamp = m_astChannels[n].uTimestamp;
    for (int i = 1; i <= 3; ++i)
    {
        // The duration counts 8 kHz timestamp units and grows with each packet: 160 ms is 1280
        // units, sent as 426, 853 and 1280.
        const unsigned uDuration = static_cast<unsigned>(nLengthMs * 8 * i / 3);
        const std::vector<uint8_t> vecPayload = {static_cast<uint8_t>(nEvent),
                                                 static_cast<uint8_t>((i == 3 ? 0x80 : 0) | (nAttenuation & 0x3F)),
                                                 static_cast<uint8_t>(uDuration >> 8), static_cast<uint8_t>(uDuration)};
        // BuildPacket moves the timestamp on by 160, so it is set back before each packet to give
        // all three the event's start time. After the loop the channel is 160 past that start.
        m_astChannels[n].uTimestamp = uTimestamp;
        SendFromEngineThread(n, BuildPacket(n, nPayloadType, i == 1, vecPayload));
    }
    return 0;
}

// For calls that belong to no channel. It takes m_mutex itself, so it must not be called with the
// lock held.
void CRecordingVoiceEngine::Record(const std::string& strCall)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    KeepNewest(m_vecCalls, std::string(strCall));
}

// Writes the name, channel and extra text as one line, such as "SetInputMute(0,1)", then applies
// fnChange to the channel. Recording comes before the check, so a call on an invalid or uncreated
// channel returns -1 but still shows up. fnChange runs under the lock and must not call methods
// that take it.
template <class F>
int CRecordingVoiceEngine::ChannelCall(const char* pszName, int n, F&& fnChange, const std::string& strExtra)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    KeepNewest(m_vecCalls, std::string(pszName) + "(" + std::to_string(n) + strExtra + ")");
    if (n < 0 || n >= nCHANNELS || !m_astChannels[n].bCreated)
    {
        return -1;
    }
    fnChange(m_astChannels[n]);
    return 0;
}

// Puts a 12-byte RTP header before the payload, with multi-byte fields in network order and the
// same fixed SSRC for all channels. The caller must have checked nChannel, since it is used as an
// index directly.
std::vector<uint8_t> CRecordingVoiceEngine::BuildPacket(int nChannel, int nPayloadType, bool bMarker,
                                                        const std::vector<uint8_t>& vecPayload)
{
    SChannel& r = m_astChannels[nChannel];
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
    // Each packet advances the clock by 160, which is 20 ms at 8 kHz, whatever the payload's size
    // or codec.
    r.uTimestamp += 160;
    vec.insert(vec.end(), vecPayload.begin(), vecPayload.end());
    return vec;
}
