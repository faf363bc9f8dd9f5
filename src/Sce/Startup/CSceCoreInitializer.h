// Counted start-up and shut-down of the engine core: the SIP stack first, then the engine's trace
// nodes and the static steps of its global configuration, type tables and core configuration in
// table order. A failing row, or the last Finalize, undoes the recorded steps in reverse order.
#pragma once

#include "Framework/Basic/Result.h"
#include "Sce/Startup/SceInitializerSteps.h"

class CSceCoreInitializer : public CSceInitializer<CSceCoreInitializer, 2, 9>
{
public:
    static const SSceInitializerDesc ms_stDESC;

    CSceCoreInitializer() = delete;
};
