#include "Sce/Startup/CSceUaSspInitializer.h"

#include "Framework/Basic/QvTrace.h"
#include "Sce/SceCore/SceCoreTrace.h"
#include "Sce/SceUaSsp/CUaSspBlindMwi.h"
#include "Sce/SceUaSsp/CUaSspCall.h"
#include "Sce/SceUaSsp/CUaSspCallConfig.h"
#include "Sce/SceUaSsp/CUaSspCallEventInfo.h"
#include "Sce/SceUaSsp/CUaSspCallHandler.h"
#include "Sce/SceUaSsp/CUaSspMwi.h"
#include "Sce/SceUaSsp/CUaSspMwiConfig.h"
#include "Sce/SceUaSsp/CUaSspMwiHandler.h"
#include "Sce/SceUaSsp/CUaSspRegistration.h"
#include "Sce/SceUaSsp/CUaSspRegistrationConfig.h"
#include "Sce/SceUaSsp/SceUaSspTrace.h"
#include "Sce/Startup/CSceCoreComponentsInitializer.h"

namespace
{
// A row without steps is a class not built yet: it keeps its place in the order.
// clang-format off
const SSceModule astUA_SSP_MODULES[CSceUaSspInitializer::uMODULE_COUNT] = {
    {&CUaSspCallHandler::InitializeCUaSspCallHandler, &CUaSspCallHandler::FinalizeCUaSspCallHandler, "CUaSspCallHandler"},
    {&CUaSspCall::InitializeCUaSspCall, &CUaSspCall::FinalizeCUaSspCall, "CUaSspCall"},
    {&CUaSspCallConfig::InitializeCUaSspCallConfig, &CUaSspCallConfig::FinalizeCUaSspCallConfig, "CUaSspCallConfig"},
    {&CUaSspCallEventInfo::InitializeCUaSspCallEventInfo, &CUaSspCallEventInfo::FinalizeCUaSspCallEventInfo, "CUaSspCallEventInfo"},
    {&CUaSspMwiHandler::InitializeCUaSspMwiHandler, &CUaSspMwiHandler::FinalizeCUaSspMwiHandler, "CUaSspMwiHandler"},
    {&CUaSspBlindMwi::InitializeCUaSspBlindMwi, &CUaSspBlindMwi::FinalizeCUaSspBlindMwi, "CUaSspBlindMwi"},
    {&CUaSspMwi::InitializeCUaSspMwi, &CUaSspMwi::FinalizeCUaSspMwi, "CUaSspMwi"},
    {&CUaSspMwiConfig::InitializeCUaSspMwiConfig, &CUaSspMwiConfig::FinalizeCUaSspMwiConfig, "CUaSspMwiConfig"},
    {&CUaSspRegistration::InitializeCUaSspRegistration, &CUaSspRegistration::FinalizeCUaSspRegistration, "CUaSspRegistration"},
    {&CUaSspRegistrationConfig::InitializeCUaSspRegistrationConfig, &CUaSspRegistrationConfig::FinalizeCUaSspRegistrationConfig, "CUaSspRegistrationConfig"},
};
// clang-format on

const SSceModule astUA_SSP_LEADING[CSceUaSspInitializer::uLEADING_COUNT] = {
    {&CSceCoreComponentsInitializer::Initialize, &CSceCoreComponentsInitializer::Finalize,
     "CSceCoreComponentsInitializer"},
    {&SceInfallibleStep<&UaSspRegisterTraceNodes>, &UaSspUnregisterTraceNodes, "trace nodes"},
};
}  // namespace

const SSceInitializerDesc CSceUaSspInitializer::ms_stDESC = {
    "CSceUaSspInitializer", &g_stSceInit, astUA_SSP_LEADING, uLEADING_COUNT, astUA_SSP_MODULES, uMODULE_COUNT};
