// A call between two engines on stepped cards with a simulated room at the near side, and the
// signals the echo tests give it.
#pragma once

#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <random>
#include <vector>

#include "EngineTestSupport.h"
#include "base/audiounit/CSimulatedRoom.h"
#include "voice_engine/core/audio/Tx_Demux.h"
#include "voice_engine/core/interfaces/DORIVEVQE.h"

namespace echo_call
{
using ve_test::CEngineTestClock;
using ve_test::CLinkTransport;
using ve_test::CSteppedEngine;

// The speech kept within the telephone band: a fourth-order high-pass at 300 Hz. Below it the
// front end's own high-pass filter, which runs only while one of its stages does, would count as
// a loss of the near talker.
inline std::vector<short> TelephoneBand(const std::vector<short>& vecIn, int nRate)
{
    const double dW = 2 * M_PI * 300.0 / nRate;
    const double dAlpha = sin(dW) / (2 * M_SQRT1_2);
    const double dA0 = 1 + dAlpha;
    const double adB[3] = {(1 + cos(dW)) / 2 / dA0, -(1 + cos(dW)) / dA0, (1 + cos(dW)) / 2 / dA0};
    const double adA[2] = {-2 * cos(dW) / dA0, (1 - dAlpha) / dA0};
    std::vector<double> vec(vecIn.begin(), vecIn.end());
    for (int nPass = 0; nPass < 2; ++nPass)
    {
        double dX1 = 0, dX2 = 0, dY1 = 0, dY2 = 0;
        for (double& d : vec)
        {
            const double dY = adB[0] * d + adB[1] * dX1 + adB[2] * dX2 - adA[0] * dY1 - adA[1] * dY2;
            dX2 = dX1;
            dX1 = d;
            dY2 = dY1;
            dY1 = dY;
            d = dY;
        }
    }
    std::vector<short> vecOut(vec.size());
    std::transform(vec.begin(), vec.end(), vecOut.begin(),
                   [](double d) { return static_cast<short>(std::clamp(lround(d), -32768L, 32767L)); });
    return vecOut;
}

// A call between the near side (engine A, whose microphone hears its loudspeaker through the
// room) and the far side (engine B); each engine sends to and plays the other.
class CEchoCall
{
public:
    // The cards run at nRate, the codec at nCodecRate (0: the cards' rate); the room's echo falls
    // 60 dB in dRt60Ms, and the near card reports nReportedDelayMs for it.
    CEchoCall(int nRate, const char* szCodec, int nPt, int nRateBps, int nCodecRate = 0, double dRt60Ms = 150.0,
              int nReportedDelayMs = 60)
        : m_nRate(nRate), m_dRt60Ms(dRt60Ms)
    {
        EXPECT_EQ(0, m_near.Init());
        EXPECT_EQ(0, m_far.Init());
        m_near.Card()->m_nRate = nRate;
        m_far.Card()->m_nRate = nRate;
        // The card reports its playout buffer: the room's delay, unless it reports less.
        m_near.Card()->m_nCaptureDelayMs = nReportedDelayMs;
        EXPECT_TRUE(JoinEngines(m_near, m_far, m_nNear, m_nFar, m_pNearToFar, m_pFarToNear));
        const std::pair<CSteppedEngine*, int> kSides[] = {{&m_near, m_nNear}, {&m_far, m_nFar}};
        for (const auto& side : kSides)
        {
            DORIVEBaseImpl& rCore = side.first->Core();
            const int nCoder = nCodecRate != 0 ? nCodecRate : nRate;
            EXPECT_LE(0, rCore.CaptureSide()->SetCoder(side.second, szCodec, nPt, nCoder, nCoder / 50, nRateBps));
            EXPECT_EQ(0, rCore.DORIVE_StartListen(side.second));
            EXPECT_EQ(0, rCore.DORIVE_StartPlayout(side.second));
            EXPECT_EQ(0, rCore.DORIVE_StartSend(side.second));
        }
    }

    DORIVEVQE& NearVqe() { return m_near.Api<DORIVEVQE>(); }

