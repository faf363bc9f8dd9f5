#include "voice_engine/core/files/FileClip.h"

#include <math.h>
#include <string.h>

#include <new>

#include "voice_engine/core/files/FILEConvert.h"
#include "voice_engine/platform/DAVUFile.h"

namespace
{
// Ten minutes at 16 kHz; a longer file plays its first ten minutes.
constexpr int kMAX_SAMPLES = 16000 * 600;
// What a looping file is read ahead for before its samples repeat.
constexpr int kLOOP_SAMPLES = 16000 * 60;

// The source as a reader sees it while the whole of it is read: its end is the end, even when
// the source loops (the playout does the looping over the samples).
class COnePassStream : public InStream
{
public:
    explicit COnePassStream(InStream& rSource) : m_rSource(rSource) {}
    int Read(void* pBuf, int nLen) override { return m_rSource.Read(pBuf, nLen); }

private:
    InStream& m_rSource;
};

int StartReading(FILEConvert& rReader, InStream* pStream, DAVU_FileFormats format, int startMs, int stopMs)
{
    switch (format)
    {
    case kFileFormatPcm16kHzFile: return rReader.initPCMReading(pStream, startMs, stopMs, 16);
    case kFileFormatWavFile: return rReader.initWavReading(pStream, startMs, stopMs);
    case kFileFormatCompressedFile: return rReader.initCompressedReading(pStream, startMs, stopMs);
    case kFileFormatPcm8kHzFile: return rReader.initPCMReading(pStream, startMs, stopMs, 8);
    default: return -1;
    }
}

int ReadBlock(FILEConvert& rReader, InStream* pStream, DAVU_FileFormats format, short* pBlock)
{
    switch (format)
    {
    case kFileFormatPcm16kHzFile:
    case kFileFormatPcm8kHzFile: return rReader.readPCM10ms(pStream, pBlock);
    case kFileFormatWavFile: return rReader.readWav10ms(pStream, pBlock);
    case kFileFormatCompressedFile: return rReader.decompress10ms(pStream, pBlock);
    default: return -1;
    }
}

// Room for count more samples, doubling; false when memory runs out or the clip is full.
bool Reserve(FileClip& rClip, int& rCapacity, int count)
{
    if (rClip.count + count <= rCapacity)
    {
        return true;
    }
    if (rClip.count + count > kMAX_SAMPLES)
    {
        return false;
    }
    int nCapacity = rCapacity == 0 ? 16000 : rCapacity * 2;
    nCapacity = nCapacity > kMAX_SAMPLES ? kMAX_SAMPLES : nCapacity;
    std::unique_ptr<short[]> pGrown(new (std::nothrow) short[static_cast<size_t>(nCapacity)]);
    if (!pGrown)
    {
        return false;
    }
    if (rClip.count > 0)
    {
        memcpy(pGrown.get(), rClip.samples.get(), sizeof(short) * static_cast<size_t>(rClip.count));
    }
    rClip.samples = std::move(pGrown);
    rCapacity = nCapacity;
    return true;
}

// Reads blocks until the end, a short block or limit samples; false when memory runs out.
bool ReadBlocks(FileClip& rClip, FILEConvert& rReader, InStream* pStream, DAVU_FileFormats format, int limit)
{
    int nCapacity = 0;
    short aBlock[FILEConvert::kBLOCK];
    while (rClip.count < limit)
    {
        const int nRead = ReadBlock(rReader, pStream, format, aBlock);
        int nValid = nRead < 0 ? 0 : (nRead > FILEConvert::kBLOCK ? FILEConvert::kBLOCK : nRead);
        nValid = nValid < limit - rClip.count ? nValid : limit - rClip.count;
        if (nValid > 0 && rClip.firstPositionMs == -1)
        {
            rClip.firstPositionMs = rReader.getplaybackposition();
        }
        if (nValid == 0)
        {
            break;
        }
        if (!Reserve(rClip, nCapacity, nValid))
        {
            return false;
        }
        memcpy(rClip.samples.get() + rClip.count, aBlock, sizeof(short) * static_cast<size_t>(nValid));
        rClip.count += nValid;
        if (nRead < FILEConvert::kBLOCK)
        {
            break;
        }
    }
    return true;
}

// A looping source read on through its wraps, then looped from the end of its first pass: two
// passes when a pass lasts a whole number of samples, else about a minute of passes, since such a
// pass drifts against the samples and reading on as the reader would keeps the joins within the
// minute seamless.
std::unique_ptr<FileClip> ReadPasses(InStream* pStream, DAVU_FileFormats format, int passSamples, bool wholePass,
                                     codecManager* manager, long traceId)
{
    // A pass of whole samples repeats exactly from the second on: two passes do.
    int nPasses = wholePass ? 2 : kLOOP_SAMPLES / passSamples + 1;
    nPasses = nPasses < 2 ? 2 : nPasses;
    nPasses = nPasses * passSamples > kMAX_SAMPLES ? kMAX_SAMPLES / passSamples : nPasses;
    std::unique_ptr<FILEConvert> pReader(new (std::nothrow) FILEConvert(manager, traceId));
    std::unique_ptr<FileClip> pClip(new (std::nothrow) FileClip);
    if (!pReader || !pClip || pStream->Rewind() != 0 || StartReading(*pReader, pStream, format, 0, 0) != 0 ||
        !ReadBlocks(*pClip, *pReader, pStream, format, nPasses * passSamples) || pClip->count != nPasses * passSamples)
    {
        return nullptr;
    }
    pClip->loop = true;
    pClip->loopFrom = passSamples;
    return pClip;
}
}  // namespace

