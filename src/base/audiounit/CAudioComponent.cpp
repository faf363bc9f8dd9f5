#include "base/audiounit/CAudioComponent.h"

#include <atomic>
#include <mutex>
#include <new>
#include <thread>

#include "base/audiounit/AudioUnitTypes.h"
#include "base/audiounit/CAlsaAudioDevice.h"
#include "base/audiounit/CAudioUnit.h"
#include "base/audiounit/IAudioUnitIo.h"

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

// The session's device as the audio threads see it: a pointer they read without a lock while a
// count of readers keeps a replaced device alive until the last one has left it.
std::atomic<CAudioComponent*> g_pSessionDevice{nullptr};
std::atomic<int> g_nSessionReaders{0};

// Under the registry's lock: publishes the device the session now reports on (made by no read,
// so an audio thread never builds one). The caller drops the old device's last reference only
// after this returns, when no reader holds it any more.
void PublishSessionDevice(const SRegistry& rRegistry)
{
    CAudioComponent* pDevice = rRegistry.pInstalled ? rRegistry.pInstalled.get() : rRegistry.pAlsa.get();
    g_pSessionDevice.store(pDevice, std::memory_order_seq_cst);
    while (g_nSessionReaders.load(std::memory_order_seq_cst) != 0)
    {
        std::this_thread::yield();
    }
}

template <typename Read>
int32_t ReadSessionDevice(Read read)
{
    g_nSessionReaders.fetch_add(1, std::memory_order_seq_cst);
    CAudioComponent* pDevice = g_pSessionDevice.load(std::memory_order_seq_cst);
    const int32_t nResult = pDevice != nullptr ? read(*pDevice) : int32_t(eAUDIO_SESSION_NOT_ACTIVE);
    g_nSessionReaders.fetch_sub(1, std::memory_order_seq_cst);
    return nResult;
}
}  // namespace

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
        PublishSessionDevice(rRegistry);
    }
    return rRegistry.pAlsa;
}

void CAudioComponent::Install(std::shared_ptr<CAudioComponent> pComponent)
{
    std::shared_ptr<CAudioComponent> pOld;
    SRegistry& rRegistry = Registry();
    std::lock_guard<std::mutex> lock(rRegistry.mutex);
    pOld.swap(rRegistry.pInstalled);
    rRegistry.pInstalled = std::move(pComponent);
    PublishSessionDevice(rRegistry);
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
        const std::shared_ptr<CAudioComponent> pOld = std::move(rRegistry.pAlsa);
        PublishSessionDevice(rRegistry);
    }
}

std::string CAudioComponent::AlsaPcmName()
{
    SRegistry& rRegistry = Registry();
    std::lock_guard<std::mutex> lock(rRegistry.mutex);
    return rRegistry.strPcmName;
}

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
    return ReadSessionDevice([&](const CAudioComponent& rDevice) { return rDevice.CurrentSampleRate(rdHz); });
}

int32_t CAudioSession::GetCurrentOutputLatency(float& rfSeconds)
{
    return ReadSessionDevice([&](const CAudioComponent& rDevice) { return rDevice.CurrentOutputLatency(rfSeconds); });
}

int32_t CAudioSession::GetCurrentInputLatency(float& rfSeconds)
{
    return ReadSessionDevice([&](const CAudioComponent& rDevice) { return rDevice.CurrentInputLatency(rfSeconds); });
}

int32_t CAudioSession::GetCurrentIOBufferDuration(float& rfSeconds)
{
    return ReadSessionDevice(
        [&](const CAudioComponent& rDevice) { return rDevice.CurrentIOBufferDuration(rfSeconds); });
}

}  // namespace platform
