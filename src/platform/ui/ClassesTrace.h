// The trace node of the interface's log, on which the interface's platform layer writes too.
#pragma once

#include "Framework/Basic/QvTrace.h"

namespace platform
{
namespace ui
{
inline STraceNode* ClassesTraceNode()
{
    static STraceNode* s_pNode = QvTraceFindNode("/Q7KZevClient/Classes");
    return s_pNode;
}
}  // namespace ui
}  // namespace platform
