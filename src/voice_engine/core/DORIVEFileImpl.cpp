#include "voice_engine/core/DORIVEFileImpl.h"

#include <new>

#include "voice_engine/core/interfaces/DORIVEErrors.h"
#include "voice_engine/core/files/FILEConvert.h"
#include "voice_engine/core/files/FileClip.h"
#include "voice_engine/core/audio/Mixer.h"
#include "voice_engine/core/SndCardLock.h"
#include "voice_engine/core/audio/Tx_Demux.h"
#include "voice_engine/core/VEchannelState.h"
#include "voice_engine/core/codec/ZovOR.h"
#include "voice_engine/core/codec/codecManager.h"
#include "voice_engine/rtp_rtcp/DAVUModuleRtpRtcp.h"
#include "voice_engine/platform/DAVUCriticalSection.h"
#include "voice_engine/platform/DAVUFile.h"

namespace
{
constexpr int kSHORTEST_INTERVAL_MS = 10;
constexpr int kPCM_BLOCK_BYTES = 320;
constexpr unsigned int kMAX_RTP_PACKET = 808;
constexpr unsigned int kRTP_HEADER = 12;

bool ScalingValid(float scaling)
{
    return scaling >= 0.0f && scaling <= 1.0f;
}

// Bytes of whole 10 ms blocks in a raw 16 kHz file.
int WholeBlockBytes(DAVUFile& file)
{
    char block[kPCM_BLOCK_BYTES];
    int total = 0;
    while (file.Read(block, kPCM_BLOCK_BYTES) == kPCM_BLOCK_BYTES)
    {
        total += kPCM_BLOCK_BYTES;
    }
    return total;
}
}  // namespace

DORIVEFileImpl::DORIVEFileImpl()
    : _rtpToFileFile(DAVUFile::CreateDAVUFile()),
      _micRecordingFile(DAVUFile::CreateDAVUFile()),
      _callRecordingFile(DAVUFile::CreateDAVUFile()),
      _micInputStream(DAVUFile::CreateDAVUFile()),
      _playoutRecordingFile(DAVUFile::CreateDAVUFile())
{
    for (int ch = 0; ch < kMAX_CHANNELS; ++ch)
    {
        _fileAsMicrophone[ch].reset(DAVUFile::CreateDAVUFile());
        _localPlayFile[ch].reset(DAVUFile::CreateDAVUFile());
        _channelRecordingFile[ch].reset(DAVUFile::CreateDAVUFile());
    }
    Trace(DAVU::kTraceMemory, "DORIVEFileImpl::DORIVEFileImpl() - ctor");
}

DORIVEFileImpl::~DORIVEFileImpl()
{
    Trace(DAVU::kTraceMemory, "DORIVEFileImpl::~DORIVEFileImpl() - dtor");
}

void DORIVEFileImpl::EndRecordings()
{
    if (!Initialized())
    {
        return;
    }
    DAVUCriticalSectionScoped lock(ApiCritSect());
    SStoppedRecording aStopped[kMAX_CHANNELS + 3];
    {
        CSndCardLock sndLock(SoundCard());
        aStopped[kMAX_CHANNELS + 1] = CaptureSide()->stopRecordingAudio();
        aStopped[kMAX_CHANNELS + 2] = CaptureSide()->stopRecordingCall();
        for (int ch = -1; ch < kMAX_CHANNELS; ++ch)
        {
            aStopped[ch + 1] = PlayoutMixer()->StopRecordingPlayout(ch);
        }
    }
    for (SStoppedRecording& rStopped : aStopped)
    {
        rStopped.CompleteHeader();
    }
    FinishWriter(_micWriter);
    FinishWriter(_callWriter);
    _micRecordingFile->CloseFile();
    _callRecordingFile->CloseFile();
    _rtpToFileFile->CloseFile();
    for (int ch = -1; ch < kMAX_CHANNELS; ++ch)
    {
        FinishWriter(_playoutWriter[ch + 1]);
        (ch == -1 ? _playoutRecordingFile : _channelRecordingFile[ch])->CloseFile();
    }
}

int DORIVEFileImpl::DORIVE_StartPlayingFileLocally(int channel, const char* fileNameUTF8, bool loop,
                                                   DAVU_FileFormats format, float volumeScaling, int startPointMs,
                                                   int stopPointMs)
{
    CApiCall api(*this, kApiLock,
                 "StartPlayingFileLocally(channel=%d, fileNameUTF8=%s, loop=%d, format=%d, volumeScaling=%5.3f, "
                 "startPointMs=%d, stopPointMs=%d)",
                 channel, fileNameUTF8 != nullptr ? fileNameUTF8 : "(null)", loop, format,
                 static_cast<double>(volumeScaling), startPointMs, stopPointMs);
    if (CheckChannel(channel) != 0)
    {
        return -1;
    }
    Mixer* pMixer = PlayoutMixer();
    // The playout thread reads the playing file: it is never re-opened under it.
    if (pMixer == nullptr || pMixer->IsPlayingFile(channel))
    {
        return Fail(kVeFileFailed, DAVU::kTraceError, "  file is already being played");
    }
    DAVUFile& rFile = *_localPlayFile[channel];
    if (rFile.OpenFile(fileNameUTF8, true, loop, false) != 0)
    {
        return Fail(kVeFileFailed, DAVU::kTraceError, "  unable to open the specified file");
    }
    int nDuration = 0;
    if (startPointMs < stopPointMs)
    {
        FILEConvert converter(CodecManager(), InstanceId());
        nDuration = converter.FileDuration(fileNameUTF8, format);
        Trace(DAVU::kTraceDebugInfo, "  file duration = %d [msec]", nDuration);
    }
    return StartLocalPlayout(channel, &rFile, format, volumeScaling, startPointMs, stopPointMs, nDuration,
                             "  file is played locally");
}

int DORIVEFileImpl::DORIVE_StartPlayingFileLocally(int channel, InStream* stream, DAVU_FileFormats format,
                                                   float volumeScaling, int startPointMs, int stopPointMs)
{
    CApiCall api(*this, kApiLock,
                 "StartPlayingFileLocally(channel=%d, stream, format=%d, volumeScaling=%5.3f, startPointMs=%d, "
                 "stopPointMs=%d)",
                 channel, format, static_cast<double>(volumeScaling), startPointMs, stopPointMs);
    if (CheckChannel(channel) != 0)
    {
        return -1;
    }
    // A stream has no duration to test the start point against.
    return StartLocalPlayout(channel, stream, format, volumeScaling, startPointMs, stopPointMs, -2,
                             "  file (stream) is played locally");
}

