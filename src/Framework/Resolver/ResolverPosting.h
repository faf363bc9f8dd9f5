// Packing of the resolver's posted messages (included by the resolver's sources only).
#pragma once

#include "Framework/Cap/CMarshaler.h"
#include "Framework/Cap/CPool.h"
#include "Framework/ServicingThread/CEventDriven.h"

namespace ResolverPosting
{
// Packs the plain values in order and posts; when the post fails the marshaler goes back to the
// pool and the failure is returned.
template <typename... A>
QvResult Post(const CEventDriven& rOwner, bool bWait, unsigned uMessage, const A&... args)
{
    CMarshaler* pParameters = CPool<CMarshaler>::New();
    if (pParameters == nullptr)
    {
        return resFE_OUT_OF_MEMORY;
    }
    ((*pParameters << args), ...);
    const QvResult res = rOwner.PostMessage(bWait, uMessage, pParameters);
    if (QV_FAILED(res))
    {
        pParameters->ReleaseSegments();
        CPool<CMarshaler>::Delete(pParameters);
    }
    return res;
}

inline void Extract(CMarshaler*) {}

template <typename T, typename... A>
void Extract(CMarshaler* pParameters, T& rFirst, A&... args)
{
    *pParameters >> rFirst;
    Extract(pParameters, args...);
}
}  // namespace ResolverPosting
