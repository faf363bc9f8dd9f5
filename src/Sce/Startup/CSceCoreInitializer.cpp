#include "Sce/Startup/CSceCoreInitializer.h"

#include "Framework/Basic/QvTrace.h"
#include "Sce/SceCore/CSceCoreConfig.h"
#include "Sce/SceCore/SceCoreTrace.h"
#include "Sce/SceCore/SceGlobalConfig.h"
#include "Sce/SceSipTypes/SipTypes.h"
#include "SipStack/Startup/CSipStackInitializer.h"

namespace
{
const SSceModule astCORE_MODULES[CSceCoreInitializer::uMODULE_COUNT] = {
    {&InitializeCSceGlobalConfig, [] { FinalizeCSceGlobalConfig(); }, "CSceGlobalConfig"},
    {&InitializeSceGlobalConfig, [] { FinalizeSceGlobalConfig(); }, "SceGlobalConfig"},
    {&InitializeSipOptionTags, [] { FinalizeSipOptionTags(); }, "SipOptionTags"},
    {&InitializeSipFeatureTags, [] { FinalizeSipFeatureTags(); }, "SipFeatureTags"},
    {&InitializeSipRequestDispositionDirectives, [] { FinalizeSipRequestDispositionDirectives(); },
     "SipRequestDispositionDirectives"},
    {&InitializeSipMethodTypes, [] { FinalizeSipMethodTypes(); }, "SipMethodTypes"},
    {&InitializeSipMediaTypes, [] { FinalizeSipMediaTypes(); }, "SipMediaTypes"},
    {&InitializeSipEventTypes, [] { FinalizeSipEventTypes(); }, "SipEventTypes"},
    {&CSceCoreConfig::InitializeCSceCoreConfig, &CSceCoreConfig::FinalizeCSceCoreConfig, "CSceCoreConfig"},
};

const SSceModule astCORE_LEADING[CSceCoreInitializer::uLEADING_COUNT] = {
    {&CSipStackInitializer::Initialize, &CSipStackInitializer::Finalize, "CSipStackInitializer"},
    {&SceInfallibleStep<&SceCoreRegisterTraceNodes>, &SceCoreUnregisterTraceNodes, "trace nodes"},
};
}  // namespace

const SSceInitializerDesc CSceCoreInitializer::ms_stDESC = {"CSceCoreInitializer", &g_stSceInit,    astCORE_LEADING,
                                                            uLEADING_COUNT,        astCORE_MODULES, uMODULE_COUNT};
