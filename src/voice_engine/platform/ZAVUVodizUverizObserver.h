// What the host implements to learn of the engine's runtime errors and, if it wishes, every trace
// line. Both are called on the engine's threads and must be thread-safe and quick.
#pragma once

#include "voice_engine/platform/DAVUTypes.h"

class ZAVUVodizUverizObserver
{
public:
    // A runtime error or warning; channel -1 for engine-wide events.
    virtual void CallbackOnError(int nErrCode, int nChannel) = 0;
    // One finished trace line, its length with the terminating zero.
    virtual void CallbackOnTrace(DAVU::TraceLevel level, const char* szMessage, int nLength) = 0;

protected:
    virtual ~ZAVUVodizUverizObserver() {}
};

// What the host implements to hear each channel's periodic dead-or-alive state.
class DORIVEConnectionObserver
{
public:
    virtual void OnPeriodicDeadOrAlive(int nChannel, bool bAlive) = 0;

protected:
    virtual ~DORIVEConnectionObserver() {}
};