int DORIVEFileImpl::StartLocalPlayout(int channel, InStream* stream, DAVU_FileFormats format, float volumeScaling,
                                      int startPointMs, int stopPointMs, int durationMs, const char* successLine)
{
    if (!ScalingValid(volumeScaling))
    {
        return Fail(kVeJitterBufferOrFileParameter, DAVU::kTraceError, "  invalid scaling argument (%5.3f)",
                    static_cast<double>(volumeScaling));
    }
    Mixer* pMixer = PlayoutMixer();
    // Read and converted whole before the stream's lock: the audio thread only copies samples.
    // Freed (with any clip that ended before) after the lock is released.
    std::unique_ptr<FileClip> pClip;
    if (startPointMs < stopPointMs || (startPointMs == 0 && stopPointMs == 0))
    {
        pClip = FileClip::Read(stream, format, startPointMs, stopPointMs, CodecManager(), InstanceId());
    }
    CSndCardLock sndLock(SoundCard());
    if (startPointMs < stopPointMs)
    {
        if (stopPointMs - startPointMs < kSHORTEST_INTERVAL_MS)
        {
            return Fail(kVeJitterBufferOrFileParameter, DAVU::kTraceError, "  shortest play interval is 10 msec");
        }
        if (durationMs != -2 && startPointMs > durationMs)
        {
            return Fail(kVeJitterBufferOrFileParameter, DAVU::kTraceError,
                        "  start point is larger than the file duration (%d)", durationMs);
        }
        if (!pMixer->IsActive(channel))
        {
            Trace(DAVU::kTraceWarning, "  DORIVE_PlayFile can only be used while DORIVE_StartPlayout is active");
        }
        else if (pMixer->StartClip(channel, pClip, volumeScaling) != 0)
        {
            SetLastError(kVeFileFailed);
            return -1;
        }
    }
    else if (startPointMs > stopPointMs)
    {
        return Fail(kVeJitterBufferOrFileParameter, DAVU::kTraceError, "  start point must be less than stop point");
    }
    else if (startPointMs != 0)
    {
        return Fail(kVeJitterBufferOrFileParameter, DAVU::kTraceError, "  invalid time segment");
    }
    else if (!pMixer->IsActive(channel))
    {
        Trace(DAVU::kTraceWarning, "  file will not be played out until DORIVE_StartPlayout has been called");
    }
    else if (pMixer->StartClip(channel, pClip, volumeScaling) != 0)
    {
        return Fail(kVeFileFailed, DAVU::kTraceError, "  failed to initialize file _playing");
    }
    Trace(DAVU::kTraceStateInfo, "%s", successLine);
    return 0;
}

int DORIVEFileImpl::DORIVE_StopPlayingFileLocally(int channel)
{
    CApiCall api(*this, kApiLock, "StopPlayingFileLocally(channel=%d)", channel);
    if (!Initialized())
    {
        SetLastError(kVeNotInitialized);
        Trace(DAVU::kTraceError, "  Voice Engine has not been initialized yet");
        return -1;
    }
    if (CheckChannel(channel) != 0)
    {
        return -1;
    }
    int nResult = 0;
    std::unique_ptr<FileClip> pEnded;
    {
        CSndCardLock sndLock(SoundCard());
        nResult = PlayoutMixer()->StopPlayingAudio(channel);
        pEnded = PlayoutMixer()->TakeEndedClip(channel);
    }
    // The playout never reads the file: it is closed, and the samples freed, outside the lock.
    _localPlayFile[channel]->CloseFile();
    pEnded.reset();
    Trace(DAVU::kTraceStateInfo, "  local file playout is stopped");
    return nResult;
}

int DORIVEFileImpl::DORIVE_IsPlayingFileLocally(int channel)
{
    CApiCall api(*this, kNoLock, "IsPlayingFileLocally(channel=%d)", channel);
    if (CheckChannel(channel) != 0)
    {
        return -1;
    }
    const bool bPlaying = PlayoutMixer() != nullptr && PlayoutMixer()->IsPlayingFile(channel);
    Trace(DAVU::kTraceStateInfo, "  file %s being played locally", bPlaying ? "is" : "is not");
    return bPlaying ? 1 : 0;
}

int DORIVEFileImpl::DORIVE_ScaleLocalFilePlayout(int channel, float scale)
{
    CApiCall api(*this, kNoLock, "ScaleLocalFilePlayout(channel=%d, scale=%5.3f)", channel, static_cast<double>(scale));
    if (CheckChannel(channel) != 0)
    {
        return -1;
    }
    Trace(DAVU::kTraceStateInfo, "  local file playout is scaled by %5.3f", static_cast<double>(scale));
    return PlayoutMixer()->ChangeScaling(channel, scale);
}

int DORIVEFileImpl::DORIVE_StartRecordingPlayout(int channel, const char* fileNameUTF8, DAVU_CodecInst* compression,
                                                 int maxSizeBytes)
{
    CApiCall api(*this, kApiLockInSteps,
                 "StartRecordingPlayout(channel=%d, fileNameUTF8=%s, compression, maxSizeBytes=%d)", channel,
                 fileNameUTF8 != nullptr ? fileNameUTF8 : "(null)", maxSizeBytes);
    DAVUFile* pFile = nullptr;
    {
        DAVUCriticalSectionScoped lock(ApiCritSect());
        if (channel != -1 && CheckChannel(channel) != 0)
        {
            return -1;
        }
        if (channel != -1 && maxSizeBytes < -1)
        {
            return Fail(kVeInvalidArgument, DAVU::kTraceError, "  invalid maxSizeBytes (%d)", maxSizeBytes);
        }
        // The recording's writer works on its file: a running recording keeps it untouched.
        if (PlayoutMixer() == nullptr || PlayoutMixer()->IsRecordingPlayout(channel))
        {
            return Fail(kVeFileFailed, DAVU::kTraceError, "  playout is already being recorded");
        }
        pFile = channel == -1 ? _playoutRecordingFile.get() : _channelRecordingFile[channel].get();
        if (pFile->OpenFile(fileNameUTF8, false, false, false) != 0)
        {
            return Fail(kVeFileFailed, DAVU::kTraceError, "  unable to open the specified file");
        }
        if (maxSizeBytes >= 0)
        {
            Trace(DAVU::kTraceWarning, "  max file size will be limited to %d bytes", maxSizeBytes);
        }
        pFile->SetMaxFileSize(maxSizeBytes >= 0 ? maxSizeBytes : -1);
    }
    return StartRecording(channel, pFile, compression, maxSizeBytes >= 0 ? maxSizeBytes : -1);
}

