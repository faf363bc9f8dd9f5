// The engine's file interface: sound files played into a channel's playout, the playout recorded
// to a file, conversions between the engine's file formats and their durations.
#pragma once

#include "voice_engine/core/interfaces/DAVU_CodecInst.h"
#include "voice_engine/core/interfaces/DORIVEBase.h"

class InStream;
class OutStream;
class ZAVUVodizUveriz;

// Raw 16-bit PCM at 16 kHz, WAV, AMR-NB storage file, raw 16-bit PCM at 8 kHz.
enum DAVU_FileFormats
{
    kFileFormatPcm16kHzFile = 0,
    kFileFormatWavFile = 1,
    kFileFormatCompressedFile = 2,
    kFileFormatPcm8kHzFile = 3,
};

class DORIVEFile
{
public:
    // Counts one reference and gives the interface; null, counting nothing, for a null engine.
    static DORIVEFile* GetInterface(ZAVUVodizUveriz* zazedErovir);

    // Plays a file into the channel's playout from the next 10 ms on, scaled by 0.0 to 1.0; start
    // and stop points in ms select a part (both 0: the whole file). Refused (10016) while a file
    // plays on the channel. Without the channel's playout nothing plays, and 0 is returned.
    virtual int DORIVE_StartPlayingFileLocally(int channel, const char* fileNameUTF8, bool loop = false,
                                               DAVU_FileFormats format = kFileFormatPcm16kHzFile,
                                               float volumeScaling = 1.0f, int startPointMs = 0,
                                               int stopPointMs = 0) = 0;
    // The same from the host's stream, which stays the host's.
    virtual int DORIVE_StartPlayingFileLocally(int channel, InStream* stream,
                                               DAVU_FileFormats format = kFileFormatPcm16kHzFile,
                                               float volumeScaling = 1.0f, int startPointMs = 0,
                                               int stopPointMs = 0) = 0;
    virtual int DORIVE_StopPlayingFileLocally(int channel) = 0;
    // 1 while a file plays into the channel, else 0.
    virtual int DORIVE_IsPlayingFileLocally(int channel) = 0;
    virtual int DORIVE_ScaleLocalFilePlayout(int channel, float scale) = 0;

    // A file in place of the microphone, or mixed into it, for one channel or, with channel -1,
    // for all channels.
    virtual int DORIVE_StartPlayingFileAsMicrophone(int channel, const char* fileNameUTF8, bool loop = false,
                                                    bool mixWithMicrophone = false,
                                                    DAVU_FileFormats format = kFileFormatPcm16kHzFile,
                                                    float volumeScaling = 1.0f) = 0;
    virtual int DORIVE_StartPlayingFileAsMicrophone(int channel, InStream* stream, bool mixWithMicrophone = false,
                                                    DAVU_FileFormats format = kFileFormatPcm16kHzFile,
                                                    float volumeScaling = 1.0f) = 0;
    virtual int DORIVE_StopPlayingFileAsMicrophone(int channel) = 0;
    virtual int DORIVE_IsPlayingFileAsMicrophone(int channel) = 0;
    virtual int DORIVE_ScaleFileAsMicrophonePlayout(int channel, float scale) = 0;

    // The processed microphone, and the call (what the user says and hears), recorded as 16 kHz
    // raw PCM without a compression; a start while the recording runs is refused (10016) before
    // its file is touched.
    virtual int DORIVE_StartRecordingMicrophone(const char* fileNameUTF8, DAVU_CodecInst* compression = nullptr,
                                                int maxSizeBytes = -1) = 0;
    virtual int DORIVE_StartRecordingMicrophone(OutStream* stream, DAVU_CodecInst* compression = nullptr) = 0;
    virtual int DORIVE_StopRecordingMicrophone() = 0;
    virtual int DORIVE_StartRecordingCall(const char* fileNameUTF8, DAVU_CodecInst* compression = nullptr,
                                          int maxSizeBytes = -1) = 0;
    virtual int DORIVE_StartRecordingCall(OutStream* stream, DAVU_CodecInst* compression = nullptr) = 0;
    virtual int DORIVE_PauseRecordingCall(bool enable) = 0;
    virtual int DORIVE_StopRecordingCall() = 0;

