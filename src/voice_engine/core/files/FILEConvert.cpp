/*
 * Reads raw PCM, WAV and AMR streams as 10 ms blocks of 16 kHz mono samples and turns such blocks
 * into WAV or AMR files. An init method must succeed first: it sets _reading or _kind, and the 10
 * ms methods refuse a state that is not theirs. WAV and AMR data is decoded and resampled into a
 * waiting buffer, from which TakeSamples hands out whole blocks. When a WAV file is written block
 * by block, updateWavHeader must follow the last block to enter the real length. Conversions and
 * durations reuse the same members, so one object serves one job at a time.
 */
#include "voice_engine/core/files/FILEConvert.h"

#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <memory>

#include "voice_engine/codecs/amr/amr_interface.h"
#include "voice_engine/codecs/g711/g711_interface.h"
#include "voice_engine/core/trace/VoiceTrace.h"
#include "voice_engine/core/codec/codecManager.h"
#include "voice_engine/core/codec/speechEncoder.h"
#include "voice_engine/platform/DAVUFile.h"
#include "voice_engine/platform/DAVUTypes.h"

namespace
{
// The codec manager's slot for the converters' encoders.
constexpr int kCONVERTER_ID = 7;
// 12 bytes of RIFF and WAVE, 24 of the fmt chunk and 8 of the data chunk's header, as
// writeWavHeader lays them out.
constexpr int kWAV_HEADER = 44;
// 80 frames of 16-bit stereo.
constexpr int kMAX_READ_BLOCK = 320;
// Bounds the search for the header's line feed, so that a file without one is refused early.
constexpr int kHEADER_LINE_MAX = 64;
// Reads of WAV data one block may take: a looping file of a single frame needs up to 240.
constexpr int kMAX_READS_PER_BLOCK = 640;
constexpr int kAMR_FRAME_MS = 20;
constexpr char kAMR_HEADER[] = "#!AMR\n";
constexpr char kILBC20_HEADER[] = "#!iLBC20\n";
constexpr char kILBC30_HEADER[] = "#!iLBC30\n";
// Payload bytes after the header byte by frame type 0 to 8 (RFC 4867, 5.3).
constexpr int kAMR_PAYLOAD[9] = {12, 13, 15, 17, 19, 20, 26, 31, 5};
// A frame of this type is its header byte alone. It has no entry in the payload and bits tables,
// so it must be tested for before they are indexed.
constexpr int kAMR_NO_DATA = 15;
// Speech bits per frame type, for durations.
constexpr int kAMR_BITS[9] = {95, 103, 118, 134, 148, 159, 204, 244, 39};
constexpr int kTAG_PCM = 1;
constexpr int kTAG_ALAW = 6;
constexpr int kTAG_MULAW = 7;

// Built from single bytes, so neither the host's byte order nor the alignment of p matters. The
// casts come before the shifts, since a top byte of 128 or more shifted by 24 would not fit a
// signed int.
uint32_t Le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

uint16_t Le16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

void PutLe32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

void PutLe16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Reads exactly count bytes: false on a short or failed read.
bool ReadAll(InStream* in, void* buffer, int count)
{
    return count == 0 || in->Read(buffer, count) == count;
}

// Rates are matched by whole kHz, so 11025, 22050 and 44100 Hz give 11, 22 and 44. mode is left
// untouched when nothing matches.
bool ResamplerMode(int32_t rateHz, int16_t& mode)
{
    const int32_t khz = rateHz / 1000;
    for (int16_t m : {8, 11, 12, 16, 22, 24, 32, 44, 48})
    {
        if (khz == m)
        {
            mode = m;
            return true;
        }
    }
    return false;
}

}  // namespace

FILEConvert::FILEConvert(codecManager* manager, long traceId)
    : _resampler(),
      _downState(),
      _wavTag(0),
      _wavChannels(0),
      _wavRate(0),
      _wavByteRate(0),
      _wavBlockAlign(0),
      _wavBits(0),
      _dataLength(0),
      _readBlock(0),
      _stopMs(0),
      _startMs(0),
      _pcmKhz(0),
      _reading(kReadingNone),
      _kind(kNone),
      _position(0),
      _positionValid(false),
      _pendingAmrHeader(-1),
      _codecManager(manager),
      _encoder(nullptr),
      _amrDecoder(nullptr),
      _samples(),
      _buffered(0),
      _frameSize(0),
      _dataConsumed(0),
      _wavOut(),
      _wavBuffered(0),
      _written(0),
      _traceId(traceId)
{
    // A missing decoder does not stop PCM and WAV work; initCompressedReading checks for null and
    // refuses AMR.
    if (AMRDEC_DAVU_create(&_amrDecoder) != 0)
    {
        _amrDecoder = nullptr;
    }
}

FILEConvert::~FILEConvert()
{
    // The encoder occupies one of the manager's few converter entries, so it is given back there
    // and not deleted here. The manager must outlive this object.
    if (_encoder != nullptr && _codecManager != nullptr)
    {
        _codecManager->releaseEncoder(kCONVERTER_ID, _encoder);
    }
    if (_amrDecoder != nullptr)
    {
        AMRDEC_DAVU_free(_amrDecoder);
    }
}

// Both are in milliseconds; 0 or less means that there is no such point.
void FILEConvert::StorePoints(int startMs, int stopMs)
{
    _startMs = startMs;
    _stopMs = stopMs;
}

