/*
 * Gives callers the playout timestamp, delay estimate and sound card buffer size, and lets them
 * set a channel's RTP start values and minimum playout delay. Calls naming a channel open a
 * CApiCall with the API lock, check the channel, and only then reach its RTP module, ZovOR or
 * state. The buffer size query works without a channel and without that lock. Sound card access
 * sits in a short inner scope, so its lock is taken after the API lock and dropped before a result
 * is traced. Output arguments are written only once the checks have passed.
 */
#include "voice_engine/core/DORIVEVideoSyncImpl.h"

#include "voice_engine/core/interfaces/DORIVEErrors.h"
#include "voice_engine/core/SndCardLock.h"
#include "voice_engine/core/VEchannelState.h"
#include "voice_engine/core/codec/ZovOR.h"
#include "voice_engine/core/codec/codecManager.h"
#include "voice_engine/platform/DAVUCriticalSection.h"
#include "voice_engine/rtp_rtcp/DAVUModuleRtpRtcp.h"

namespace
{
// Inclusive upper limit: 1000 is accepted, 1001 is refused.
constexpr int kMAX_MINIMUM_DELAY_MS = 1000;
}  // namespace

DORIVEVideoSyncImpl::DORIVEVideoSyncImpl()
{
    Trace(DAVU::kTraceMemory, "DORIVEVideoSyncImpl::DORIVEVideoSyncImpl() - ctor");
}

DORIVEVideoSyncImpl::~DORIVEVideoSyncImpl()
{
    Trace(DAVU::kTraceMemory, "DORIVEVideoSyncImpl::~DORIVEVideoSyncImpl() - dtor");
}

int DORIVEVideoSyncImpl::DORIVE_GetPlayoutTimestamp(int channel, unsigned int& timestamp)
{
    CApiCall api(*this, kApiLock, DAVU::kTraceStream, "GetPlayoutTimestamp(channel=%d, timestamp=?)", channel);
    if (!Initialized())
    {
        return Fail(kVeNotInitialized, DAVU::kTraceError, "ZazedErovir has not been initialized yet");
    }
    if (CheckChannel(channel) != 0)
    {
        return -1;
    }
    // A local takes the value first, so the caller's variable stays as it was if the read fails.
    unsigned int uTimestamp = 0;
    {
        // The early return below also leaves this scope, so the lock is released on failure too.
        CSndCardLock sndLock(SoundCard());
        if (GetPlayoutTimeStamp(channel, uTimestamp) < 0)
        {
            return -1;
        }
    }
    timestamp = uTimestamp;
    Trace(DAVU::kTraceStateInfo, "Outputs: timestamp=%u", timestamp);
    return 0;
}

int DORIVEVideoSyncImpl::DORIVE_SetInitTimestamp(int channel, unsigned int timestamp)
{
    CApiCall api(*this, kApiLock, "SetInitTimestamp(channel=%d, timestamp=%u)", channel, timestamp);
    if (CheckChannel(channel) != 0)
    {
        return -1;
    }
    DAVUModuleRtpRtcp& rModule = *ChannelState(channel)->RtpModule();
    // Receivers rely on RTP timestamps running on steadily within a stream, so the start value may
    // change only while the channel is not sending.
    if (rModule.Sending())
    {
        return Fail(kVeNotWhileSending, DAVU::kTraceError, "Cannot set timestamp while sending");
    }
    rModule.SetStartTimestamp(timestamp);
    return 0;
}

int DORIVEVideoSyncImpl::DORIVE_SetInitSequenceNumber(int channel, short sequenceNumber)
{
    CApiCall api(*this, kApiLock, "SetInitSequenceNumber(channel=%d, sequenceNumber=%hd)", channel, sequenceNumber);
    if (CheckChannel(channel) != 0)
    {
        return -1;
    }
    DAVUModuleRtpRtcp& rModule = *ChannelState(channel)->RtpModule();
    if (rModule.Sending())
    {
        return Fail(kVeNotWhileSending, DAVU::kTraceError, "Cannot set sequence number while sending");
    }
    // RTP sequence numbers are unsigned 16-bit values while the API takes a signed short; the cast
    // keeps the bits, so -1 becomes 65535.
    rModule.SetSequenceNumber(static_cast<uint16_t>(sequenceNumber));
    return 0;
}

int DORIVEVideoSyncImpl::DORIVE_SetMinimumPlayoutDelay(int channel, int delayMs)
{
    CApiCall api(*this, kApiLock, "SetMinimumPlayoutDelay(channel=%d, delayMs=%d)", channel, delayMs);
    if (CheckChannel(channel) != 0)
    {
        return -1;
    }
    if (delayMs < 0 || delayMs > kMAX_MINIMUM_DELAY_MS)
    {
        SetLastError(kVeInvalidArgument);
        Trace(DAVU::kTraceError, "Delay must be in the rang 0-1000ms ");
        return -1;
    }
    // The pointer from getZovOR is used below without a null test, so this check has to come
    // first.
    if (!CodecManager()->ZovOrIsValid(channel))
    {
        return Fail(kVeJitterBufferProblem, DAVU::kTraceError, "ZovOR not created");
    }
    // Declared outside the lock's scope so that a failure is reported after the sound card has
    // been unlocked.
    int nResult = 0;
    {
        CSndCardLock sndLock(SoundCard());
        nResult = CodecManager()->getZovOR(channel)->SetMinimumDelay(delayMs);
    }
    if (nResult < 0)
    {
        return Fail(kVeJitterBufferProblem, DAVU::kTraceError, "Could not set minimum delay");
    }
    return 0;
}

int DORIVEVideoSyncImpl::DORIVE_GetDelayEstimate(int channel, int& delayMs)
{
    CApiCall api(*this, kApiLock, "GetDelayEstimate(channel=%d, delayMs=?)", channel);
    if (CheckChannel(channel) != 0)
    {
        return -1;
    }
    delayMs = ChannelState(channel)->GetAverageDelay();
    Trace(DAVU::kTraceStateInfo, "Outputs: delayMs=%d", delayMs);
    return 0;
}

int DORIVEVideoSyncImpl::DORIVE_GetSoundcardBufferSize(int& bufferMs)
{
    CApiCall api(*this, kNoLock, "GetSoundcardBufferSize(bufferMs=?)");
    DAVUSndCardStream* pCard = SoundCard();
    // CSndCardLock accepts a null stream, but the size query below dereferences the pointer.
    if (pCard == nullptr)
    {
        return Fail(kVeSoundDeviceFailed, DAVU::kTraceError, "Soundcard object doesn't exist");
    }
    int nSize = 0;
    {
        CSndCardLock sndLock(pCard);
        nSize = pCard->GetPlaybackBufferSize();
    }
    // Only a negative size counts as failure; zero is passed on as a result.
    if (nSize < 0)
    {
        return Fail(kVeSoundDeviceFailed, DAVU::kTraceError, "Could not get buffer size");
    }
    bufferMs = nSize;
    Trace(DAVU::kTraceStateInfo, "Outputs: bufferMs=%d", bufferMs);
    return 0;
}
