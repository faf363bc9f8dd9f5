// The engine-wide configuration object's life and access: created by the engine core's start-up,
// reached by any package, extended by aggregation (RegisterGlobalConfigObject).
#pragma once

#include "Framework/Basic/Result.h"
#include "Framework/ECom/SEComGuid.h"
#include "Sce/SceCommon/ISceGlobalConfig.h"

// Queries the global configuration for an interface: 0x80000002 when it does not exist,
// 0x80000003 for a null argument.
QvResult SceGetGlobalConfig(const SEComGuid* pIid, void** ppInterface);
// 0x80000002 when it exists already.
QvResult InitializeSceGlobalConfig();
QvResult FinalizeSceGlobalConfig();
// Rows of the core's module table for the class itself.
QvResult InitializeCSceGlobalConfig();
QvResult FinalizeCSceGlobalConfig();
