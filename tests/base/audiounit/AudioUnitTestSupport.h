// Test support for the audio unit layer: the simulated clock for one test, a unit made, enabled
// and called back by the test, and the process's device selection put back afterwards.
#pragma once

#include <math.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "base/audiounit/CAudioComponent.h"
#include "base/audiounit/CAudioUnit.h"
#include "base/clock/PlatformClock.h"

namespace au_test
{
// Gives a test its clock, its device and its unit as scoped objects and undoes them when they go.
// Declaration order matters: clock first where there is one, then the device selection, then the
// unit, because the unit is made from the component selected at that moment. Locals are destroyed
// in reverse, so the unit is gone before the selection and the clock are taken back. The unit's
// callbacks may run on another thread than the test's, so what they record and what the test sets
// meet under one mutex, and the test reads copies.
class CTestClock
{
public:
    CTestClock() : m_bInstalled(platform::InstallTestClock(0)) {}
    ~CTestClock()
    {
        // An object whose install returned false must not take down a clock that was put in
        // elsewhere.
        if (m_bInstalled)
        {
            platform::UninstallTestClock();
        }
    }
    CTestClock(const CTestClock&) = delete;
    CTestClock& operator=(const CTestClock&) = delete;

    void AdvanceMs(uint64_t uMs) { platform::AdvanceTestClockMs(uMs); }

private:
    bool m_bInstalled;
};

// Puts ALSA on "default" back when the test ends.
class CDeviceSelection
{
public:
    explicit CDeviceSelection(std::shared_ptr<platform::CAudioComponent> pInstalled, const char* szPcm = nullptr)
    {
        platform::CAudioComponent::Install(std::move(pInstalled));
        platform::CAudioComponent::SetAlsaPcmName(szPcm);
    }
    // Both settings belong to the process and go back to null, not to the values found at
    // construction, so selections must not be nested.
    ~CDeviceSelection()
    {
        platform::CAudioComponent::Install(nullptr);
        platform::CAudioComponent::SetAlsaPcmName(nullptr);
    }
    CDeviceSelection(const CDeviceSelection&) = delete;
    CDeviceSelection& operator=(const CDeviceSelection&) = delete;
};

// A unit whose callbacks keep what the microphone gave and render what the test set.
class CTestUnit
{
public:
    CTestUnit()
    {
        const std::shared_ptr<platform::CAudioComponent> pComponent = platform::CAudioComponent::FindVoiceIo();
        EXPECT_TRUE(pComponent != nullptr);
        if (pComponent)
        {
            EXPECT_EQ(platform::eAUDIO_OK, pComponent->NewInstance(m_pUnit));
        }
    }
    // The delete runs in the destructor's body, before the members are destroyed, so a last
    // callback would still find the mutex and the vectors.
    ~CTestUnit() { delete m_pUnit; }
    CTestUnit(const CTestUnit&) = delete;
    CTestUnit& operator=(const CTestUnit&) = delete;

    platform::CAudioUnit* operator->() { return m_pUnit; }
    platform::CAudioUnit* Get() { return m_pUnit; }

    // Both sides enabled, the callbacks installed and the device opened.
    int32_t Open()
    {
        // Enabling has to come before Initialize, which refuses a unit with nothing enabled; once
        // initialised, the unit refuses the change. The setters' statuses are dropped and
        // Initialize's is the result.
        m_pUnit->SetEnableIO(platform::eAUDIO_SCOPE_INPUT, platform::eAUDIO_ELEMENT_INPUT, true);
        m_pUnit->SetEnableIO(platform::eAUDIO_SCOPE_OUTPUT, platform::eAUDIO_ELEMENT_OUTPUT, true);
        m_pUnit->SetInputCallback(platform::eAUDIO_SCOPE_GLOBAL, platform::eAUDIO_ELEMENT_INPUT,
                                  {&CTestUnit::Input, this});
        m_pUnit->SetRenderCallback(platform::eAUDIO_SCOPE_GLOBAL, platform::eAUDIO_ELEMENT_OUTPUT,
                                   {&CTestUnit::Render, this});
        m_pUnit->SetProblemListener(&CTestUnit::Problem, this);
        return m_pUnit->Initialize();
    }

