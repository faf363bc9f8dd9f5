// Files played as microphone and the capture side's recordings inside an engine on a stepped
// card: call recordings by their length, pauses, restarts, and what the microphone recording
// holds.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <mutex>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "support/WaitUntil.h"
#include "voice_engine/core/interfaces/DORIVEErrors.h"
#include "voice_engine/codecs/g711/g711_interface.h"
#include "voice_engine/core/interfaces/DORIVEFile.h"
#include "voice_engine/core/interfaces/DORIVEVolumeControl.h"
#include "voice_engine/core/audio/Tx_Demux.h"
#include "voice_engine/platform/DAVU_transport.h"
#include "SignalTestSupport.h"

using ve_test::CSteppedEngine;

namespace
{
using signal_test::ReadAll;

// Keeps the RTP payloads sent, sends nothing on.
class CDropTransport : public DAVU_transport
{
public:
    int SendPacket(int, const void* pData, int nLength) override
    {
        const uint8_t* pu = static_cast<const uint8_t*>(pData);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (nLength > 12)
        {
            m_vecPayloads.emplace_back(pu + 12, pu + nLength);
        }
        return nLength;
    }
    int SendRTCPPacket(int, const void*, int nLength) override { return nLength; }
    // The PCMU payloads sent since the last call, decoded.
    std::vector<short> TakePcmu()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<short> vec;
        for (const std::vector<uint8_t>& rvec : m_vecPayloads)
        {
            std::vector<int16_t> vecBlock(rvec.size());
            G711_DAVU_decodeM(rvec.data(), vecBlock.data(), static_cast<int16_t>(rvec.size()));
            vec.insert(vec.end(), vecBlock.begin(), vecBlock.end());
        }
        m_vecPayloads.clear();
        return vec;
    }

private:
    std::mutex m_mutex;
    std::vector<std::vector<uint8_t>> m_vecPayloads;
};

double Rms(const std::vector<short>& rvec, size_t uFrom, size_t uCount)
{
    double dSum = 0.0;
    for (size_t u = uFrom; u < uFrom + uCount && u < rvec.size(); ++u)
    {
        dSum += double(rvec[u]) * rvec[u];
    }
    return sqrt(dSum / static_cast<double>(uCount));
}

class CaptureFile : public ::testing::Test
{
protected:
    CaptureFile()
    {
        char szDir[] = "/tmp/ve_capfile_XXXXXX";
        EXPECT_NE(nullptr, mkdtemp(szDir));
        m_strDir = szDir;
        EXPECT_EQ(0, m_engine.Init());
        m_nChannel = Core().DORIVE_CreateChannel();
        EXPECT_EQ(0, Core().SetExternalTransport(m_nChannel, &m_transport));
        EXPECT_EQ(0, Core().DORIVE_StartSend(m_nChannel));
    }
    ~CaptureFile() override
    {
        Core().DORIVE_DeleteChannel(m_nChannel);
        system(("rm -rf " + m_strDir).c_str());
    }
    DORIVEBaseImpl& Core() { return m_engine.Core(); }
    DORIVEFile& File() { return m_engine.Api<DORIVEFile>(); }
    std::string Path(const char* szName) const { return m_strDir + "/" + szName; }
    // Blocks of the microphone, a tone unless silent.
    void Capture(int nBlocks, bool bSilent = false)
    {
        for (int b = 0; b < nBlocks; ++b)
        {
            short aMic[160];
            for (int i = 0; i < 160; ++i)
            {
                aMic[i] = bSilent ? 0 : static_cast<short>(8000 * sin(2 * M_PI * 440.0 * (m_nSample + i) / 16000.0));
            }
            m_nSample += 160;
            m_engine.Card()->Step(aMic);
        }
    }
    // Seconds of blocks captured while a recording runs, each second once the recording's writer
    // thread has nearly caught up with it, as at the device's pace: the test steps far faster than
    // real time, and on a loaded machine the writer's ring would otherwise overflow and drop.
    void CaptureRecorded(int nSeconds, const std::string& rstrPath, size_t uBytesBefore)
    {
        for (int s = 1; s <= nSeconds; ++s)
        {
            Capture(100);
            const size_t uWritten = uBytesBefore + static_cast<size_t>(s) * 32000u;
            EXPECT_TRUE(test_support::WaitUntil([&] {
                struct stat st;
                // What stdio still buffers is far less than this.
                return stat(rstrPath.c_str(), &st) == 0 && static_cast<size_t>(st.st_size) + 65536u >= uWritten;
            }));
        }
    }
    int LastError() { return Core().DORIVE_LastError(); }

    CDropTransport m_transport;
    CSteppedEngine m_engine;
    int m_nChannel = -1;
    int m_nSample = 0;
    std::string m_strDir;
};

