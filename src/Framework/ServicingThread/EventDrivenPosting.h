// Packing and posting of an event-driven object's operations to its servicing thread, and the
// unpacking on the other side (included by the posting classes' sources only).
#pragma once

#include "Framework/Basic/QvTrace.h"
#include "Framework/Cap/CMarshaler.h"
#include "Framework/Cap/CPool.h"
#include "Framework/ServicingThread/CEventDriven.h"
#include "Framework/ServicingThread/ServicingThreadTrace.h"

namespace EventDrivenPosting
{
// A marshaler from the pool with the values packed in order, for a carrier that is no plain
// post (a timer's or an asynchronous request's opaque value, a record handed on); null when the
// pool gives nothing. Give it back with Free.
template <typename... A>
[[nodiscard]] CMarshaler* Pack(const A&... args)
{
    CMarshaler* pParameters = CPool<CMarshaler>::New();
    if (pParameters != nullptr)
    {
        ((*pParameters << args), ...);
    }
    return pParameters;
}

// Gives a packed marshaler and its segments back to the pool; null does nothing.
inline void Free(CMarshaler* pParameters)
{
    if (pParameters != nullptr)
    {
        pParameters->ReleaseSegments();
        CPool<CMarshaler>::Delete(pParameters);
    }
}

// Packs the values in order and hands them to fnPost(pParameters), which posts them; when the
// post fails the marshaler goes back to the pool and the failure is returned.
template <typename P, typename... A>
[[nodiscard]] QvResult PackAndPost(P&& fnPost, const A&... args)
{
    CMarshaler* pParameters = Pack(args...);
    if (pParameters == nullptr)
    {
        return resFE_OUT_OF_MEMORY;
    }
    const QvResult res = fnPost(pParameters);
    if (QV_FAILED(res))
    {
        Free(pParameters);
    }
    return res;
}

// Packs the values in order and posts the message to the object's servicing thread. A dropped
// result is a dropped failure: a caller that has nothing to do about it says so.
template <typename... A>
[[nodiscard]] QvResult Post(const CEventDriven& rOwner, bool bWait, unsigned uMessage, const A&... args)
{
    return PackAndPost([&](CMarshaler* pParameters) { return rOwner.PostMessage(bWait, uMessage, pParameters); },
                       args...);
}

// An asynchronous report to the object's own thread. Nobody waits for it, so a post that fails
// (the loop has ended because the object is being released, or memory ran out) is traced.
template <typename... A>
void PostReport(const CEventDriven& rOwner, unsigned uMessage, const A&... args)
{
    const QvResult res = Post(rOwner, false, uMessage, args...);
    if (QV_FAILED(res))
    {
        QvTrace2(0, &g_stFrameworkServicingThreadCEventDriven,
                 "CEventDriven(%p)::PostReport-Message %u not posted (%x).", static_cast<const void*>(&rOwner),
                 uMessage, res);
    }
}

// A waited operation posted by fnPost(pParameters): the address of the caller's result first,
// then the arguments. The handler stores the operation's result there; a failed post is the
// result (the handler never ran, so it is no silent success). The servicing thread posts its
// own operations to itself this way.
template <typename P, typename... A>
[[nodiscard]] QvResult PostWaitedWith(P&& fnPost, const A&... args)
{
    QvResult resOperation = resS_OK;
    QvResult* pResult = &resOperation;
    const QvResult res = PackAndPost(fnPost, pResult, args...);
    return QV_FAILED(res) ? res : resOperation;
}

// A waited operation of an event-driven object.
template <typename... A>
[[nodiscard]] QvResult PostWaited(const CEventDriven& rOwner, unsigned uMessage, const A&... args)
{
    return PostWaitedWith([&](CMarshaler* pParameters) { return rOwner.PostMessage(true, uMessage, pParameters); },
                          args...);
}

// A waited operation: fnDirect() when the caller runs on the object's servicing thread (or the
// object has none yet), else the posted message with the arguments.
template <typename F, typename... A>
[[nodiscard]] QvResult RunOrPost(const CEventDriven& rOwner, bool bRunsHere, unsigned uMessage, F&& fnDirect,
                                 const A&... args)
{
    return bRunsHere ? fnDirect() : PostWaited(rOwner, uMessage, args...);
}

// Extracts values in packing order; a message posted without parameters leaves them as they are.
inline void Extract(CMarshaler*)
{
}

template <typename T, typename... A>
void Extract(CMarshaler* pParameters, T& rFirst, A&... args)
{
    if (pParameters == nullptr)
    {
        return;
    }
    *pParameters >> rFirst;
    Extract(pParameters, args...);
}

// On the servicing thread, for a waited operation: extracts the caller's result address and the
// arguments (of the types A), runs the operation with them and stores its result.
template <typename... A, typename F>
void RunWaited(CMarshaler* pParameters, F&& fnOperation)
{
    QvResult* pResult = nullptr;
    Extract(pParameters, pResult);
    [&](A... args) {
        Extract(pParameters, args...);
        *pResult = fnOperation(args...);
    }(A()...);
}

}  // namespace EventDrivenPosting
