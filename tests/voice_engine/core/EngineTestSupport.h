// Test support for the engine core: a sound card stepped by the test, with results of its
// operations that a test can set and calls it counts, a transport between two engines that can
// lose and delay packets, and an engine made on that card.
#pragma once

#include <gtest/gtest.h>
#include <math.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/audiounit/CAudioUnit.h"
#include "voice_engine/core/DORIVEBaseImpl.h"
#include "voice_engine/core/interfaces/ZAVUVodizUveriz.h"
#include "voice_engine/platform/DAVUSndCardStream.h"
#include "voice_engine/platform/DAVU_transport.h"
#include "voice_engine/platform/PlatformTestSupport.h"
#include "voice_engine/platform/ZAVUVodizUverizObserver.h"

namespace ve_test
{
// A sound card whose 10 ms blocks the test runs one by one: the microphone block goes to the
// engine's capture callback, the playout block it asks for is kept.
class CSteppedSndCard : public DAVUSndCardStream
{
public:
    explicit CSteppedSndCard(DAVUSndCardStreamObserver* pObserver) : m_pObserver(pObserver) {}

    // Results of the operations the engine calls; 0 unless set.
    std::map<std::string, int> m_mapResults;
    // Calls counted by name.
    std::map<std::string, int> m_mapCalls;
    int m_nRate = 16000;
    bool m_bStereo = false;
    int m_nPlaybackDelayMs = 0;
    // The delay reported with each captured block, as a card reports its output buffer.
    int m_nCaptureDelayMs = 0;

    // One capture block (rate / 100 samples) and one playout block; the playout block's samples
    // are appended to m_vecOut (interleaved when stereo). The playout callback's result.
    int Step(const short* psMic)
    {
        if (psMic != nullptr && Count("StartRecording") > Count("StopRecording"))
        {
            std::vector<short> vecMic(psMic, psMic + m_nRate / 100);
            unsigned int uLevel = 0;
            m_pObserver->RecordedDataIsAvailable(vecMic.data(), &uLevel, m_nRate / 100, m_nCaptureDelayMs, 0, m_nRate,
                                                 0, nullptr);
        }
        if (Count("StartPlayback") <= Count("StopPlayback"))
        {
            return 0;
        }
        short aOut[2 * 960] = {};
        int nSamples = 0;
        const int nResult = m_pObserver->NeedMorePlayData(aOut, &nSamples, m_nRate, m_bStereo, 0);
        if (nResult == 0)
        {
            m_vecOut.insert(m_vecOut.end(), aOut, aOut + nSamples * (m_bStereo ? 2 : 1));
        }
        return nResult;
    }
    std::vector<short> m_vecOut;

    int Count(const std::string& strName)
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        return m_mapCalls[strName];
    }

    // Whoever holds the stream's lock is held to an audio callback's rules: what it allocates or
    // asks of a file is counted as if an audio thread did it.
    std::atomic<bool> m_bLockHolderIsAudioThread{false};