int DORIVEFileImpl::DORIVE_StartRecordingPlayout(int channel, OutStream* stream, DAVU_CodecInst* compression)
{
    CApiCall api(*this, kNoLock, "StartRecordingPlayout(channel=%d, stream, compression)", channel);
    if (channel != -1 && CheckChannel(channel) != 0)
    {
        return -1;
    }
    return StartRecording(channel, stream, compression, -1);
}

void DORIVEFileImpl::FinishWriter(std::unique_ptr<RecordingWriter>& rWriter)
{
    if (!rWriter)
    {
        return;
    }
    rWriter->Finish();
    if (rWriter->Dropped() != 0)
    {
        Trace(DAVU::kTraceWarning, "  %u writes of the recording were lost: its writer fell behind",
              static_cast<unsigned>(rWriter->Dropped()));
    }
    rWriter.reset();
}

bool DORIVEFileImpl::MakeConverter(const DAVU_CodecInst* compression, OutStream* stream,
                                   std::unique_ptr<FILEConvert>& rConverter)
{
    if (compression == nullptr || stream == nullptr)
    {
        return true;
    }
    rConverter.reset(new (std::nothrow) FILEConvert(CodecManager(), InstanceId()));
    if (!rConverter || rConverter->initCompressedWriting(stream, compression) != 0)
    {
        rConverter.reset();
        return false;
    }
    return true;
}

int DORIVEFileImpl::StartRecording(int channel, OutStream* stream, DAVU_CodecInst* compression, long maxBytes)
{
    if (compression != nullptr)
    {
        Trace(DAVU::kTraceDebugInfo, "\t\tcompression: plname=%s, plfreq=%d, pacsize=%d", compression->plname,
              compression->plfreq, compression->pacsize);
    }
    else
    {
        Trace(DAVU::kTraceDebugInfo, "\t\tno compression: 16kHz PCM format");
    }
    // The mixer writes into the ring; the disk or the host's stream is the writer thread's.
    std::unique_ptr<RecordingWriter> pWriter = RecordingWriter::Start(stream, maxBytes);
    std::unique_ptr<FILEConvert> pConverter;
    if (pWriter == nullptr || !MakeConverter(compression, pWriter.get(), pConverter))
    {
        SetLastError(kVeFileFailed);
        return -1;
    }
    {
        CSndCardLock sndLock(SoundCard());
        if (PlayoutMixer() == nullptr ||
            PlayoutMixer()->InitRecordPlayoutCompressed(channel, pConverter, pWriter.get()) != 0)
        {
            SetLastError(kVeFileFailed);
            return -1;
        }
        // What the slot held belongs to a recording that has ended: it is finished outside the lock.
        pWriter.swap(_playoutWriter[channel + 1]);
    }
    FinishWriter(pWriter);
    Trace(DAVU::kTraceStateInfo, "  playout is recorded");
    return 0;
}

int DORIVEFileImpl::DORIVE_StopRecordingPlayout(int channel)
{
    CApiCall api(*this, kApiLock, "StopRecordingPlayout(channel=%d)", channel);
    if (!Initialized())
    {
        SetLastError(kVeNotInitialized);
        Trace(DAVU::kTraceError, "  Voice Engine has not been initialized yet");
        return -1;
    }
    if (channel != -1 && CheckChannel(channel) != 0)
    {
        return -1;
    }
    SStoppedRecording stopped;
    {
        CSndCardLock sndLock(SoundCard());
        stopped = PlayoutMixer()->StopRecordingPlayout(channel);
    }
    stopped.CompleteHeader();
    // The writer thread empties the ring into the file before it is closed, outside the lock.
    FinishWriter(_playoutWriter[channel + 1]);
    (channel == -1 ? _playoutRecordingFile : _channelRecordingFile[channel])->CloseFile();
    Trace(DAVU::kTraceStateInfo, "  recording of playout is stopped");
    return 0;
}

// The mixer records one mono playout per recording: the two sides are never kept apart.
int DORIVEFileImpl::DORIVE_StartRecordingPlayoutStereo(const char* fileNameLeft, const char* fileNameRight,
                                                       DAVU_StereoChannel select, DAVU_CodecInst*)
{
    CApiCall api(*this, kNoLock, "StartRecordingPlayoutStereo(fileNameLeft=%s, fileNameRight=%s, select=%d)",
                 fileNameLeft != nullptr ? fileNameLeft : "(null)", fileNameRight != nullptr ? fileNameRight : "(null)",
                 select);
    return NotSupported();
}

int DORIVEFileImpl::DORIVE_StartRecordingPlayoutStereo(OutStream*, OutStream*, DAVU_StereoChannel select,
                                                       DAVU_CodecInst*)
{
    CApiCall api(*this, kNoLock, "StartRecordingPlayoutStereo(streamLeft, streamRight, select=%d)", select);
    return NotSupported();
}

int DORIVEFileImpl::DORIVE_StopRecordingPlayoutStereo(DAVU_StereoChannel select)
{
    CApiCall api(*this, kNoLock, "StopRecordingPlayoutStereo(select=%d)", select);
    return NotSupported();
}

int DORIVEFileImpl::RunConversion(EConversion conversion, InStream* in, OutStream* out, int lengthInBytes,
                                  DAVU_CodecInst* compression)
{
    FILEConvert converter(CodecManager(), InstanceId());
    switch (conversion)
    {
    case kPcmToWav: return converter.ConvertPCMtoWavFile(in, out, lengthInBytes);
    case kWavToPcm: return converter.ConvertFile(in, out);
    case kPcmToCompressed: return converter.PCMtoCompressed(in, out, compression);
    case kCompressedToPcm: return converter.CompressedtoPCM(in, out);
    }
    return -1;
}