// Called once a block has been produced; on false the readers return -1 in place of a full block.
// With a stop at 25 ms the position goes 10, 20, 30, and the third block is refused.
bool FILEConvert::CountBlock()
{
    _position += 10;
    _positionValid = true;
    // At or past the stop point: a start point off the 10 ms grid never meets it exactly.
    if (_stopMs > 0 && _position >= _stopMs)
    {
        _positionValid = false;
        return false;
    }
    return true;
}

// Skips by reading, up to 256 bytes at a time, and fails as soon as the stream gives less than
// asked, so a chunk that claims more than the file holds is noticed.
bool FILEConvert::SkipBytes(InStream* in, uint32_t count)
{
    uint8_t scratch[256];
    while (count > 0)
    {
        const int step = count < sizeof(scratch) ? static_cast<int>(count) : static_cast<int>(sizeof(scratch));
        if (in->Read(scratch, step) != step)
        {
            return false;
        }
        count -= static_cast<uint32_t>(step);
    }
    return true;
}

// ---- Raw PCM ----

int FILEConvert::initPCMReading(InStream* in, int startMs, int stopMs, int freqKhz)
{
    VoiceTrace(_traceId, DAVU::kTraceDebugInfo, "\tFILEConvert::initPCMReading(start=%d, stop=%d, freq=%d)", startMs,
               stopMs, freqKhz);
    if (in == nullptr || (freqKhz != 16 && freqKhz != 8))
    {
        return -1;
    }
    StorePoints(startMs, stopMs);
    _pcmKhz = freqKhz;
    if (freqKhz == 8 && DAVU_ResamplerTo16_init(&_resampler, 8) != 0)
    {
        VoiceTrace(_traceId, DAVU::kTraceError, "initPCMReading: resampler init failed (mode=%d)", 8);
        return -1;
    }
    _reading = kReadingPcm;
    return SkipPcmToStart(in);
}

// A 10 ms step is 160 bytes at 8 kHz and 320 at 16 kHz. The test includes the start point itself:
// with a start at 20 ms, the blocks at 0, 10 and 20 are passed over and the position becomes 30. A
// file that ends earlier is no failure here; the next read meets its end.
int FILEConvert::SkipPcmToStart(InStream* in)
{
    uint8_t block[320];
    const int bytes = _pcmKhz * 20;
    while (_startMs > 0 && _position <= _startMs)
    {
        if (!ReadAll(in, block, bytes))
        {
            break;
        }
        _position += 10;
    }
    return 0;
}

// Returns kBLOCK samples or -1. 8 kHz input goes through the resampler, where 80 samples become
// 160; 16 kHz input is copied as it is.
int FILEConvert::readPCM10ms(InStream* in, short* out)
{
    if (_reading != kReadingPcm || in == nullptr || out == nullptr)
    {
        return -1;
    }
    int16_t block[kBLOCK];
    const int bytes = _pcmKhz * 20;
    const int got = in->Read(block, bytes);
    if (got < 0)
    {
        return -1;
    }
    const bool full = got == bytes;
    if (!full)
    {
        // The end of the file: a looping stream goes on from its start within the block.
        if (in->Rewind() != 0)
        {
            return -1;
        }
        // At 16 kHz, 100 bytes got leave 220 to read from the start, so the block is full and the
        // loop has no gap. For a stream that cannot rewind, -1 was returned above and the bytes
        // already got are dropped.
        const int missing = bytes - got;
        if (in->Read(reinterpret_cast<uint8_t*>(block) + got, missing) != missing)
        {
            return -1;
        }
    }
    if (_pcmKhz == 8)
    {
        int32_t count = 0;
        if (DAVU_ResamplerTo16(&_resampler, block, 80, out, &count) != 0 || count != kBLOCK)
        {
            VoiceTrace(_traceId, DAVU::kTraceError,
                       full ? "readPCM10ms: Error when calling resampler (1)"
                            : "readPCM10ms: Error when calling resampler (2)");
            return -1;
        }
    }
    else
    {
        memcpy(out, block, sizeof(block));
    }
    if (full && !CountBlock())
    {
        return -1;
    }
    return kBLOCK;
}

// ---- WAV ----

int FILEConvert::initWavReading(InStream* in, int startMs, int stopMs)
{
    VoiceTrace(_traceId, DAVU::kTraceDebugInfo, "\tFILEConvert::initWavReading(start=%d, stop=%d)", startMs, stopMs);
    if (in == nullptr)
    {
        return -1;
    }
    StorePoints(startMs, stopMs);
    // Cleared until all steps below have succeeded, so that readWav10ms refuses to run after a
    // failed start.
    _reading = kReadingNone;
    if (setFormat(in) != 0)
    {
        return -1;
    }
    _dataConsumed = 0;
    _wavBuffered = 0;
    // The resampler is set up here and not when the file loops, so its state carries across the
    // seam.
    int16_t mode = 0;
    if (!ResamplerMode(_wavRate, mode) || DAVU_ResamplerTo16_init(&_resampler, mode) != 0)
    {
        VoiceTrace(_traceId, DAVU::kTraceError, "initWavReading: DAVU_Resampler init failed (mode=%d)",
                   static_cast<int>(_wavRate / 1000));
        return -1;
    }
    _reading = kReadingWav;
    return SkipWavToStart(in);
}

