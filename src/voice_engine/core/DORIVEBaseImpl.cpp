#include "voice_engine/core/DORIVEBaseImpl.h"

#include <stdio.h>

#include "voice_engine/core/DORIVEErrors.h"
#include "voice_engine/platform/DAVUCriticalSection.h"
#include "voice_engine/platform/DAVUModuleProcessThread.h"
#include "voice_engine/platform/DAVUTrace.h"
#include "voice_engine/platform/VECallbackManager.h"

namespace
{
// STATEINFO, WARNING, ERROR, CRITICAL and APICALL.
constexpr unsigned long kDEFAULT_TRACE_FILTER = 31;
constexpr int kTRACE_TEXT_BYTES = 1024;
}  // namespace

std::atomic<int> DORIVEBaseImpl::_gInstanceCounter{0};

DORIVEBaseImpl::DORIVEBaseImpl()
    : _instanceId(0),
      _apiCritSect(nullptr),
      _channels(),
      _ptrCallbackManager(nullptr),
      _ptrProcessThread(nullptr),
      _lastError(0),
      _callbackCritSect(nullptr)
{
    DAVUTrace::CreateDAVUTrace();
    DAVUTrace::SetLevelFilter(kDEFAULT_TRACE_FILTER);
    _instanceId = ++_gInstanceCounter;
    _ptrCallbackManager = new VECallbackManager();
    _ptrCallbackManager->Init();
    _apiCritSect = DAVUCriticalSection::CreateCriticalSection();
    _callbackCritSect = DAVUCriticalSection::CreateCriticalSection();
    _ptrProcessThread = DAVUModuleProcessThread::CreateDAVUModuleProcessThread();
}

DORIVEBaseImpl::~DORIVEBaseImpl()
{
    Trace(DAVU::kTraceMemory, "DORIVEBaseImpl::~DORIVEBaseImpl() - dtor");
    Trace(DAVU::kTraceDebugInfo, "deleting...");
    Trace(DAVU::kTraceDebugInfo, "  the API critesect object");
    delete _apiCritSect;
    Trace(DAVU::kTraceDebugInfo, "  the Callback critsect object");
    delete _callbackCritSect;
    Trace(DAVU::kTraceDebugInfo, "  the Callback Manager object");
    _ptrCallbackManager->Terminate();
    delete _ptrCallbackManager;
    if (_ptrProcessThread != nullptr)
    {
        Trace(DAVU::kTraceDebugInfo, "  the Module Process Thread object");
        DAVUModuleProcessThread::DestroyDAVUModuleProcessThread(_ptrProcessThread);
        _ptrProcessThread = nullptr;
    }
    Trace(DAVU::kTraceDebugInfo, "  the DAVU Trace singleton");
    DAVUTrace::ReturnDAVUTrace();
}

void DORIVEBaseImpl::Trace(DAVU::TraceLevel level, const char* format, ...) const
{
    char szText[kTRACE_TEXT_BYTES];
    va_list args;
    va_start(args, format);
    vsnprintf(szText, sizeof(szText), format, args);
    va_end(args);
    DAVUTrace::Add(level, DAVU::kTraceVoice, _instanceId, "%s", szText);
}

int DORIVEBaseImpl::Fail(int code, DAVU::TraceLevel level, const char* format, ...)
{
    _lastError.store(code, std::memory_order_relaxed);
    char szText[kTRACE_TEXT_BYTES];
    va_list args;
    va_start(args, format);
    vsnprintf(szText, sizeof(szText), format, args);
    va_end(args);
    DAVUTrace::Add(level, DAVU::kTraceVoice, _instanceId, "%s", szText);
    return -1;
}

int DORIVEBaseImpl::DORIVE_MaxNumOfChannels()
{
    Trace(DAVU::kTraceApiCall, "MaxNumOfChannels()");
    Trace(DAVU::kTraceStateInfo, "  Output: %d", kMAX_CHANNELS);
    return kMAX_CHANNELS;
}

int DORIVEBaseImpl::DORIVE_LastError()
{
    Trace(DAVU::kTraceApiCall, "LastError()");
    const int nLastError = _lastError.load(std::memory_order_relaxed);
    Trace(DAVU::kTraceStateInfo, "Output: %d", nLastError);
    return nLastError;
}

int DORIVEBaseImpl::DORIVE_Release()
{
    Trace(DAVU::kTraceApiCall, "DORIVEBase::DORIVE_Release()");
    return ReleaseInterface(_baseRefCount, "DORIVEBase");
}

int DORIVEBaseImpl::ReleaseInterface(DAVURefCount& refCount, const char* interfaceName)
{
    if (&refCount != &_baseRefCount)
    {
        Trace(DAVU::kTraceApiCall, "%s::Release()", interfaceName);
    }
    refCount.Dec();
    const int nCount = refCount.GetCount();
    if (nCount < 0)
    {
        refCount.Reset();
        return Fail(kVeInterfaceNotHeld, DAVU::kTraceWarning, "  %s does not exist => _lastError = %d", interfaceName,
                    kVeInterfaceNotHeld);
    }
    Trace(DAVU::kTraceStateInfo, "  %s reference counter = %d", interfaceName, nCount);
    return nCount;
}

int DORIVEBaseImpl::CheckChannel(int channel)
{
    if (channel < 0 || channel >= kMAX_CHANNELS)
    {
        return Fail(kVeChannelNotValid, DAVU::kTraceError, "  channel not in range (%d - %d) => _lastError = %d", 0,
                    kMAX_CHANNELS - 1, kVeChannelNotValid);
    }
    if (_channels[channel] == nullptr)
    {
        return Fail(kVeChannelNotValid, DAVU::kTraceError, "  channel %d has not been created => _lastError = %d",
                    channel, kVeChannelNotValid);
    }
    return 0;
}

int DORIVEBaseImpl::monitorThreadCall(unsigned int)
{
    return -1;
}
