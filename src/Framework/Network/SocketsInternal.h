// Helpers shared by the synchronous sockets' own sources.
#pragma once

#include <stdint.h>

namespace SocketsInternal
{
// Handles are printed as pointers, as everywhere in the traces.
inline void* HandleAsPointer(int nHandle)
{
    return reinterpret_cast<void*>(static_cast<intptr_t>(nHandle));
}
}  // namespace SocketsInternal
