// The file interface over the engine core; it holds the interface's reference count and the
// file objects the interface opens by name.
#pragma once

#include <stdint.h>

#include <memory>

#include "voice_engine/core/DORIVEBaseImpl.h"
#include "voice_engine/core/interfaces/DORIVEFile.h"
#include "voice_engine/core/files/RecordingWriter.h"
#include "voice_engine/platform/DAVURefCount.h"

class DAVUFile;
class FILEConvert;

class DORIVEFileImpl : public DORIVEFile, public virtual DORIVEBaseImpl
{
public:
    int DORIVE_StartPlayingFileLocally(int channel, const char* fileNameUTF8, bool loop, DAVU_FileFormats format,
                                       float volumeScaling, int startPointMs, int stopPointMs) override;
    int DORIVE_StartPlayingFileLocally(int channel, InStream* stream, DAVU_FileFormats format, float volumeScaling,
                                       int startPointMs, int stopPointMs) override;
    int DORIVE_StopPlayingFileLocally(int channel) override;
    int DORIVE_IsPlayingFileLocally(int channel) override;
    int DORIVE_ScaleLocalFilePlayout(int channel, float scale) override;
    int DORIVE_StartPlayingFileAsMicrophone(int channel, const char* fileNameUTF8, bool loop, bool mixWithMicrophone,
                                            DAVU_FileFormats format, float volumeScaling) override;
    int DORIVE_StartPlayingFileAsMicrophone(int channel, InStream* stream, bool mixWithMicrophone,
                                            DAVU_FileFormats format, float volumeScaling) override;
    int DORIVE_StopPlayingFileAsMicrophone(int channel) override;
    int DORIVE_IsPlayingFileAsMicrophone(int channel) override;
    int DORIVE_ScaleFileAsMicrophonePlayout(int channel, float scale) override;
    int DORIVE_StartRecordingMicrophone(const char* fileNameUTF8, DAVU_CodecInst* compression,
                                        int maxSizeBytes) override;
    int DORIVE_StartRecordingMicrophone(OutStream* stream, DAVU_CodecInst* compression) override;
    int DORIVE_StopRecordingMicrophone() override;
    int DORIVE_StartRecordingCall(const char* fileNameUTF8, DAVU_CodecInst* compression, int maxSizeBytes) override;
    int DORIVE_StartRecordingCall(OutStream* stream, DAVU_CodecInst* compression) override;
    int DORIVE_PauseRecordingCall(bool enable) override;
    int DORIVE_StopRecordingCall() override;
    int DORIVE_StartRecordingPlayout(int channel, const char* fileNameUTF8, DAVU_CodecInst* compression,
                                     int maxSizeBytes) override;
    int DORIVE_StartRecordingPlayout(int channel, OutStream* stream, DAVU_CodecInst* compression) override;
    int DORIVE_StopRecordingPlayout(int channel) override;
    int DORIVE_StartRecordingPlayoutStereo(const char* fileNameLeft, const char* fileNameRight,
                                           DAVU_StereoChannel select, DAVU_CodecInst* compression) override;
    int DORIVE_StartRecordingPlayoutStereo(OutStream* streamLeft, OutStream* streamRight, DAVU_StereoChannel select,
                                           DAVU_CodecInst* compression) override;
    int DORIVE_StopRecordingPlayoutStereo(DAVU_StereoChannel select) override;
    int DORIVE_ConvertPCMToWAV(const char* fileNameInUTF8, const char* fileNameOutUTF8) override;
    int DORIVE_ConvertPCMToWAV(InStream* streamIn, OutStream* streamOut, int lengthInBytes) override;
    int DORIVE_ConvertWAVToPCM(const char* fileNameInUTF8, const char* fileNameOutUTF8) override;
    int DORIVE_ConvertWAVToPCM(InStream* streamIn, OutStream* streamOut) override;
    int DORIVE_ConvertPCMToCompressed(const char* fileNameInUTF8, const char* fileNameOutUTF8,
                                      DAVU_CodecInst* compression) override;
    int DORIVE_ConvertPCMToCompressed(InStream* streamIn, OutStream* streamOut, DAVU_CodecInst* compression) override;
    int DORIVE_ConvertCompressedToPCM(const char* fileNameInUTF8, const char* fileNameOutUTF8) override;
    int DORIVE_ConvertCompressedToPCM(InStream* streamIn, OutStream* streamOut) override;
    int DORIVE_InitRTPToFileConversion(const char* fileNameUTF8, unsigned int conversionDelay,
                                       DAVU_CodecInst* compression) override;
    int DORIVE_InitRTPToFileConversion(OutStream* stream, unsigned int conversionDelay,
                                       DAVU_CodecInst* compression) override;
    int DORIVE_StartRTPToFileConversion(int channel) override;
    int DORIVE_StopRTPToFileConversion(int channel) override;
    int DORIVE_ConvertRTPToFile(int channel, const char* rtpPacket, unsigned int length,
                                unsigned int incomingTimeStamp) override;
    int DORIVE_GetFileDuration(const char* fileNameUTF8, int& durationMs, DAVU_FileFormats format) override;
    int DORIVE_GetPlaybackPosition(int channel, int& positionMs) override;
    int Release() override { return ReleaseInterface(_refCount, "DORIVEFile"); }
    DAVURefCount& RefCount() { return _refCount; }
    // Every recording still running ends as its stop would end it: a WAV file gets its lengths.
    void EndRecordings() override;

protected:
    DORIVEFileImpl();
    ~DORIVEFileImpl() override;

private:
    // Which conversion a file-name form runs between its opened files.
    enum EConversion
    {
        kPcmToWav,
        kWavToPcm,
        kPcmToCompressed,
        kCompressedToPcm,
    };
    int StartLocalPlayout(int channel, InStream* stream, DAVU_FileFormats format, float volumeScaling, int startPointMs,
                          int stopPointMs, int durationMs, const char* successLine);
    // maxBytes: the size limit of a named file (-1 for none), kept by the recording's writer too.
    int StartRecording(int channel, OutStream* stream, DAVU_CodecInst* compression, long maxBytes);
    // After the recorder has let go of it: waits for its queued writes and reports any it lost.
    void FinishWriter(std::unique_ptr<RecordingWriter>& rWriter);
    // The converter of a recording in the codec's format, its header written to stream: made
    // before the stream lock. True without one when there is no codec; false when refused.
    bool MakeConverter(const DAVU_CodecInst* compression, OutStream* stream, std::unique_ptr<FILEConvert>& rConverter);
    int ConvertFiles(EConversion conversion, const char* fileNameIn, const char* fileNameOut,
                     DAVU_CodecInst* compression);
    int RunConversion(EConversion conversion, InStream* in, OutStream* out, int lengthInBytes,
                      DAVU_CodecInst* compression);
    // A conversion entry's work after its own checks: the run, its failure code and its trace lines.
    int ConvertNamedFiles(EConversion conversion, const char* fileNameIn, const char* fileNameOut,
                          DAVU_CodecInst* compression);
    int ConvertStreams(EConversion conversion, InStream* streamIn, OutStream* streamOut, int lengthInBytes,
                       DAVU_CodecInst* compression);

