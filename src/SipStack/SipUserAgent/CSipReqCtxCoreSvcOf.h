// The per-request side of a user-agent core service whose request contexts hold it by its own
// interface reference: AddRcsRef and ReleaseRcsRef are TSvc's AddIfRef and ReleaseIfRef.
#pragma once

#include "SipStack/SipCore/CSipReqCtxCoreSvc.h"

template <class TSvc>
class CSipReqCtxCoreSvcOf : public CSipReqCtxCoreSvc
{
public:
    unsigned int AddRcsRef() override { return static_cast<TSvc*>(this)->AddIfRef(); }
    unsigned int ReleaseRcsRef() override { return static_cast<TSvc*>(this)->ReleaseIfRef(); }
};