int DORIVEFileImpl::ConvertFiles(EConversion conversion, const char* fileNameIn, const char* fileNameOut,
                                 DAVU_CodecInst* compression)
{
    std::unique_ptr<DAVUFile> in(DAVUFile::CreateDAVUFile());
    std::unique_ptr<DAVUFile> out(DAVUFile::CreateDAVUFile());
    if (in->OpenFile(fileNameIn, true, false, false) != 0)
    {
        return Fail(kVeFileFailed, DAVU::kTraceError, "  unable to open the specified input file");
    }
    int nLength = 0;
    if (conversion == kPcmToWav)
    {
        nLength = WholeBlockBytes(*in);
        if (in->OpenFile(fileNameIn, true, false, false) != 0)
        {
            return Fail(kVeFileFailed, DAVU::kTraceError, "  unable to open the specified input file");
        }
    }
    if (out->OpenFile(fileNameOut, false, false, false) != 0)
    {
        return Fail(kVeFileFailed, DAVU::kTraceError, "  unable to open the specified output file");
    }
    return RunConversion(conversion, in.get(), out.get(), nLength, compression);
}

namespace
{
// The trace texts of a conversion: its failure and the two formats of its success line.
struct SConversionText
{
    const char* pszFailure;
    const char* pszFrom;
    const char* pszTo;
};

SConversionText ConversionText(int conversion)
{
    static const SConversionText s_aTexts[] = {
        {"PCM to WAV", "PCM", "WAV"},
        {"WAV to PCM", "WAV", "PCM"},
        {"PCM to Compressed", "PCM", "compressed"},
        {"Compressed to PCM", "Compressed", "PCM"},
    };
    return s_aTexts[conversion];
}

const char* NameOrNull(const char* psz)
{
    return psz != nullptr ? psz : "(null)";
}
}  // namespace

int DORIVEFileImpl::ConvertNamedFiles(EConversion conversion, const char* fileNameIn, const char* fileNameOut,
                                      DAVU_CodecInst* compression)
{
    const SConversionText text = ConversionText(conversion);
    if (ConvertFiles(conversion, fileNameIn, fileNameOut, compression) != 0)
    {
        return Fail(kVeFileFailed, DAVU::kTraceError, "  %s file conversion failed", text.pszFailure);
    }
    Trace(DAVU::kTraceStateInfo, "  %s file has been converted to %s file", text.pszFrom, text.pszTo);
    return 0;
}

int DORIVEFileImpl::ConvertStreams(EConversion conversion, InStream* streamIn, OutStream* streamOut, int lengthInBytes,
                                   DAVU_CodecInst* compression)
{
    const SConversionText text = ConversionText(conversion);
    if (streamIn == nullptr || streamOut == nullptr)
    {
        return Fail(kVeInvalidHandle, DAVU::kTraceError, "  invalid stream handles");
    }
    if (RunConversion(conversion, streamIn, streamOut, lengthInBytes, compression) != 0)
    {
        return Fail(kVeFileFailed, DAVU::kTraceError, "  %s file conversion failed", text.pszFailure);
    }
    Trace(DAVU::kTraceStateInfo, "  %s file (stream) has been converted to %s file", text.pszFrom, text.pszTo);
    return 0;
}

int DORIVEFileImpl::DORIVE_ConvertPCMToWAV(const char* fileNameInUTF8, const char* fileNameOutUTF8)
{
    CApiCall api(*this, kNoLock, "ConvertPCMToWAV(fileNameInUTF8=%s, fileNameOutUTF8=%s)", NameOrNull(fileNameInUTF8),
                 NameOrNull(fileNameOutUTF8));
    return ConvertNamedFiles(kPcmToWav, fileNameInUTF8, fileNameOutUTF8, nullptr);
}

int DORIVEFileImpl::DORIVE_ConvertPCMToWAV(InStream* streamIn, OutStream* streamOut, int lengthInBytes)
{
    CApiCall api(*this, kNoLock, "ConvertPCMToWAV(streamIn, streamOut, lengthInBytes=%d)", lengthInBytes);
    return ConvertStreams(kPcmToWav, streamIn, streamOut, lengthInBytes, nullptr);
}

int DORIVEFileImpl::DORIVE_ConvertWAVToPCM(const char* fileNameInUTF8, const char* fileNameOutUTF8)
{
    CApiCall api(*this, kNoLock, "ConvertWAVToPCM(fileNameInUTF8=%s, fileNameOutUTF8=%s)", NameOrNull(fileNameInUTF8),
                 NameOrNull(fileNameOutUTF8));
    return ConvertNamedFiles(kWavToPcm, fileNameInUTF8, fileNameOutUTF8, nullptr);
}

int DORIVEFileImpl::DORIVE_ConvertWAVToPCM(InStream* streamIn, OutStream* streamOut)
{
    CApiCall api(*this, kNoLock, "ConvertWAVToPCM(streamIn, streamOut)");
    return ConvertStreams(kWavToPcm, streamIn, streamOut, 0, nullptr);
}

int DORIVEFileImpl::DORIVE_ConvertPCMToCompressed(const char* fileNameInUTF8, const char* fileNameOutUTF8,
                                                  DAVU_CodecInst* compression)
{
    CApiCall api(*this, kNoLock, "ConvertPCMToCompressed(fileNameInUTF8=%s, fileNameOutUTF8=%s, compression)",
                 NameOrNull(fileNameInUTF8), NameOrNull(fileNameOutUTF8));
    if (compression == nullptr)
    {
        return Fail(kVeInvalidArgument, DAVU::kTraceError, "  compression null pointer");
    }
    Trace(DAVU::kTraceDebugInfo, "  compression: plname=%s, plfreq=%d, pacsize=%d", compression->plname,
          compression->plfreq, compression->pacsize);
    return ConvertNamedFiles(kPcmToCompressed, fileNameInUTF8, fileNameOutUTF8, compression);
}

int DORIVEFileImpl::DORIVE_ConvertPCMToCompressed(InStream* streamIn, OutStream* streamOut, DAVU_CodecInst* compression)
{
    CApiCall api(*this, kNoLock, "ConvertPCMToCompressed(streamIn, streamOut, compression)");
    if (compression == nullptr)
    {
        return Fail(kVeInvalidArgument, DAVU::kTraceError, "  compression null pointer");
    }
    return ConvertStreams(kPcmToCompressed, streamIn, streamOut, 0, compression);
}