    int StartFileAsMicrophone(int channel, InStream* stream, bool mixWithMicrophone, DAVU_FileFormats format,
                              float volumeScaling, const char* successLine);
    void StopFileAsMicrophone(int channel);
    // Opens the named target of a capture-side recording unless that recording runs.
    DAVUFile* OpenRecordingFile(DAVUFile& file, bool running, const char* fileNameUTF8, int maxSizeBytes);
    int StartCaptureRecording(bool call, OutStream* stream, DAVU_CodecInst* compression, long maxBytes);
    // The microphone recording, with the sound card's input started when no channel sends.
    int StartMicrophoneRecording(OutStream* stream, DAVU_CodecInst* compression, long maxBytes);
    int InitRTPToFile(OutStream* stream, unsigned int conversionDelay, DAVU_CodecInst* compression);
    // Runs the mixer while at least 10 ms of output is due; under the sound card's lock.
    void ConvertElapsed(int elapsedMs);

    DAVURefCount _refCount;
    // RTP-to-file: ms up to which output was produced, and how far it stays behind.
    uint32_t _conversionClock = 0;
    uint32_t _conversionDelay = 0;
    std::unique_ptr<DAVUFile> _rtpToFileFile;
    std::unique_ptr<DAVUFile> _micRecordingFile;
    std::unique_ptr<DAVUFile> _callRecordingFile;
    // The file played as microphone for all channels, and per channel.
    std::unique_ptr<DAVUFile> _micInputStream;
    std::unique_ptr<DAVUFile> _fileAsMicrophone[kMAX_CHANNELS];
    std::unique_ptr<DAVUFile> _playoutRecordingFile;
    std::unique_ptr<DAVUFile> _localPlayFile[kMAX_CHANNELS];
    std::unique_ptr<DAVUFile> _channelRecordingFile[kMAX_CHANNELS];
    // The writer threads of the running recordings: the whole playout (index 0), each channel's
    // playout (channel + 1), the microphone and the call. Swapped in under the sound card's lock.
    std::unique_ptr<RecordingWriter> _playoutWriter[kMAX_CHANNELS + 1];
    std::unique_ptr<RecordingWriter> _micWriter;
    std::unique_ptr<RecordingWriter> _callWriter;
};
