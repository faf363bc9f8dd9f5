// Counted start-up and shut-down of the engine's user-agent objects (call, message waiting,
// registration): the core components first, then the trace nodes and the static steps of the
// classes in table order. A failing row, or the last Finalize, undoes the recorded steps in
// reverse order.
#pragma once

#include "Framework/Basic/Result.h"
#include "Sce/Startup/SceInitializerSteps.h"

class CSceUaSspInitializer : public CSceInitializer<CSceUaSspInitializer, 2, 10>
{
public:
    static const SSceInitializerDesc ms_stDESC;

    CSceUaSspInitializer() = delete;
};
