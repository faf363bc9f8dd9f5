// The file interface inside an engine on a stepped card: key clicks as the application plays
// them, a looping ringtone, the argument checks, playback positions and playout recordings.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "voice_engine/core/interfaces/DORIVEErrors.h"
#include "voice_engine/codecs/g711/g711_interface.h"
#include "voice_engine/core/interfaces/DORIVEFile.h"
#include "voice_engine/platform/DAVUFile.h"
#include "SignalTestSupport.h"

using ve_test::CSteppedEngine;
using ve_test::RtpPacket;

namespace
{
using signal_test::Put16;
using signal_test::Put32;
using signal_test::RunCommand;

// 16-bit linear WAV of interleaved samples.
std::vector<uint8_t> Wav(int nRate, int nChannels, const std::vector<short>& vecSamples)
{
    // The bytes follow the canonical 44-byte WAV layout, so the order of these writes is the
    // format itself. Sizes are worked out from the sample count up front, and nothing is patched
    // in afterwards.
    std::vector<uint8_t> v = {'R', 'I', 'F', 'F'};
    // The RIFF size leaves out its own 8 bytes: 4 for WAVE, 24 for the fmt chunk and 8 for the
    // data chunk's head make 36, plus two bytes a sample. 400 samples give 836 in a file of 844
    // bytes.
    Put32(v, static_cast<uint32_t>(36 + 2 * vecSamples.size()));
    v.insert(v.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    Put32(v, 16);
    // Format tag 1 is linear PCM. The rate and sizes after it must agree with one another: 44100
    // Hz stereo gives 176400 bytes a second and 4 bytes a frame.
    Put16(v, 1);
    Put16(v, static_cast<uint16_t>(nChannels));
    Put32(v, static_cast<uint32_t>(nRate));
    Put32(v, static_cast<uint32_t>(nRate * 2 * nChannels));
    Put16(v, static_cast<uint16_t>(2 * nChannels));
    Put16(v, 16);
    v.insert(v.end(), {'d', 'a', 't', 'a'});
    Put32(v, static_cast<uint32_t>(2 * vecSamples.size()));
    for (short s : vecSamples)
    {
        // The cast keeps the two's complement bits, so -1 is stored as 0xFFFF.
        Put16(v, static_cast<uint16_t>(s));
    }
    return v;
}

// A click: a decaying noise burst, different for each seed.
std::vector<short> Click(int nSamples, unsigned uSeed)
{
    std::vector<short> v(static_cast<size_t>(nSamples));
    // The noise comes from the seed alone, so a failure repeats exactly. The added 1 keeps seed 0
    // from starting at zero, and unsigned arithmetic wraps without undefined behaviour.
    unsigned x = uSeed * 2654435761u + 1;
    for (int i = 0; i < nSamples; ++i)
    {
        x = x * 1103515245u + 12345u;
        // The envelope falls from 1 at the first sample to about 0.05 (e to the -3) at the last,
        // whatever the length.
        const double dEnvelope = exp(-3.0 * i / nSamples);
        // The upper 16 bits are taken because the low bits of such a generator repeat after short
        // periods. The remainder runs from 0 to 60000, so the value lies in -30000 to 30000 and
        // fits a short.
        v[static_cast<size_t>(i)] = static_cast<short>(static_cast<int>((x >> 16) % 60001) - 30000);
        v[static_cast<size_t>(i)] = static_cast<short>(v[static_cast<size_t>(i)] * dEnvelope);
    }
    return v;
}

// Gives each test its own initialised engine with one channel, and a directory for its files.
// Playout is pulled by calling the engine's callback directly instead of stepping the card, so a
// test decides block by block how far a file has played. Playout is not started here; a test that
// wants sound starts it itself or through Press.
class FileApi : public ::testing::Test
{
protected:
    FileApi()
    {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char szDir[] = "/tmp/ve_fileapi_XXXXXX";
        EXPECT_NE(nullptr, mkdtemp(szDir));
        m_strDir = szDir;
        EXPECT_EQ(0, m_engine.Init());
        m_nChannel = Core().DORIVE_CreateChannel();
        EXPECT_GE(m_nChannel, 0);
    }
    // This body runs before the members are destroyed, so the engine still exists while its files
    // are unlinked.
    ~FileApi() override { RunCommand("rm -rf " + m_strDir); }

    DORIVEBaseImpl& Core() { return m_engine.Core(); }
    DORIVEFile& File() { return m_engine.Api<DORIVEFile>(); }
    std::string Path(const std::string& strName) const { return m_strDir + "/" + strName; }
    // An ASSERT returns from the function it stands in, which must return void. A failure here is
    // recorded, but the calling test goes on.
    void WriteFile(const std::string& strName, const std::vector<uint8_t>& vecBytes)
    {
        FILE* pFile = fopen(Path(strName).c_str(), "wb");
        ASSERT_NE(nullptr, pFile);
        fwrite(vecBytes.data(), 1, vecBytes.size(), pFile);
        fclose(pFile);
    }
    // One playout block of 10 ms at 16 kHz mono.
    std::vector<short> Play()
    {
        // The buffer has the same size as the one in the card's Step, far more than the 160 mono
        // samples asked for here.
        short aOut[2 * 960] = {};
        int nSamples = 0;
        EXPECT_EQ(0, Core().NeedMorePlayData(aOut, &nSamples, 16000, false, 0));
        EXPECT_EQ(160, nSamples);
        return std::vector<short>(aOut, aOut + nSamples);
    }
    // A key press as the application plays it.
    void Press(const std::string& strName, float fVolume)
    {
        // The stop has to come first, since a start while a file plays is refused. It must also
        // return 0 when nothing is playing, as on the first press of a test.
        EXPECT_EQ(0, File().DORIVE_StopPlayingFileLocally(m_nChannel));
        int nMs = 100;
        File().DORIVE_GetFileDuration(Path(strName).c_str(), nMs, kFileFormatWavFile);
        // Playout must run before the file is started, or the start is accepted and nothing plays.
        // Later presses repeat this call on a channel already playing out, and it must return 0
        // then too.
        EXPECT_EQ(0, Core().DORIVE_StartPlayout(m_nChannel));
        ASSERT_EQ(0, File().DORIVE_StartPlayingFileLocally(m_nChannel, Path(strName).c_str(), false, kFileFormatWavFile,
                                                           fVolume, 0, 0));
    }
    // A failing call returns -1 and leaves its reason here, so the tests read it straight after
    // the call they check.
    int LastError() { return Core().DORIVE_LastError(); }

    CSteppedEngine m_engine;
    int m_nChannel = -1;
    std::string m_strDir;
};

// The application's key-click sequence over 13 clicks of 25 to 300 ms at 0.075: each click
// reaches the speaker in the first block after its start, scaled, and the playout ends with it.
TEST_F(FileApi, KeyClicksReachTheSpeakerScaledAndEnd)
{
    const float fVolume = 0.075f;
    for (int nClick = 0; nClick < 13; ++nClick)
    {
        // Multiplying before dividing lets the last click reach exactly 300 ms: 12 * 275 / 12 is
        // 275. Click 1 gets 25 + 22 = 47 ms, so lengths that do not fill their last block are
        // covered as well.
        const int nMs = 25 + nClick * 275 / 12;
        const std::vector<short> vecClick = Click(nMs * 16, static_cast<unsigned>(nClick));
        const std::string strName = "click" + std::to_string(nClick) + ".wav";
        WriteFile(strName, Wav(16000, 1, vecClick));
        int nDuration = 0;
        ASSERT_EQ(0, File().DORIVE_GetFileDuration(Path(strName).c_str(), nDuration, kFileFormatWavFile));
        EXPECT_EQ(nMs, nDuration);
        Press(strName, fVolume);
        std::vector<short> vecOut;
        int nBlocks = 0;
        // The limit of 100 blocks, one second, turns a file that never ends into a failed check
        // below instead of an endless loop.
        while (File().DORIVE_IsPlayingFileLocally(m_nChannel) == 1 && nBlocks < 100)
        {
            const std::vector<short> vecBlock = Play();
            vecOut.insert(vecOut.end(), vecBlock.begin(), vecBlock.end());
            ++nBlocks;
        }
        // The file ends in the block of its last samples or, when the data ran out on a block's
        // edge, in the silent block after it.
        EXPECT_GE(nBlocks, (nMs + 9) / 10) << strName;
        // For 25 ms both bounds give 3 blocks; for 300 ms they allow 30 or 31.
        EXPECT_LE(nBlocks, nMs / 10 + 1) << strName;
        // This must stop the test on failure, because the loop below indexes vecOut by the click's
        // length.
        ASSERT_GE(vecOut.size(), vecClick.size());
        for (size_t i = 0; i < vecClick.size(); ++i)
        {
            // The cast cuts towards zero; the tolerance of 1 below leaves room for an engine that
            // rounds.
            const int nExpected = static_cast<int>(static_cast<float>(vecClick[i]) * fVolume);
            ASSERT_NEAR(nExpected, vecOut[i], 1) << strName << " sample " << i;
        }
        for (size_t i = vecClick.size(); i < vecOut.size(); ++i)
        {
            ASSERT_EQ(0, vecOut[i]) << strName << " after its end, sample " << i;
        }
        // The loop can also end at its block limit, so the state is asked for once more. Playout
        // itself goes on after the file: the next block is still delivered, all zeros.
        EXPECT_EQ(0, File().DORIVE_IsPlayingFileLocally(m_nChannel));
        const std::vector<short> vecAfter = Play();
        EXPECT_EQ(std::vector<short>(160, 0), vecAfter);
    }
}

// A press cuts the click before it: from the first block on only the new click is heard.
TEST_F(FileApi, APressCuttingAClickLeavesNothingOfIt)
{
    const std::vector<short> vecLong = Click(16 * 300, 1);
    const std::vector<short> vecShort = Click(16 * 60, 2);
    WriteFile("long.wav", Wav(16000, 1, vecLong));
    WriteFile("short.wav", Wav(16000, 1, vecShort));
    Press("long.wav", 1.0f);
    // Three blocks are 30 of the long click's 300 ms, so the second press certainly cuts a file in
    // the middle.
    for (int i = 0; i < 3; ++i)
    {
        Play();
    }
    Press("short.wav", 1.0f);
    std::vector<short> vecOut;
    for (int i = 0; i < 8; ++i)
    {
        const std::vector<short> vecBlock = Play();
        vecOut.insert(vecOut.end(), vecBlock.begin(), vecBlock.end());
    }
    // At volume 1 the samples pass through unchanged, which allows an exact comparison. The short
    // click's 960 samples are padded with zeros to the 1280 of eight blocks, so any remainder of
    // the long click, mixed in or following, would show.
    std::vector<short> vecExpected = vecShort;
    vecExpected.resize(vecOut.size(), 0);
    EXPECT_EQ(vecExpected, vecOut);
}

// A 25 ms file: two whole blocks, then 80 samples and 80 zeros, then no file.
TEST_F(FileApi, AShortWavEndsInItsThirdBlock)
{
    const std::vector<short> vecClick = Click(400, 3);
    WriteFile("c.wav", Wav(16000, 1, vecClick));
    Press("c.wav", 1.0f);
    std::vector<short> vecOut;
    for (int i = 0; i < 3; ++i)
    {
        const std::vector<short> vecBlock = Play();
        vecOut.insert(vecOut.end(), vecBlock.begin(), vecBlock.end());
        // The state is read after each block: 160 and 320 of the 400 samples leave the file
        // playing, and the third block, which gets the last 80, ends it.
        EXPECT_EQ(i < 2 ? 1 : 0, File().DORIVE_IsPlayingFileLocally(m_nChannel)) << i;
    }
    std::vector<short> vecExpected = vecClick;
    vecExpected.resize(480, 0);
    EXPECT_EQ(vecExpected, vecOut);
}

// Presses two files in turn and plays a single block of each, so every press after the first has
// to end a file that is still running.
TEST_F(FileApi, AThousandPressesLeakNothing)
{
    WriteFile("a.wav", Wav(16000, 1, Click(16 * 30, 4)));
    WriteFile("b.wav", Wav(16000, 1, Click(16 * 45, 5)));
    for (int i = 0; i < 1000; ++i)
    {
        Press(i % 2 == 0 ? "a.wav" : "b.wav", 0.075f);
        Play();
    }
    // The last press, i = 999, started the 45 ms file, and 10 ms of it have been played. Stopping
    // the playout must end that file too, without a separate stop.
    EXPECT_EQ(1, File().DORIVE_IsPlayingFileLocally(m_nChannel));
    EXPECT_EQ(0, Core().DORIVE_StopPlayout(m_nChannel));
    EXPECT_EQ(0, File().DORIVE_IsPlayingFileLocally(m_nChannel));
}

TEST_F(FileApi, RefusesBadScalingsAndIntervals)
{
    std::vector<short> vecThreeSeconds(16 * 3000, 100);
    WriteFile("3s.wav", Wav(16000, 1, vecThreeSeconds));
    // Without playout a start is accepted and plays nothing, so the checks are made with playout
    // running.
    ASSERT_EQ(0, Core().DORIVE_StartPlayout(m_nChannel));
    struct SCase
    {
        float fScale;
        int nStart;
        int nStop;
        int nResult;
    };
    // A scale must lie within 0 to 1, with both ends allowed. An interval is refused when it is
    // reversed, empty, only 5 ms long or past the file's 3 seconds, while 10 ms is accepted. Start
    // and stop both 0 stand for the whole file.
    const SCase aCases[] = {
        {1.5f, 0, 0, kVeJitterBufferOrFileParameter},
        {-0.1f, 0, 0, kVeJitterBufferOrFileParameter},
        {1.0f, 100, 105, kVeJitterBufferOrFileParameter},
        {1.0f, 200, 100, kVeJitterBufferOrFileParameter},
        {1.0f, 50, 50, kVeJitterBufferOrFileParameter},
        {1.0f, 5000, 6000, kVeJitterBufferOrFileParameter},
        {1.0f, 100, 110, 0},
        {0.0f, 0, 0, 0},
    };
    for (const SCase& rCase : aCases)
    {
        // An accepted case leaves its file playing, and that alone would make the next start fail.
        // The result is not checked, as there may be nothing to stop.
        File().DORIVE_StopPlayingFileLocally(m_nChannel);
        const int nResult = File().DORIVE_StartPlayingFileLocally(
            m_nChannel, Path("3s.wav").c_str(), false, kFileFormatWavFile, rCase.fScale, rCase.nStart, rCase.nStop);
        // nResult in the table is the expected error code, not the return value: the call itself
        // gives 0 or -1. The code is compared for refused cases alone, so the test does not rely
        // on a success clearing an earlier error.
        EXPECT_EQ(rCase.nResult == 0 ? 0 : -1, nResult) << rCase.fScale << " " << rCase.nStart << "-" << rCase.nStop;
        if (rCase.nResult != 0)
        {
            EXPECT_EQ(rCase.nResult, LastError()) << rCase.nStart << "-" << rCase.nStop;
        }
    }
    EXPECT_EQ(-1, File().DORIVE_StartPlayingFileLocally(m_nChannel, Path("none.wav").c_str(), false, kFileFormatWavFile,
                                                        1.0f, 0, 0));
    EXPECT_EQ(kVeFileFailed, LastError());
}

// A start while a file plays is refused before the playing file is touched.
TEST_F(FileApi, AStartWhileAFilePlaysIsRefusedAndTheFilePlaysOn)
{
    const std::vector<short> vecClick = Click(16 * 50, 6);
    WriteFile("a.wav", Wav(16000, 1, vecClick));
    WriteFile("b.wav", Wav(16000, 1, Click(16 * 50, 7)));
    Press("a.wav", 1.0f);
    // One block before the refused start and four after it make 800 samples, exactly the 50 ms
    // click. The exact comparison at the end shows that the refusal neither skipped nor repeated a
    // sample.
    std::vector<short> vecOut = Play();
    EXPECT_EQ(-1, File().DORIVE_StartPlayingFileLocally(m_nChannel, Path("b.wav").c_str(), false, kFileFormatWavFile,
                                                        1.0f, 0, 0));
    EXPECT_EQ(kVeFileFailed, LastError());
    for (int i = 0; i < 4; ++i)
    {
        const std::vector<short> vecBlock = Play();
        vecOut.insert(vecOut.end(), vecBlock.begin(), vecBlock.end());
    }
    EXPECT_EQ(vecClick, vecOut);
}

// Without a playout the start reports success, yet the file does not count as playing. A caller
// therefore cannot take the 0 as proof that something is heard.
TEST_F(FileApi, WithoutPlayoutAFileIsAcceptedAndNotPlayed)
{
    WriteFile("a.wav", Wav(16000, 1, Click(16 * 50, 6)));
    EXPECT_EQ(0, File().DORIVE_StartPlayingFileLocally(m_nChannel, Path("a.wav").c_str(), false, kFileFormatWavFile,
                                                       1.0f, 0, 0));
    EXPECT_EQ(0, File().DORIVE_IsPlayingFileLocally(m_nChannel));
}

// The position exists once a block has been played. With no file the call fails with
// kVeInvalidHandle; with a file started but not yet pulled it still fails; after three blocks it
// gives 30 ms.
TEST_F(FileApi, GivesThePlaybackPositionOfAPlayingFile)
{
    WriteFile("a.wav", Wav(16000, 1, Click(16 * 100, 6)));
    int nPosition = 0;
    EXPECT_EQ(-1, File().DORIVE_GetPlaybackPosition(m_nChannel, nPosition));
    EXPECT_EQ(kVeInvalidHandle, LastError());
    Press("a.wav", 1.0f);
    EXPECT_EQ(-1, File().DORIVE_GetPlaybackPosition(m_nChannel, nPosition));
    // The variable started at 0, so this -1 was written by a failing call and is not a leftover.
    EXPECT_EQ(-1, nPosition);
    for (int i = 0; i < 3; ++i)
    {
        Play();
    }
    EXPECT_EQ(0, File().DORIVE_GetPlaybackPosition(m_nChannel, nPosition));
    EXPECT_EQ(30, nPosition);
}

// Uses no fixture, because the fixture initialises its engine. Channel 0 was never created either,
// yet the error is kVeNotInitialized: that check comes ahead of the one on the channel.
TEST(FileApiNotInitialised, StopIsRefused)
{
    CSteppedEngine engine;
    EXPECT_EQ(-1, engine.Api<DORIVEFile>().DORIVE_StopPlayingFileLocally(0));
    EXPECT_EQ(kVeNotInitialized, engine.Core().DORIVE_LastError());
}

// A ringtone of whole 1 kHz cycles at 44.1 kHz stereo, looped ten times, is one continuous sine.
TEST_F(FileApi, ALoopingRingtoneIsOneContinuousSine)
{
    // 4410 frames at 44.1 kHz are 100 ms, exactly 100 cycles, so the end of the file runs into its
    // start without a step. Both channels carry the same sample.
    std::vector<short> vecTone;
    for (int i = 0; i < 4410; ++i)
    {
        const short s = static_cast<short>(lround(20000 * sin(2 * M_PI * 1000.0 * i / 44100.0)));
        vecTone.push_back(s);
        vecTone.push_back(s);
    }
    WriteFile("ring.wav", Wav(44100, 2, vecTone));
    ASSERT_EQ(0, Core().DORIVE_StartPlayout(m_nChannel));
    ASSERT_EQ(0, File().DORIVE_StartPlayingFileLocally(m_nChannel, Path("ring.wav").c_str(), true, kFileFormatWavFile,
                                                       1.0f, 0, 0));
    std::vector<uint8_t> vecBytes;
    std::vector<double> vecOut;
    // One second of playout passes through the 100 ms file ten times, so the wraps lie inside the
    // collected signal.
    for (int i = 0; i < 100; ++i)
    {
        for (short s : Play())
        {
            vecOut.push_back(s);
            // The low byte goes first, giving the script little-endian 16-bit samples on any host.
            vecBytes.push_back(static_cast<uint8_t>(s));
            vecBytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
        }
    }
    // A sine obeys x[n] = 2 cos(w) x[n-1] - x[n-2]: a hole or a jump at a wrap breaks that.
    double dNum = 0;
    // dNum / dDen is the least-squares estimate of cos(w) over the whole signal, so the test need
    // not assume the exact output frequency. For 1 kHz at 16 kHz it comes to about 0.924.
    double dDen = 0;
    // The first 480 samples, 30 ms, are left out so that the start of the rate conversion does not
    // count as a break. It also keeps n - 2 within the vector.
    const size_t uFrom = 480;
    for (size_t n = uFrom; n < vecOut.size(); ++n)
    {
        dNum += vecOut[n - 1] * (vecOut[n] + vecOut[n - 2]);
        dDen += 2 * vecOut[n - 1] * vecOut[n - 1];
    }
    const double dCos = dNum / dDen;
    double dWorst = 0;
    for (size_t n = uFrom; n < vecOut.size(); ++n)
    {
        // Rounding to whole samples adds about 2 at most to this residue. One sample dropped at a
        // zero crossing would move a sine of amplitude 20000 by some 7600, far above the limit of
        // 200.
        dWorst = std::max(dWorst, fabs(vecOut[n] - 2 * dCos * vecOut[n - 1] + vecOut[n - 2]));
    }
    EXPECT_LT(dWorst, 200.0) << "a break in the sine";
    EXPECT_EQ(1, File().DORIVE_IsPlayingFileLocally(m_nChannel));
    WriteFile("out.pcm", vecBytes);
    std::istringstream result(
        RunCommand("/usr/bin/python3 " KV_TEST_SOURCE_DIR "/wav_files.py analyse " + Path("out.pcm")));
    double dPeak = 0;
    double dBin = 0;
    double dSnr = 0;
    // The extraction fails if the script printed no numbers, so a script that did not run cannot
    // pass as a result of zeros.
    ASSERT_TRUE(result >> dPeak >> dBin >> dSnr);
    EXPECT_NEAR(1000.0, dPeak, dBin);
    EXPECT_GE(dSnr, 40.0);
}

// The whole playout recorded through PCMU stays within its size limit, its header holding the
// bytes written.
TEST_F(FileApi, ALimitedPcmuRecordingStaysWithinItsLimit)
{
    ASSERT_EQ(0, Core().DORIVE_StartPlayout(m_nChannel));
    DAVU_CodecInst codec = {0, "PCMU", 8000, 160, 1, 64000};
    ASSERT_EQ(0, File().DORIVE_StartRecordingPlayout(-1, Path("rec.wav").c_str(), &codec, 100000));
    // While one recording of the whole playout runs, a second is refused, and refused before its
    // file is created.
    EXPECT_EQ(-1, File().DORIVE_StartRecordingPlayout(-1, Path("rec2.wav").c_str(), &codec, 100000));
    EXPECT_EQ(kVeFileFailed, LastError());
    struct stat info = {};
    EXPECT_NE(0, stat(Path("rec2.wav").c_str(), &info));
    // A 10 ms block is 80 bytes of PCMU, so 1500 blocks would need 120000 bytes and the limit is
    // certain to be reached. Each Play must still succeed after that.
    for (int i = 0; i < 1500; ++i)
    {
        Play();
    }
    ASSERT_EQ(0, File().DORIVE_StopRecordingPlayout(-1));
    ASSERT_EQ(0, stat(Path("rec.wav").c_str(), &info));
    EXPECT_LE(info.st_size, 100000);
    // Recording must come within one block of the limit: 44 + 1249 * 80 = 99964 bytes, and one
    // more block would exceed 100000.
    EXPECT_GT(info.st_size, 100000 - 80);
    // The recording may be read and written by its owner alone.
    EXPECT_EQ(0600u, info.st_mode & 0777u);
    std::istringstream result(
        RunCommand("/usr/bin/python3 " KV_TEST_SOURCE_DIR "/wav_files.py wave " + Path("rec.wav")));
    int nChannels = 0;
    int nWidth = 0;
    int nRate = 0;
    long lFrames = 0;
    ASSERT_TRUE(result >> nChannels >> nWidth >> nRate >> lFrames);
    EXPECT_EQ(8000, nRate);
    // Mono PCMU has one byte a frame, so the frame count in the header must equal the file size
    // less the 44 header bytes.
    EXPECT_EQ(info.st_size - 44, lFrames);
}

// WAV recordings still running when the engine is terminated, or deleted, get their lengths.
TEST(FileApiEnd, RecordingsRunningWhenTheEngineEndsGetTheirWavLengths)
{
    for (const bool bDelete : {false, true})
    {
        char szDir[] = "/tmp/ve_fileend_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(szDir));
        const std::string strDir = szDir;
        {
            // The engine lives in this inner scope so that its destructor has run before the files
            // are examined. In the pass with bDelete set nothing else ends the recordings.
            CSteppedEngine engine;
            ASSERT_EQ(0, engine.Init());
            const int nChannel = engine.Core().DORIVE_CreateChannel();
            ASSERT_EQ(0, engine.Core().DORIVE_StartPlayout(nChannel));
            DORIVEFile& rFile = engine.Api<DORIVEFile>();
            DAVU_CodecInst codec = {0, "PCMU", 8000, 160, 1, 64000};
            ASSERT_EQ(0, rFile.DORIVE_StartRecordingPlayout(-1, (strDir + "/playout.wav").c_str(), &codec, -1));
            ASSERT_EQ(0, rFile.DORIVE_StartRecordingMicrophone((strDir + "/mic.wav").c_str(), &codec, -1));
            short aMic[160] = {};
            for (int i = 0; i < 50; ++i)
            {
                // Step hands over the microphone block while the card's recording is started and
                // pulls playout while its playback is started. The expected sizes therefore also
                // show that both were running for all 50 steps.
                engine.Card()->Step(aMic);
            }
            if (!bDelete)
            {
                ASSERT_EQ(0, engine.Core().DORIVE_Terminate());
            }
        }
        for (const char* pszName : {"playout.wav", "mic.wav"})
        {
            const std::string strPath = strDir + "/" + pszName;
            struct stat info = {};
            ASSERT_EQ(0, stat(strPath.c_str(), &info));
            // 50 blocks of 80 PCMU bytes and the header make 4044 bytes. Neither recording was
            // stopped by a call of its own.
            EXPECT_EQ(44 + 50 * 80, info.st_size) << pszName << (bDelete ? " deleted" : " terminated");
            std::istringstream result(
                RunCommand("/usr/bin/python3 " KV_TEST_SOURCE_DIR "/wav_files.py wave " + strPath));
            int nChannels = 0;
            int nWidth = 0;
            int nRate = 0;
            long lFrames = 0;
            ASSERT_TRUE(result >> nChannels >> nWidth >> nRate >> lFrames) << pszName;
            EXPECT_EQ(info.st_size - 44, lFrames) << pszName << (bDelete ? " deleted" : " terminated");
        }
        RunCommand("rm -rf " + strDir);
    }
}

// A raw recording of the whole playout: 320 bytes a block.
TEST_F(FileApi, ARawPlayoutRecordingHoldsEveryBlock)
{
    ASSERT_EQ(0, Core().DORIVE_StartPlayout(m_nChannel));
    // A null codec gives plain 16-bit samples without a header: 100 blocks of 160 samples are
    // 32000 bytes.
    ASSERT_EQ(0, File().DORIVE_StartRecordingPlayout(-1, Path("rec.pcm").c_str(), nullptr, -1));
    for (int i = 0; i < 100; ++i)
    {
        Play();
    }
    ASSERT_EQ(0, File().DORIVE_StopRecordingPlayout(-1));
    struct stat info = {};
    ASSERT_EQ(0, stat(Path("rec.pcm").c_str(), &info));
    EXPECT_EQ(32000, info.st_size);
    // Channel 9 was never created, so the channel check refuses it.
    EXPECT_EQ(-1, File().DORIVE_StopRecordingPlayout(9));
    EXPECT_EQ(kVeChannelNotValid, LastError());
}

TEST_F(FileApi, ConvertsBetweenFilesByName)
{
    // 3300 bytes are ten blocks of 320 and 100 bytes over. The conversion drops the incomplete
    // block: 44 + 3200 = 3244 bytes, and 3200 on the way back.
    WriteFile("in.pcm", std::vector<uint8_t>(3300, 0));
    ASSERT_EQ(0, File().DORIVE_ConvertPCMToWAV(Path("in.pcm").c_str(), Path("out.wav").c_str()));
    struct stat info = {};
    ASSERT_EQ(0, stat(Path("out.wav").c_str(), &info));
    EXPECT_EQ(3244, info.st_size);
    ASSERT_EQ(0, File().DORIVE_ConvertWAVToPCM(Path("out.wav").c_str(), Path("back.pcm").c_str()));
    ASSERT_EQ(0, stat(Path("back.pcm").c_str(), &info));
    EXPECT_EQ(3200, info.st_size);
    EXPECT_EQ(-1, File().DORIVE_ConvertPCMToCompressed(Path("in.pcm").c_str(), Path("o.amr").c_str(), nullptr));
    EXPECT_EQ(kVeInvalidArgument, LastError());
    // The cast selects the overload that writes to a stream; a bare nullptr would not tell it from
    // the one taking a file name.
    EXPECT_EQ(-1, File().DORIVE_ConvertWAVToPCM(nullptr, static_cast<OutStream*>(nullptr)));
    EXPECT_EQ(kVeInvalidHandle, LastError());
}

// 20 ms of a 1 kHz PCMU tone as packet n.
std::vector<char> PcmuPacket(int n)
{
    short aSamples[160];
    for (int i = 0; i < 160; ++i)
    {
        // The sample index runs on across packets, so the tone keeps its phase from one to the
        // next. Sequence number and timestamp advance by 1 and 160 with n in the same way.
        aSamples[i] = static_cast<short>(10000 * sin(2 * M_PI * 1000.0 * (n * 160 + i) / 8000.0));
    }
    std::vector<uint8_t> vecPayload(160);
    G711U_DAVU_encode(nullptr, aSamples, 160, vecPayload.data());
    return RtpPacket(0, static_cast<uint16_t>(n), static_cast<uint32_t>(n * 160), vecPayload);
}

// Counts what the conversion writes and keeps none of it. The test reads the count straight after
// each call, so it relies on the output being written before that call returns.
class CCountingStream : public OutStream
{
public:
    bool Write(const void*, int nLen) override
    {
        m_lBytes += nLen;
        return true;
    }
    long m_lBytes = 0;
};

// The output follows the packets' arrival times, the delay behind the newest one.
TEST_F(FileApi, RtpToFileFollowsTheArrivalTimes)
{
    CCountingStream out;
    // The stream is handed over by pointer and belongs to the test; it must outlive the
    // conversion, which is stopped at the end of the test.
    ASSERT_EQ(0, File().DORIVE_InitRTPToFileConversion(&out, 60, nullptr));
    ASSERT_EQ(0, File().DORIVE_StartRTPToFileConversion(m_nChannel));
    struct SStep
    {
        unsigned uArrivalMs;
        bool bPacket;
        int nResult;
        long lBlocksSoFar;
    };
    // Output starts at the first arrival, 1000, and with a packet runs to 60 ms behind the newest:
    // 1100 brings it to 1040, four blocks. 1050 is late but still ahead of 1040; 1030 is behind it
    // and refused. The call without a packet holds nothing back and writes up to 1200, twenty
    // blocks.
    const SStep aSteps[] = {
        {1000, true, 0, 0},   {1100, true, 0, 4}, {1050, true, 0, 4}, {1030, true, kVePacketTooOld, 4},
        {1200, false, 0, 20},
    };
    int n = 0;
    for (const SStep& rStep : aSteps)
    {
        const std::vector<char> vecPacket = PcmuPacket(n++);
        const int nResult = File().DORIVE_ConvertRTPToFile(m_nChannel, rStep.bPacket ? vecPacket.data() : nullptr,
                                                           rStep.bPacket ? static_cast<unsigned>(vecPacket.size()) : 0,
                                                           rStep.uArrivalMs);
        EXPECT_EQ(rStep.nResult == 0 ? 0 : -1, nResult) << rStep.uArrivalMs;
        if (rStep.nResult != 0)
        {
            EXPECT_EQ(rStep.nResult, LastError()) << rStep.uArrivalMs;
        }
        // A refused packet must leave the output as it was, so the size is checked on every step.
        EXPECT_EQ(rStep.lBlocksSoFar * 320, out.m_lBytes) << rStep.uArrivalMs;
    }
    ASSERT_EQ(0, File().DORIVE_StopRTPToFileConversion(m_nChannel));
}

TEST_F(FileApi, RtpToFileRefusesPacketsItCannotRead)
{
    ASSERT_EQ(0, File().DORIVE_InitRTPToFileConversion(Path("conv.pcm").c_str(), 0, nullptr));
    ASSERT_EQ(0, File().DORIVE_StartRTPToFileConversion(m_nChannel));
    // The first byte announces version 2, so this packet is refused for its 809 bytes and not for
    // its version.
    std::vector<char> vecLong(809, 0);
    vecLong[0] = static_cast<char>(0x80);
    std::vector<char> vecVersion1 = PcmuPacket(0);
    // 0x40 sets the version bits to 1 where RTP requires 2; the rest of the packet stays valid.
    vecVersion1[0] = 0x40;
    // CSRC count 15 announces 72 header bytes.
    std::vector<char> vecCsrcs(20, 0);
    vecCsrcs[0] = static_cast<char>(0x8F);
    for (const std::vector<char>* pPacket : {&vecLong, &vecVersion1, &vecCsrcs})
    {
        EXPECT_EQ(-1, File().DORIVE_ConvertRTPToFile(m_nChannel, pPacket->data(),
                                                     static_cast<unsigned>(pPacket->size()), 1000));
        EXPECT_EQ(kVeInvalidPacket, LastError()) << pPacket->size();
    }
    // A call without a packet is refused as long as no packet has been accepted, since there is no
    // arrival time yet to count from.
    EXPECT_EQ(-1, File().DORIVE_ConvertRTPToFile(m_nChannel, nullptr, 0, 1000));
    EXPECT_EQ(kVeInvalidPacket, LastError());
    // The conversion is stopped first, so that the busy error below comes from the channel's
    // playout.
    ASSERT_EQ(0, File().DORIVE_StopRTPToFileConversion(m_nChannel));
    ASSERT_EQ(0, Core().DORIVE_StartPlayout(m_nChannel));
    EXPECT_EQ(-1, File().DORIVE_InitRTPToFileConversion(Path("conv2.pcm").c_str(), 0, nullptr));
    EXPECT_EQ(kVeBusyPlayingOrConferencing, LastError());
}

// A PCMU tone stream becomes a WAV file whose tone wave and numpy find.
TEST_F(FileApi, RtpToFileTurnsAPcmuStreamIntoItsTone)
{
    DAVU_CodecInst codec = {0, "L16", 16000, 160, 1, 256000};
    ASSERT_EQ(0, File().DORIVE_InitRTPToFileConversion(Path("tone.wav").c_str(), 40, &codec));
    ASSERT_EQ(0, File().DORIVE_StartRTPToFileConversion(m_nChannel));
    for (int n = 0; n < 50; ++n)
    {
        const std::vector<char> vecPacket = PcmuPacket(n);
        ASSERT_EQ(0,
                  File().DORIVE_ConvertRTPToFile(m_nChannel, vecPacket.data(), static_cast<unsigned>(vecPacket.size()),
                                                 static_cast<unsigned>(5000 + 20 * n)));
    }
    // The last packet arrives at 5980, which with the delay of 40 brings the output to 5940. This
    // call without a packet writes the rest up to 6000, making the full second of 16000 frames.
    ASSERT_EQ(0, File().DORIVE_ConvertRTPToFile(m_nChannel, nullptr, 0, 5000 + 20 * 50));
    ASSERT_EQ(0, File().DORIVE_StopRTPToFileConversion(m_nChannel));
    std::istringstream info(
        RunCommand("/usr/bin/python3 " KV_TEST_SOURCE_DIR "/wav_files.py wave " + Path("tone.wav")));
    int nChannels = 0;
    int nWidth = 0;
    int nRate = 0;
    long lFrames = 0;
    ASSERT_TRUE(info >> nChannels >> nWidth >> nRate >> lFrames);
    EXPECT_EQ(16000, nRate);
    EXPECT_EQ(16000, lFrames);
    std::istringstream result(
        RunCommand("/usr/bin/python3 " KV_TEST_SOURCE_DIR "/wav_files.py wavtone " + Path("tone.wav")));
    double dPeak = 0;
    double dBin = 0;
    double dSnr = 0;
    ASSERT_TRUE(result >> dPeak >> dBin >> dSnr);
    EXPECT_NEAR(1000.0, dPeak, dBin);
    EXPECT_GT(dSnr, 20.0);
}
}  // namespace
