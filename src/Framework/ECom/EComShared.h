// Interface queries and creations whose answer is held in a CSharedPtr: the one query and the one
// creation of the tree (AdoptShared, beside CSharedPtr, takes over a reference already handed).
#pragma once

#include "Framework/Basic/CSharedPtr.h"
#include "Framework/Basic/Result.h"
#include "Framework/ECom/EComFactory.h"
#include "Framework/ECom/IEComUnknown.h"

// The interface rIid of pObject, held; empty when pObject is null or lacks the interface.
template <class T>
CSharedPtr<T> QueryShared(IEComUnknown* pObject, const SEComGuid& rIid)
{
    void* pv = nullptr;
    if (pObject == nullptr || QV_FAILED(pObject->QueryIf(&rIid, &pv)))
    {
        return {};
    }
    return AdoptShared(static_cast<T*>(pv));
}

// A new object of the class (or the class's one instance) held through the interface asked;
// empty when none could be had.
template <class T>
CSharedPtr<T> CreateShared(const SEComGuid& rClsid, const SEComGuid& rIid)
{
    void* pv = nullptr;
    if (QV_FAILED(CreateEComInstance(&rClsid, nullptr, &rIid, &pv)))
    {
        return {};
    }
    return AdoptShared(static_cast<T*>(pv));
}
