/*
 * Joins an application's audio callbacks to one device-side I/O object, checking every setting and
 * converting no samples. Formats, callbacks and enabled directions are set first; Initialize then
 * opens the device and fixes the rate, and Start hands the unit itself to the I/O object. From
 * there captured blocks arrive through DeviceInput, whose callback pulls the samples with Render,
 * while DeviceOutput lets the render callback fill the playback block in place. Stop and
 * Uninitialize undo these steps in reverse order.
 */
#include "base/audiounit/CAudioUnit.h"

#include <string.h>
#include <time.h>

#include "base/audiounit/CAudioComponent.h"
#include "base/audiounit/IAudioUnitIo.h"

namespace platform
{
namespace
{
constexpr uint32_t kSAMPLE_BYTES = 2;

SAudioStreamFormat Mono16(double dRate)
{
    SAudioStreamFormat st{};
    st.dSampleRate = dRate;
    st.uFormatId = kAUDIO_FORMAT_LINEAR_PCM;
    st.uFormatFlags =
        kAUDIO_FORMAT_FLAG_SIGNED_INTEGER | kAUDIO_FORMAT_FLAG_PACKED | kAUDIO_FORMAT_FLAG_NON_INTERLEAVED;
    st.uBytesPerPacket = kSAMPLE_BYTES;
    st.uFramesPerPacket = 1;
    st.uBytesPerFrame = kSAMPLE_BYTES;
    st.uChannelsPerFrame = 1;
    st.uBitsPerChannel = 16;
    return st;
}

// Interleaving does not matter for one channel.
bool IsMono16(const SAudioStreamFormat& rst)
{
    // Just these two flags are tested, so a format passes with or without the non-interleaved flag
    // that Mono16 sets.
    const uint32_t uNeeded = kAUDIO_FORMAT_FLAG_SIGNED_INTEGER | kAUDIO_FORMAT_FLAG_PACKED;
    return rst.uFormatId == kAUDIO_FORMAT_LINEAR_PCM && (rst.uFormatFlags & uNeeded) == uNeeded &&
           rst.uBytesPerPacket == kSAMPLE_BYTES && rst.uFramesPerPacket == 1 && rst.uBytesPerFrame == kSAMPLE_BYTES &&
           rst.uChannelsPerFrame == 1 && rst.uBitsPerChannel == 16;
}

uint64_t MonotonicNs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}
}  // namespace

// A rate of 0 in a stored format means "follow the device"; GetStreamFormat fills in the real rate
// when asked. The shared pointer keeps the component alive for as long as the unit.
CAudioUnit::CAudioUnit(std::shared_ptr<CAudioComponent> pComponent, std::unique_ptr<IAudioUnitIo> pIo)
    : m_pComponent(std::move(pComponent)), m_pIo(std::move(pIo))
{
    m_stOutputFormat = Mono16(0.0);
    m_stInputFormat = Mono16(0.0);
}

CAudioUnit::~CAudioUnit()
{
    // Stops and closes the device while the callbacks and the I/O object still exist.
    Uninitialize();
}

// Each element has a hardware side and an application side: the scope that matches the element
// faces the device, and the crossed pair, tested in IsApplicationSide, faces the application.
bool CAudioUnit::IsHardwareSide(EAudioScope eScope, uint32_t uElement)
{
    return (eScope == eAUDIO_SCOPE_OUTPUT && uElement == eAUDIO_ELEMENT_OUTPUT) ||
           (eScope == eAUDIO_SCOPE_INPUT && uElement == eAUDIO_ELEMENT_INPUT);
}

bool CAudioUnit::IsApplicationSide(EAudioScope eScope, uint32_t uElement) const
{
    return (eScope == eAUDIO_SCOPE_INPUT && uElement == eAUDIO_ELEMENT_OUTPUT) ||
           (eScope == eAUDIO_SCOPE_OUTPUT && uElement == eAUDIO_ELEMENT_INPUT);
}

