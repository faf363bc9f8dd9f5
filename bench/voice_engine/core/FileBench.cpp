// The engine's sound files per 10 ms block: a 44.1 kHz stereo WAV read as 16 kHz blocks (goal
// 10 µs a block) and a PCMU recording written (goal 5 µs a block), "allocs" counting heap blocks
// per block (goal 0); and a key click's start through the file interface, a 30 ms WAV on a
// channel that plays out (goal 200 µs median).
#include <benchmark/benchmark.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/AcceptingSndCard.h"
#include "support/HeapCount.h"
#include "voice_engine/core/DORIVEBaseImpl.h"
#include "voice_engine/core/interfaces/DORIVEFile.h"
#include "voice_engine/core/files/FILEConvert.h"
#include "voice_engine/core/interfaces/ZAVUVodizUveriz.h"
#include "voice_engine/core/codec/codecManager.h"
#include "voice_engine/platform/DAVUFile.h"

namespace
{
// Builds WAV images in memory and runs them through the engine's file code. The first two rows
// drive FILEConvert directly, reading from a memory stream or writing to a sink that throws the
// bytes away, so no disk work is timed. Both take the heap count after the converter is set up and
// again after the loop, which leaves set-up allocations out. The third row writes a WAV into a
// temporary directory and starts it through an engine on an accepting sound card, then tears down
// interfaces, handle, file and directory in that order.
void Put32(std::vector<uint8_t>& v, uint32_t x)
{
    for (int i = 0; i < 4; ++i)
    {
        v.push_back(static_cast<uint8_t>(x >> (8 * i)));
    }
}

void Put16(std::vector<uint8_t>& v, uint16_t x)
{
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}

// A 16-bit WAV of a 1 kHz tone.
std::vector<uint8_t> ToneWav(int nRate, int nChannels, int nFrames)
{
    std::vector<uint8_t> v = {'R', 'I', 'F', 'F'};
    // The RIFF size leaves out its own 8 leading bytes, hence 36 and not the full 44-byte header.
    // A mono click of 480 frames has 960 data bytes, a RIFF size of 996 and a file of 1004 bytes.
    Put32(v, static_cast<uint32_t>(36 + 2 * nChannels * nFrames));
    v.insert(v.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    Put32(v, 16);
    Put16(v, 1);
    Put16(v, static_cast<uint16_t>(nChannels));
    Put32(v, static_cast<uint32_t>(nRate));
    // Bytes per second, then bytes per frame, must agree with the rate and channels above: 44100
    // Hz stereo gives 176400 and 4.
    Put32(v, static_cast<uint32_t>(nRate * 2 * nChannels));
    Put16(v, static_cast<uint16_t>(2 * nChannels));
    Put16(v, 16);
    v.insert(v.end(), {'d', 'a', 't', 'a'});
    Put32(v, static_cast<uint32_t>(2 * nChannels * nFrames));
    for (int i = 0; i < nFrames; ++i)
    {
        const short s = static_cast<short>(12000 * sin(2 * M_PI * 1000.0 * i / nRate));
        for (int c = 0; c < nChannels; ++c)
        {
            // The same sample goes to every channel, interleaved; the cast keeps the two's
            // complement bits of negative values.
            Put16(v, static_cast<uint16_t>(s));
        }
    }
    return v;
}

// Hands out its bytes once and then returns 0; it starts over only when the reader calls Rewind.
class CLoopingMemory : public InStream
{
public:
    explicit CLoopingMemory(std::vector<uint8_t> vecBytes) : m_vecBytes(std::move(vecBytes)) {}
    int Read(void* pBuf, int nLen) override
    {
        const size_t uLeft = m_vecBytes.size() - m_uPos;
        // The last read may be short, so the copy never runs past the end of the vector.
        const size_t uCount = static_cast<size_t>(nLen) < uLeft ? static_cast<size_t>(nLen) : uLeft;
        memcpy(pBuf, m_vecBytes.data() + m_uPos, uCount);
        m_uPos += uCount;
        return static_cast<int>(uCount);
    }
    int Rewind() override
    {
        m_uPos = 0;
        return 0;
    }

private:
    std::vector<uint8_t> m_vecBytes;
    size_t m_uPos = 0;
};

class CDiscard : public OutStream
{
public:
    bool Write(const void* pBuf, int nLen) override
    {
        // Makes the pointer count as used, so the compiler cannot drop the work that produced it.
        benchmark::DoNotOptimize(pBuf);
        m_lBytes += nLen;
        return true;
    }
    long m_lBytes = 0;
};

void BM_ReadWav44kStereo(benchmark::State& rState)
{
    codecManager manager(1);
    FILEConvert converter(&manager, 1);
    // One second of sound, 100 blocks of 441 frames; a longer run gets more sound only by way of
    // Rewind.
    CLoopingMemory in(ToneWav(44100, 2, 44100));
    if (converter.initWavReading(&in, 0, 0) != 0)
    {
        rState.SkipWithError("initWavReading");
        return;
    }
    short aOut[FILEConvert::kBLOCK];
    const unsigned long long ullBefore = bench_heap::Blocks();
    for (auto _ : rState)
    {
        benchmark::DoNotOptimize(converter.readWav10ms(&in, aOut));
    }
    // Already divided by the iterations, so the counter carries no averaging flag.
    rState.counters["allocs"] = benchmark::Counter(static_cast<double>(bench_heap::Blocks() - ullBefore) /
                                                   static_cast<double>(rState.iterations()));
}
BENCHMARK(BM_ReadWav44kStereo)->Unit(benchmark::kMicrosecond);

void BM_CompressPcmu(benchmark::State& rState)
{
    codecManager manager(1);
    FILEConvert converter(&manager, 1);
    CDiscard out;
    // The values belong together: 160 samples at 8000 Hz are 20 ms, and 8 bits a sample make 64000
    // bit/s.
    DAVU_CodecInst codec = {0, "PCMU", 8000, 160, 1, 64000};
    converter.initCompressedWriting(&out, &codec);
    short aBlock[FILEConvert::kBLOCK];
    for (int i = 0; i < FILEConvert::kBLOCK; ++i)
    {
        // At 16 kHz a 1 kHz period is 16 samples, so a 10 ms block holds ten whole periods and can
        // be repeated without a jump at the seam.
        aBlock[i] = static_cast<short>(12000 * sin(2 * M_PI * 1000.0 * i / 16000));
    }
    const unsigned long long ullBefore = bench_heap::Blocks();
    for (auto _ : rState)
    {
        benchmark::DoNotOptimize(converter.compress10ms(aBlock, &out));
    }
    rState.counters["allocs"] = benchmark::Counter(static_cast<double>(bench_heap::Blocks() - ullBefore) /
                                                   static_cast<double>(rState.iterations()));
}
BENCHMARK(BM_CompressPcmu)->Unit(benchmark::kMicrosecond);

// Stop, then start a 30 ms click, as the application does per key.
void BM_KeyClickStart(benchmark::State& rState)
{
    char szDir[] = "/tmp/bench_click_XXXXXX";
    // mkdtemp writes the final name over the X characters, so the path has to be a writable array.
    if (mkdtemp(szDir) == nullptr)
    {
        rState.SkipWithError("mkdtemp");
        return;
    }
    const std::string strPath = std::string(szDir) + "/click.wav";
    const std::vector<uint8_t> vecWav = ToneWav(16000, 1, 480);
    FILE* pFile = fopen(strPath.c_str(), "wb");
    fwrite(vecWav.data(), 1, vecWav.size(), pFile);
    fclose(pFile);
    ZAVUVodizUveriz* pHandle = ZAVUVodizUveriz::Create();
    {
        DORIVEBase* pBase = DORIVEBase::DORIVE_GetInterface(pHandle);
        DORIVEBaseImpl& rCore = *static_cast<DORIVEBaseImpl*>(pBase);
        rCore.SetSndCardFactory([](DAVUSndCardStreamObserver*) { return new test_support::CAcceptingSndCard(); });
        rCore.DORIVE_Init(1, 1, 2026, false, kDavuAudioDefault);
        const int nChannel = rCore.DORIVE_CreateChannel();
        rCore.DORIVE_StartPlayout(nChannel);
        DORIVEFile* pFileApi = DORIVEFile::GetInterface(pHandle);
        for (auto _ : rState)
        {
            // The first pass stops a channel on which no file plays yet; the result is ignored,
            // and each iteration times the stop together with the start.
            pFileApi->DORIVE_StopPlayingFileLocally(nChannel);
            if (pFileApi->DORIVE_StartPlayingFileLocally(nChannel, strPath.c_str(), false, kFileFormatWavFile, 0.075f,
                                                         0, 0) != 0)
            {
                rState.SkipWithError("start");
                // Leaves only the loop, so the interfaces, the engine and the temporary file are
                // still cleaned up below.
                break;
            }
        }
        pFileApi->Release();
        pBase->DORIVE_Release();
    }
    ZAVUVodizUveriz::Delete(pHandle, true);
    // The file goes first, since rmdir removes only an empty directory.
    unlink(strPath.c_str());
    rmdir(szDir);
}
BENCHMARK(BM_KeyClickStart)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
}  // namespace
