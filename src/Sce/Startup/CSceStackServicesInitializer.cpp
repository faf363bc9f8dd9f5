#include "Sce/Startup/CSceStackServicesInitializer.h"

#include "Framework/Basic/QvTrace.h"
#include "Sce/SceStackServices/CSipGenericClientAuthenticationSvc.h"
#include "Sce/SceStackServices/CSipPacketObserverSvc.h"
#include "Sce/SceStackServices/SceStackServicesTrace.h"

namespace
{
const SSceModule astSTACK_SERVICES_MODULES[CSceStackServicesInitializer::uMODULE_COUNT] = {
    {&CSipPacketObserverSvc::InitializeCSipPacketObserverSvc, &CSipPacketObserverSvc::FinalizeCSipPacketObserverSvc,
     "CSipPacketObserverSvc"},
    {&CSipGenericClientAuthenticationSvc::InitializeCSipGenericClientAuthenticationSvc,
     &CSipGenericClientAuthenticationSvc::FinalizeCSipGenericClientAuthenticationSvc,
     "CSipGenericClientAuthenticationSvc"},
};

const SSceModule astSTACK_SERVICES_LEADING[CSceStackServicesInitializer::uLEADING_COUNT] = {
    {&SceInfallibleStep<&SceStackServicesRegisterTraceNodes>, &SceStackServicesUnregisterTraceNodes, "trace nodes"},
};
}  // namespace

const SSceInitializerDesc CSceStackServicesInitializer::ms_stDESC = {
    "CSceStackServicesInitializer", &g_stSceStackServices, astSTACK_SERVICES_LEADING, uLEADING_COUNT,
    astSTACK_SERVICES_MODULES,      uMODULE_COUNT};