// Once initialised, the unit answers with the rate its own Open settled on. Before that it asks
// the component, and gives 0 when that reports no rate.
double CAudioUnit::DeviceRate() const
{
    if (m_bInitialized)
    {
        return m_dRate;
    }
    double dRate = 0.0;
    return m_pComponent->CurrentSampleRate(dRate) == eAUDIO_OK ? dRate : 0.0;
}

int32_t CAudioUnit::SetEnableIO(EAudioScope eScope, uint32_t uElement, bool bEnable)
{
    if (uElement > eAUDIO_ELEMENT_INPUT)
    {
        return eAUDIO_INVALID_ELEMENT;
    }
    if (!IsHardwareSide(eScope, uElement))
    {
        return eAUDIO_INVALID_SCOPE;
    }
    // The enabled directions are passed to Open, so a later change would not reach the device
    // already opened.
    if (m_bInitialized)
    {
        return eAUDIO_CANNOT_DO_NOW;
    }
    (uElement == eAUDIO_ELEMENT_INPUT ? m_bInputEnabled : m_bOutputEnabled) = bEnable;
    return eAUDIO_OK;
}

int32_t CAudioUnit::SetShouldAllocateBuffer(EAudioScope eScope, uint32_t uElement, bool bAllocate)
{
    if (eScope != eAUDIO_SCOPE_OUTPUT || uElement != eAUDIO_ELEMENT_INPUT)
    {
        return uElement > eAUDIO_ELEMENT_INPUT ? eAUDIO_INVALID_ELEMENT : eAUDIO_INVALID_SCOPE;
    }
    m_bAllocateBuffer = bAllocate;
    return eAUDIO_OK;
}

int32_t CAudioUnit::GetStreamFormat(EAudioScope eScope, uint32_t uElement, SAudioStreamFormat& rstFormat) const
{
    if (uElement > eAUDIO_ELEMENT_INPUT)
    {
        return eAUDIO_INVALID_ELEMENT;
    }
    if (IsHardwareSide(eScope, uElement))
    {
        rstFormat = Mono16(DeviceRate());
        return eAUDIO_OK;
    }
    if (!IsApplicationSide(eScope, uElement))
    {
        return eAUDIO_INVALID_SCOPE;
    }
    rstFormat = uElement == eAUDIO_ELEMENT_OUTPUT ? m_stOutputFormat : m_stInputFormat;
    // Resolved in the caller's copy only; the stored format keeps its 0 and goes on following the
    // device.
    if (rstFormat.dSampleRate == 0.0)
    {
        rstFormat.dSampleRate = DeviceRate();
    }
    return eAUDIO_OK;
}

int32_t CAudioUnit::SetStreamFormat(EAudioScope eScope, uint32_t uElement, const SAudioStreamFormat& rstFormat)
{
    if (uElement > eAUDIO_ELEMENT_INPUT)
    {
        return eAUDIO_INVALID_ELEMENT;
    }
    if (!IsApplicationSide(eScope, uElement))
    {
        return eAUDIO_INVALID_SCOPE;
    }
    if (!ChangesAllowed())
    {
        return eAUDIO_CANNOT_DO_NOW;
    }
    // The unit converts nothing: the application exchanges samples at the device's rate.
    const double dDevice = DeviceRate();
    // The comparison is exact. With the device at 48000, a rate of 48000 or 0 is accepted and
    // 44100 refused; while DeviceRate is 0, only 0 is accepted.
    if (!IsMono16(rstFormat) || (rstFormat.dSampleRate != 0.0 && rstFormat.dSampleRate != dDevice))
    {
        return eAUDIO_FORMAT_NOT_SUPPORTED;
    }
    (uElement == eAUDIO_ELEMENT_OUTPUT ? m_stOutputFormat : m_stInputFormat) = rstFormat;
    return eAUDIO_OK;
}