int DORIVEFileImpl::DORIVE_ConvertCompressedToPCM(const char* fileNameInUTF8, const char* fileNameOutUTF8)
{
    CApiCall api(*this, kNoLock, "ConvertCompressedToPCM(fileNameInUTF8=%s, fileNameOutUTF8=%s)",
                 NameOrNull(fileNameInUTF8), NameOrNull(fileNameOutUTF8));
    return ConvertNamedFiles(kCompressedToPcm, fileNameInUTF8, fileNameOutUTF8, nullptr);
}

int DORIVEFileImpl::DORIVE_ConvertCompressedToPCM(InStream* streamIn, OutStream* streamOut)
{
    CApiCall api(*this, kNoLock, "ConvertCompressedToPCM(file, file);");
    return ConvertStreams(kCompressedToPcm, streamIn, streamOut, 0, nullptr);
}

int DORIVEFileImpl::DORIVE_GetFileDuration(const char* fileNameUTF8, int& durationMs, DAVU_FileFormats format)
{
    CApiCall api(*this, kNoLock, "GetFileDuration(fileNameUTF8=%s, format=%d)",
                 fileNameUTF8 != nullptr ? fileNameUTF8 : "(null)", format);
    FILEConvert converter(CodecManager(), InstanceId());
    durationMs = converter.FileDuration(fileNameUTF8, format);
    if (durationMs == -1)
    {
        return -1;
    }
    Trace(DAVU::kTraceStateInfo, "  Output: durationMs=%d", durationMs);
    return 0;
}

int DORIVEFileImpl::DORIVE_GetPlaybackPosition(int channel, int& positionMs)
{
    CApiCall api(*this, kNoLock, "GetPlaybackPosition(channel=%d)", channel);
    if (CheckChannel(channel) != 0)
    {
        return -1;
    }
    {
        // The playout thread deletes the reader at the file's end, under this lock.
        CSndCardLock sndLock(SoundCard());
        if (PlayoutMixer() == nullptr || !PlayoutMixer()->FilePlaybackPosition(channel, positionMs))
        {
            return Fail(kVeInvalidHandle, DAVU::kTraceError, "  invalid file conversion object handle");
        }
    }
    if (positionMs == -1)
    {
        return -1;
    }
    Trace(DAVU::kTraceStateInfo, "  Output: positionMs=%d", positionMs);
    return 0;
}

int DORIVEFileImpl::DORIVE_InitRTPToFileConversion(const char* fileNameUTF8, unsigned int conversionDelay,
                                                   DAVU_CodecInst* compression)
{
    CApiCall api(*this, kApiLock, "InitRTPToFileConversion(fileNameUTF8=%s, conversionDelay=%d, compression)",
                 fileNameUTF8 != nullptr ? fileNameUTF8 : "(null)", static_cast<int>(conversionDelay));
    // The running conversion writes this file: it is not emptied under it.
    if (PlayoutMixer() == nullptr || PlayoutMixer()->IsRecordingPlayout(-1))
    {
        return Fail(kVeFileFailed, DAVU::kTraceError, "  playout is already being recorded");
    }
    if (_rtpToFileFile->OpenFile(fileNameUTF8, false, false, false) != 0)
    {
        return Fail(kVeFileFailed, DAVU::kTraceError, "  unable to open the specified file");
    }
    return InitRTPToFile(_rtpToFileFile.get(), conversionDelay, compression);
}

int DORIVEFileImpl::DORIVE_InitRTPToFileConversion(OutStream* stream, unsigned int conversionDelay,
                                                   DAVU_CodecInst* compression)
{
    CApiCall api(*this, kApiLock, "InitRTPToPCMConversion(stream, conversionDelay=%d, compression)",
                 static_cast<int>(conversionDelay));
    return InitRTPToFile(stream, conversionDelay, compression);
}

int DORIVEFileImpl::InitRTPToFile(OutStream* stream, unsigned int conversionDelay, DAVU_CodecInst* compression)
{
    Trace(DAVU::kTraceDebugInfo, "  DORIVEFileImpl::InitRTPToFileConversion(stream, conversionDelay=%d, compression)",
          static_cast<int>(conversionDelay));
    if (compression != nullptr)
    {
        Trace(DAVU::kTraceDebugInfo, "  compression: plname=%s, plfreq=%d, pacsize=%d", compression->plname,
              compression->plfreq, compression->pacsize);
    }
    else
    {
        Trace(DAVU::kTraceDebugInfo, "  no compression: 16kHz PCM format");
    }
    for (int ch = 0; ch < kMAX_CHANNELS; ++ch)
    {
        VEchannelState* pChannel = ChannelState(ch);
        if (pChannel != nullptr && pChannel->Playing())
        {
            return Fail(kVeBusyPlayingOrConferencing, DAVU::kTraceError,
                        "  failed to initialize since _playing is active");
        }
    }
    _conversionClock = 0;
    _conversionDelay = conversionDelay;
    for (int ch = 0; ch < kMAX_CHANNELS; ++ch)
    {
        ZovOR* pZovOr = ChannelState(ch) != nullptr ? CodecManager()->getZovOR(ch) : nullptr;
        if (pZovOr != nullptr)
        {
            pZovOr->ForgetPayloadType();
        }
    }
    std::unique_ptr<FILEConvert> pConverter;
    if (!MakeConverter(compression, stream, pConverter))
    {
        return Fail(kVeFileFailed, DAVU::kTraceError, "  initialization failed");
    }
    {
        CSndCardLock sndLock(SoundCard());
        if (PlayoutMixer()->InitRecordPlayoutCompressed(-1, pConverter, stream) != 0)
        {
            return Fail(kVeFileFailed, DAVU::kTraceError, "  initialization failed");
        }
    }
    Trace(DAVU::kTraceStateInfo, "  RTP to file conversion is initialized");
    return 0;
}

int DORIVEFileImpl::DORIVE_StartRTPToFileConversion(int channel)
{
    CApiCall api(*this, kNoLock, "StartRTPToFileConversion(channel=%d)", channel);
    if (CheckChannel(channel) != 0)
    {
        return -1;
    }
    PlayoutMixer()->AddChannel(channel, false);
    Trace(DAVU::kTraceStateInfo, "  RTP to file conversion is started");
    return 0;
}