// Walks the chunks and stops right behind the data chunk's header, so the next read gives the
// first data byte. The fmt chunk must come before it; other chunks are skipped. readWav10ms calls
// this again after every rewind, so the fields are reset first.
int FILEConvert::setFormat(InStream* in)
{
    _dataLength = 0;
    _wavTag = 0;
    _wavChannels = 0;
    _wavRate = 0;
    _wavByteRate = 0;
    _wavBlockAlign = 0;
    _wavBits = 0;
    uint8_t riff[12];
    const int got = in->Read(riff, sizeof(riff));
    if (got != static_cast<int>(sizeof(riff)))
    {
        VoiceTrace(_traceId, DAVU::kTraceError, "setFormat: Not a wave file (too short), len = %d", got);
        return -1;
    }
    if (memcmp(riff, "RIFF", 4) != 0)
    {
        VoiceTrace(_traceId, DAVU::kTraceError, "setFormat: Not a wave file (does not have RIFF)");
        return -1;
    }
    if (memcmp(riff + 8, "WAVE", 4) != 0)
    {
        VoiceTrace(_traceId, DAVU::kTraceError, "setFormat: Not a wave file (does not have WAVE)");
        return -1;
    }
    bool haveFormat = false;
    uint8_t header[8];
    while (in->Read(header, 8) == 8)
    {
        const uint32_t size = Le32(header + 4);
        // Chunks are word-aligned: an odd size is followed by a pad byte.
        const uint32_t pad = size & 1u;
        if (memcmp(header, "data", 4) == 0)
        {
            // Capped to fit the signed field: a size of 0xFFFFFFFF becomes 0x7FFFFFFF and not a
            // negative length.
            _dataLength = size > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(size);
            break;
        }
        if (memcmp(header, "fmt ", 4) == 0)
        {
            uint8_t fmt[16];
            // The first 16 bytes are used and an extension is skipped: a size of 18 leaves 2
            // bytes, a size of 17 leaves 1 and its pad byte. The size is tested first, because the
            // subtraction would wrap for a smaller chunk.
            if (size < sizeof(fmt) || !ReadAll(in, fmt, sizeof(fmt)) ||
                !SkipBytes(in, size - static_cast<uint32_t>(sizeof(fmt)) + pad))
            {
                VoiceTrace(_traceId, DAVU::kTraceError,
                           "FILEConvert::setFormat() File corrupted, reached EOF (reading fmt )");
                return -1;
            }
            _wavTag = static_cast<int16_t>(Le16(fmt));
            _wavChannels = static_cast<int16_t>(Le16(fmt + 2));
            _wavRate = static_cast<int32_t>(Le32(fmt + 4));
            _wavByteRate = static_cast<int32_t>(Le32(fmt + 8));
            _wavBlockAlign = static_cast<int16_t>(Le16(fmt + 12));
            _wavBits = static_cast<int16_t>(Le16(fmt + 14));
            haveFormat = true;
            continue;
        }
        // 0xFFFFFFFF is odd, and adding its pad byte would wrap the count to 0 and skip nothing.
        if (size > 0xFFFFFFFEu || !SkipBytes(in, size + pad))
        {
            VoiceTrace(_traceId, DAVU::kTraceError,
                       "FILEConvert::setFormat() File corrupted, reached EOF (reading other)");
            return -1;
        }
    }
    // Also catches a data chunk that comes before the fmt chunk, since the walk stops there.
    if (!haveFormat || (_wavTag != kTAG_PCM && _wavTag != kTAG_ALAW && _wavTag != kTAG_MULAW))
    {
        VoiceTrace(_traceId, DAVU::kTraceError, "setFormat: Coding format not supported %d", _wavTag);
        return -1;
    }
    if (_wavChannels != 1 && _wavChannels != 2)
    {
        VoiceTrace(_traceId, DAVU::kTraceError, "setFormat: nChannels value invalid %d", _wavChannels);
        return -1;
    }
    // G.711 carries 8 bits a sample.
    if ((_wavBits != 8 && _wavBits != 16) || (_wavTag != kTAG_PCM && _wavBits != 8))
    {
        VoiceTrace(_traceId, DAVU::kTraceError, "setFormat: nBitsPerSample value invalid %d", _wavBits);
        return -1;
    }
    // Every later step divides by these: a header that contradicts itself is refused.
    if (_wavBlockAlign != _wavChannels * _wavBits / 8 ||
        static_cast<int64_t>(_wavByteRate) != static_cast<int64_t>(_wavRate) * _wavBlockAlign || _wavRate <= 0)
    {
        VoiceTrace(_traceId, DAVU::kTraceError, "setFormat: inconsistent header (rate %d, byte rate %d, align %d)",
                   _wavRate, _wavByteRate, _wavBlockAlign);
        return -1;
    }
    // The bytes of 80 frames: 80 for 8-bit mono and 320 for 16-bit stereo. The latter equals
    // kMAX_READ_BLOCK, so the readers' block buffers hold every format accepted above.
    _readBlock = _wavBits / 8 * _wavChannels * 80;
    return 0;
}

// A read is 80 frames, 10 ms at 8000 Hz, so faster files need several for one step: 48000 Hz takes
// 6, which is 480 frames. _dataLength is checked first, so the skip never leaves the data chunk,
// and too little data ends it without an error.
int FILEConvert::SkipWavToStart(InStream* in)
{
    uint8_t block[kMAX_READ_BLOCK];
    const int stepBlocks = _wavRate / 8000 > 0 ? _wavRate / 8000 : 1;
    while (_startMs > 0 && _position <= _startMs)
    {
        for (int i = 0; i < stepBlocks; ++i)
        {
            if (_dataLength - _dataConsumed < _readBlock || !ReadAll(in, block, _readBlock))
            {
                return 0;
            }
            _dataConsumed += _readBlock;
        }
        _position += 10;
    }
    return 0;
}

