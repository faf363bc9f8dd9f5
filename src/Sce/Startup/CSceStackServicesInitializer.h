// Counted start-up and shut-down of the engine's own SIP-stack services: their trace nodes and
// the static steps of their classes in table order. A failing row, or the last Finalize, undoes
// the recorded steps in reverse order.
#pragma once

#include "Framework/Basic/Result.h"
#include "Sce/Startup/SceInitializerSteps.h"

class CSceStackServicesInitializer : public CSceInitializer<CSceStackServicesInitializer, 1, 2>
{
public:
    static const SSceInitializerDesc ms_stDESC;

    CSceStackServicesInitializer() = delete;
};
