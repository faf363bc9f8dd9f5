// What the platform layer's D-Bus clients of the desktop's services share.
#pragma once

namespace platform
{
namespace ui
{
// How long a call to a desktop service waits for its answer.
inline constexpr int g_nCALL_TIMEOUT_MS = 2000;
}  // namespace ui
}  // namespace platform