// Turns data bytes into 16 kHz mono samples behind those already waiting in _wavOut. An incomplete
// frame at the end of the bytes is dropped by the division. On failure _dataLength becomes 0, so
// no data counts as left.
int FILEConvert::WavBytesToSamples(const uint8_t* bytes, int count)
{
    int16_t samples[kMAX_READ_BLOCK];
    const int frames = count / _wavBlockAlign;
    const int values = frames * _wavChannels;
    switch (_wavTag)
    {
    case kTAG_PCM:
        for (int i = 0; i < values; ++i)
        {
            // 8-bit WAV data is unsigned with its centre at 128: 0 becomes -32640, 128 becomes 0
            // and 255 becomes 32385.
            samples[i] = _wavBits == 8 ? static_cast<int16_t>(bytes[i] * 255 - 32640)
                                       : static_cast<int16_t>(Le16(bytes + 2 * i));
        }
        break;
    case kTAG_ALAW:
    case kTAG_MULAW:
    {
        int16_t type = 0;
        if (values > 0)
        {
            (_wavTag == kTAG_ALAW ? G711A_DAVU_decode : G711U_DAVU_decode)(nullptr, bytes, static_cast<int16_t>(values),
                                                                           samples, &type);
        }
        break;
    }
    default:
        VoiceTrace(_traceId, DAVU::kTraceError, "Unsupported coding format %d", _wavTag);
        _dataLength = 0;
        return -1;
    }
    if (_wavChannels == 2)
    {
        for (int i = 0; i < frames; ++i)
        {
            // The sum is taken in int and cannot overflow; halves round up, so 3 and 4 give 4.
            // Working in place is possible because entry i never lies beyond the pair at 2 * i.
            samples[i] = static_cast<int16_t>((samples[2 * i] + samples[2 * i + 1] + 1) >> 1);
        }
    }
    int32_t produced = 0;
    // The room is checked against the largest count the resampler may give, since the real count
    // is known only after it has written.
    if (DAVU_ResamplerTo16_maxOutCount(_resampler.sRateKHz, static_cast<int16_t>(frames)) >
            static_cast<int32_t>(sizeof(_wavOut) / sizeof(_wavOut[0])) - _wavBuffered ||
        DAVU_ResamplerTo16(&_resampler, samples, static_cast<int16_t>(frames), _wavOut + _wavBuffered, &produced) != 0)
    {
        VoiceTrace(_traceId, DAVU::kTraceError, "readWav10ms: Error when calling Resampler");
        _dataLength = 0;
        return -1;
    }
    _wavBuffered += produced;
    return 0;
}

// buffered must be at least kBLOCK. What follows the block moves to the front, with memmove
// because the ranges may overlap.
void FILEConvert::TakeSamples(short* out, int16_t* buffer, int& buffered)
{
    memcpy(out, buffer, sizeof(int16_t) * kBLOCK);
    buffered -= kBLOCK;
    memmove(buffer, buffer + kBLOCK, sizeof(int16_t) * static_cast<size_t>(buffered));
}

// Gives kBLOCK samples, or fewer when the last ones run out; 0 or -1 means no block. Reads repeat
// until a block is waiting: at 8 kHz one read of 80 frames gives 160 samples, at 48 kHz about six
// reads are needed.
int FILEConvert::readWav10ms(InStream* in, short* out)
{
    if (_reading != kReadingWav || in == nullptr || out == nullptr)
    {
        return -1;
    }
    // A looping file whose data yields no samples (a part of a frame, or one sample the
    // decimator drops) would keep the reader here for ever: it ends the reading instead.
    for (int reads = 0; _wavBuffered < kBLOCK; ++reads)
    {
        if (reads == kMAX_READS_PER_BLOCK)
        {
            return 0;
        }
        uint8_t block[kMAX_READ_BLOCK];
        int got = 0;
        // Reads stay inside the data chunk, since other chunks may follow it and would be played
        // as sound.
        const int32_t remaining = _dataLength - _dataConsumed;
        if (remaining >= _readBlock)
        {
            got = in->Read(block, _readBlock);
            if (got < 0)
            {
                return -1;
            }
            _dataConsumed += got;
        }
        else
        {
            // Less than a full read remains, so exactly that much is asked for; got stays below
            // _readBlock and leaves room behind it for the looped part.
            got = remaining > 0 ? in->Read(block, remaining) : 0;
            if (got < 0)
            {
                return -1;
            }
            _dataConsumed += got;
            if (in->Rewind() == 0)
            {
                // A looping file goes on from its data's start within this block; the samples
                // already waiting stay, so the loop has no hole.
                if (setFormat(in) != 0)
                {
                    return -1;
                }
                // With reads of 160 bytes and 60 left, 60 come from the end and 100 from the
                // start, and _dataConsumed goes on from 100. A file with less data than wanted
                // gives what it has, and the loop comes round again.
                const int want = _readBlock - got < _dataLength ? _readBlock - got : _dataLength;
                const int more = in->Read(block + got, want);
                if (more < 0)
                {
                    return -1;
                }
                got += more;
                _dataConsumed = more;
            }
            else if (got == 0 && _dataConsumed >= _dataLength)
            {
                // The end takes two calls: samples still waiting go out as a short block, and the
                // next call finds none and returns -1.
                if (_wavBuffered == 0)
                {
                    return -1;
                }
                const int count = _wavBuffered;
                memcpy(out, _wavOut, sizeof(int16_t) * static_cast<size_t>(count));
                _wavBuffered = 0;
                CountBlock();
                return count;
            }
            else if (got > 0)
            {
                // The data's last bytes: no silence is added, so the reading ends in the block
                // that carries them.
                _dataConsumed = _dataLength;
            }
        }
        // Nothing was read, for instance because the file is shorter than its data chunk claims;
        // going on would only repeat the empty read.
        if (got == 0)
        {
            return 0;
        }
        if (WavBytesToSamples(block, got) != 0)
        {
            return -1;
        }
    }
    TakeSamples(out, _wavOut, _wavBuffered);
    return CountBlock() ? kBLOCK : -1;
}

