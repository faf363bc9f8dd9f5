// The engine core shared by every API interface: the instance number every engine trace line
// carries, the API lock, the engine-wide last error, the base interface's reference count, the
// six channel slots, the callback manager with its lock and the module process thread. It also
// holds the conventions every API operation follows: the APICALL line, a failure stored with its
// trace line, the channel check.
#pragma once

#include <stdarg.h>

#include <atomic>

#include "voice_engine/core/DORIVEBase.h"
#include "voice_engine/platform/DAVURefCount.h"
#include "voice_engine/platform/DAVUTypes.h"

class DAVUCriticalSection;
class DAVUModuleProcessThread;
class VECallbackManager;
class VEchannelState;

class DORIVEBaseImpl : public DORIVEBase
{
public:
    static constexpr int kMAX_CHANNELS = 6;

    int DORIVE_MaxNumOfChannels() override;
    int DORIVE_LastError() override;
    int DORIVE_Release() override;

    // 0 when the channel number is 0 to 5 and its slot holds a channel; otherwise -1 with 8002
    // stored and traced. Callers that hold the API lock release it on -1.
    int CheckChannel(int channel);
    // One interface's release: the count left, or -1 with 9016 when it would go below 0.
    int ReleaseInterface(DAVURefCount& refCount, const char* interfaceName);
    // The engine's periodic hook, called by its monitor thread; the engine object overrides it.
    virtual int monitorThreadCall(unsigned int nowMs);

    int InstanceId() const { return _instanceId; }
    DAVURefCount& BaseRefCount() { return _baseRefCount; }
    DAVUCriticalSection& ApiCritSect() { return *_apiCritSect; }
    VECallbackManager& CallbackManager() { return *_ptrCallbackManager; }

protected:
    DORIVEBaseImpl();
    ~DORIVEBaseImpl() override;

    // A trace line of this engine (module VOICE, its instance number).
    void Trace(DAVU::TraceLevel level, const char* format, ...) const __attribute__((format(printf, 3, 4)));
    // Stores code as the last error and traces the line, whose format ends "=> _lastError = %d"
    // and takes the code after the other arguments; -1.
    int Fail(int code, DAVU::TraceLevel level, const char* format, ...) __attribute__((format(printf, 4, 5)));

private:
    // Engines are made one after the other: the first traces with 1.
    static std::atomic<int> _gInstanceCounter;

    int _instanceId;
    DAVUCriticalSection* _apiCritSect;
    // Not yet channels of their own: every slot is free.
    VEchannelState* _channels[kMAX_CHANNELS];
    VECallbackManager* _ptrCallbackManager;
    DAVUModuleProcessThread* _ptrProcessThread;
    // Written by any failing thread: API callers, the audio threads and the packet threads.
    std::atomic<int> _lastError;
    DAVURefCount _baseRefCount;
    DAVUCriticalSection* _callbackCritSect;
};