    int Lock() override
    {
        m_mutex.lock();
        if (m_bLockHolderIsAudioThread.load() && m_nHolderScopes < kMAX_HOLDER_SCOPES)
        {
            m_aHolderScopes[m_nHolderScopes++].emplace();
        }
        return 0;
    }
    int UnLock() override
    {
        if (m_nHolderScopes > 0)
        {
            m_aHolderScopes[--m_nHolderScopes].reset();
        }
        m_mutex.unlock();
        return 0;
    }
    int Initialize() override { return Call("Initialize"); }
    int ShutDown() override { return Call("ShutDown"); }
    int InitSpeaker() override { return Call("InitSpeaker"); }
    int InitMicrophone(bool) override { return Call("InitMicrophone"); }
    int InitRecording() override { return Call("InitRecording"); }
    int InitPlayback() override { return Call("InitPlayback"); }
    int StartRecording() override { return Call("StartRecording"); }
    int StartPlayback() override { return Call("StartPlayback"); }
    int StopRecording() override { return Call("StopRecording"); }
    int StopPlayback() override { return Call("StopPlayback"); }
    int RecordingIsInitialized() override { return 0; }
    int PlaybackIsInitialized() override { return 0; }
    int IsPlaying() override { return 0; }
    int IsRecording() override { return 0; }
    int GetMicLevel() override { return -1; }
    int SetMicLevel(unsigned int) override { return -1; }
    int GetSpeakerLevel() override { return -1; }
    int SetSpeakerLevel(unsigned int) override { return -1; }
    int GetWaveOutLevel() override { return -1; }
    int SetWaveOutLevel(unsigned int) override { return -1; }
    int GetRecordingDelay() override { return 0; }
    int GetPlaybackDelay() override { return m_nPlaybackDelayMs; }
    int GetPlaybackBufferSize() override { return 0; }
    using DAVUSndCardStream::SetDevices;
    int SetDevices(unsigned int, unsigned int) override { return -1; }
    int GetDevices(unsigned int*, unsigned int*) override { return -1; }
    int RecordingIsAvailable() override { return -1; }
    int PlaybackIsAvailable() override { return -1; }
    int SetStereo(bool) override { return -1; }
    int GetStereo() override { return 0; }
    int SetAGC(bool) override { return 0; }
    int GetAGC() override { return 0; }
    int GetCPULoad() override { return -1; }

private:
    int Call(const char* szName)
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        ++m_mapCalls[szName];
        auto it = m_mapResults.find(szName);
        return it == m_mapResults.end() ? 0 : it->second;
    }

    DAVUSndCardStreamObserver* m_pObserver;
    std::recursive_mutex m_mutex;
    // The holder's nested marks, under m_mutex; made in place, so marking allocates nothing.
    static constexpr int kMAX_HOLDER_SCOPES = 8;
    std::optional<platform::CAudioCallbackScope> m_aHolderScopes[kMAX_HOLDER_SCOPES];
    int m_nHolderScopes = 0;
};

// An engine object on a stepped card.
class CSteppedEngine
{
public:
    CSteppedEngine() : m_pHandle(ZAVUVodizUveriz::Create())
    {
        Core().SetSndCardFactory([this](DAVUSndCardStreamObserver* pObserver) {
            m_pCard = new CSteppedSndCard(pObserver);
            return m_pCard;
        });
    }
    ~CSteppedEngine() { ZAVUVodizUveriz::Delete(m_pHandle, true); }
    CSteppedEngine(const CSteppedEngine&) = delete;
    CSteppedEngine& operator=(const CSteppedEngine&) = delete;

    DORIVEBaseImpl& Core() { return *static_cast<DORIVEBaseImpl*>(DORIVEBaseOf(m_pHandle)); }
    // One of the engine's API interfaces, without counting a reference.
    template <typename TInterface>
    TInterface& Api()
    {
        return *dynamic_cast<TInterface*>(&Core());
    }
    ZAVUVodizUveriz* Handle() { return m_pHandle; }
    // Null before the first Init.
    CSteppedSndCard* Card() { return m_pCard; }
    int Init() { return Core().DORIVE_Init(1, 1, 2026, false, kDavuAudioDefault); }

private:
    static DORIVEBase* DORIVEBaseOf(ZAVUVodizUveriz* pHandle)
    {
        DORIVEBase* pBase = DORIVEBase::DORIVE_GetInterface(pHandle);
        pBase->DORIVE_Release();
        return pBase;
    }

    ZAVUVodizUveriz* m_pHandle;
    CSteppedSndCard* m_pCard = nullptr;
};

// Carries one channel's packets to a channel of another engine: RTP after a delay (a test-set
// pattern of extra delays in 10 ms steps) and with a loss pattern; RTCP is dropped. Packets are
// delivered by Deliver on the test's thread.
class CLinkTransport : public DAVU_transport
{
public:
    CLinkTransport(DORIVEBaseImpl& rPeer, int nPeerChannel) : m_rPeer(rPeer), m_nPeerChannel(nPeerChannel) {}