    // Rendered samples: the next values of this sequence, a sine when set.
    void RenderSine(double dHz, double dPeak, double dRate)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Radians per sample: 1000 Hz at a rate of 16000 gives 2 pi / 16, a period of 16 samples.
        // The rate is the caller's and has to match the device's, or the tone comes out at another
        // pitch.
        m_dSineStep = 2 * M_PI * dHz / dRate;
        m_dSinePeak = dPeak;
    }
    void RenderRamp()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bRamp = true;
    }

    std::vector<int16_t> Captured()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vecCaptured;
    }
    std::vector<uint32_t> InputFrames()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vecInputFrames;
    }
    std::vector<uint32_t> RenderFrames()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vecRenderFrames;
    }
    std::vector<int> Problems()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vecProblems;
    }
    size_t Renders()
    {
        // Counts callbacks, not frames: 640 frames in cycles of 160 make 4.
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vecRenderFrames.size();
    }
    size_t Inputs()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vecInputFrames.size();
    }

private:
    static int32_t Input(void* pContext, uint32_t* puFlags, const platform::SAudioTimeStamp* pstTime, uint32_t uBus,
                         uint32_t uFrames, platform::SAudioBufferList*)
    {
        CTestUnit* pThis = static_cast<CTestUnit*>(pContext);
        std::vector<int16_t> vec(uFrames);
        platform::SAudioBufferList stList;
        stList.uNumberBuffers = 1;
        stList.astBuffers[0] = {1, uFrames * 2, vec.data()};
        // The samples are fetched from the unit, which refuses this call outside the input
        // callback. The mutex is taken after it returns, so the unit is not entered with the
        // test's lock held.
        const int32_t nStatus = pThis->m_pUnit->Render(puFlags, pstTime, uBus, uFrames, &stList);
        std::lock_guard<std::mutex> lock(pThis->m_mutex);
        EXPECT_EQ(platform::eAUDIO_OK, nStatus);
        pThis->m_vecInputFrames.push_back(uFrames);
        pThis->m_vecCaptured.insert(pThis->m_vecCaptured.end(), vec.begin(), vec.end());
        return 0;
    }
    static int32_t Render(void* pContext, uint32_t*, const platform::SAudioTimeStamp*, uint32_t, uint32_t uFrames,
                          platform::SAudioBufferList* pstData)
    {
        CTestUnit* pThis = static_cast<CTestUnit*>(pContext);
        std::lock_guard<std::mutex> lock(pThis->m_mutex);
        pThis->m_vecRenderFrames.push_back(uFrames);
        int16_t* ps = static_cast<int16_t*>(pstData->astBuffers[0].pData);
        for (uint32_t i = 0; i < uFrames; ++i)
        {
            // The ramp wins when both are set. With neither, the buffer is left as it came and the
            // position stands still.
            if (pThis->m_bRamp)
            {
                // The position runs on across callbacks, so cycles join without a gap; the value
                // wraps at 16 bits, 32767 being followed by -32768.
                ps[i] = int16_t(pThis->m_uRendered++);
            }
            else if (pThis->m_dSinePeak != 0.0)
            {
                ps[i] = int16_t(lrint(pThis->m_dSinePeak * sin(pThis->m_dSineStep * double(pThis->m_uRendered++))));
            }
        }
        return 0;
    }
    static void Problem(void* pContext, platform::EAudioProblem eProblem)
    {
        CTestUnit* pThis = static_cast<CTestUnit*>(pContext);
        std::lock_guard<std::mutex> lock(pThis->m_mutex);
        pThis->m_vecProblems.push_back(int(eProblem));
    }

    platform::CAudioUnit* m_pUnit = nullptr;
    std::mutex m_mutex;
    std::vector<int16_t> m_vecCaptured;
    std::vector<uint32_t> m_vecInputFrames;
    std::vector<uint32_t> m_vecRenderFrames;
    std::vector<int> m_vecProblems;
    bool m_bRamp = false;
    double m_dSineStep = 0.0;
    double m_dSinePeak = 0.0;
    uint64_t m_uRendered = 0;
};
}  // namespace au_test