int32_t CAudioUnit::SetInputCallback(EAudioScope eScope, uint32_t uElement, const SAudioUnitCallback& rstCallback)
{
    if (eScope != eAUDIO_SCOPE_GLOBAL || uElement != eAUDIO_ELEMENT_INPUT)
    {
        return eScope != eAUDIO_SCOPE_GLOBAL ? eAUDIO_INVALID_SCOPE : eAUDIO_INVALID_ELEMENT;
    }
    if (!ChangesAllowed())
    {
        return eAUDIO_CANNOT_DO_NOW;
    }
    // Function and context are replaced together; a null function leaves the direction without a
    // callback, which DeviceInput handles by dropping the block.
    m_stInputCallback = rstCallback;
    return eAUDIO_OK;
}

int32_t CAudioUnit::SetRenderCallback(EAudioScope eScope, uint32_t uElement, const SAudioUnitCallback& rstCallback)
{
    if (eScope != eAUDIO_SCOPE_GLOBAL || uElement != eAUDIO_ELEMENT_OUTPUT)
    {
        return eScope != eAUDIO_SCOPE_GLOBAL ? eAUDIO_INVALID_SCOPE : eAUDIO_INVALID_ELEMENT;
    }
    if (!ChangesAllowed())
    {
        return eAUDIO_CANNOT_DO_NOW;
    }
    m_stRenderCallback = rstCallback;
    return eAUDIO_OK;
}

int32_t CAudioUnit::SetProblemListener(PFNAudioProblemListener pfnListener, void* pContext)
{
    if (!ChangesAllowed())
    {
        return eAUDIO_CANNOT_DO_NOW;
    }
    m_pfnProblem = pfnListener;
    m_pProblemContext = pContext;
    return eAUDIO_OK;
}

int32_t CAudioUnit::GetLatency(double& rdSeconds) const
{
    rdSeconds = m_pIo->Latency();
    return eAUDIO_OK;
}

int32_t CAudioUnit::Initialize()
{
    if (m_bInitialized)
    {
        return eAUDIO_OK;
    }
    // At least one direction must be enabled before there is anything to open.
    if (!m_bInputEnabled && !m_bOutputEnabled)
    {
        return eAUDIO_NO_CONNECTION;
    }
    // Goes in as the session's wish, 0 meaning none, and is kept after Open as the unit's rate. A
    // failed Open leaves the unit uninitialised, so Initialize may be called again.
    double dRate = CAudioSession::PreferredSampleRate();
    const int32_t nStatus = m_pIo->Open(m_bInputEnabled, m_bOutputEnabled, dRate);
    if (nStatus != eAUDIO_OK)
    {
        return nStatus;
    }
    m_dRate = dRate;
    m_bInitialized = true;
    return eAUDIO_OK;
}

int32_t CAudioUnit::Uninitialize()
{
    // Must come before Close, so that the device is not closed while running. Both steps check
    // their own flag, so repeated calls do no harm.
    Stop();
    if (m_bInitialized)
    {
        m_pIo->Close();
        m_bInitialized = false;
    }
    return eAUDIO_OK;
}

int32_t CAudioUnit::Start()
{
    if (!m_bInitialized)
    {
        return eAUDIO_UNINITIALIZED;
    }
    if (m_bRunning.load(std::memory_order_acquire))
    {
        return eAUDIO_OK;
    }
    // Reset before the device starts, because DeviceInput and DeviceOutput advance these counts
    // from the first block on.
    m_dInputSampleTime = 0.0;
    m_dOutputSampleTime = 0.0;
    // Set ahead of the device's start so that a callback arriving before that call returns already
    // sees the unit running; taken back if the start fails.
    m_bRunning.store(true, std::memory_order_release);
    const int32_t nStatus = m_pIo->Start(*this);
    if (nStatus != eAUDIO_OK)
    {
        m_bRunning.store(false, std::memory_order_release);
    }
    return nStatus;
}

int32_t CAudioUnit::Stop()
{
    if (m_bRunning.load(std::memory_order_acquire))
    {
        m_pIo->Stop();
        m_bRunning.store(false, std::memory_order_release);
    }
    return eAUDIO_OK;
}

bool CAudioUnit::IsDirectionRunning(EAudioDirection eDirection) const
{
    return m_bRunning.load(std::memory_order_acquire) && m_pIo->DirectionRunning(eDirection == eAUDIO_DIRECTION_INPUT);
}