// Ten seconds of a raw call recording hold 1000 blocks; two seconds paused leave no trace.
TEST_F(CaptureFile, ACallRecordingHoldsEveryBlockAndNoneWhilePaused)
{
    ASSERT_EQ(-1, File().DORIVE_PauseRecordingCall(true));
    EXPECT_EQ(kVeFileFailed, LastError());
    ASSERT_EQ(0, File().DORIVE_StartRecordingCall(Path("call.pcm").c_str(), nullptr, -1));
    CaptureRecorded(10, Path("call.pcm"), 0);
    ASSERT_EQ(0, File().DORIVE_StopRecordingCall());
    EXPECT_EQ(320000u, ReadAll(Path("call.pcm")).size());

    ASSERT_EQ(0, File().DORIVE_StartRecordingCall(Path("paused.pcm").c_str(), nullptr, -1));
    CaptureRecorded(4, Path("paused.pcm"), 0);
    ASSERT_EQ(0, File().DORIVE_PauseRecordingCall(true));
    Capture(200);
    ASSERT_EQ(0, File().DORIVE_PauseRecordingCall(false));
    CaptureRecorded(4, Path("paused.pcm"), 128000u);
    ASSERT_EQ(0, File().DORIVE_StopRecordingCall());
    EXPECT_EQ(320000u - 200u * 320u, ReadAll(Path("paused.pcm")).size());
}

// A start while a recording runs is refused before its file is touched.
TEST_F(CaptureFile, RestartingARunningRecordingNeitherTruncatesNorStopsIt)
{
    ASSERT_EQ(0, File().DORIVE_StartRecordingCall(Path("call.pcm").c_str(), nullptr, -1));
    ASSERT_EQ(0, File().DORIVE_StartRecordingMicrophone(Path("mic.pcm").c_str(), nullptr, -1));
    Capture(100);
    EXPECT_EQ(-1, File().DORIVE_StartRecordingCall(Path("call.pcm").c_str(), nullptr, -1));
    EXPECT_EQ(kVeFileFailed, LastError());
    EXPECT_EQ(-1, File().DORIVE_StartRecordingMicrophone(Path("mic.pcm").c_str(), nullptr, -1));
    EXPECT_EQ(kVeFileFailed, LastError());
    Capture(100);
    ASSERT_EQ(0, File().DORIVE_StopRecordingCall());
    ASSERT_EQ(0, File().DORIVE_StopRecordingMicrophone());
    EXPECT_EQ(200u * 320u, ReadAll(Path("call.pcm")).size());
    EXPECT_EQ(200u * 320u, ReadAll(Path("mic.pcm")).size());
}

// The microphone recording is taken before a file for all channels enters the block.
TEST_F(CaptureFile, TheMicrophoneRecordingHoldsNeitherTheFileNorReceivedAudio)
{
    std::vector<uint8_t> vecTone;
    for (int i = 0; i < 16000; ++i)
    {
        const short s = static_cast<short>(10000 * sin(2 * M_PI * 1000.0 * i / 16000.0));
        vecTone.push_back(static_cast<uint8_t>(s));
        vecTone.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
    }
    FILE* pFile = fopen(Path("tone.pcm").c_str(), "wb");
    ASSERT_NE(nullptr, pFile);
    fwrite(vecTone.data(), 1, vecTone.size(), pFile);
    fclose(pFile);
    ASSERT_EQ(0, File().DORIVE_StartPlayingFileAsMicrophone(-1, Path("tone.pcm").c_str(), true, false,
                                                            kFileFormatPcm16kHzFile, 1.0f));
    EXPECT_EQ(1, File().DORIVE_IsPlayingFileAsMicrophone(-1));
    ASSERT_EQ(0, File().DORIVE_StartRecordingMicrophone(Path("mic.pcm").c_str(), nullptr, -1));
    Capture(50, true);
    ASSERT_EQ(0, File().DORIVE_StopRecordingMicrophone());
    const std::vector<uint8_t> vecMic = ReadAll(Path("mic.pcm"));
    EXPECT_EQ(50u * 320u, vecMic.size());
    EXPECT_EQ(std::vector<uint8_t>(vecMic.size(), 0), vecMic);
    EXPECT_EQ(1, File().DORIVE_IsPlayingFileAsMicrophone(-1));
    ASSERT_EQ(0, File().DORIVE_StopPlayingFileAsMicrophone(-1));
    EXPECT_EQ(0, File().DORIVE_IsPlayingFileAsMicrophone(-1));
}

