#include "ZevEngine/ZevEngine/CZezuzSceController.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include <new>
#include <string>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/QvTrace.h"
#include "Framework/Cap/CBlob.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/Kernel/CFile.h"
#include "Framework/ServicingThread/IActivationService.h"
#include "Sce/SceCore/CSceCoreConfig.h"
#include "Sce/SceCore/ISceCoreConfig.h"
#include "SipStack/SipCore/ISipCoreConfig.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "ZevEngine/Config/CZezuzAccountSettings.h"
#include "ZevEngine/Config/CZezuzSettings.h"
#include "ZevEngine/ZevEngine/CZevClientManager.h"
#include "ZevEngine/ZevEngine/ZevEngineTrace.h"
#include "ZevEngine/ZevEngine/ZevTraceFiles.h"

uint32_t CZezuzSceController::ms_uTraceFileSize = 0;

namespace
{
// The client engine reports its shutdown here: a controller deleted meanwhile (the facade's
// guard forced the end) is no longer reached.
class CShutdownRelay : public ISceShutdownMgr
{
public:
    void Set(CZezuzSceController* pController)
    {
        CScopedLock lock(m_mutex);
        m_pController = pController;
    }
    void Clear(CZezuzSceController* pController)
    {
        CScopedLock lock(m_mutex);
        if (m_pController == pController)
        {
            m_pController = nullptr;
        }
    }
    void EvOnShutdownCompleted(void* pOpaque) override
    {
        CScopedLock lock(m_mutex);
        if (m_pController != nullptr)
        {
            m_pController->EvOnShutdownCompleted(pOpaque);
        }
    }

private:
    CMutex m_mutex;
    CZezuzSceController* m_pController = nullptr;
};
CShutdownRelay gs_shutdownRelay;
}  // namespace

CZezuzSceController::CZezuzSceController()
    : m_pMgr(nullptr),
      m_pSettings(CZevClientManager::Instance() != nullptr ? CZevClientManager::Instance()->GetSettings() : nullptr),
      m_pSipTraceFile(nullptr),
      m_uSipTracePosition(0),
      m_bEngineEndDue(false)
{
}

CZezuzSceController::~CZezuzSceController()
{
    gs_shutdownRelay.Clear(this);
    m_spCoreConfig.Reset(nullptr);
    CScopedLock lock(m_mutex);
    delete m_pSipTraceFile;
    m_pSipTraceFile = nullptr;
}