// ---- Compressed ----

int FILEConvert::initCompressedReading(InStream* in, int startMs, int stopMs)
{
    VoiceTrace(_traceId, DAVU::kTraceDebugInfo, "\tFILEConvert::initCompressedReading(start=%d, stop=%d)", startMs,
               stopMs);
    if (in == nullptr)
    {
        return -1;
    }
    StorePoints(startMs, stopMs);
    _buffered = 0;
    _reading = kReadingNone;
    _pendingAmrHeader = -1;
    char line[kHEADER_LINE_MAX];
    int length = 0;
    // Read byte by byte, so that the stream stands exactly at the first frame once the line feed
    // is found.
    while (length < kHEADER_LINE_MAX)
    {
        if (in->Read(line + length, 1) != 1)
        {
            return -1;
        }
        if (line[length++] == '\n')
        {
            break;
        }
    }
    if (length == kHEADER_LINE_MAX)
    {
        return -1;
    }
    // Singled out just to trace the reason; the AMR test below would refuse these lines as well.
    if ((length == 9 && (memcmp(line, kILBC20_HEADER, 9) == 0 || memcmp(line, kILBC30_HEADER, 9) == 0)))
    {
        VoiceTrace(_traceId, DAVU::kTraceError, "iLBC files are not supported");
        return -1;
    }
    if (length != 6 || memcmp(line, kAMR_HEADER, 6) != 0 || _amrDecoder == nullptr)
    {
        return -1;
    }
    if (DAVU_ResamplerTo16_init(&_resampler, 8) != 0)
    {
        VoiceTrace(_traceId, DAVU::kTraceError, "initCompressedReading: resampler init failed (mode=8)");
        return -1;
    }
    // Runs again each time ReadAmrFrame loops the file, so every pass starts with a newly
    // initialised decoder.
    AMRFIX_DAVU_decoderinit(_amrDecoder);
    AMRFIX_DAVU_decodeBitMode(_amrDecoder, 2);
    uint8_t first = 0;
    if (in->Read(&first, 1) != 1)
    {
        return -1;
    }
    // The first frame is played too: its header byte waits for it.
    _pendingAmrHeader = first;
    _reading = kReadingAmr;
    return SkipAmrToStart(in);
}

// Gives one whole frame, header byte first. The buffer needs 32 bytes: the header and at most 31
// of payload. The header comes from _pendingAmrHeader when one is waiting, otherwise from the
// stream.
int FILEConvert::ReadAmrFrame(InStream* in, uint8_t* frame, int& length)
{
    if (_pendingAmrHeader >= 0)
    {
        frame[0] = static_cast<uint8_t>(_pendingAmrHeader);
        _pendingAmrHeader = -1;
    }
    else if (in->Read(frame, 1) != 1)
    {
        // The end: a looping stream starts again after its header line.
        const int stop = _stopMs;
        // The start point is passed as 0, so the loop plays from the first frame and
        // SkipAmrToStart reads nothing, which keeps it from calling back into this method. The
        // position is not reset, so the stop point counts across loops.
        if (in->Rewind() != 0 || initCompressedReading(in, 0, stop) != 0)
        {
            return -1;
        }
        frame[0] = static_cast<uint8_t>(_pendingAmrHeader);
        _pendingAmrHeader = -1;
    }
    // 0x3C gives type 7 and a length of 32, 0x7C gives 15 and a length of 1. A header with its top
    // bit set turns negative through the signed cast and is refused, as are types 9 to 14.
    const int ft = static_cast<int8_t>(frame[0]) >> 3;
    if (ft < 0 || (ft > 8 && ft != kAMR_NO_DATA))
    {
        return -1;
    }
    const int payload = ft == kAMR_NO_DATA ? 0 : kAMR_PAYLOAD[ft];
    if (!ReadAll(in, frame + 1, payload))
    {
        return -1;
    }
    length = 1 + payload;
    return 0;
}

// Passes over whole 20 ms frames without decoding them. On a looping file shorter than the start
// point, the rewind sets _startMs to 0 and so ends the skip.
int FILEConvert::SkipAmrToStart(InStream* in)
{
    uint8_t frame[32];
    int length = 0;
    while (_startMs > 0 && _position <= _startMs)
    {
        if (ReadAmrFrame(in, frame, length) != 0)
        {
            return 0;
        }
        _position += kAMR_FRAME_MS;
    }
    return 0;
}

// A decoded frame of 160 samples at 8 kHz adds 320 to _samples, which is two blocks; a refused one
// adds 160. The caller asks for a frame only when less than a block is waiting.
int FILEConvert::DecodeAmrFrame(InStream* in)
{
    uint8_t frame[32];
    int length = 0;
    if (ReadAmrFrame(in, frame, length) != 0)
    {
        return -1;
    }
    int16_t decoded[kBLOCK];
    int16_t type = 0;
    int count = AMRFIX_DAVU_decode(_amrDecoder, frame, static_cast<int16_t>(length), decoded, &type);
    if (count != kBLOCK)
    {
        // A frame the decoder refuses costs 10 ms of silence; the reading goes on.
        memset(decoded, 0, sizeof(decoded));
        count = 80;
    }
    int32_t produced = 0;
    if (DAVU_ResamplerTo16(&_resampler, decoded, static_cast<int16_t>(count), _samples + _buffered, &produced) != 0)
    {
        VoiceTrace(_traceId, DAVU::kTraceError, "decompress10ms: Error when calling resampler (AMR)");
        return -1;
    }
    _buffered += produced;
    return 0;
}