int FileClip::Copy(int& offset, short* block, int count) const
{
    int nCopied = 0;
    while (nCopied < count)
    {
        if (offset == this->count)
        {
            if (!loop)
            {
                break;
            }
            offset = loopFrom;
        }
        const int nLeft = this->count - offset;
        const int nStep = nLeft < count - nCopied ? nLeft : count - nCopied;
        memcpy(block + nCopied, samples.get() + offset, sizeof(short) * static_cast<size_t>(nStep));
        nCopied += nStep;
        offset += nStep;
    }
    return nCopied;
}

void FileClip::Scale(short* block, int count, float scale)
{
    if (scale == 1.0f)
    {
        return;
    }
    for (int i = 0; i < count; ++i)
    {
        const float fValue = static_cast<float>(block[i]) * scale;
        block[i] = static_cast<short>(fValue > 32767.0f ? 32767 : (fValue < -32768.0f ? -32768 : fValue));
    }
}

std::unique_ptr<FileClip> FileClip::Read(InStream* stream, DAVU_FileFormats format, int startMs, int stopMs,
                                         codecManager* manager, long traceId)
{
    if (stream == nullptr)
    {
        return nullptr;
    }
    // Asked before anything is read: rewinding a stream that has not been read moves nothing.
    const bool bLoops = stopMs == 0 && startMs == 0 && stream->Rewind() == 0;
    std::unique_ptr<FILEConvert> pReader(new (std::nothrow) FILEConvert(manager, traceId));
    std::unique_ptr<FileClip> pClip(new (std::nothrow) FileClip);
    if (!pReader || !pClip)
    {
        return nullptr;
    }
    COnePassStream onePass(*stream);
    if (StartReading(*pReader, &onePass, format, startMs, stopMs) != 0)
    {
        return nullptr;
    }
    ReadBlocks(*pClip, *pReader, &onePass, format, kMAX_SAMPLES);
    // A resampled WAV pass ends with samples still in the filter: its length comes from its header.
    const int nPass = format == kFileFormatWavFile && pReader->WavByteRate() > 0
                          ? static_cast<int>(llround(pReader->WavDataLength() * 16000.0 / pReader->WavByteRate()))
                          : pClip->count;
    // Rates of whole kilohertz multiples of 8 are converted by whole ratios; others (44.1 kHz)
    // are not, and their passes drift against the samples.
    const bool bWholePass = format != kFileFormatWavFile || pReader->WavSampleRate() % 8000 == 0;
    if (bLoops && nPass > 0 && nPass <= kMAX_SAMPLES / 2)
    {
        std::unique_ptr<FileClip> pLooped = ReadPasses(stream, format, nPass, bWholePass, manager, traceId);
        if (pLooped)
        {
            return pLooped;
        }
    }
    return pClip;
}
