#include "Sce/Startup/CSceStackServicesInitializer.h"

#include "Framework/Basic/QvTrace.h"
#include "Sce/SceStackServices/CSipGenericClientAuthenticationSvc.h"
#include "Sce/SceStackServices/CSipPacketObserverSvc.h"
#include "Sce/SceStackServices/SceStackServicesTrace.h"

namespace
{
const SSceModule astMODULES[CSceStackServicesInitializer::uMODULE_COUNT] = {
    {&CSipPacketObserverSvc::InitializeCSipPacketObserverSvc, &CSipPacketObserverSvc::FinalizeCSipPacketObserverSvc,
     "CSipPacketObserverSvc"},
    {&CSipGenericClientAuthenticationSvc::InitializeCSipGenericClientAuthenticationSvc,
     &CSipGenericClientAuthenticationSvc::FinalizeCSipGenericClientAuthenticationSvc,
     "CSipGenericClientAuthenticationSvc"},
};

const SSceModule astLEADING[CSceStackServicesInitializer::uLEADING_COUNT] = {
    {&SceInfallibleStep<&SceStackServicesRegisterTraceNodes>, &SceStackServicesUnregisterTraceNodes, "trace nodes"},
};
}  // namespace

const SSceInitializerDesc CSceStackServicesInitializer::ms_stDESC = {
    "CSceStackServicesInitializer", &g_stSceStackServices, astLEADING, uLEADING_COUNT, astMODULES, uMODULE_COUNT};
