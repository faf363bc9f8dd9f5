// Shared set-up of the servicing-thread tests: the framework modules they need (brought down
// again after every test, which also waits for every servicing thread and thread to end), a
// recorder of failed assertion checks, a recorder of trace lines, and small managers.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "Framework/Basic/QvAssert.h"
#include "Framework/Basic/QvTrace.h"
#include "Framework/Cap/CAATreeBase.h"
#include "Framework/Cap/CMarshaler.h"
#include "Framework/Cap/CPool.h"
#include "Framework/Cap/CString.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/Kernel/CThread.h"
#include "Framework/Kernel/CTimer.h"
#include "Framework/Network/CSocketAddr.h"
#include "Framework/ServicingThread/CServicingThread.h"
#include "Framework/ServicingThread/ServicingThreadTrace.h"
#include "support/AssertRecorder.h"
#include "support/FrameworkModules.h"

class ServicingThreadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(test_support::InitializeBaseModules());
        ASSERT_EQ(resS_OK, InitializeCServicingThread());
        m_uPoolBaseline = CPool<CMarshaler>::GetAllocatedCount();
    }

    void TearDown() override
    {
        // Waits until every servicing thread is gone.
        FinalizeCServicingThread();
        EXPECT_EQ(m_uPoolBaseline, CPool<CMarshaler>::GetAllocatedCount()) << "every marshaler went back to the pool";
        test_support::FinalizeBaseModules();
    }

    // A servicing thread created by class identifier, not yet activated.
    static CServicingThread* NewServicingThread()
    {
        IActivationService* pActivation = nullptr;
        EXPECT_EQ(resS_OK, CreateEComInstance(&CLSID_CServicingThread, nullptr, &IID_IActivationService,
                                              reinterpret_cast<void**>(&pActivation)));
        return static_cast<CServicingThread*>(pActivation);
    }

    static void ReleaseServicingThread(CServicingThread* pThread)
    {
        static_cast<IActivationService*>(pThread)->ReleaseIfRef();
    }

    // Runs turns of a pumped servicing thread without waiting.
    static void Pump(CServicingThread* pThread, unsigned uTurns)
    {
        for (unsigned i = 0; i < uTurns; ++i)
        {
            bool bLast = false;
            ASSERT_TRUE(QV_SUCCEEDED(pThread->Activate(static_cast<uint64_t>(0), &bLast)));
        }
    }

    unsigned m_uPoolBaseline = 0;
};

using test_support::CAssertRecorder;

// Collects the lines written on one trace node while it exists.
class CTraceRecorder
{
public:
    explicit CTraceRecorder(STraceNode* pstNode) : m_pstNode(pstNode)
    {
        ms_pInstance = this;
        QvTraceRegisterNode(&g_stTraceRoot, pstNode, "Recorded");
        QvTraceEnableNode("/Recorded", false);
        QvTraceSetNewOutputHandler(&CTraceRecorder::Output);
    }
    ~CTraceRecorder()
    {
        QvTraceSetNewOutputHandler(nullptr);
        QvTraceUnregisterNode(&g_stTraceRoot, m_pstNode);
        ms_pInstance = nullptr;
    }

    unsigned Count(const std::string& rstrText)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        unsigned uCount = 0;
        for (const std::string& rstrLine : m_vecLines)
        {
            uCount += rstrLine.find(rstrText) != std::string::npos ? 1 : 0;
        }
        return uCount;
    }

private:
    static void Output(EQvTraceLevel, unsigned, const char* pszLine, int)
    {
        std::lock_guard<std::mutex> lock(ms_pInstance->m_mutex);
        ms_pInstance->m_vecLines.push_back(pszLine);
    }

    static inline CTraceRecorder* ms_pInstance = nullptr;
    STraceNode* m_pstNode;
    std::mutex m_mutex;
    std::vector<std::string> m_vecLines;
};