// A good frame serves two calls, so the second takes its block from _samples without reading the
// stream.
int FILEConvert::decompress10ms(InStream* in, short* out)
{
    if (_reading != kReadingAmr || in == nullptr || out == nullptr)
    {
        return -1;
    }
    // A frame gives 20 ms (10 ms when it could not be decoded): one read fills a block.
    if (_buffered < kBLOCK && DecodeAmrFrame(in) != 0)
    {
        return -1;
    }
    int buffered = _buffered;
    TakeSamples(out, _samples, buffered);
    _buffered = buffered;
    return CountBlock() ? kBLOCK : -1;
}

// ---- Writing ----

int FILEConvert::initCompressedWriting(OutStream* out, const DAVU_CodecInst* codec)
{
    VoiceTrace(_traceId, DAVU::kTraceDebugInfo, "\tFILEConvert::initCompressedWriting()");
    if (out == nullptr || codec == nullptr)
    {
        return -1;
    }
    _buffered = 0;
    memset(_downState, 0, sizeof(_downState));
    _written = 0;
    // Stays kNone until a branch below accepts the codec, so compress10ms returns -1 after a
    // refusal.
    _kind = kNone;
    if (strcasecmp(codec->plname, "ilbc") == 0)
    {
        VoiceTrace(_traceId, DAVU::kTraceError, "iLBC files are not supported");
        return -1;
    }
    if (strcasecmp(codec->plname, "amr") == 0)
    {
        if (codec->pacsize != kBLOCK || _codecManager == nullptr)
        {
            return -1;
        }
        // The manager does not set the rate of a converter's encoder, so 0 is passed here and
        // setRate below does the work.
        speechEncoder* encoder = _codecManager->getNewEncoder(kCONVERTER_ID, "amr", codec->pacsize, codec->plfreq, 0);
        if (encoder == nullptr)
        {
            return -1;
        }
        // Stored before the settings that may fail, so that the destructor gives the encoder back
        // even then.
        _encoder = encoder;
        _encoder->setUseVad(false);
        _encoder->setEncodeFormat(2);
        if (_encoder->setRate(codec->rate) < 0)
        {
            return -1;
        }
        _frameSize = codec->pacsize;
        if (!out->Write(kAMR_HEADER, 6))
        {
            return -1;
        }
        _kind = kAmr;
        return 0;
    }
    if (strcasecmp(codec->plname, "pcmu") == 0)
    {
        _kind = kMuLaw;
        // A length of 0 holds the place; updateWavHeader writes the header again once the length
        // is known.
        return writeWavHeader(out, 8000, 1, kTAG_MULAW, 0);
    }
    if (strcasecmp(codec->plname, "pcma") == 0)
    {
        _kind = kALaw;
        return writeWavHeader(out, 8000, 1, kTAG_ALAW, 0);
    }
    if (strcasecmp(codec->plname, "L16") == 0 && (codec->plfreq == 8000 || codec->plfreq == 16000))
    {
        _kind = codec->plfreq == 8000 ? kLinear8k : kLinear16k;
        return writeWavHeader(out, codec->plfreq, 2, kTAG_PCM, 0);
    }
    return -1;
}

// The header is for mono, so bytesPerSample is also the frame size. The RIFF size counts what
// follows its own field, the 36 remaining header bytes and the data: 32000 bytes of data give
// 32036.
int FILEConvert::writeWavHeader(OutStream* out, int freq, int bytesPerSample, int format, int lengthInBytes)
{
    VoiceTrace(_traceId, DAVU::kTraceDebugInfo,
               "\tFILEConvert::writeWavHeader(out, freq=%d, bytesPerSample=%d, format=%d, lengthInBytes=%d)", freq,
               bytesPerSample, format, lengthInBytes);
    uint8_t header[kWAV_HEADER];
    memcpy(header, "RIFF", 4);
    PutLe32(header + 4, static_cast<uint32_t>(lengthInBytes) + 36);
    memcpy(header + 8, "WAVEfmt ", 8);
    PutLe32(header + 16, 16);
    PutLe16(header + 20, static_cast<uint16_t>(format));
    PutLe16(header + 22, 1);
    PutLe32(header + 24, static_cast<uint32_t>(freq));
    PutLe32(header + 28, static_cast<uint32_t>(freq * bytesPerSample));
    PutLe16(header + 32, static_cast<uint16_t>(bytesPerSample));
    PutLe16(header + 34, static_cast<uint16_t>(bytesPerSample * 8));
    memcpy(header + 36, "data", 4);
    PutLe32(header + 40, static_cast<uint32_t>(lengthInBytes));
    return out != nullptr && out->Write(header, kWAV_HEADER) ? 0 : -1;
}

