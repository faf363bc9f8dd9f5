// Reads and writes the engine's sound files: raw 16-bit PCM at 16 or 8 kHz, WAV (linear 8/16-bit,
// A-law, µ-law; mono or stereo; 8 to 48 kHz) and AMR-NB storage files. Every reader delivers
// 10 ms blocks of 160 samples at 16 kHz mono; every writer takes such blocks. A converter is
// used by one owner on one thread; it never opens or closes a stream it is given, and nothing
// is allocated per block.
#pragma once

#include <stdint.h>

#include <memory>

#include "voice_engine/core/interfaces/DAVU_CodecInst.h"
#include "voice_engine/core/interfaces/DORIVEFile.h"
#include "voice_engine/signal_processing/common/resampler.h"

class InStream;
class OutStream;
class codecManager;
class speechEncoder;
typedef struct AMRDEC_DAVU_inst_t_ AMRDEC_DAVU_inst_t;

class FILEConvert
{
public:
    static constexpr int kBLOCK = 160;

    FILEConvert(codecManager* manager, long traceId);
    virtual ~FILEConvert();

    FILEConvert(const FILEConvert&) = delete;
    FILEConvert& operator=(const FILEConvert&) = delete;

    // Start and stop points in ms from the file's start; a stop point of 0 reads to the end.
    int initPCMReading(InStream* in, int startMs, int stopMs, int freqKhz);
    int initWavReading(InStream* in, int startMs, int stopMs);
    // Parses a WAV header up to its "data" chunk: 0, or -1 for a header it does not take.
    int setFormat(InStream* in);
    // AMR-NB storage files; iLBC files are refused.
    int initCompressedReading(InStream* in, int startMs, int stopMs);
    // 160, or -1 at the end of the reading.
    int readPCM10ms(InStream* in, short* out);
    // 160; the last 1 to 159 samples of a file that does not loop; 0 for an empty read; -1 at
    // the end.
    int readWav10ms(InStream* in, short* out);
    // 160, or -1 at the end.
    int decompress10ms(InStream* in, short* out);
    // ms of the blocks delivered, or -1 while none has been.
    int getplaybackposition() const { return _positionValid ? _position : -1; }

    // "amr" (160 samples), "pcmu", "pcma" or "L16" (8 or 16 kHz): 0 or -1; "ilbc" is refused
    // before anything is written.
    int initCompressedWriting(OutStream* out, const DAVU_CodecInst* codec);
    // WAV kinds: 1 written, 0 refused by the stream. AMR: the frame's bytes (0 while a frame
    // fills), -1 when the stream refuses them. -1 before a writing starts.
    int compress10ms(const short* block, OutStream* out);
    int writeWavHeader(OutStream* out, int freq, int bytesPerSample, int format, int lengthInBytes);
    // Rewinds and writes the WAV header again with the bytes written; 0 or -1.
    int updateWavHeader(OutStream* out);

    int ConvertPCMtoWavFile(InStream* in, OutStream* out, int lengthInBytes);
    int ConvertFile(InStream* in, OutStream* out);
    int PCMtoCompressed(InStream* in, OutStream* out, const DAVU_CodecInst* codec);
    int CompressedtoPCM(InStream* in, OutStream* out);
    // ms, or -1 for a file that cannot be read or whose header is refused.
    int FileDuration(const char* fileName, DAVU_FileFormats format);

    // The last WAV header read.
    int WavSampleRate() const { return _wavRate; }
    int WavByteRate() const { return _wavByteRate; }
    int WavChannels() const { return _wavChannels; }
    int WavDataLength() const { return _dataLength; }

private:
    enum EKind
    {
        kNone = 0,
        kAmr = 3,
        kMuLaw = 4,
        kALaw = 5,
        kLinear8k = 6,
        kLinear16k = 7,
    };
    enum EReading
    {
        kReadingNone,
        kReadingPcm,
        kReadingWav,
        kReadingAmr,
    };

    void StorePoints(int startMs, int stopMs);
    // Counts one delivered 10 ms block: false when it reaches the stop point.
    bool CountBlock();
    bool SkipBytes(InStream* in, uint32_t count);
    int SkipPcmToStart(InStream* in);
    int SkipWavToStart(InStream* in);
    int SkipAmrToStart(InStream* in);
    // Bytes of WAV data to 16 kHz samples appended to the output buffer; -1 on failure.
    int WavBytesToSamples(const uint8_t* bytes, int count);
    // One AMR frame decoded and resampled into the sample buffer; -1 at the end or on error.
    int DecodeAmrFrame(InStream* in);
    int ReadAmrFrame(InStream* in, uint8_t* frame, int& length);
    void TakeSamples(short* out, int16_t* buffer, int& buffered);

    DAVU_ResamplerTo16_state _resampler;
    int32_t _downState[8];
    int16_t _wavTag;
    int16_t _wavChannels;
    int32_t _wavRate;
    int32_t _wavByteRate;
    int16_t _wavBlockAlign;
    int16_t _wavBits;
    int32_t _dataLength;
    int32_t _readBlock;
    int32_t _stopMs;
    int32_t _startMs;
    int32_t _pcmKhz;
    EReading _reading;
    EKind _kind;
    int32_t _position;
    bool _positionValid;
    // A frame header byte read ahead of its frame (the first AMR frame's, read at start).
    int _pendingAmrHeader;
    codecManager* _codecManager;
    speechEncoder* _encoder;
    AMRDEC_DAVU_inst_t* _amrDecoder;
    int16_t _samples[480];
    int32_t _buffered;
    int32_t _frameSize;
    int32_t _dataConsumed;
    int16_t _wavOut[480];
    int32_t _wavBuffered;
    int32_t _written;
    long _traceId;
};

// A recording stopped under the stream's lock: its converter, and the stream whose WAV header is
// completed after the lock (null when the recording had ended by itself).
struct SStoppedRecording
{
    std::unique_ptr<FILEConvert> converter;
    OutStream* stream = nullptr;

    // Rewrites the header with the bytes written; nothing without a converter or a stream.
    void CompleteHeader()
    {
        if (converter && stream != nullptr)
        {
            converter->updateWavHeader(stream);
        }
    }
};
