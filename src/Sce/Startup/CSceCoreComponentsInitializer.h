// Counted start-up and shut-down of the engine's core components: the engine core and the
// engine's stack services first, then the components' trace nodes and the static steps of their
// classes in table order. A failing row, or the last Finalize, undoes the recorded steps in
// reverse order.
#pragma once

#include "Framework/Basic/Result.h"
#include "Sce/Startup/SceInitializerSteps.h"

class CSceCoreComponentsInitializer : public CSceInitializer<CSceCoreComponentsInitializer, 3, 15>
{
public:
    static const SSceInitializerDesc ms_stDESC;

    CSceCoreComponentsInitializer() = delete;
};
