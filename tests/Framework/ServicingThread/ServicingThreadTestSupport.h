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

class ServicingThreadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        InitializeQvAssert();
        InitializeQvTrace();
        QvTraceSetNewOutputHandler(nullptr);
        ASSERT_EQ(resS_OK, InitializeCThread());
        ASSERT_EQ(resS_OK, InitializeCString());
        ASSERT_EQ(resS_OK, InitializeCTimer());
        ASSERT_EQ(resS_OK, InitializeECom());
        ASSERT_EQ(resS_OK, InitializeCMarshaler());
        ASSERT_EQ(resS_OK, InitializeCAATreeBase());
        ASSERT_EQ(resS_OK, InitializeCSocketAddr());
        ASSERT_EQ(resS_OK, InitializeCServicingThread());
        m_uPoolBaseline = CPool<CMarshaler>::GetAllocatedCount();
    }

    void TearDown() override
    {
        // Waits until every servicing thread is gone.
        FinalizeCServicingThread();
        EXPECT_EQ(m_uPoolBaseline, CPool<CMarshaler>::GetAllocatedCount()) << "every marshaler went back to the pool";
        FinalizeCSocketAddr();
        FinalizeCMarshaler();
        FinalizeECom();
        FinalizeCTimer();
        FinalizeCString();
        FinalizeCThread();
        FinalizeQvTrace();
        FinalizeQvAssert();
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

// Replaces the assertion fail handler while it exists and keeps the condition texts.
class CAssertRecorder
{
public:
    CAssertRecorder() : m_pstSaved(g_pstAssertFailHandler)
    {
        m_stRecord.pfnHandler = &CAssertRecorder::Record;
        m_stRecord.pOpaque = this;
        g_pstAssertFailHandler = &m_stRecord;
    }
    ~CAssertRecorder() { g_pstAssertFailHandler = m_pstSaved; }

    std::vector<std::string> Expressions()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vecExpressions;
    }
    bool Saw(const std::string& rstrExpression)
    {
        for (const std::string& rstr : Expressions())
        {
            if (rstr == rstrExpression)
            {
                return true;
            }
        }
        return false;
    }

private:
    static void Record(void* pOpaque, const char* pszExpression, int, const char*, const char*, unsigned)
    {
        CAssertRecorder* pThis = static_cast<CAssertRecorder*>(pOpaque);
        std::lock_guard<std::mutex> lock(pThis->m_mutex);
        pThis->m_vecExpressions.push_back(pszExpression != nullptr ? pszExpression : "");
    }

    SAssertHandler* m_pstSaved;
    SAssertHandler m_stRecord;
    std::mutex m_mutex;
    std::vector<std::string> m_vecExpressions;
};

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