// The microphone recording keeps the sound card's input running while no channel sends, and a
// channel that stops sending leaves it running for the recording.
TEST_F(CaptureFile, TheMicrophoneRecordingRunsTheInputItselfWhileNoChannelSends)
{
    ve_test::CSteppedSndCard& rCard = *m_engine.Card();
    ASSERT_EQ(1, rCard.Count("StartRecording"));
    ASSERT_EQ(0, File().DORIVE_StartRecordingMicrophone(Path("sending.pcm").c_str(), nullptr, -1));
    ASSERT_EQ(0, Core().DORIVE_StopSend(m_nChannel));
    EXPECT_EQ(0, rCard.Count("StopRecording"));
    Capture(10);
    ASSERT_EQ(0, File().DORIVE_StopRecordingMicrophone());
    EXPECT_EQ(1, rCard.Count("StopRecording"));
    EXPECT_EQ(10u * 320u, ReadAll(Path("sending.pcm")).size());

    ASSERT_EQ(0, File().DORIVE_StartRecordingMicrophone(Path("alone.pcm").c_str(), nullptr, -1));
    EXPECT_EQ(2, rCard.Count("StartRecording"));
    Capture(20);
    ASSERT_EQ(0, File().DORIVE_StopRecordingMicrophone());
    EXPECT_EQ(2, rCard.Count("StopRecording"));
    const std::vector<uint8_t> vecAlone = ReadAll(Path("alone.pcm"));
    ASSERT_EQ(20u * 320u, vecAlone.size());
    EXPECT_NE(std::vector<uint8_t>(vecAlone.size(), 0), vecAlone);
}

// A file in place of the microphone on a muted channel sends silence and does not move on: once
// unmuted, the channel sends the file from where it stood.
TEST_F(CaptureFile, AMutedChannelsFileResumesWhereItStood)
{
    ASSERT_LE(0, Core().CaptureSide()->SetCoder(m_nChannel, "PCMU", 0, 8000, 160, 64000));
    // 100 ms steps of a 500 Hz tone, each step louder: its level tells the file's position.
    std::vector<uint8_t> vecFile;
    for (int i = 0; i < 16000; ++i)
    {
        const double dPeak = 1000.0 * (1 + i / 1600);
        const short s = static_cast<short>(dPeak * sin(2 * M_PI * 500.0 * i / 16000.0));
        vecFile.push_back(static_cast<uint8_t>(s));
        vecFile.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
    }
    FILE* pFile = fopen(Path("steps.pcm").c_str(), "wb");
    ASSERT_NE(nullptr, pFile);
    fwrite(vecFile.data(), 1, vecFile.size(), pFile);
    fclose(pFile);
    DORIVEVolumeControl& rVolume = m_engine.Api<DORIVEVolumeControl>();
    ASSERT_EQ(0, File().DORIVE_StartPlayingFileAsMicrophone(m_nChannel, Path("steps.pcm").c_str(), false, false,
                                                            kFileFormatPcm16kHzFile, 1.0f));
    Capture(10);
    m_transport.TakePcmu();
    ASSERT_EQ(0, rVolume.DORIVE_SetInputMute(m_nChannel, true));
    Capture(50);
    const std::vector<short> vecMuted = m_transport.TakePcmu();
    ASSERT_GE(vecMuted.size(), 3200u);
    EXPECT_LT(Rms(vecMuted, 160, vecMuted.size() - 160), 10.0);
    ASSERT_EQ(0, rVolume.DORIVE_SetInputMute(m_nChannel, false));
    Capture(10);
    const std::vector<short> vecAfter = m_transport.TakePcmu();
    ASSERT_GE(vecAfter.size(), 640u);
    // The second step (peak 2000) goes on; the file moving on while muted would be at its seventh.
    const double dRms = Rms(vecAfter, 160, 480);
    EXPECT_NEAR(2000.0 / sqrt(2.0), dRms, 150.0);
}

TEST_F(CaptureFile, RefusesBadFileAsMicrophoneStarts)
{
    EXPECT_EQ(-1, File().DORIVE_StartPlayingFileAsMicrophone(-1, static_cast<const char*>(nullptr), false, false,
                                                             kFileFormatWavFile, 1.0f));
    EXPECT_EQ(kVeJitterBufferOrFileParameter, LastError());
    EXPECT_EQ(-1, File().DORIVE_StartPlayingFileAsMicrophone(-1, Path("none.wav").c_str(), false, false,
                                                             kFileFormatWavFile, 1.0f));
    EXPECT_EQ(kVeFileFailed, LastError());
    EXPECT_EQ(-1, File().DORIVE_StartRecordingMicrophone(static_cast<const char*>(nullptr), nullptr, -1));
    EXPECT_EQ(kVeInvalidArgument, LastError());
}
}  // namespace
