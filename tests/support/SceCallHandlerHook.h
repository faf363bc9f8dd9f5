// Test support: the phone engine's side of the engine's call handler, on the engine core thread.
#pragma once

#include "Sce/SceCore/ISceCoreConfig.h"
#include "Sce/SceUaSsp/IUaSspCallHandler.h"
#include "Sce/SceUaSsp/IUaSspNewCallMgr.h"

namespace test_support
{
// Hands the call handler its manager (nullptr unhooks it); the result of finding the handler.
inline QvResult SetCallManager(const ISceCoreConfig* pConfig, IUaSspNewCallMgr* pMgr)
{
    IUaSspCallHandler* pHandler = nullptr;
    const QvResult res = pConfig->GetHandlerInterface(&IID_IUaSspCallHandler, reinterpret_cast<void**>(&pHandler));
    if (QV_SUCCEEDED(res) && pHandler != nullptr)
    {
        pHandler->SetManager(pMgr);
        pHandler->ReleaseIfRef();
    }
    return res;
}
}  // namespace test_support
