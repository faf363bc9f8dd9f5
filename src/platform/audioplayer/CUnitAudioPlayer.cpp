/*
 * Plays a mono 16-bit WAV sound, held whole in memory, through a voice I/O audio unit. A factory
 * turns a plain name into a file path and creates the player, and play opens the unit if needed
 * and starts it. From then on Render pulls samples on the unit's callback while a delayed call on
 * the main run loop marks the end. The two sides share the sample vector, which changes only while
 * a unit is being opened, and atomics for position, looping and volume.
 */
#include "platform/audioplayer/CUnitAudioPlayer.h"

#include <algorithm>
#include <cmath>

#include "base/audiounit/CAudioComponent.h"
#include "base/audiounit/CAudioUnit.h"
#include "base/audiounit/CWavFile.h"
#include "platform/ui/CRunLoop.h"

namespace platform
{
namespace
{
SAudioStreamFormat MonoPcm(double dRate)
{
    SAudioStreamFormat st{};
    st.dSampleRate = dRate;
    st.uFormatId = kAUDIO_FORMAT_LINEAR_PCM;
    st.uFormatFlags = kAUDIO_FORMAT_FLAG_SIGNED_INTEGER | kAUDIO_FORMAT_FLAG_PACKED;
    st.uBytesPerPacket = 2;
    st.uFramesPerPacket = 1;
    st.uBytesPerFrame = 2;
    st.uChannelsPerFrame = 1;
    st.uBitsPerChannel = 16;
    return st;
}
}  // namespace

std::unique_ptr<CUnitAudioPlayer> CUnitAudioPlayer::Create(const std::string& rstrPath, IAudioPlayerDelegate* pDelegate)
{
    SWavAudio stAudio;
    // A zero rate is refused here because durations, resampling and the end delay all divide by
    // it.
    if (!CWavFile::Read(rstrPath, stAudio) || stAudio.uRate == 0)
    {
        return nullptr;
    }
    return std::unique_ptr<CUnitAudioPlayer>(
        new CUnitAudioPlayer(std::move(stAudio.vecSamples), stAudio.uRate, pDelegate));
}

CUnitAudioPlayer::CUnitAudioPlayer(std::vector<int16_t> vecSamples, uint32_t uRate, IAudioPlayerDelegate* pDelegate)
    : m_vecSamples(std::move(vecSamples)), m_uRate(uRate), m_pDelegate(pDelegate)
{
}

CUnitAudioPlayer::~CUnitAudioPlayer()
{
    // The delayed call holds a bare pointer to this player, so it has to be cancelled before the
    // object goes.
    ui::CRunLoop::Main().CancelAllPerforms(this);
    if (m_pUnit != nullptr)
    {
        m_pUnit->Stop();
        m_pUnit->Uninitialize();
        delete m_pUnit;
    }
}

double CUnitAudioPlayer::DurationSeconds() const
{
    return static_cast<double>(m_vecSamples.size()) / static_cast<double>(m_uRate);
}

// Converts the samples to the device rate and changes m_uRate with them, so the duration stays the
// same. From 8000 to 48000 Hz, 8000 samples become 48000 and the step is 1/6: output 3 falls at
// 0.5, halfway between samples 0 and 1. A reopened unit with the same rate returns early.
void CUnitAudioPlayer::Resample(double dDeviceRate)
{
    const uint32_t uDeviceRate = static_cast<uint32_t>(std::lround(dDeviceRate));
    if (uDeviceRate == 0 || uDeviceRate == m_uRate || m_vecSamples.empty())
    {
        return;
    }
    // Linear interpolation is enough for tones and rings.
    const size_t uOut = static_cast<size_t>(static_cast<uint64_t>(m_vecSamples.size()) * uDeviceRate / m_uRate);
    std::vector<int16_t> vec(uOut);
    const double dStep = static_cast<double>(m_uRate) / static_cast<double>(uDeviceRate);
    for (size_t u = 0; u < uOut; ++u)
    {
        const double dAt = static_cast<double>(u) * dStep;
        const size_t uIndex = std::min(static_cast<size_t>(dAt), m_vecSamples.size() - 1);
        // The last sample has no successor, so it is blended with itself instead of reading past
        // the end.
        const size_t uNext = std::min(uIndex + 1, m_vecSamples.size() - 1);
        const double dFraction = dAt - static_cast<double>(uIndex);
        vec[u] = static_cast<int16_t>(
            std::lround(m_vecSamples[uIndex] * (1.0 - dFraction) + m_vecSamples[uNext] * dFraction));
    }
    m_vecSamples.swap(vec);
    m_uRate = uDeviceRate;
}

bool CUnitAudioPlayer::prepareToPlay()
{
    // In device-only mode this succeeds without touching the device; a failure to open it shows up
    // only in play.
    return m_bDeviceOnlyWhilePlaying || OpenUnit();
}

bool CUnitAudioPlayer::OpenUnit()
{
    if (m_pUnit != nullptr)
    {
        return true;
    }
    std::shared_ptr<CAudioComponent> pComponent = CAudioComponent::FindVoiceIo();
    CAudioUnit* pUnit = nullptr;
    if (pComponent == nullptr || pComponent->NewInstance(pUnit) != eAUDIO_OK || pUnit == nullptr)
    {
        return false;
    }
    pUnit->SetEnableIO(eAUDIO_SCOPE_OUTPUT, eAUDIO_ELEMENT_OUTPUT, true);
    pUnit->SetStreamFormat(eAUDIO_SCOPE_INPUT, eAUDIO_ELEMENT_OUTPUT, MonoPcm(0.0));
    pUnit->SetRenderCallback(eAUDIO_SCOPE_GLOBAL, eAUDIO_ELEMENT_OUTPUT, SAudioUnitCallback{&Render, this});
    if (pUnit->Initialize() != eAUDIO_OK)
    {
        // The unit is not yet in m_pUnit, so nothing else would free it.
        delete pUnit;
        return false;
    }
    SAudioStreamFormat stDevice{};
    if (pUnit->GetStreamFormat(eAUDIO_SCOPE_OUTPUT, eAUDIO_ELEMENT_OUTPUT, stDevice) == eAUDIO_OK)
    {
        // Resampling swaps the vector that Render reads, so it is done before play starts the
        // unit.
        Resample(stDevice.dSampleRate);
    }
    m_pUnit = pUnit;
    return true;
}

bool CUnitAudioPlayer::play()
{
    if (m_bPlaying)
    {
        return true;
    }
    if (!OpenUnit())
    {
        return false;
    }
    const uint64_t uTotal = m_vecSamples.size();
    // setCurrentTime may leave a position past the end; without the clamp the unsigned subtraction
    // for the remaining samples would wrap.
    const uint64_t uAt = std::min(m_uPosition.load(std::memory_order_relaxed), uTotal);
    // Looping and position are stored before Start because Render may run as soon as the unit
    // does.
    m_bLooping.store(m_nLoops < 0, std::memory_order_relaxed);
    m_uPosition.store(uAt, std::memory_order_relaxed);
    if (m_pUnit->Start() != eAUDIO_OK)
    {
        StopUnit();
        return false;
    }
    m_bPlaying = true;
    // A negative loop count plays until stopped, so no end is scheduled. Otherwise the delay
    // covers what is left: 16000 samples at 8000 Hz, started at 4000 with no loops, end after 1.5
    // seconds.
    if (m_nLoops >= 0)
    {
        const uint64_t uLeft = (uTotal - uAt) + uTotal * static_cast<uint64_t>(m_nLoops);
        ui::CRunLoop::Main().PerformAfterDelay(&Ended, this, nullptr,
                                               static_cast<double>(uLeft) / static_cast<double>(m_uRate));
    }
    return true;
}

// Shared by stop, a failed start and the natural end. The position is kept, so a later play
// resumes there. In device-only mode the unit is released too and the next play opens a new one;
// otherwise it stays initialized for reuse.
void CUnitAudioPlayer::StopUnit()
{
    ui::CRunLoop::Main().CancelAllPerforms(this);
    if (m_pUnit != nullptr)
    {
        m_pUnit->Stop();
        if (m_bDeviceOnlyWhilePlaying)
        {
            m_pUnit->Uninitialize();
            delete m_pUnit;
            m_pUnit = nullptr;
        }
    }
    m_bPlaying = false;
}

void CUnitAudioPlayer::stop()
{
    StopUnit();
}

void CUnitAudioPlayer::setCurrentTime(double dSeconds)
{
    // Negative times count as zero; 1.5 seconds at 8000 Hz is sample 12000.
    const double dAt = std::max(0.0, dSeconds) * static_cast<double>(m_uRate);
    m_uPosition.store(static_cast<uint64_t>(dAt), std::memory_order_relaxed);
}

void CUnitAudioPlayer::Ended(void* pTarget, void*)
{
    CUnitAudioPlayer* pThis = static_cast<CUnitAudioPlayer*>(pTarget);
    // Stopping comes before the reset, since a Render still running would store its own position
    // over the zero. The delegate is called last, and nothing here touches the player after it.
    pThis->StopUnit();
    pThis->m_uPosition.store(0, std::memory_order_relaxed);
    if (pThis->m_pDelegate != nullptr)
    {
        pThis->m_pDelegate->audioPlayerDidFinishPlaying(pThis, true);
    }
}

int32_t CUnitAudioPlayer::Render(void* pContext, uint32_t*, const SAudioTimeStamp*, uint32_t, uint32_t uNumberFrames,
                                 SAudioBufferList* pstData)
{
    CUnitAudioPlayer* pThis = static_cast<CUnitAudioPlayer*>(pContext);
    if (pstData == nullptr || pstData->uNumberBuffers == 0 || pstData->astBuffers[0].pData == nullptr)
    {
        return eAUDIO_OK;
    }
    int16_t* ps = static_cast<int16_t*>(pstData->astBuffers[0].pData);
    // The buffer's size in bytes also limits the count: 960 bytes hold 480 samples even if 512
    // frames are asked for.
    const uint32_t uFrames = std::min<uint32_t>(uNumberFrames, pstData->astBuffers[0].uDataByteSize / 2);
    const std::vector<int16_t>& rvec = pThis->m_vecSamples;
    const uint64_t uTotal = rvec.size();
    const bool bLooping = pThis->m_bLooping.load(std::memory_order_relaxed);
    const float fVolume = pThis->m_fVolume.load(std::memory_order_relaxed);
    uint64_t uAt = pThis->m_uPosition.load(std::memory_order_relaxed);
    bool bSound = false;
    for (uint32_t u = 0; u < uFrames; ++u)
    {
        // Wrapping inside the loop lets one buffer hold the end of the sound and its start without
        // a gap. Without looping, the rest is filled with silence.
        if (uAt >= uTotal && bLooping && uTotal != 0)
        {
            uAt = 0;
        }
        if (uAt < uTotal)
        {
            ps[u] = static_cast<int16_t>(std::lround(static_cast<float>(rvec[uAt]) * fVolume));
            ++uAt;
            bSound = true;
        }
        else
        {
            ps[u] = 0;
        }
    }
    pThis->m_uPosition.store(uAt, std::memory_order_relaxed);
    // Counts only calls that delivered samples of the sound, not those that wrote nothing but
    // silence.
    if (bSound)
    {
        pThis->m_uSoundCycles.fetch_add(1, std::memory_order_release);
    }
    return eAUDIO_OK;
}

std::unique_ptr<IAudioPlayer> CUnitAudioPlayerFactory::MakePlayer(const std::string& rstrName, const char*,
                                                                  IAudioPlayerDelegate* pDelegate)
{
    // Names are the bundle's own; none reaches outside the folder.
    if (rstrName.empty() || rstrName.find('/') != std::string::npos || rstrName.find("..") != std::string::npos)
    {
        return nullptr;
    }
    std::unique_ptr<CUnitAudioPlayer> pPlayer =
        CUnitAudioPlayer::Create(m_strFolder + "/" + rstrName + ".wav", pDelegate);
    if (pPlayer != nullptr)
    {
        // The mode is set before the caller gets the player, so its first prepareToPlay already
        // follows it.
        pPlayer->SetDeviceOnlyWhilePlaying(m_bDeviceOnlyWhilePlaying);
    }
    return pPlayer;
}

}  // namespace platform