// Takes one 10 ms block at 16 kHz. The WAV kinds return 1, or 0 when the write fails. AMR returns
// the bytes written, 0 when no packet is finished and -1 on failure, so for AMR a caller must not
// take 0 as an error.
int FILEConvert::compress10ms(const short* block, OutStream* out)
{
    if (block == nullptr || out == nullptr)
    {
        return -1;
    }
    switch (_kind)
    {
    case kMuLaw:
    case kALaw:
    case kLinear8k:
    {
        int16_t narrow[80];
        // Halves 160 samples to 80. _downState carries over from block to block, so blocks must
        // come in order.
        DAVU_downsampling2(block, kBLOCK, narrow, _downState);
        uint8_t bytes[160];
        int count = 80;
        if (_kind == kMuLaw)
        {
            G711U_DAVU_encode(nullptr, narrow, 80, bytes);
        }
        else if (_kind == kALaw)
        {
            G711A_DAVU_encode(nullptr, narrow, 80, bytes);
        }
        else
        {
            for (int i = 0; i < 80; ++i)
            {
                PutLe16(bytes + 2 * i, static_cast<uint16_t>(narrow[i]));
            }
            count = 160;
        }
        if (!out->Write(bytes, count))
        {
            return 0;
        }
        // Counted only after a successful write, because updateWavHeader enters this sum as the
        // data length.
        _written += count;
        return 1;
    }
    case kLinear16k:
    {
        uint8_t bytes[320];
        for (int i = 0; i < kBLOCK; ++i)
        {
            PutLe16(bytes + 2 * i, static_cast<uint16_t>(block[i]));
        }
        if (!out->Write(bytes, sizeof(bytes)))
        {
            return 0;
        }
        _written += static_cast<int32_t>(sizeof(bytes));
        return 1;
    }
    case kAmr:
    {
        if (_encoder == nullptr)
        {
            return -1;
        }
        // A packet is 160 samples at 8 kHz, or two blocks at 16 kHz: the first block returns 0
        // with 160 waiting, the second makes 320 and goes on. The sizes below agree because
        // initCompressedWriting insists on a packet of kBLOCK.
        memcpy(_samples + _buffered, block, sizeof(int16_t) * kBLOCK);
        _buffered += kBLOCK;
        if (_buffered < 2 * _frameSize)
        {
            return 0;
        }
        int16_t narrow[kBLOCK];
        DAVU_downsampling2(_samples, static_cast<int16_t>(2 * kBLOCK), narrow, _downState);
        _buffered -= 2 * kBLOCK;
        memmove(_samples, _samples + 2 * kBLOCK, sizeof(int16_t) * static_cast<size_t>(_buffered));
        unsigned char payload[128];
        short length = 0;
        short newSize = -1;
        short busy = -1;
        short activity = -1;
        if (_encoder->encode(narrow, kBLOCK, 8000, false, payload, &length, &newSize, &busy, &activity) != 0)
        {
            return -1;
        }
        if (length > 0 && !out->Write(payload, length))
        {
            return -1;
        }
        return length;
    }
    default: return -1;
    }
}

// Writes the same 44 bytes again with _written as the length, so it must come after the last
// block; the stream is then left just behind the header. Kinds without a WAV header give 0.
int FILEConvert::updateWavHeader(OutStream* out)
{
    VoiceTrace(_traceId, DAVU::kTraceDebugInfo, "\tFILEConvert::updateWavHeader()");
    if (out == nullptr || out->Rewind() != 0)
    {
        return -1;
    }
    switch (_kind)
    {
    case kMuLaw: return writeWavHeader(out, 8000, 1, kTAG_MULAW, _written);
    case kALaw: return writeWavHeader(out, 8000, 1, kTAG_ALAW, _written);
    case kLinear8k: return writeWavHeader(out, 8000, 2, kTAG_PCM, _written);
    case kLinear16k: return writeWavHeader(out, 16000, 2, kTAG_PCM, _written);
    default: return 0;
    }
}

// ---- Conversions ----

int FILEConvert::ConvertPCMtoWavFile(InStream* in, OutStream* out, int lengthInBytes)
{
    VoiceTrace(_traceId, DAVU::kTraceDebugInfo, "\tFILEConvert::ConvertPCMtoWavFile(pcm, wav, lengthInBytes=%d)",
               lengthInBytes);
    // Raw 16 kHz input comes in 10 ms blocks of 320 bytes. WAV data has the same layout, so the
    // bytes are copied unchanged, and with the length known beforehand the header goes out
    // complete.
    if (in == nullptr || out == nullptr || lengthInBytes < 0 || lengthInBytes % 320 != 0)
    {
        VoiceTrace(_traceId, DAVU::kTraceError, "\t\tConvertPCMtoWavFile: invalid file size");
        return -1;
    }
    VoiceTrace(_traceId, DAVU::kTraceDebugInfo, "\t\tfile length = %.3f seconds",
               static_cast<double>(static_cast<float>(lengthInBytes) / 320.0f / 100.0f));
    if (writeWavHeader(out, 16000, 2, kTAG_PCM, lengthInBytes) != 0)
    {
        return -1;
    }
    uint8_t block[320];
    for (int count = 0; count < lengthInBytes; count += 320)
    {
        const int got = in->Read(block, 320);
        if (got <= 0)
        {
            break;
        }
        if (got == 320)
        {
            out->Write(block, 320);
        }
    }
    VoiceTrace(_traceId, DAVU::kTraceDebugInfo, "\t\tPCM -> WAV conversion done");
    return 0;
}

