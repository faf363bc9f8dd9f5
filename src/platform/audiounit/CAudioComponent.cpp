/*
 * Keeps one process-wide choice of audio device and answers session queries from it. An installed
 * component wins over the ALSA device, which FindVoiceIo builds on first demand; both share one
 * mutex with the PCM name. Session queries only look at what exists already and return
 * eAUDIO_SESSION_NOT_ACTIVE until a device is there. The preferred rate lives apart in an atomic,
 * so reading it takes no lock.
 */
#include "platform/audiounit/CAudioComponent.h"

#include <atomic>
#include <mutex>
#include <new>

#include "platform/audiounit/AudioUnitTypes.h"
#include "platform/audiounit/CAlsaAudioDevice.h"
#include "platform/audiounit/CAudioUnit.h"
#include "platform/audiounit/IAudioUnitIo.h"

namespace platform
{
namespace
{
const char* const kDEFAULT_PCM = "default";

struct SRegistry
{
    std::mutex mutex;
    std::shared_ptr<CAudioComponent> pInstalled;
    std::shared_ptr<CAudioComponent> pAlsa;
    std::string strPcmName = kDEFAULT_PCM;
};

SRegistry& Registry()
{
    static SRegistry* s_pRegistry = new SRegistry;  // never destroyed: units may outlive static teardown
    return *s_pRegistry;
}

std::atomic<double> g_dPreferredRate{0.0};

// The device the session reports on: made by no read, so an audio thread never builds one.
std::shared_ptr<CAudioComponent> CurrentDevice()
{
    SRegistry& rRegistry = Registry();
    std::lock_guard<std::mutex> lock(rRegistry.mutex);
    return rRegistry.pInstalled ? rRegistry.pInstalled : rRegistry.pAlsa;
}
}  // namespace

// Create runs under the registry mutex, so two threads asking at once get the same device. If it
// returns null nothing is remembered, and the next call tries again.
std::shared_ptr<CAudioComponent> CAudioComponent::FindVoiceIo()
{
    SRegistry& rRegistry = Registry();
    std::lock_guard<std::mutex> lock(rRegistry.mutex);
    if (rRegistry.pInstalled)
    {
        return rRegistry.pInstalled;
    }
    if (!rRegistry.pAlsa)
    {
        rRegistry.pAlsa = CAlsaAudioDevice::Create(rRegistry.strPcmName);
    }
    return rRegistry.pAlsa;
}

// Null takes the installed component away, and lookups fall back to the ALSA device, which is kept
// meanwhile.
void CAudioComponent::Install(std::shared_ptr<CAudioComponent> pComponent)
{
    SRegistry& rRegistry = Registry();
    std::lock_guard<std::mutex> lock(rRegistry.mutex);
    rRegistry.pInstalled = std::move(pComponent);
}

void CAudioComponent::SetAlsaPcmName(const char* szName)
{
    SRegistry& rRegistry = Registry();
    std::lock_guard<std::mutex> lock(rRegistry.mutex);
    const std::string strName = szName != nullptr && szName[0] != '\0' ? szName : kDEFAULT_PCM;
    if (strName != rRegistry.strPcmName)
    {
        // Units already made keep the device they were made on.
        rRegistry.strPcmName = strName;
        // Drops only the registry's reference. The next FindVoiceIo without an installed component
        // builds a device under the new name; until then the session has none to report on.
        rRegistry.pAlsa.reset();
    }
}

std::string CAudioComponent::AlsaPcmName()
{
    SRegistry& rRegistry = Registry();
    std::lock_guard<std::mutex> lock(rRegistry.mutex);
    return rRegistry.strPcmName;
}

// The component must already be owned by a shared_ptr, because shared_from_this hands the unit a
// reference that keeps the component alive. The caller owns the returned unit; on failure rpUnit
// is null.
int32_t CAudioComponent::NewInstance(CAudioUnit*& rpUnit)
{
    rpUnit = nullptr;
    std::unique_ptr<IAudioUnitIo> pIo = NewUnitIo();
    if (!pIo)
    {
        return eAUDIO_NO_DEVICE;
    }
    rpUnit = new (std::nothrow) CAudioUnit(shared_from_this(), std::move(pIo));
    return rpUnit != nullptr ? eAUDIO_OK : eAUDIO_NO_DEVICE;
}

int32_t CAudioSession::SetPreferredSampleRate(double dHz)
{
    // Written as a negated comparison so that NaN is refused along with negative rates; 0 is
    // accepted.
    if (!(dHz >= 0.0))
    {
        return eAUDIO_PARAM;
    }
    g_dPreferredRate.store(dHz, std::memory_order_relaxed);
    return eAUDIO_OK;
}

double CAudioSession::PreferredSampleRate()
{
    return g_dPreferredRate.load(std::memory_order_relaxed);
}

int32_t CAudioSession::GetCurrentSampleRate(double& rdHz)
{
    // The local reference keeps the device alive through the call even if another thread replaces
    // it once the lock is released.
    const std::shared_ptr<CAudioComponent> p = CurrentDevice();
    return p ? p->CurrentSampleRate(rdHz) : eAUDIO_SESSION_NOT_ACTIVE;
}

int32_t CAudioSession::GetCurrentOutputLatency(float& rfSeconds)
{
    const std::shared_ptr<CAudioComponent> p = CurrentDevice();
    return p ? p->CurrentOutputLatency(rfSeconds) : eAUDIO_SESSION_NOT_ACTIVE;
}

int32_t CAudioSession::GetCurrentInputLatency(float& rfSeconds)
{
    const std::shared_ptr<CAudioComponent> p = CurrentDevice();
    return p ? p->CurrentInputLatency(rfSeconds) : eAUDIO_SESSION_NOT_ACTIVE;
}

int32_t CAudioSession::GetCurrentIOBufferDuration(float& rfSeconds)
{
    const std::shared_ptr<CAudioComponent> p = CurrentDevice();
    return p ? p->CurrentIOBufferDuration(rfSeconds) : eAUDIO_SESSION_NOT_ACTIVE;
}

}  // namespace platform