int DORIVEFileImpl::DORIVE_StopRTPToFileConversion(int channel)
{
    CApiCall api(*this, kNoLock, "StopRTPToFileConversion(channel=%d)", channel);
    if (CheckChannel(channel) != 0)
    {
        return -1;
    }
    SStoppedRecording stopped;
    bool bLast = false;
    {
        CSndCardLock sndLock(SoundCard());
        bLast = PlayoutMixer()->DeleteChannel(channel, false) == 0;
        if (bLast)
        {
            stopped = PlayoutMixer()->StopRecordingPlayout(-1);
        }
    }
    // The conversion's file is completed and closed outside the lock.
    if (bLast)
    {
        stopped.CompleteHeader();
        _rtpToFileFile->CloseFile();
    }
    Trace(DAVU::kTraceStateInfo, "  RTP to file conversion is stopped");
    return 0;
}

void DORIVEFileImpl::ConvertElapsed(int elapsedMs)
{
    short aBlock[2 * Mixer::kMAX_DEVICE_BLOCK];
    while (elapsedMs > 9)
    {
        PlayoutMixer()->Get(aBlock, 16000, false);
        _conversionClock += 10;
        elapsedMs -= 10;
    }
}

int DORIVEFileImpl::DORIVE_ConvertRTPToFile(int channel, const char* rtpPacket, unsigned int length,
                                            unsigned int incomingTimeStamp)
{
    CApiCall api(*this, kApiLock, DAVU::kTraceStream, "ConvertRTPToFile(channel=%d, length=%d, incomingTimeStamp=%ld)",
                 channel, static_cast<int>(length), static_cast<long>(incomingTimeStamp));
    if (length > kMAX_RTP_PACKET)
    {
        return Fail(kVeInvalidPacket, DAVU::kTraceError, "  RTP packet is too long (max size is 808 bytes)");
    }
    if (CheckChannel(channel) != 0 || !CodecManager()->ZovOrIsValid(channel))
    {
        return Fail(kVeChannelNotValid, DAVU::kTraceError, "  failed to use the specified channel (%d)", channel);
    }
    VEchannelState* pChannel = ChannelState(channel);
    if (pChannel->Playing())
    {
        return Fail(kVeBusyPlayingOrConferencing, DAVU::kTraceError,
                    "  failed to initialize since _playing is active on this channel");
    }
    if (_conversionClock != 0 && _conversionClock > incomingTimeStamp)
    {
        SetLastError(kVePacketTooOld);
        Trace(DAVU::kTraceError, "  RTP packet older than timing window");
        return -1;
    }
    int nElapsed = 0;
    if (rtpPacket != nullptr && length != 0)
    {
        const unsigned char* puPacket = reinterpret_cast<const unsigned char*>(rtpPacket);
        if ((puPacket[0] >> 6) != 2)
        {
            return Fail(kVeInvalidPacket, DAVU::kTraceError, "  RTP version not supported");
        }
        // The fixed header and its CSRC list must be there before anything reads them.
        if (length < kRTP_HEADER + 4u * (puPacket[0] & 0x0Fu))
        {
            return Fail(kVeInvalidPacket, DAVU::kTraceError, "  RTP packet is too short");
        }
        const int8_t payloadType = static_cast<int8_t>(puPacket[1] & 0x7F);
        char szName[32] = {};
        uint32_t uFrequency = 0;
        uint8_t uChannels = 0;
        uint32_t uRate = 0;
        pChannel->RtpModule()->ReceivePayload(payloadType, szName, &uFrequency, &uChannels, &uRate);
        Trace(DAVU::kTraceStream, "  put %i bytes packet into ZovOr (sampling rate: %i)", static_cast<int>(length),
              static_cast<int>(uFrequency));
        {
            CSndCardLock sndLock(SoundCard());
            ZovOR* pZovOr = CodecManager()->getZovOR(channel);
            if (pZovOr->RecIn(rtpPacket, static_cast<int>(length), static_cast<int>(uFrequency), payloadType, uRate,
                              szName, incomingTimeStamp) == -1)
            {
                Trace(DAVU::kTraceError, "  ZOVOR_DAVU_10MS16B_RecIn() error code = %d", pZovOr->ErrorCode(false));
                SetLastError(kVeInvalidPacket);
                return -1;
            }
        }
        if (_conversionClock == 0)
        {
            _conversionClock = incomingTimeStamp;
            return 0;
        }
        nElapsed = static_cast<int>(incomingTimeStamp - _conversionClock - _conversionDelay);
    }
    else
    {
        if (_conversionClock == 0)
        {
            return Fail(kVeInvalidPacket, DAVU::kTraceError, "  no RTP packet");
        }
        nElapsed = static_cast<int>(incomingTimeStamp - _conversionClock);
    }
    CSndCardLock sndLock(SoundCard());
    ConvertElapsed(nElapsed);
    return 0;
}

int DORIVEFileImpl::DORIVE_StartPlayingFileAsMicrophone(int channel, const char* fileNameUTF8, bool loop,
                                                        bool mixWithMicrophone, DAVU_FileFormats format,
                                                        float volumeScaling)
{
    CApiCall api(*this, kApiLock,
                 "StartPlayingFileAsMicrophone(channel=%d, fileNameUTF8=%s, loop=%d, mixWithMicrophone=%d, format=%d, "
                 "volumeScaling=%5.3f)",
                 channel, fileNameUTF8 != nullptr ? fileNameUTF8 : "(null)", loop, mixWithMicrophone, format,
                 static_cast<double>(volumeScaling));
    if (fileNameUTF8 == nullptr)
    {
        return Fail(kVeJitterBufferOrFileParameter, DAVU::kTraceError, "  file name null pointer");
    }
    if (!ScalingValid(volumeScaling))
    {
        return Fail(kVeJitterBufferOrFileParameter, DAVU::kTraceError, "  invalid scaling argument (%5.3f)",
                    static_cast<double>(volumeScaling));
    }
    if (channel != -1 && CheckChannel(channel) != 0)
    {
        return -1;
    }
    if (CaptureSide() == nullptr)
    {
        return Fail(kVeFileFailed, DAVU::kTraceError, "  unable to open the specified file");
    }
    StopFileAsMicrophone(channel);
    DAVUFile& rFile = channel == -1 ? *_micInputStream : *_fileAsMicrophone[channel];
    if (rFile.OpenFile(fileNameUTF8, true, loop, false) != 0)
    {
        return Fail(kVeFileFailed, DAVU::kTraceError, "  unable to open the specified file");
    }
    return StartFileAsMicrophone(channel, &rFile, mixWithMicrophone, format, volumeScaling,
                                 "  file is played as microphone");
}