    // Records the playout of a channel, or of the whole mix for channel -1, raw 16 kHz PCM without
    // a compression, else through it; maxSizeBytes -1 for no limit. Refused (10016) while that
    // recording runs, before its file is touched.
    virtual int DORIVE_StartRecordingPlayout(int channel, const char* fileNameUTF8,
                                             DAVU_CodecInst* compression = nullptr, int maxSizeBytes = -1) = 0;
    virtual int DORIVE_StartRecordingPlayout(int channel, OutStream* stream, DAVU_CodecInst* compression = nullptr) = 0;
    virtual int DORIVE_StopRecordingPlayout(int channel) = 0;
    // The playout's two sides into files or streams of their own: not offered here (8003).
    virtual int DORIVE_StartRecordingPlayoutStereo(const char* fileNameLeft, const char* fileNameRight,
                                                   DAVU_StereoChannel select,
                                                   DAVU_CodecInst* compression = nullptr) = 0;
    virtual int DORIVE_StartRecordingPlayoutStereo(OutStream* streamLeft, OutStream* streamRight,
                                                   DAVU_StereoChannel select,
                                                   DAVU_CodecInst* compression = nullptr) = 0;
    virtual int DORIVE_StopRecordingPlayoutStereo(DAVU_StereoChannel select) = 0;

    // Raw 16 kHz PCM to WAV and back, and to and from AMR files.
    virtual int DORIVE_ConvertPCMToWAV(const char* fileNameInUTF8, const char* fileNameOutUTF8) = 0;
    virtual int DORIVE_ConvertPCMToWAV(InStream* streamIn, OutStream* streamOut, int lengthInBytes) = 0;
    virtual int DORIVE_ConvertWAVToPCM(const char* fileNameInUTF8, const char* fileNameOutUTF8) = 0;
    virtual int DORIVE_ConvertWAVToPCM(InStream* streamIn, OutStream* streamOut) = 0;
    virtual int DORIVE_ConvertPCMToCompressed(const char* fileNameInUTF8, const char* fileNameOutUTF8,
                                              DAVU_CodecInst* compression) = 0;
    virtual int DORIVE_ConvertPCMToCompressed(InStream* streamIn, OutStream* streamOut,
                                              DAVU_CodecInst* compression) = 0;
    virtual int DORIVE_ConvertCompressedToPCM(const char* fileNameInUTF8, const char* fileNameOutUTF8) = 0;
    virtual int DORIVE_ConvertCompressedToPCM(InStream* streamIn, OutStream* streamOut) = 0;

    // Decodes RTP packets handed in with their arrival times (ms) through channels' jitter buffers
    // and the playout mixer into a file, paced by those times; the output stays conversionDelay
    // ms behind the newest packet. Raw 16 kHz PCM without a compression. Refused (8020) while a
    // channel plays out, and (10016) while the whole playout is recorded.
    virtual int DORIVE_InitRTPToFileConversion(const char* fileNameUTF8, unsigned int conversionDelay,
                                               DAVU_CodecInst* compression = nullptr) = 0;
    virtual int DORIVE_InitRTPToFileConversion(OutStream* stream, unsigned int conversionDelay,
                                               DAVU_CodecInst* compression = nullptr) = 0;
    virtual int DORIVE_StartRTPToFileConversion(int channel) = 0;
    // The last channel's stop ends the file.
    virtual int DORIVE_StopRTPToFileConversion(int channel) = 0;
    // A packet of 12 + 4 x CSRC count to 808 bytes (8032 otherwise); a null packet flushes the
    // output up to incomingTimeStamp. A packet older than the output is refused (8034).
    virtual int DORIVE_ConvertRTPToFile(int channel, const char* rtpPacket, unsigned int length,
                                        unsigned int incomingTimeStamp) = 0;

    // durationMs: the file's length, or -1 (also returned) when it cannot be read.
    virtual int DORIVE_GetFileDuration(const char* fileNameUTF8, int& durationMs,
                                       DAVU_FileFormats format = kFileFormatPcm16kHzFile) = 0;
    // positionMs: ms played of the channel's file, -1 (also returned) before its first block.
    virtual int DORIVE_GetPlaybackPosition(int channel, int& positionMs) = 0;

    // Gives one reference back: the references left, or -1 (last error 9016) when none was held.
    virtual int Release() = 0;

protected:
    virtual ~DORIVEFile() {}
};
