// The process-wide registry of component classes and the creation of components by class
// identifier.
//
// A package registers each of its classes at start-up from its module table:
//   QvResult InitializeCFoo() { return RegisterECom(&CLSID_CFoo, &CFoo::CreateInstance); }
//   QvResult FinalizeCFoo() { return UnregisterECom(&CLSID_CFoo); }
// where CreateInstance(IEComUnknown* outer, CEComUnknown** created) constructs the object with
// the outer object and stores it with count 1 (resFE_INVALID_ARGUMENT when created is null).
// Users then call CreateEComInstance(&CLSID_CFoo, nullptr, &IID_IFoo, (void**)&pFoo).
#pragma once

#include <new>
#include <utility>

#include "Framework/Basic/QvTrace.h"
#include "Framework/ECom/CEComUnknown.h"
#include "Framework/ECom/IEComUnknown.h"

// "ECom" node, registered by the framework start-up under g_stFramework.
extern STraceNode g_stFrameworkECom;

// Creates an object of a class with the given outer object (null: not aggregated). It runs
// while the registry is locked, so it must not create components itself.
typedef QvResult (*PFNEComCreateInstance)(IEComUnknown* pOuterIEComUnknown, CEComUnknown** ppCreated);

struct SEComClsInfo
{
    const SEComGuid* pClsid;
    PFNEComCreateInstance pfnCreateInstance;
};

// resFE_INVALID_ARGUMENT for a null argument, resFE_DUPLICATE when an equal identifier is
// registered, resFE_INVALID_STATE before InitializeECom. The identifier is kept by address: it
// must outlive its registration.
QvResult RegisterECom(const SEComGuid* pClsid, PFNEComCreateInstance pfnCreateInstance);
// resFE_INVALID_STATE when the class is not registered.
QvResult UnregisterECom(const SEComGuid* pClsid);

// Creates, initialises and queries a component; on success *ppInterface holds the only
// reference. With an outer object only IID_IEComUnknown may be asked for (the inner object's
// non-delegating side). resFE_TARVOFW_ECOM_CLASS_NOT_REGISTERED for an unknown class,
// resFE_TARVOFW_ECOM_NO_INTERFACE for an interface the object lacks; on any failure
// *ppInterface is null and no object is left behind.
QvResult CreateEComInstance(const SEComGuid* pClsid, IEComUnknown* pOuterIEComUnknown, const SEComGuid* pIid,
                            void** ppInterface);

// Module steps of the framework start-up: the registry and its mutex.
QvResult InitializeECom();
QvResult FinalizeECom();

// CreateInstance of a class that exists only inside an outer object: refuses a null outer
// (traced as "<pszClassName>::CreateInstance-must be aggregated"), then constructs the object
// with it and runs fnStart(object); a failing start deletes the object and gives its result.
template <class T, class FStart>
QvResult CreateAggregatedInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated, STraceNode* pstTraceNode,
                                  const char* pszClassName, FStart&& fnStart)
{
    if (ppCreated == nullptr)
    {
        return resFE_INVALID_ARGUMENT;
    }
    *ppCreated = nullptr;
    if (pOuter == nullptr)
    {
        QvTrace2(0, pstTraceNode, "%s::CreateInstance-must be aggregated", pszClassName);
        return resFE_INVALID_ARGUMENT;
    }
    T* pObject = new (std::nothrow) T(pOuter);
    if (pObject == nullptr)
    {
        QvTrace2(0, pstTraceNode, "%s::CreateInstance-out of memory", pszClassName);
        return resFE_OUT_OF_MEMORY;
    }
    const QvResult res = std::forward<FStart>(fnStart)(*pObject);
    if (QV_FAILED(res))
    {
        // Through the base: some classes keep their destructor for the last release only.
        delete static_cast<CEComUnknown*>(pObject);
        return res;
    }
    *ppCreated = pObject;
    return resS_OK;
}

// The same without a start step.
template <class T>
QvResult CreateAggregatedInstance(IEComUnknown* pOuter, CEComUnknown** ppCreated, STraceNode* pstTraceNode,
                                  const char* pszClassName)
{
    return CreateAggregatedInstance<T>(pOuter, ppCreated, pstTraceNode, pszClassName, [](T&) { return resS_OK; });
}