bool CAudioUnit::IsDirectionBusy(EAudioDirection eDirection) const
{
    return m_bInitialized && m_pIo->DirectionBusy(eDirection == eAUDIO_DIRECTION_INPUT);
}

uint32_t CAudioUnit::Xruns() const
{
    return m_pIo->Xruns();
}

// Copies from the start of the block now being delivered and consumes nothing, so a second call in
// the same callback gets the same samples.
int32_t CAudioUnit::Render(uint32_t*, const SAudioTimeStamp*, uint32_t uBusNumber, uint32_t uNumberFrames,
                           SAudioBufferList* pstData)
{
    if (uBusNumber != eAUDIO_ELEMENT_INPUT)
    {
        return eAUDIO_INVALID_ELEMENT;
    }
    // Set only while DeviceInput is inside the input callback; at other times there is no block to
    // read.
    if (m_psPendingInput == nullptr)
    {
        return eAUDIO_CANNOT_DO_NOW;
    }
    // Asking for fewer frames than are pending is allowed, more is not. For 480 frames the buffer
    // must hold at least 960 bytes.
    if (pstData == nullptr || pstData->uNumberBuffers < 1 || pstData->astBuffers[0].pData == nullptr ||
        uNumberFrames > m_uPendingFrames || pstData->astBuffers[0].uDataByteSize < uNumberFrames * kSAMPLE_BYTES)
    {
        return eAUDIO_PARAM;
    }
    memcpy(pstData->astBuffers[0].pData, m_psPendingInput, size_t(uNumberFrames) * kSAMPLE_BYTES);
    return eAUDIO_OK;
}

void CAudioUnit::DeviceInput(const int16_t* psIn, uint32_t uFrames)
{
    // Taken before the count advances, so it marks the block's first frame: blocks of 480 are
    // stamped 0, 480, 960. The count moves even without a callback.
    const SAudioTimeStamp stTime = {m_dInputSampleTime, MonotonicNs()};
    m_dInputSampleTime += uFrames;
    if (m_stInputCallback.pfnCallback == nullptr)
    {
        return;
    }
    m_psPendingInput = psIn;
    m_uPendingFrames = uFrames;
    const CAudioCallbackScope scope;
    uint32_t uFlags = 0;
    // No buffer list is passed; the application supplies its own to Render.
    m_stInputCallback.pfnCallback(m_stInputCallback.pContext, &uFlags, &stTime, eAUDIO_ELEMENT_INPUT, uFrames, nullptr);
    // The block is borrowed from the device, so the pointer must not outlive this call.
    m_psPendingInput = nullptr;
    m_uPendingFrames = 0;
}

void CAudioUnit::DeviceOutput(int16_t* psOut, uint32_t uFrames)
{
    const SAudioTimeStamp stTime = {m_dOutputSampleTime, MonotonicNs()};
    m_dOutputSampleTime += uFrames;
    // Silence first, so a missing callback or one that fills only part of the block never plays
    // stale samples.
    memset(psOut, 0, size_t(uFrames) * kSAMPLE_BYTES);
    if (m_stRenderCallback.pfnCallback == nullptr)
    {
        return;
    }
    SAudioBufferList stList;
    stList.uNumberBuffers = 1;
    // Points straight at the device's block, so what the callback writes needs no further copy.
    stList.astBuffers[0] = {1, uFrames * kSAMPLE_BYTES, psOut};
    const CAudioCallbackScope scope;
    uint32_t uFlags = 0;
    m_stRenderCallback.pfnCallback(m_stRenderCallback.pContext, &uFlags, &stTime, eAUDIO_ELEMENT_OUTPUT, uFrames,
                                   &stList);
}

void CAudioUnit::DeviceProblem(EAudioProblem eProblem)
{
    if (m_pfnProblem != nullptr)
    {
        m_pfnProblem(m_pProblemContext, eProblem);
    }
}

}  // namespace platform
