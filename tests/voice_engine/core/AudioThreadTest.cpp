// What the audio thread must never do, caught where it happens: a file call (counted by the
// engine's file object) or an allocation (counted by this binary's operator new) inside an audio
// callback, during a key click, a playout recording, a microphone recording, a file played as the
// microphone and a stereo resampler's change of rates; what an API thread may not do while it
// holds the stream's lock (make a recording's header); and a recording whose writer stalls loses
// counted writes without ever holding the mix up.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "AllocationHook.h"
#include "EngineTestSupport.h"
#include "SignalTestSupport.h"
#include "base/audiounit/CAudioUnit.h"
#include "voice_engine/core/audio/DAVU_resampler.h"
#include "voice_engine/core/interfaces/DORIVEFile.h"
#include "voice_engine/core/files/RecordingWriter.h"

namespace
{
std::atomic<uint64_t> g_uAudioThreadAllocations{0};

void* Allocate(size_t uSize)
{
    ve_test::NoteAllocation();
    return malloc(uSize == 0 ? 1 : uSize);
}
}  // namespace

void ve_test::NoteAllocation()
{
    if (platform::CAudioCallbackScope::Inside())
    {
        g_uAudioThreadAllocations.fetch_add(1, std::memory_order_relaxed);
    }
}

uint64_t ve_test::AudioThreadAllocations()
{
    return g_uAudioThreadAllocations.load();
}

// Every single-object allocation of this binary passes here.
void* operator new(size_t uSize)
{
    void* p = Allocate(uSize);
    if (p == nullptr)
    {
        throw std::bad_alloc();
    }
    return p;
}
void* operator new(size_t uSize, const std::nothrow_t&) noexcept
{
    return Allocate(uSize);
}
// The memory of this binary's operator new is malloc's: GCC, inlining the pair into a caller,
// takes the free for a mismatched release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept
{
    free(p);
}
void operator delete(void* p, size_t) noexcept
{
    free(p);
}
#pragma GCC diagnostic pop

using ve_test::CSteppedEngine;

namespace
{
// 16-bit mono 16 kHz WAV of a decaying burst.
std::vector<uint8_t> ClickWav(int nSamples)
{
    std::vector<uint8_t> v = {'R', 'I', 'F', 'F'};
    signal_test::Put32(v, static_cast<uint32_t>(36 + 2 * nSamples));
    v.insert(v.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    signal_test::Put32(v, 16);
    signal_test::Put16(v, 1);
    signal_test::Put16(v, 1);
    signal_test::Put32(v, 16000);
    signal_test::Put32(v, 32000);
    signal_test::Put16(v, 2);
    signal_test::Put16(v, 16);
    v.insert(v.end(), {'d', 'a', 't', 'a'});
    signal_test::Put32(v, static_cast<uint32_t>(2 * nSamples));
    for (int i = 0; i < nSamples; ++i)
    {
        signal_test::Put16(v, static_cast<uint16_t>((i % 37 - 18) * 900 * (nSamples - i) / nSamples));
    }
    return v;
}

// A host stream whose writes wait until the test lets them go: a writer stalled on a slow disk.
class CStalledStream : public OutStream
{
public:
    bool Write(const void*, int nLen) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cvReleased.wait(lock, [this] { return m_bReleased; });
        m_lBytes += nLen;
        ++m_nWrites;
        return true;
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bReleased = true;
        m_cvReleased.notify_all();
    }
    int Writes()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_nWrites;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cvReleased;
    bool m_bReleased = false;
    long m_lBytes = 0;
    int m_nWrites = 0;
};

class AudioThread : public ::testing::Test
{
protected:
    AudioThread()
    {
        char szDir[] = "/tmp/ve_audiothread_XXXXXX";
        EXPECT_NE(nullptr, mkdtemp(szDir));
        m_strDir = szDir;
        EXPECT_EQ(0, m_engine.Init());
        m_nChannel = m_engine.Core().DORIVE_CreateChannel();
        EXPECT_GE(m_nChannel, 0);
        EXPECT_EQ(0, m_engine.Core().DORIVE_StartPlayout(m_nChannel));
    }
    ~AudioThread() override { signal_test::RunCommand("rm -rf " + m_strDir); }

