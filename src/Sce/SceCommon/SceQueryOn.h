// Interface queries and creations whose answer is held in a CSharedPtr.
#pragma once

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/Result.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/IEComUnknown.h"

namespace SceCommon
{
// Empty when pUnknown is null or lacks the interface.
template <class T>
CSharedPtr<T> QueryOn(IEComUnknown* pUnknown, const SEComGuid& rIid)
{
    CSharedPtr<T> sp;
    void* pv = nullptr;
    if (pUnknown != nullptr && QV_SUCCEEDED(pUnknown->QueryIf(&rIid, &pv)))
    {
        sp.Attach(static_cast<T*>(pv));
    }
    return sp;
}

// A new object of the class (or the class's one instance), held; empty when none could be had.
template <class T>
CSharedPtr<T> CreateShared(const SEComGuid& rClsid, const SEComGuid& rIid)
{
    CSharedPtr<T> sp;
    CreateEComInstance(&rClsid, nullptr, &rIid, sp.Receive());
    return sp;
}
}  // namespace SceCommon