QvResult CZezuzSceController::Startup(IZezuzSceControllerMgr* pMgr, IActivationService* pSceThread,
                                      const CString& rstrApplicationId)
{
    if (pMgr == nullptr || pSceThread == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    m_pMgr = pMgr;
    ms_uTraceFileSize = m_pSettings != nullptr ? m_pSettings->GetMaxTraceFileSize() : 0;
    QvResult res = CreateEComInstance(&CLSID_CSceCoreConfig, nullptr, &IID_ISceCoreConfig, m_spCoreConfig.Receive());
    if (QV_FAILED(res) || m_spCoreConfig == nullptr)
    {
        return QV_FAILED(res) ? res : resFE_FAIL;
    }
    res = m_spCoreConfig->SetSceThread(pSceThread);
    if (QV_FAILED(res))
    {
        return res;
    }
    CSharedPtr<ISipCoreConfig> spStack;
    res = CreateEComInstance(&CLSID_CSipCoreConfig, nullptr, &IID_ISipCoreConfig, spStack.Receive());
    if (QV_FAILED(res) || spStack.Get() == nullptr)
    {
        return QV_FAILED(res) ? res : resFE_FAIL;
    }
    CSharedPtr<CZezuzAccountSettings> spAccount =
        m_pSettings != nullptr ? m_pSettings->HoldActiveAccount() : CSharedPtr<CZezuzAccountSettings>();
    CZezuzAccountSettings* pAccount = spAccount.Get();
    spStack->AddStackVersionToId(false);
    spStack->SetApplicationId(rstrApplicationId, nullptr);
    if (pAccount != nullptr)
    {
        spStack->SetSupportedSipTransport(pAccount->GetSipTransport());
        spStack->AddViaRportParam(pAccount->IsRportEnabled());
    }
    spStack->SetMaxPayloadSize(5120);
    spStack->SetConnectionParameters(10, 20, 300);
    {
        CScopedLock lock(m_mutex);
        if (m_pSipTraceFile == nullptr)
        {
            m_pSipTraceFile = new (std::nothrow) CFile();
            if (m_pSipTraceFile != nullptr &&
                QV_FAILED(m_pSipTraceFile->Open(
                    g_szAPPLICATION_SIP_TRACE_FILENAME,
                    static_cast<CFile::EFlags>(CFile::eREAD_WRITE | CFile::eCREATE | CFile::eTRUNCATE),
                    CFile::eMODE_OWNER_READ_WRITE)))
            {
                // Records are dropped while the file cannot be opened.
                delete m_pSipTraceFile;
                m_pSipTraceFile = nullptr;
            }
            m_uSipTracePosition = 0;
        }
    }
    spStack->SetSipDataLogger(this);
    // Even a failed start may leave the engine started; its shutdown tells.
    m_bEngineEndDue.store(true, std::memory_order_release);
    res = m_spCoreConfig->Startup();
    return res;
}

void CZezuzSceController::ShutdownA(void* pOpaque)
{
    {
        CScopedLock lock(m_mutex);
        delete m_pSipTraceFile;
        m_pSipTraceFile = nullptr;
    }
    if (m_spCoreConfig != nullptr)
    {
        gs_shutdownRelay.Set(this);
        if (QV_FAILED(m_spCoreConfig->ShutdownA(&gs_shutdownRelay, pOpaque)))
        {
            // Never started: no end will be reported, and nothing of the stack calls this object.
            m_bEngineEndDue.store(false, std::memory_order_release);
        }
        m_spCoreConfig.Reset(nullptr);
    }
}

void CZezuzSceController::ClearSipTraces()
{
    CScopedLock lock(m_mutex);
    if (m_pSipTraceFile != nullptr)
    {
        m_pSipTraceFile->Truncate(0);
        m_pSipTraceFile->Seek(0, CFile::eSEEK_START);
        m_uSipTracePosition = 0;
    }
}

void CZezuzSceController::EvOnShutdownCompleted(void* pOpaque)
{
    m_bEngineEndDue.store(false, std::memory_order_release);
    if (m_pMgr != nullptr)
    {
        m_pMgr->EvOnShutdownCompleted(pOpaque);
    }
}

void CZezuzSceController::LogRawData(EDirection eDirection, const CSocketAddr& rLocal, const CSocketAddr& rPeer,
                                     const CBlob& rData, unsigned int uSize)
{
    // The stack's logger traces on its own node with the secrets masked.
    m_rawLogger.LogRawData(eDirection, rLocal, rPeer, rData, uSize);
}

void CZezuzSceController::FormatRecord(EDirection eDirection, const CSipPacket& rPacket, unsigned uYear,
                                       unsigned uMonth, unsigned uDay, unsigned uHour, unsigned uMinute,
                                       unsigned uSecond, CString& rstrOut)
{
    const CString strPeer = rPacket.GetPeerAddr().GetAddress(false);
    const CString strLocal = rPacket.GetLocalAddr().GetAddress(false);
    char szHeader[256];
    snprintf(szHeader, sizeof(szHeader),
             eDirection == eSENT
                 ? "\n\n----------------------------------------\n-- %4u-%02u-%02u %02u:%02u:%02u - Sent to %s:%u from "
                   "%s:%u\n"
                 : "----------------------------------------\n-- %4u-%02u-%02u %02u:%02u:%02u - Received from %s:%u "
                   "from %s:%u\n",
             uYear, uMonth, uDay, uHour, uMinute, uSecond, strPeer.CStr(),
             static_cast<unsigned>(rPacket.GetPeerAddr().GetPort()), strLocal.CStr(),
             static_cast<unsigned>(rPacket.GetLocalAddr().GetPort()));
    CBlob blob;
    rPacket.Serialize(blob);
    // Masked and escaped as the stack's logger does, then back to one message line per line.
    std::string strText = CSipDefaultDataLogger::MakeTraceable(blob.GetData(), blob.GetSize());
    std::string strMessage;
    strMessage.reserve(strText.size() + 64);
    for (size_t i = 0; i < strText.size(); ++i)
    {
        if (strText[i] == '\n' && i + 1 < strText.size() && strText[i + 1] == '\t')
        {
            strMessage += "\r\n";
            ++i;
        }
        else
        {
            strMessage += strText[i];
        }
    }
    rstrOut = szHeader;
    rstrOut = rstrOut + strMessage.c_str();
}

void CZezuzSceController::WriteRing(CFile& rFile, uint32_t& ruPosition, const char* pData, uint32_t uSize)
{
    if (ruPosition + uSize > uSIP_TRACE_RING_SIZE - 1)
    {
        if (ruPosition <= uSIP_TRACE_RING_SIZE - 1)
        {
            const uint32_t uPad = uSIP_TRACE_RING_SIZE - ruPosition;
            char acBlanks[512];
            memset(acBlanks, ' ', sizeof(acBlanks));
            for (uint32_t uLeft = uPad; uLeft > 0;)
            {
                const uint32_t uChunk = uLeft < sizeof(acBlanks) ? uLeft : static_cast<uint32_t>(sizeof(acBlanks));
                rFile.Write(acBlanks, uChunk);
                uLeft -= uChunk;
            }
        }
        ruPosition = 0;
        rFile.Seek(0, CFile::eSEEK_START);
    }
    ruPosition += uSize;
    rFile.Write(pData, uSize);
}

void CZezuzSceController::LogSipPacket(EDirection eDirection, const CSipPacket& rPacket)
{
    CScopedLock lock(m_mutex);
    if (m_pSipTraceFile == nullptr)
    {
        return;
    }
    time_t now = time(nullptr);
    struct tm stLocal;
    localtime_r(&now, &stLocal);
    CString strRecord;
    FormatRecord(eDirection, rPacket, static_cast<unsigned>(stLocal.tm_year + 1900),
                 static_cast<unsigned>(stLocal.tm_mon + 1), static_cast<unsigned>(stLocal.tm_mday),
                 static_cast<unsigned>(stLocal.tm_hour), static_cast<unsigned>(stLocal.tm_min),
                 static_cast<unsigned>(stLocal.tm_sec), strRecord);
    WriteRing(*m_pSipTraceFile, m_uSipTracePosition, strRecord.CStr(), strRecord.GetSize());
}
