// The RTP/RTCP interface over the engine core; it holds the interface's reference count.
#pragma once

#include "voice_engine/core/DORIVEBaseImpl.h"
#include "voice_engine/core/DORIVERTP_RTCP.h"
#include "voice_engine/platform/DAVURefCount.h"

class DORIVERTP_RTCPImpl : public DORIVERTP_RTCP, public virtual DORIVEBaseImpl
{
public:
    int Release() override { return ReleaseInterface(_refCount, "DORIVERTP_RTCP"); }
    DAVURefCount& RefCount() { return _refCount; }

protected:
    DORIVERTP_RTCPImpl() {}
    ~DORIVERTP_RTCPImpl() override {}

private:
    DAVURefCount _refCount;
};