    // The room's delay (60 ms unless set) and white noise at the microphone (none unless set), in
    // dB below full scale.
    void SetRoomDelayMs(double dMs) { m_dRoomDelayMs = dMs; }
    void SetMicNoiseDbfs(double dDbfs) { m_dMicNoiseDbfs = dDbfs; }
    // A device like a desktop's: what the engine renders waits behind nPlayoutPeriods 10 ms
    // periods before the loudspeaker plays it, and what the microphone takes reaches the engine
    // nCapturePeriods later; the card reports the playout buffer it keeps, as ALSA's delay does.
    void SetDeviceBuffers(int nPlayoutPeriods, int nCapturePeriods)
    {
        m_nPlayoutPeriods = nPlayoutPeriods;
        m_nCapturePeriods = nCapturePeriods;
        m_near.Card()->m_nCaptureDelayMs = 10 * nPlayoutPeriods;
    }

    // At dAtS into the call the device drops nSamples of what waits for the loudspeaker, as a
    // sound server that skipped a period does: the echo comes back that much sooner from then on.
    void SetPlayoutSkip(double dAtS, int nSamples)
    {
        m_dSkipAtS = dAtS;
        m_nSkipSamples = nSamples;
    }

    // The far talker's and the near talker's speech through the call; what the far end hears.
    // Without the room the microphone hears the near talker alone.
    std::vector<short> Run(const std::vector<short>& vecFar, const std::vector<short>& vecNear, bool bRoom = true)
    {
        // The echo about as loud as the near talker.
        platform::CSimulatedRoom room(m_nRate, m_dRoomDelayMs, m_dRt60Ms, 0.0);
        std::mt19937 noise(7);
        std::normal_distribution<double> gauss(0.0, 32768.0 * pow(10.0, m_dMicNoiseDbfs / 20.0));
        const size_t uBlock = static_cast<size_t>(m_nRate / 100);
        std::vector<short> vecMic(uBlock);
        // The device's buffers, silent when the call starts.
        std::deque<short> played(uBlock * size_t(m_nPlayoutPeriods), 0);
        std::deque<short> captured(uBlock * size_t(m_nCapturePeriods), 0);
        std::vector<short> vecOut(uBlock), vecIn(uBlock);
        for (size_t u = 0; u + uBlock <= vecFar.size(); u += uBlock)
        {
            for (size_t i = 0; i < uBlock; ++i)
            {
                const long lNoise = m_dMicNoiseDbfs < 0 ? lround(gauss(noise)) : 0;
                vecMic[i] = static_cast<short>(std::clamp(vecNear[u + i] + lNoise, -32768L, 32767L));
            }
            if (bRoom)
            {
                room.AddEcho(vecMic.data(), uBlock);
            }
            captured.insert(captured.end(), vecMic.begin(), vecMic.end());
            std::copy(captured.begin(), captured.begin() + long(uBlock), vecIn.begin());
            captured.erase(captured.begin(), captured.begin() + long(uBlock));
            const size_t uPlayed = m_near.Card()->m_vecOut.size();
            m_near.Card()->Step(vecIn.data());
            played.insert(played.end(), m_near.Card()->m_vecOut.begin() + long(uPlayed), m_near.Card()->m_vecOut.end());
            if (m_nSkipSamples > 0 && u == static_cast<size_t>(m_dSkipAtS * m_nRate) / uBlock * uBlock)
            {
                played.erase(played.begin(), played.begin() + std::min(long(played.size()), long(m_nSkipSamples)));
            }
            const size_t uPlay = std::min(played.size(), uBlock);
            std::copy(played.begin(), played.begin() + long(uPlay), vecOut.begin());
            played.erase(played.begin(), played.begin() + long(uPlay));
            room.Play(vecOut.data(), uPlay);
            m_far.Card()->Step(&vecFar[u]);
            m_pNearToFar->Deliver();
            m_pFarToNear->Deliver();
            m_clock.AdvanceMs(10);
        }
        return m_far.Card()->m_vecOut;
    }

private:
    int m_nRate;
    double m_dRt60Ms;
    double m_dRoomDelayMs = 60.0;
    double m_dMicNoiseDbfs = 0.0;
    int m_nPlayoutPeriods = 0;
    int m_nCapturePeriods = 0;
    double m_dSkipAtS = 0.0;
    int m_nSkipSamples = 0;
    CEngineTestClock m_clock{1000};
    // The engines send their last RTCP when they end: the transports outlive them.
    std::unique_ptr<CLinkTransport> m_pNearToFar;
    std::unique_ptr<CLinkTransport> m_pFarToNear;
    CSteppedEngine m_near;
    CSteppedEngine m_far;
    int m_nNear = -1;
    int m_nFar = -1;
};

// Energy of the samples between the two times, in dB.
inline double EnergyDb(const std::vector<short>& vec, int nRate, double dFrom, double dTo)
{
    double dSum = 1;
    const size_t uEnd = std::min(vec.size(), static_cast<size_t>(dTo * nRate));
    for (size_t n = static_cast<size_t>(dFrom * nRate); n < uEnd; ++n)
    {
        dSum += static_cast<double>(vec[n]) * vec[n];
    }
    return 10 * log10(dSum);
}

// The bounds once, then plain pointers, optimized and unchecked within them: the echo tests call
// this for every lag of every frame, and their code is built unoptimized with every access checked.
__attribute__((no_sanitize_address, optimize("O2"))) inline double Dot(const std::vector<short>& vecA, size_t uA,
                                                                       const std::vector<short>& vecB, size_t uB,
                                                                       size_t uCount)
{
    if (uA >= vecA.size() || uB >= vecB.size())
    {
        return 0;
    }
    const size_t uEnd = std::min({uCount, vecA.size() - uA, vecB.size() - uB});
    const short* psA = vecA.data() + uA;
    const short* psB = vecB.data() + uB;
    double d = 0;
    for (size_t i = 0; i < uEnd; ++i)
    {
        d += double(psA[i]) * psB[i];
    }
    return d;
}

// Scaled so that its active 20 ms frames at nRate (within 35 dB of the loudest) are at -26 dBFS.
inline std::vector<short> AtSpeechLevel(std::vector<short> vec, int nRate = 16000)
{
    const size_t uFrame = size_t(nRate / 50);
    std::vector<double> vecPower;
    for (size_t u = 0; u + uFrame <= vec.size(); u += uFrame)
    {
        double d = 0;
        for (size_t i = u; i < u + uFrame; ++i)
        {
            d += double(vec[i]) * vec[i] / uFrame;
        }
        vecPower.push_back(d);
    }
    const double dLoudest = *std::max_element(vecPower.begin(), vecPower.end());
    double dSum = 0;
    int nActive = 0;
    for (double d : vecPower)
    {
        if (d > dLoudest * pow(10.0, -3.5))
        {
            dSum += d;
            ++nActive;
        }
    }
    const double dGain = 32768.0 * pow(10.0, -26.0 / 20.0) / sqrt(dSum / std::max(nActive, 1));
    for (short& s : vec)
    {
        s = static_cast<short>(std::clamp(lround(s * dGain), -32768L, 32767L));
    }
    return vec;
}

// The speech at nRate looped between the two times of a call of dEnd seconds, silent outside them.
inline std::vector<short> Talker(const std::vector<short>& vecSpeech, int nRate, double dFrom, double dTo, double dEnd)
{
    std::vector<short> vec(static_cast<size_t>(dEnd * nRate));
    const size_t uFrom = static_cast<size_t>(dFrom * nRate);
    for (size_t n = uFrom; n < static_cast<size_t>(dTo * nRate); ++n)
    {
        vec[n] = vecSpeech[(n - uFrom) % vecSpeech.size()];
    }
    return vec;
}

// The lag, from nFrom to nTo samples, at which vecHeard follows vecRef best over the uCount
// samples of vecRef from uAt.
inline long BestLag(const std::vector<short>& vecHeard, const std::vector<short>& vecRef, size_t uAt, size_t uCount,
                    long nFrom, long nTo)
{
    long nBest = nFrom;
    double dBest = -1e300;
    for (long l = nFrom; l <= nTo; ++l)
    {
        const double d = Dot(vecRef, uAt, vecHeard, static_cast<size_t>(long(uAt) + l), uCount);
        if (d > dBest)
        {
            dBest = d;
            nBest = l;
        }
    }
    return nBest;
}

// The level of the near talker in each 20 ms frame of vecHeard between the two times, relative to
// vecRef (the near talker as he spoke, or alone through the same call): the gain at which the
// frame follows the reference at the lag that fits it. The far end's jitter buffer stretches each
// call its own way, so the lag is found for every quarter second over half a second, within 40 ms
// of nLagHint, then refined for each frame over 100 ms around its own quarter's and its
// neighbours' (the lag may move within a quarter).
inline std::vector<double> NearFrameGains(const std::vector<short>& vecHeard, const std::vector<short>& vecRef,
                                          int nRate, double dFrom, double dTo, long nLagHint)
{
    const long nSearch = nRate / 25;
    const size_t uFrame = size_t(nRate / 50);
    const size_t uFrom = static_cast<size_t>(dFrom * nRate), uTo = static_cast<size_t>(dTo * nRate);
    // Quarter 0 is the one before dFrom, for the first frames.
    std::vector<long> vecQuarterLags;
    for (size_t u = uFrom - nRate / 4; u < uTo; u += nRate / 4)
    {
        vecQuarterLags.push_back(
            BestLag(vecHeard, vecRef, u - nRate / 8, nRate / 2, nLagHint - nSearch, nLagHint + nSearch));
    }
    std::vector<double> vecGains;
    for (size_t u = uFrom; u + uFrame <= uTo; u += uFrame)
    {
        // The one of the three that fits the frame's 100 ms best.
        const size_t uQuarter = (u - uFrom) / (nRate / 4) + 1;
        const size_t uWindow = u + uFrame / 2 - nRate / 20;
        long nLag = 0;
        double dBestFit = -1e300;
        for (size_t q = uQuarter - 1; q <= uQuarter + 1 && q < vecQuarterLags.size(); ++q)
        {
            const long nAround = vecQuarterLags[q];
            const long nHere = BestLag(vecHeard, vecRef, uWindow, nRate / 10, nAround - 32, nAround + 32);
            const double dFit = Dot(vecRef, uWindow, vecHeard, static_cast<size_t>(long(uWindow) + nHere), nRate / 10);
            if (dFit > dBestFit)
            {
                dBestFit = dFit;
                nLag = nHere;
            }
        }
        const double dEnergy = Dot(vecRef, u, vecRef, u, uFrame) + 1;
        vecGains.push_back(Dot(vecRef, u, vecHeard, static_cast<size_t>(long(u) + nLag), uFrame) / dEnergy);
    }
    return vecGains;
}

// Whether each 20 ms frame of the near talker between the two times is active speech: within
// 15.9 dB of the active level, the mean power of the active frames (found by iterating).
inline std::vector<bool> ActiveFrames(const std::vector<short>& vecRef, int nRate, double dFrom, double dTo)
{
    const size_t uFrame = size_t(nRate / 50);
    std::vector<double> vecPower;
    for (size_t u = static_cast<size_t>(dFrom * nRate); u + uFrame <= static_cast<size_t>(dTo * nRate); u += uFrame)
    {
        vecPower.push_back(Dot(vecRef, u, vecRef, u, uFrame) / uFrame + 1);
    }
    double dThreshold = *std::max_element(vecPower.begin(), vecPower.end()) * 1e-4;
    for (int i = 0; i < 10; ++i)
    {
        double dSum = 0;
        int n = 0;
        for (double d : vecPower)
        {
            dSum += d > dThreshold ? d : 0;
            n += d > dThreshold ? 1 : 0;
        }
        dThreshold = dSum / std::max(n, 1) * pow(10.0, -1.59);
    }
    std::vector<bool> vecActive;
    for (double d : vecPower)
    {
        vecActive.push_back(d > dThreshold);
    }
    return vecActive;
}

// The near talker's active 20 ms frames between the two times, and those that reach the far end
// in vecHeard more than 6 and more than 20 dB below what vecBaseline gives (the call with echo
// control off, or the near talker's own speech), each measured against vecRef.
struct SNearFrames
{
    int nActive = 0;
    int nDown6 = 0;
    int nDown20 = 0;
};

inline SNearFrames CountNearFramesDown(const std::vector<short>& vecHeard, const std::vector<short>& vecBaseline,
                                       const std::vector<short>& vecRef, int nRate, double dFrom, double dTo,
                                       long nLagHint)
{
    const std::vector<double> vecBaseGains = NearFrameGains(vecBaseline, vecRef, nRate, dFrom, dTo, nLagHint);
    const std::vector<double> vecGains = NearFrameGains(vecHeard, vecRef, nRate, dFrom, dTo, nLagHint);
    const std::vector<bool> vecActive = ActiveFrames(vecRef, nRate, dFrom, dTo);
    SNearFrames st;
    for (size_t i = 0; i < vecActive.size() && i < vecGains.size(); ++i)
    {
        if (!vecActive[i])
        {
            continue;
        }
        const double dDownDb = 20 * log10(std::max(vecBaseGains[i], 1e-5) / std::max(vecGains[i], 1e-5));
        ++st.nActive;
        st.nDown6 += dDownDb > 6 ? 1 : 0;
        st.nDown20 += dDownDb > 20 ? 1 : 0;
    }
    return st;
}

}  // namespace echo_call
