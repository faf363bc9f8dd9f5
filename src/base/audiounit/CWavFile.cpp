/*
 * Turns 16-bit mono PCM WAVE data into samples and back. Reading loads the whole file into memory,
 * then walks its chunks until a data chunk that follows an accepted format chunk yields the
 * samples. Writing puts down a header for zero samples first, appends samples behind it and later
 * rewrites the header in place with the sizes reached. Numbers pass through the little-endian
 * helpers, so the host's byte order does not matter.
 */
#include "base/audiounit/CWavFile.h"

#include <string.h>

#include <algorithm>

namespace platform
{
namespace
{
constexpr size_t kRIFF_HEADER = 12;
constexpr size_t kCHUNK_HEADER = 8;
constexpr size_t kFMT_MIN = 16;
constexpr uint16_t kFORMAT_PCM = 1;
constexpr size_t kHEADER_BYTES = 44;
// The RIFF size field counts the data plus 36 header bytes in 32 bits, so at this cap it is
// exactly 0xFFFFFFFF instead of wrapping.
constexpr uint64_t kMAX_DATA_BYTES = 0xFFFFFFFFull - (kHEADER_BYTES - kCHUNK_HEADER);

uint16_t Le16(const uint8_t* p)
{
    return uint16_t(p[0] | (p[1] << 8));
}

uint32_t Le32(const uint8_t* p)
{
    // Widened before shifting: a promoted int would take p[3] << 24 into its sign bit.
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void PutLe16(uint8_t* p, uint16_t u)
{
    p[0] = uint8_t(u);
    p[1] = uint8_t(u >> 8);
}

void PutLe32(uint8_t* p, uint32_t u)
{
    for (int i = 0; i < 4; ++i)
    {
        p[i] = uint8_t(u >> (8 * i));
    }
}

bool IsMono16Pcm(const uint8_t* pFmt, uint32_t uFmtSize, uint32_t& ruRate)
{
    // The size test comes first, as the reads below reach up to byte 15 of the chunk.
    if (uFmtSize < kFMT_MIN || Le16(pFmt) != kFORMAT_PCM || Le16(pFmt + 2) != 1 || Le16(pFmt + 12) != 2 ||
        Le16(pFmt + 14) != 16)
    {
        return false;
    }
    ruRate = Le32(pFmt + 4);
    return ruRate != 0;
}
}  // namespace

bool CWavFile::Parse(const uint8_t* pData, size_t uSize, SWavAudio& rAudio)
{
    if (pData == nullptr || uSize < kRIFF_HEADER || memcmp(pData, "RIFF", 4) != 0 || memcmp(pData + 8, "WAVE", 4) != 0)
    {
        return false;
    }
    bool bFmt = false;
    uint32_t uRate = 0;
    size_t uAt = kRIFF_HEADER;
    // uAt starts at 12 and only moves to offsets below uSize, so this unsigned subtraction cannot
    // wrap.
    while (uSize - uAt >= kCHUNK_HEADER)
    {
        const uint8_t* pChunk = pData + uAt;
        const uint32_t uChunkSize = Le32(pChunk + 4);
        const size_t uBody = uAt + kCHUNK_HEADER;
        const size_t uPresent = std::min<size_t>(uChunkSize, uSize - uBody);
        if (memcmp(pChunk, "fmt ", 4) == 0)
        {
            bFmt = IsMono16Pcm(pData + uBody, uint32_t(uPresent), uRate);
            if (!bFmt)
            {
                return false;
            }
        }
        else if (memcmp(pChunk, "data", 4) == 0)
        {
            // Samples ahead of their format have no known rate or width.
            if (!bFmt)
            {
                return false;
            }
            // The result is first touched here, so a failed parse leaves it as it was. An odd last
            // byte is dropped: 5 bytes give 2 samples.
            rAudio.uRate = uRate;
            rAudio.vecSamples.resize(uPresent / 2);
            for (size_t i = 0; i < rAudio.vecSamples.size(); ++i)
            {
                rAudio.vecSamples[i] = int16_t(Le16(pData + uBody + 2 * i));
            }
            return true;
        }
        // Chunks are padded to an even length.
        const uint64_t uNext = uint64_t(uBody) + uChunkSize + (uChunkSize & 1u);
        // Summed in 64 bits, so a huge chunk size cannot wrap round to an earlier offset. A body
        // at 20 with size 5 leads to 26.
        if (uNext >= uSize)
        {
            break;
        }
        uAt = size_t(uNext);
    }
    return false;
}

bool CWavFile::Read(const std::string& strPath, SWavAudio& rAudio)
{
    FILE* pFile = fopen(strPath.c_str(), "rb");
    if (pFile == nullptr)
    {
        return false;
    }
    std::vector<uint8_t> vecBytes;
    uint8_t aBuf[65536];
    size_t uRead;
    while ((uRead = fread(aBuf, 1, sizeof(aBuf), pFile)) > 0)
    {
        vecBytes.insert(vecBytes.end(), aBuf, aBuf + uRead);
    }
    fclose(pFile);
    return Parse(vecBytes.data(), vecBytes.size(), rAudio);
}

bool CWavWriter::Open(const std::string& strPath, uint32_t uRate)
{
    // An earlier file still open gets its final header before it is let go.
    Close();
    m_pFile = fopen(strPath.c_str(), "w+b");
    if (m_pFile == nullptr)
    {
        return false;
    }
    m_uRate = uRate;
    m_uSamples = 0;
    // Leaves the position behind the 44-byte header, where the first Append must write.
    Finish();
    return true;
}

void CWavWriter::Append(const int16_t* psSamples, size_t uCount)
{
    if (m_pFile == nullptr)
    {
        return;
    }
    uint8_t aBuf[2 * 512];
    while (uCount > 0)
    {
        const size_t uNow = std::min<size_t>(uCount, sizeof(aBuf) / 2);
        for (size_t i = 0; i < uNow; ++i)
        {
            PutLe16(aBuf + 2 * i, uint16_t(psSamples[i]));
        }
        fwrite(aBuf, 2, uNow, m_pFile);
        m_uSamples += uNow;
        psSamples += uNow;
        uCount -= uNow;
    }
}

void CWavWriter::Finish()
{
    if (m_pFile == nullptr)
    {
        return;
    }
    // Limited while still 64 bits wide; narrowing first would lose the high bits.
    const uint32_t uDataBytes = uint32_t(std::min<uint64_t>(m_uSamples * 2, kMAX_DATA_BYTES));
    uint8_t aHeader[kHEADER_BYTES];
    memcpy(aHeader, "RIFF", 4);
    // With 160 samples the data is 320 bytes and this field 356, the file's length less its first
    // 8 bytes.
    PutLe32(aHeader + 4, uint32_t(kHEADER_BYTES - kCHUNK_HEADER) + uDataBytes);
    memcpy(aHeader + 8, "WAVEfmt ", 8);
    PutLe32(aHeader + 16, 16);
    PutLe16(aHeader + 20, kFORMAT_PCM);
    PutLe16(aHeader + 22, 1);
    PutLe32(aHeader + 24, m_uRate);
    PutLe32(aHeader + 28, m_uRate * 2);
    PutLe16(aHeader + 32, 2);
    PutLe16(aHeader + 34, 16);
    memcpy(aHeader + 36, "data", 4);
    PutLe32(aHeader + 40, uDataBytes);
    fseek(m_pFile, 0, SEEK_SET);
    fwrite(aHeader, 1, sizeof(aHeader), m_pFile);
    // Without this the next Append would overwrite the first samples.
    fseek(m_pFile, 0, SEEK_END);
    fflush(m_pFile);
}

void CWavWriter::Close()
{
    if (m_pFile != nullptr)
    {
        Finish();
        fclose(m_pFile);
        m_pFile = nullptr;
    }
}

}  // namespace platform