int DORIVEFileImpl::DORIVE_StartPlayingFileAsMicrophone(int channel, InStream* stream, bool mixWithMicrophone,
                                                        DAVU_FileFormats format, float volumeScaling)
{
    CApiCall api(
        *this, kApiLock,
        "StartPlayingFileAsMicrophone(channel=%d, stream, mixWithMicrophone=%d, format=%d, volumeScaling=%5.3f)",
        channel, mixWithMicrophone, format, static_cast<double>(volumeScaling));
    if (!ScalingValid(volumeScaling))
    {
        return Fail(kVeJitterBufferOrFileParameter, DAVU::kTraceError, "  invalid scaling argument (%5.3f)",
                    static_cast<double>(volumeScaling));
    }
    if (channel != -1 && CheckChannel(channel) != 0)
    {
        return -1;
    }
    return StartFileAsMicrophone(channel, stream, mixWithMicrophone, format, volumeScaling,
                                 "  file (stream) is played as microphone");
}

int DORIVEFileImpl::StartFileAsMicrophone(int channel, InStream* stream, bool mixWithMicrophone,
                                          DAVU_FileFormats format, float volumeScaling, const char* successLine)
{
    // Read and converted whole here: the capture thread only copies the samples.
    std::unique_ptr<FileClip> pClip = FileClip::Read(stream, format, 0, 0, CodecManager(), InstanceId());
    int nResult = -1;
    {
        CSndCardLock sndLock(SoundCard());
        nResult = CaptureSide() == nullptr
                      ? -1
                      : CaptureSide()->playAudioAsMic(channel, pClip, mixWithMicrophone, volumeScaling);
    }
    // What comes back (a clip that ended before, or the refused one) is freed after the lock.
    pClip.reset();
    if (nResult != 0)
    {
        return Fail(kVeFileFailed, DAVU::kTraceError, "  Tx_Demux::plauAudioAsMic failed");
    }
    Trace(DAVU::kTraceStateInfo, "%s", successLine);
    return 0;
}

void DORIVEFileImpl::StopFileAsMicrophone(int channel)
{
    Trace(DAVU::kTraceDebugInfo, "  StopPlayingFileAsMicrophone(channel=%d)", channel);
    std::unique_ptr<FileClip> pEnded;
    {
        CSndCardLock sndLock(SoundCard());
        pEnded = CaptureSide()->stopPlayingFile(channel);
    }
    // The capture never reads the file: it is closed, and the samples freed, outside the lock.
    (channel == -1 ? _micInputStream : _fileAsMicrophone[channel])->CloseFile();
    pEnded.reset();
    Trace(DAVU::kTraceStateInfo, "  playing file as microphone is stopped");
}

int DORIVEFileImpl::DORIVE_StopPlayingFileAsMicrophone(int channel)
{
    CApiCall api(*this, kApiLock, "StopPlayingFileAsMicrophone(channel=%d)", channel);
    if (!Initialized() || CaptureSide() == nullptr)
    {
        SetLastError(kVeNotInitialized);
        Trace(DAVU::kTraceError, "  Voice Engine has not been initialized yet");
        return -1;
    }
    if (channel != -1 && CheckChannel(channel) != 0)
    {
        return -1;
    }
    StopFileAsMicrophone(channel);
    return 0;
}

int DORIVEFileImpl::DORIVE_IsPlayingFileAsMicrophone(int channel)
{
    CApiCall api(*this, kNoLock, "IsPlayingFileAsMicrophone(channel=%d)", channel);
    if (channel != -1 && CheckChannel(channel) != 0)
    {
        return -1;
    }
    const bool bPlaying = CaptureSide() != nullptr && CaptureSide()->isPlayingFile(channel);
    Trace(DAVU::kTraceStateInfo, "  file %s being played as microphone", bPlaying ? "is" : "is not");
    return bPlaying ? 1 : 0;
}

int DORIVEFileImpl::DORIVE_ScaleFileAsMicrophonePlayout(int channel, float scale)
{
    CApiCall api(*this, kNoLock, "ScaleFileAsMicrophonePlayout(channel=%d, scale=%5.3f)", channel,
                 static_cast<double>(scale));
    if ((channel != -1 && CheckChannel(channel) != 0) || CaptureSide() == nullptr)
    {
        return -1;
    }
    Trace(DAVU::kTraceStateInfo, "  file as microphone playout is scaled by %5.3f", static_cast<double>(scale));
    return CaptureSide()->changeScaling(channel, scale);
}

DAVUFile* DORIVEFileImpl::OpenRecordingFile(DAVUFile& file, bool running, const char* fileNameUTF8, int maxSizeBytes)
{
    if (fileNameUTF8 == nullptr)
    {
        Fail(kVeInvalidArgument, DAVU::kTraceError, "  file name null pointer");
        return nullptr;
    }
    if (maxSizeBytes < -1)
    {
        Fail(kVeInvalidArgument, DAVU::kTraceError, "  invalid maxSizeBytes (%d)", maxSizeBytes);
        return nullptr;
    }
    // The capture thread writes the running recording's file: it is not emptied under it.
    if (running)
    {
        Fail(kVeFileFailed, DAVU::kTraceError, "  already recording");
        return nullptr;
    }
    if (file.OpenFile(fileNameUTF8, false, false, false) != 0)
    {
        Fail(kVeFileFailed, DAVU::kTraceError, "  unable to open the specified file");
        return nullptr;
    }
    if (maxSizeBytes != -1)
    {
        Trace(DAVU::kTraceWarning, "  max file size will be limited to %d bytes", maxSizeBytes);
    }
    file.SetMaxFileSize(maxSizeBytes);
    return &file;
}

