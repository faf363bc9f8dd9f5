// 16-bit mono PCM in RIFF/WAVE files, for the simulated device's input and output: a bounded parser
// of a whole file held in memory and a writer whose header is brought up to date by Finish.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

namespace platform
{

struct SWavAudio
{
    uint32_t uRate = 0;
    std::vector<int16_t> vecSamples;
};

class CWavFile
{
public:
    // True for a RIFF/WAVE whose "fmt " chunk is 16-bit PCM with one channel and which has a
    // "data" chunk; a data chunk longer than the bytes present is cut to them. Reads stay within
    // the uSize bytes.
    static bool Parse(const uint8_t* pData, size_t uSize, SWavAudio& rAudio);
    static bool Read(const std::string& strPath, SWavAudio& rAudio);
};

class CWavWriter
{
public:
    CWavWriter() {}
    ~CWavWriter() { Close(); }
    CWavWriter(const CWavWriter&) = delete;
    CWavWriter& operator=(const CWavWriter&) = delete;

    // Creates or truncates the file with an empty data chunk.
    bool Open(const std::string& strPath, uint32_t uRate);
    bool IsOpen() const { return m_pFile != nullptr; }
    void Append(const int16_t* psSamples, size_t uCount);
    // Writes the sizes into the header and flushes; appending may go on.
    void Finish();
    void Close();

private:
    FILE* m_pFile = nullptr;
    uint32_t m_uRate = 0;
    uint64_t m_uSamples = 0;
};

}  // namespace platform
