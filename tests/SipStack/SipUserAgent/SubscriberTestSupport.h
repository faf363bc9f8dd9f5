// Fixture of the event-service tests: the user-agent fixture plus a SIP core thread pumped on
// the test's thread under the test clock, and a context with a user-agent service that has a
// local Contact and a target.
#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Framework/Kernel/CTestClock.h"
#include "Framework/ServicingThread/CServicingThread.h"
#include "Framework/ServicingThread/IActivationService.h"
#include "SipStack/SipCore/SipCoreGlobals.h"
#include "SipStack/SipParser/CUriFactory.h"
#include "UaTestSupport.h"

namespace ua_test
{
class CCoreThreadFixture : public CUaFixture
{
protected:
    // g_pCoreThread is set last, once the first Pump has bound the thread to the test. It is a
    // plain copy without a reference of its own; m_pCoreThread keeps the object alive.
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(CUaFixture::SetUp());
        ASSERT_EQ(resS_OK, InitializeCServicingThread());
        m_pClock = new CTestClock(1000);
        ASSERT_TRUE(m_pClock->IsInstalled());
        ASSERT_EQ(resS_OK, CreateEComInstance(&CLSID_CServicingThread, nullptr, &IID_IEComUnknown,
                                              reinterpret_cast<void**>(&m_pCoreThread)));
        // The test's thread becomes the core thread's execution context.
        Pump();
        g_pCoreThread = m_pCoreThread;
    }

    // Undoes SetUp in reverse. The global is cleared before the reference is given back, so it
    // does not outlive it. The wait for the instance count to reach zero runs on steady_clock, not
    // the test clock, and ends after ten seconds, so a thread still referenced fails the
    // expectation instead of hanging the run. The clock is deleted only after that wait.
    void TearDown() override
    {
        Pump(3);
        g_pCoreThread = nullptr;
        m_pCoreThread->ReleaseIfRef();
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (CServicingThread::GetInstanceCount() != 0 && std::chrono::steady_clock::now() < tEnd)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(0u, CServicingThread::GetInstanceCount());
        delete m_pClock;
        m_pClock = nullptr;
        FinalizeCServicingThread();
        CUaFixture::TearDown();
    }

    // Runs the core thread's due work (timers among it) on the test's thread.
    void Pump(unsigned uTurns = 1)
    {
        IActivationService* pActivation = nullptr;
        ASSERT_EQ(resS_OK, m_pCoreThread->QueryIf(&IID_IActivationService, reinterpret_cast<void**>(&pActivation)));
        for (unsigned u = 0; u < uTurns; ++u)
        {
            // bLast is not looked at: the loop makes uTurns turns whatever Activate reports.
            bool bLast = false;
            pActivation->Activate(static_cast<uint64_t>(0), &bLast);
        }
        pActivation->ReleaseIfRef();
    }

    void Advance(uint64_t uMs)
    {
        // The clock moves before the pumping, so timers that fall due by the new time can run
        // inside this call.
        m_pClock->AdvanceMs(uMs);
        Pump(3);
    }

    // A null pszTarget adds the Contact only. pUri is still deleted here after SetCurrentTarget,
    // while pContact is not deleted once AddLocalContact has it.
    static void PrepareUserAgent(IPrivateSipUserAgentSvc& rUa, const char* pszTarget)
    {
        CSipHeader* pContact = new CSipHeader(eHDR_CONTACT);
        pContact->GetInternalNameAddr().SetSipUri(CString("127.0.0.1"), 5060, CString("alice"), CSipUri::eUNSECURE,
                                                  CString());
        ASSERT_EQ(resS_OK, rUa.AddLocalContact(pContact));
        if (pszTarget != nullptr)
        {
            IUri* pUri = nullptr;
            const char* pc = pszTarget;
            ASSERT_TRUE(QV_SUCCEEDED(CUriFactory::ParseUri(IUri::eSPECIAL_CHARACTERS_ALLOWED, pc, pUri)));
            ASSERT_EQ(resS_OK, rUa.SetCurrentTarget(pUri, ISipUserAgentSvc::eREPLACE_TARGET_HEADERS));
            delete pUri;
        }
    }

    static CFakeReqCtx* FakeOf(ISipClientTransaction* pTransaction)
    {
        CFakeReqCtx* pFake = nullptr;
        pTransaction->QueryIf(&IID_IFakeReqCtx, reinterpret_cast<void**>(&pFake));
        if (pFake != nullptr)
        {
            // The reference from QueryIf is given back at once, so the result is borrowed: use it
            // only while the transaction itself is held.
            pFake->ReleaseIfRef();
        }
        return pFake;
    }

    uint64_t Now() const { return m_pClock->GetMs(); }

    CTestClock* m_pClock = nullptr;
    IEComUnknown* m_pCoreThread = nullptr;
};
}  // namespace ua_test