    int SendPacket(int, const void* pData, int nLength) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const unsigned uIndex = m_uSent++;
        m_vecSent.emplace_back(static_cast<const char*>(pData), static_cast<const char*>(pData) + nLength);
        if (m_nLossEvery > 0 && uIndex % static_cast<unsigned>(m_nLossEvery) == static_cast<unsigned>(m_nLossEvery) - 1)
        {
            return nLength;
        }
        if (uIndex < m_vecLost.size() && m_vecLost[uIndex])
        {
            return nLength;
        }
        const unsigned uDelay = m_vecJitterSteps.empty() ? 0 : m_vecJitterSteps[uIndex % m_vecJitterSteps.size()];
        m_queue.push_back({m_uStep + uDelay, m_vecSent.back()});
        return nLength;
    }
    int SendRTCPPacket(int, const void*, int nLength) override { return nLength; }

    // Hands over the packets due by now, then moves on by one step.
    void Deliver()
    {
        std::vector<std::vector<char>> vecDue;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (auto it = m_queue.begin(); it != m_queue.end();)
            {
                if (it->first <= m_uStep)
                {
                    vecDue.push_back(it->second);
                    it = m_queue.erase(it);
                }
                else
                {
                    ++it;
                }
            }
            ++m_uStep;
        }
        for (const std::vector<char>& vecPacket : vecDue)
        {
            m_rPeer.RTPProcess(m_nPeerChannel, vecPacket.data(), static_cast<int>(vecPacket.size()));
        }
    }

    int m_nLossEvery = 0;
    // Packets (by send index) that are lost, beside the pattern above.
    std::vector<bool> m_vecLost;
    std::vector<unsigned> m_vecJitterSteps;
    std::vector<std::vector<char>> m_vecSent;

private:
    DORIVEBaseImpl& m_rPeer;
    int m_nPeerChannel;
    std::mutex m_mutex;
    unsigned m_uSent = 0;
    unsigned m_uStep = 0;
    std::deque<std::pair<unsigned, std::vector<char>>> m_queue;
};

// Takes every RTP packet as sent and counts it; RTCP is taken too.
class CCountingTransport : public DAVU_transport
{
public:
    int SendPacket(int, const void*, int nLength) override
    {
        m_nRtp.fetch_add(1);
        return nLength;
    }
    int SendRTCPPacket(int, const void*, int nLength) override { return nLength; }
    std::atomic<int> m_nRtp{0};
};

// The errors the engine reports to its host, in order.
class CRecordingObserver : public ZAVUVodizUverizObserver
{
public:
    void CallbackOnError(int nErrCode, int nChannel) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vecReports.emplace_back(nErrCode, nChannel);
    }
    void CallbackOnTrace(DAVU::TraceLevel, const char*, int) override {}
    std::vector<std::pair<int, int>> Reports()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vecReports;
    }

private:
    std::mutex m_mutex;
    std::vector<std::pair<int, int>> m_vecReports;
};

// A 12-byte RTP header (SSRC 0x11223344) and the payload.
inline std::vector<char> RtpPacket(uint8_t uPt, uint16_t uSeq, uint32_t uTs, const std::vector<uint8_t>& vecPayload)
{
    std::vector<char> vec = {char(0x80),
                             char(uPt),
                             char(uSeq >> 8),
                             char(uSeq & 0xFF),
                             char(uTs >> 24),
                             char(uTs >> 16),
                             char(uTs >> 8),
                             char(uTs & 0xFF),
                             0x11,
                             0x22,
                             0x33,
                             0x44};
    vec.insert(vec.end(), vecPayload.begin(), vecPayload.end());
    return vec;
}

inline std::vector<short> Sine(int nFs, size_t uCount, double dHz, double dAmplitude)
{
    std::vector<short> vec(uCount);
    for (size_t i = 0; i < uCount; ++i)
    {
        vec[i] = static_cast<short>(lround(dAmplitude * sin(2 * M_PI * dHz * static_cast<double>(i) / nFs)));
    }
    return vec;
}

// A channel on each engine, each sending through its own transport to the other's channel.
template <class TAtoB, class TBtoA>
bool JoinEngines(CSteppedEngine& a, CSteppedEngine& b, int& nA, int& nB, std::unique_ptr<TAtoB>& pAtoB,
                 std::unique_ptr<TBtoA>& pBtoA)
{
    nA = a.Core().DORIVE_CreateChannel();
    nB = b.Core().DORIVE_CreateChannel();
    pAtoB = std::make_unique<TAtoB>(b.Core(), nB);
    pBtoA = std::make_unique<TBtoA>(a.Core(), nA);
    return a.Core().SetExternalTransport(nA, pAtoB.get()) == 0 && b.Core().SetExternalTransport(nB, pBtoA.get()) == 0;
}

}  // namespace ve_test
