// Starts and stops the SIP client engine for the facade: the engine's core configuration, the
// SIP stack's settings from the active account, and the end of the engine at shutdown. It is
// also the stack's data logger: every SIP message sent or received goes, with a header line,
// into the SIP trace file, a ring of 512 KiB. Secrets are masked as in the stack's own logger.
#pragma once

#include <stdint.h>

#include <atomic>

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/Result.h"
#include "Framework/Cap/CString.h"
#include "Framework/Kernel/CMutex.h"
#include "Sce/SceCore/ISceShutdownMgr.h"
#include "SipStack/SipTransport/CSipDefaultDataLogger.h"
#include "SipStack/SipTransport/ISipDataLogger.h"

class CFile;
class CZezuzSettings;
class IActivationService;
class ISceCoreConfig;

class IZezuzSceControllerMgr
{
public:
    virtual void EvOnShutdownCompleted(void* pOpaque) = 0;
    virtual ~IZezuzSceControllerMgr() {}
};

class CZezuzSceController : public ISceShutdownMgr, public ISipDataLogger
{
public:
    static const uint32_t uSIP_TRACE_RING_SIZE = 524288;

    CZezuzSceController();
    ~CZezuzSceController() override;
    CZezuzSceController(const CZezuzSceController&) = delete;
    CZezuzSceController& operator=(const CZezuzSceController&) = delete;

    QvResult Startup(IZezuzSceControllerMgr* pMgr, IActivationService* pSceThread, const CString& rstrApplicationId);
    void ShutdownA(void* pOpaque);
    void ClearSipTraces();
    // From the client engine's start until it reported its end (or refused to shut down, never
    // having started): meanwhile the SIP stack's threads may call this object. Any thread.
    bool IsEngineEndDue() const { return m_bEngineEndDue.load(std::memory_order_acquire); }

    void EvOnShutdownCompleted(void* pOpaque) override;
    void LogRawData(EDirection eDirection, const CSocketAddr& rLocal, const CSocketAddr& rPeer, const CBlob& rData,
                    unsigned int uSize) override;
    void LogSipPacket(EDirection eDirection, const CSipPacket& rPacket) override;

    // The record as written: header line and the masked message.
    static void FormatRecord(EDirection eDirection, const CSipPacket& rPacket, unsigned uYear, unsigned uMonth,
                             unsigned uDay, unsigned uHour, unsigned uMinute, unsigned uSecond, CString& rstrOut);
    // Appends one record to an open ring file at ruPosition (exposed for tests).
    static void WriteRing(CFile& rFile, uint32_t& ruPosition, const char* pData, uint32_t uSize);

    static uint32_t ms_uTraceFileSize;

private:
    IZezuzSceControllerMgr* m_pMgr;
    CSharedPtr<ISceCoreConfig> m_spCoreConfig;
    CZezuzSettings* m_pSettings;
    CMutex m_mutex;
    CFile* m_pSipTraceFile;
    uint32_t m_uSipTracePosition;
    CSipDefaultDataLogger m_rawLogger;
    std::atomic<bool> m_bEngineEndDue;
};