    std::string Path(const char* pszName) const { return m_strDir + "/" + pszName; }
    // A 120 ms click as click.wav.
    void WriteClick()
    {
        FILE* pFile = fopen(Path("click.wav").c_str(), "wb");
        ASSERT_NE(nullptr, pFile);
        const std::vector<uint8_t> vecClick = ClickWav(16 * 120);
        fwrite(vecClick.data(), 1, vecClick.size(), pFile);
        fclose(pFile);
    }
    DORIVEFile& File() { return m_engine.Api<DORIVEFile>(); }
    void Step(int nBlocks)
    {
        short aMic[160] = {};
        for (int i = 0; i < nBlocks; ++i)
        {
            aMic[i % 160] = static_cast<short>(i * 97);
            m_engine.Card()->Step(aMic);
        }
    }

    CSteppedEngine m_engine;
    int m_nChannel = -1;
    std::string m_strDir;
};

// The guard and the hook are live: an allocation inside a callback scope is counted.
TEST(AudioThreadGuard, CountsAnAllocationInsideACallback)
{
    const uint64_t uBefore = ve_test::AudioThreadAllocations();
    {
        const platform::CAudioCallbackScope scope;
        delete new (std::nothrow) int(7);
    }
    delete new (std::nothrow) int(8);
    EXPECT_EQ(uBefore + 1, ve_test::AudioThreadAllocations());
}

// Key clicks while the playout and the microphone are recorded to files, raw and as PCMU WAV:
// the callbacks only copy samples, and the recordings' starts make their headers before they take
// the stream's lock.
TEST_F(AudioThread, KeyClicksAndRecordingsTouchNoFileAndAllocateNothing)
{
    WriteClick();
    DAVU_CodecInst codec = {0, "PCMU", 8000, 160, 1, 64000};
    for (const bool bCompressed : {false, true})
    {
        SCOPED_TRACE(bCompressed ? "PCMU recordings" : "raw recordings");
        uint64_t uFileCalls = platform::CAudioCallbackScope::FileCalls();
        uint64_t uAllocations = ve_test::AudioThreadAllocations();
        m_engine.Card()->m_bLockHolderIsAudioThread = bCompressed;
        ASSERT_EQ(0, File().DORIVE_StartRecordingPlayout(-1, Path("playout.rec").c_str(),
                                                         bCompressed ? &codec : nullptr, -1));
        ASSERT_EQ(0,
                  File().DORIVE_StartRecordingMicrophone(Path("mic.rec").c_str(), bCompressed ? &codec : nullptr, -1));
        m_engine.Card()->m_bLockHolderIsAudioThread = false;
        EXPECT_EQ(uFileCalls, platform::CAudioCallbackScope::FileCalls()) << "under the stream's lock";
        EXPECT_EQ(uAllocations, ve_test::AudioThreadAllocations()) << "under the stream's lock";
        uFileCalls = platform::CAudioCallbackScope::FileCalls();
        uAllocations = ve_test::AudioThreadAllocations();
        for (int nPress = 0; nPress < 5; ++nPress)
        {
            ASSERT_EQ(0, File().DORIVE_StopPlayingFileLocally(m_nChannel));
            ASSERT_EQ(0, File().DORIVE_StartPlayingFileLocally(m_nChannel, Path("click.wav").c_str(), false,
                                                               kFileFormatWavFile, 0.5f, 0, 0));
            Step(15);
            EXPECT_EQ(0, File().DORIVE_IsPlayingFileLocally(m_nChannel));
        }
        EXPECT_EQ(uFileCalls, platform::CAudioCallbackScope::FileCalls());
        EXPECT_EQ(uAllocations, ve_test::AudioThreadAllocations());
        uFileCalls = platform::CAudioCallbackScope::FileCalls();
        uAllocations = ve_test::AudioThreadAllocations();
        m_engine.Card()->m_bLockHolderIsAudioThread = true;
        ASSERT_EQ(0, File().DORIVE_StopRecordingMicrophone());
        ASSERT_EQ(0, File().DORIVE_StopRecordingPlayout(-1));
        m_engine.Card()->m_bLockHolderIsAudioThread = false;
        EXPECT_EQ(uFileCalls, platform::CAudioCallbackScope::FileCalls()) << "stops under the stream's lock";
        EXPECT_EQ(uAllocations, ve_test::AudioThreadAllocations()) << "stops under the stream's lock";
        // Nothing was lost on the way: every block of the 75 cycles reached the files.
        struct stat info = {};
        ASSERT_EQ(0, stat(Path("playout.rec").c_str(), &info));
        EXPECT_EQ(bCompressed ? 44 + 75 * 80 : 75 * 320, info.st_size);
        ASSERT_EQ(0, stat(Path("mic.rec").c_str(), &info));
        EXPECT_EQ(bCompressed ? 44 + 75 * 80 : 75 * 320, info.st_size);
    }
}

// A file played in place of the microphone, once and looping, while the microphone is recorded:
// the capture callbacks only copy its samples, and the single pass ends on its own.
TEST_F(AudioThread, AFileAsMicrophoneTouchesNoFileAndAllocatesNothing)
{
    WriteClick();
    ASSERT_EQ(0, File().DORIVE_StartRecordingMicrophone(Path("mic.rec").c_str(), nullptr, -1));
    Step(1);
    for (const bool bLoop : {false, true})
    {
        SCOPED_TRACE(bLoop ? "looping" : "once");
        ASSERT_EQ(0, File().DORIVE_StartPlayingFileAsMicrophone(-1, Path("click.wav").c_str(), bLoop, false,
                                                                kFileFormatWavFile, 0.5f));
        const uint64_t uFileCalls = platform::CAudioCallbackScope::FileCalls();
        const uint64_t uAllocations = ve_test::AudioThreadAllocations();
        Step(30);
        EXPECT_EQ(uFileCalls, platform::CAudioCallbackScope::FileCalls());
        EXPECT_EQ(uAllocations, ve_test::AudioThreadAllocations());
        EXPECT_EQ(bLoop ? 1 : 0, File().DORIVE_IsPlayingFileAsMicrophone(-1));
        ASSERT_EQ(0, File().DORIVE_StopPlayingFileAsMicrophone(-1));
    }
    ASSERT_EQ(0, File().DORIVE_StopRecordingMicrophone());
}

// Received packets converted to a PCMU file: its header is written, and completed at the stop,
// outside the stream's lock, whose holders touch no file.
TEST_F(AudioThread, AnRtpConversionWritesItsFileOutsideTheStreamLock)
{
    ASSERT_EQ(0, m_engine.Core().DORIVE_StopPlayout(m_nChannel));
    DAVU_CodecInst codec = {0, "PCMU", 8000, 160, 1, 64000};
    const uint64_t uFileCalls = platform::CAudioCallbackScope::FileCalls();
    m_engine.Card()->m_bLockHolderIsAudioThread = true;
    ASSERT_EQ(0, File().DORIVE_InitRTPToFileConversion(Path("rtp.wav").c_str(), 0, &codec));
    ASSERT_EQ(0, File().DORIVE_StartRTPToFileConversion(m_nChannel));
    ASSERT_EQ(0, File().DORIVE_StopRTPToFileConversion(m_nChannel));
    m_engine.Card()->m_bLockHolderIsAudioThread = false;
    EXPECT_EQ(uFileCalls, platform::CAudioCallbackScope::FileCalls());
    struct stat info = {};
    ASSERT_EQ(0, stat(Path("rtp.wav").c_str(), &info));
    EXPECT_EQ(44, info.st_size) << "the header alone: no packet came";
}

// A stereo resampler moved between rates on the audio thread reuses what its first reset made.
TEST(AudioThreadGuard, AStereoResamplerChangesRatesWithoutAllocating)
{
    struct SRates
    {
        int nIn, nOut;
    };
    const SRates aRates[] = {{16000, 48000}, {16000, 44000}, {48000, 16000}, {8000, 32000}, {16000, 16000}};
    DAVU_resampler resampler;
    ASSERT_EQ(0, resampler.reset(16000, 48000, kResamplerSynchronousStereo));
    std::vector<short> vecIn(2 * 480, 1000);
    std::vector<short> vecOut(2 * 960);
    const uint64_t uBefore = ve_test::AudioThreadAllocations();
    {
        const platform::CAudioCallbackScope scope;
        for (const SRates& rRates : aRates)
        {
            ASSERT_EQ(0, resampler.reset_if_needed(rRates.nIn, rRates.nOut, kResamplerSynchronousStereo))
                << rRates.nIn << " -> " << rRates.nOut;
            int nLen = 0;
            EXPECT_EQ(0, resampler.push(vecIn.data(), 2 * (rRates.nIn / 100), vecOut.data(), 2 * 960, nLen));
            EXPECT_EQ(2 * (rRates.nOut / 100), nLen);
        }
    }
    EXPECT_EQ(uBefore, ve_test::AudioThreadAllocations());
}

// A host stream that stops taking writes: the mix runs on for more blocks than the ring holds,
// and once the stream takes writes again it has every block the ring kept, the rest counted lost.
TEST_F(AudioThread, AStalledRecordingLosesCountedBlocksAndNeverStallsTheMix)
{
    CStalledStream stream;
    ASSERT_EQ(0, File().DORIVE_StartRecordingPlayout(-1, &stream, nullptr));
    const int nBlocks = RecordingWriter::kRING_BYTES / 320 + 500;
    Step(nBlocks);
    EXPECT_EQ(0, stream.Writes());
    stream.Release();
    ASSERT_EQ(0, File().DORIVE_StopRecordingPlayout(-1));
    // The ring kept what fits in it (and what the writer had taken before it stalled); the rest
    // was lost, and the mix went on all the same.
    EXPECT_GE(stream.Writes(), RecordingWriter::kRING_BYTES / (320 + 4));
    EXPECT_LT(stream.Writes(), nBlocks);
}

// The writer itself: a full ring drops and counts without blocking, a size limit refuses at once,
// and a stream that cannot rewind gets no header written at its end.
TEST(RecordingWriterRing, DropsAndCountsWhenFullAndKeepsTheLimit)
{
    CStalledStream stalled;
    std::unique_ptr<RecordingWriter> pWriter = RecordingWriter::Start(&stalled, -1);
    ASSERT_NE(nullptr, pWriter);
    const short aBlock[160] = {};
    const int nWrites = 2000;
    for (int i = 0; i < nWrites; ++i)
    {
        ASSERT_TRUE(pWriter->Write(aBlock, sizeof(aBlock)));
    }
    stalled.Release();
    pWriter->Finish();
    EXPECT_GT(pWriter->Dropped(), 0u);
    EXPECT_EQ(nWrites, stalled.Writes() + static_cast<int>(pWriter->Dropped()));

    CStalledStream open;
    open.Release();
    std::unique_ptr<RecordingWriter> pLimited = RecordingWriter::Start(&open, 1000);
    ASSERT_NE(nullptr, pLimited);
    EXPECT_TRUE(pLimited->Write(aBlock, 320));
    EXPECT_TRUE(pLimited->Write(aBlock, 320));
    EXPECT_TRUE(pLimited->Write(aBlock, 320));
    EXPECT_FALSE(pLimited->Write(aBlock, 320));
    // A rewound target counts from its start again, as a size-limited file does; this one cannot
    // rewind, so the header after the rewind is left out.
    EXPECT_EQ(0, pLimited->Rewind());
    EXPECT_TRUE(pLimited->Write(aBlock, 44));
    pLimited->Finish();
    EXPECT_EQ(3, open.Writes());
}
}  // namespace