// The loop ends when the data runs out, so in must not be a looping stream.
int FILEConvert::ConvertFile(InStream* in, OutStream* out)
{
    VoiceTrace(_traceId, DAVU::kTraceDebugInfo, "\tFILEConvert::ConvertFile(wav, pcm)");
    if (out == nullptr || initWavReading(in, 0, 0) != 0)
    {
        return -1;
    }
    for (;;)
    {
        short block[kBLOCK] = {};
        const int n = readWav10ms(in, block);
        if (n <= 0)
        {
            break;
        }
        uint8_t bytes[2 * kBLOCK];
        for (int i = 0; i < kBLOCK; ++i)
        {
            // The last block may be short; zeros fill it up, so the output is a whole number of 10
            // ms blocks.
            PutLe16(bytes + 2 * i, static_cast<uint16_t>(i < n ? block[i] : 0));
        }
        out->Write(bytes, sizeof(bytes));
        if (n < kBLOCK)
        {
            break;
        }
    }
    VoiceTrace(_traceId, DAVU::kTraceDebugInfo, "\t\tWAV -> PCM conversion done");
    _dataLength = 0;
    return 0;
}

int FILEConvert::PCMtoCompressed(InStream* in, OutStream* out, const DAVU_CodecInst* codec)
{
    VoiceTrace(_traceId, DAVU::kTraceDebugInfo, "\tFILEConvert::PCMtoCompressed()");
    if (in == nullptr || initCompressedWriting(out, codec) != 0)
    {
        return -1;
    }
    if (_kind != kAmr)
    {
        VoiceTrace(_traceId, DAVU::kTraceError, "\t\tPCMtoCompressed: invalid compression type (%s)", codec->plname);
        return -1;
    }
    uint8_t bytes[2 * kBLOCK];
    // Only whole blocks are encoded; a shorter rest ends the loop. compress10ms gives 0 for the
    // first block of each packet, so only negative values stop the conversion.
    while (in->Read(bytes, sizeof(bytes)) == static_cast<int>(sizeof(bytes)))
    {
        short block[kBLOCK];
        for (int i = 0; i < kBLOCK; ++i)
        {
            block[i] = static_cast<short>(Le16(bytes + 2 * i));
        }
        if (compress10ms(block, out) < 0)
        {
            return -1;
        }
    }
    VoiceTrace(_traceId, DAVU::kTraceDebugInfo, "\t\tPCM -> Compressed conversion done");
    return 0;
}

// The end of the file and a bad frame both end the loop and still give 0; -1 means that the
// conversion could not start.
int FILEConvert::CompressedtoPCM(InStream* in, OutStream* out)
{
    VoiceTrace(_traceId, DAVU::kTraceDebugInfo, "\tFILEConvert::CompressedtoPCM()");
    if (out == nullptr || initCompressedReading(in, 0, 0) != 0)
    {
        return -1;
    }
    short block[kBLOCK];
    int n = 0;
    while ((n = decompress10ms(in, block)) > 0)
    {
        uint8_t bytes[2 * kBLOCK];
        for (int i = 0; i < n; ++i)
        {
            PutLe16(bytes + 2 * i, static_cast<uint16_t>(block[i]));
        }
        out->Write(bytes, 2 * n);
    }
    return 0;
}

// Gives milliseconds, or -1. The WAV and compressed cases start a reading on this object, so a
// call replaces any reading already under way on it.
int FILEConvert::FileDuration(const char* fileName, DAVU_FileFormats format)
{
    VoiceTrace(_traceId, DAVU::kTraceDebugInfo, "\tFILEConvert::FileDuration(file_format=%d)", format);
    if (fileName == nullptr)
    {
        return -1;
    }
    std::unique_ptr<DAVUFile> file(DAVUFile::CreateDAVUFile());
    if (file == nullptr || file->OpenFile(fileName, true, false, false) != 0)
    {
        return -1;
    }
    struct stat info = {};
    const bool haveSize = stat(fileName, &info) == 0;
    const int64_t size = haveSize ? static_cast<int64_t>(info.st_size) : 0;
    switch (format)
    {
    case kFileFormatPcm16kHzFile:
    case kFileFormatPcm8kHzFile:
        if (!haveSize)
        {
            VoiceTrace(_traceId, DAVU::kTraceError,
                       format == kFileFormatPcm16kHzFile ? "\t\tFileDuration: Error retreiving PCM file size (16 kHz)"
                                                         : "\t\tFileDuration: Error retreiving PCM file size (8 kHz)");
            return -1;
        }
        // 16-bit samples take 32 bytes a millisecond at 16 kHz and 16 at 8 kHz, so 64000 bytes
        // give 2000 or 4000 ms.
        return static_cast<int>(size / (format == kFileFormatPcm16kHzFile ? 32 : 16));
    case kFileFormatWavFile:
        if (initWavReading(file.get(), 0, 0) != 0)
        {
            VoiceTrace(_traceId, DAVU::kTraceError, "\t\tFileDuration: Error init wave reading");
            return -1;
        }
        // Computed in 64 bits, as the length times 1000 would overflow an int from about 2 MB on.
        // setFormat has made sure that the byte rate is positive.
        return static_cast<int>(static_cast<int64_t>(_dataLength) * 1000 / _wavByteRate);
    case kFileFormatCompressedFile:
    {
        if (initCompressedReading(file.get(), 0, 0) != 0)
        {
            VoiceTrace(_traceId, DAVU::kTraceError, "\t\tFileDuration: Error calling InitCompressedReading");
            return -1;
        }
        // With a start point of 0 no frame has been read yet, so the first header byte is still
        // pending here.
        const int ft = static_cast<int8_t>(_pendingAmrHeader) >> 3;
        if (!haveSize || ft < 0 || ft > 8)
        {
            return -1;
        }
        // An estimate that takes every frame to be of the first one's type: size * 8 / bits frames
        // of 20 ms each. For type 7, with 244 bits, 2440 bytes give 1600 ms.
        return static_cast<int>(size * 160 / kAMR_BITS[ft]);
    }
    default: return -1;
    }
}