int DORIVEFileImpl::StartCaptureRecording(bool call, OutStream* stream, DAVU_CodecInst* compression, long maxBytes)
{
    if (compression != nullptr)
    {
        Trace(DAVU::kTraceDebugInfo, "  compression: plname=%s, plfreq=%d, pacsize=%d", compression->plname,
              compression->plfreq, compression->pacsize);
    }
    std::unique_ptr<RecordingWriter> pWriter = RecordingWriter::Start(stream, maxBytes);
    std::unique_ptr<FILEConvert> pConverter;
    const bool bConverter = pWriter != nullptr && MakeConverter(compression, pWriter.get(), pConverter);
    {
        CSndCardLock sndLock(SoundCard());
        Tx_Demux* pCapture = CaptureSide();
        if (!bConverter || pCapture == nullptr ||
            (call ? pCapture->recordCallCompressed(pConverter, pWriter.get())
                  : pCapture->recordMicrophoneCompressed(pConverter, pWriter.get())) != 0)
        {
            return Fail(kVeFileFailed, DAVU::kTraceError,
                        call ? "  start recording call failed" : "  start recording microphone failed");
        }
        pWriter.swap(call ? _callWriter : _micWriter);
    }
    FinishWriter(pWriter);
    Trace(DAVU::kTraceStateInfo, call ? "  call is recorded to file" : "  microphone is recorded to file");
    return 0;
}

int DORIVEFileImpl::DORIVE_StartRecordingMicrophone(const char* fileNameUTF8, DAVU_CodecInst* compression,
                                                    int maxSizeBytes)
{
    CApiCall api(*this, kApiLock, "StartRecordingMicrophone(fileNameUTF8=%s, compression, maxSizeBytes=%d)",
                 fileNameUTF8 != nullptr ? fileNameUTF8 : "(null)", maxSizeBytes);
    const bool bRunning = CaptureSide() == nullptr || CaptureSide()->isRecordingMicrophone();
    DAVUFile* pFile = OpenRecordingFile(*_micRecordingFile, bRunning, fileNameUTF8, maxSizeBytes);
    return pFile == nullptr ? -1 : StartMicrophoneRecording(pFile, compression, maxSizeBytes);
}

int DORIVEFileImpl::DORIVE_StartRecordingMicrophone(OutStream* stream, DAVU_CodecInst* compression)
{
    CApiCall api(*this, kApiLock, "StartRecordingMicrophone(stream, compression)");
    return StartMicrophoneRecording(stream, compression, -1);
}

int DORIVEFileImpl::StartMicrophoneRecording(OutStream* stream, DAVU_CodecInst* compression, long maxBytes)
{
    if (!Initialized())
    {
        return Fail(kVeNotInitialized, DAVU::kTraceError, "  Voice Engine has not been initialized yet");
    }
    if (StartCaptureRecording(false, stream, compression, maxBytes) != 0)
    {
        return -1;
    }
    if (IsSomeoneSending())
    {
        return 0;
    }
    // Nothing captures for a sending channel: the recording needs the sound card's input itself.
    Trace(DAVU::kTraceWarning, "  recording side of sound card must be initialized");
    ResetCaptureFrontEnd();
    {
        CSndCardLock sndLock(SoundCard());
        if (SoundCard()->InitRecording() == -1)
        {
            return Fail(kVeRecordingInitFailed, DAVU::kTraceError, "  error code = %d", kVeRecordingInitFailed);
        }
    }
    const int nResult = SoundCard()->StartRecording();
    if (nResult != 0)
    {
        const int nCode = nResult == -1   ? kVeRecordingStartRefused
                          : nResult == -2 ? kVeRecordingStartRefusedBusy
                          : nResult == -3 ? kVeRecordingStartFailed
                                          : kVeStartRefused;
        return Fail(nCode, DAVU::kTraceCritical, "  unable to start recording");
    }
    return 0;
}

int DORIVEFileImpl::DORIVE_StopRecordingMicrophone()
{
    CApiCall api(*this, kApiLock, "StopRecordingMicrophone()");
    if (CaptureSide() != nullptr)
    {
        SStoppedRecording stopped;
        {
            CSndCardLock sndLock(SoundCard());
            stopped = CaptureSide()->stopRecordingAudio();
            if (Initialized() && !IsSomeoneSending())
            {
                Trace(DAVU::kTraceWarning, "  no channel is sending => input side of sound card will be stopped");
                if (SoundCard()->StopRecording() == -1)
                {
                    Fail(kVeRecordingStopFailed, DAVU::kTraceError, "  unable to stop recording");
                }
            }
        }
        stopped.CompleteHeader();
        FinishWriter(_micWriter);
        _micRecordingFile->CloseFile();
    }
    Trace(DAVU::kTraceStateInfo, "  recording of microphone is stopped");
    return 0;
}

int DORIVEFileImpl::DORIVE_StartRecordingCall(const char* fileNameUTF8, DAVU_CodecInst* compression, int maxSizeBytes)
{
    CApiCall api(*this, kApiLock, "StartRecordingCall(fileNameUTF8=%s, compression, maxSizeBytes=%d)",
                 fileNameUTF8 != nullptr ? fileNameUTF8 : "(null)", maxSizeBytes);
    const bool bRunning = CaptureSide() == nullptr || CaptureSide()->isRecordingCall();
    DAVUFile* pFile = OpenRecordingFile(*_callRecordingFile, bRunning, fileNameUTF8, maxSizeBytes);
    return pFile == nullptr ? -1 : StartCaptureRecording(true, pFile, compression, maxSizeBytes);
}

int DORIVEFileImpl::DORIVE_StartRecordingCall(OutStream* stream, DAVU_CodecInst* compression)
{
    CApiCall api(*this, kApiLock, "StartRecordingCall(stream, compression)");
    return StartCaptureRecording(true, stream, compression, -1);
}

int DORIVEFileImpl::DORIVE_PauseRecordingCall(bool enable)
{
    CApiCall api(*this, kNoLock, "PauseRecordingCall(enable=%d)", enable);
    if (CaptureSide() == nullptr || CaptureSide()->pauseRecCall(enable) != 0)
    {
        return Fail(kVeFileFailed, DAVU::kTraceError, "  call is not being recorded");
    }
    Trace(DAVU::kTraceStateInfo, "  call recording %s paused", enable ? "is" : "is not");
    return 0;
}

int DORIVEFileImpl::DORIVE_StopRecordingCall()
{
    CApiCall api(*this, kApiLock, "StopRecordingCall");
    if (CaptureSide() != nullptr)
    {
        // The capture thread writes the recording under this lock: never mid-block.
        SStoppedRecording stopped;
        {
            CSndCardLock sndLock(SoundCard());
            stopped = CaptureSide()->stopRecordingCall();
        }
        stopped.CompleteHeader();
        FinishWriter(_callWriter);
        _callRecordingFile->CloseFile();
    }
    Trace(DAVU::kTraceStateInfo, "  recording of call is stopped");
    return 0;
}
