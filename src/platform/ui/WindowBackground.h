// The colour a window shows between being put on screen and its first frame: the display server
// fills it, so a window whose first frame takes a moment never shows black meanwhile.
#pragma once

#include <stdint.h>

class QWindow;

namespace platform
{
namespace ui
{
// Makes the window's native surface and, on X11, gives it the background colour (0xRRGGBB);
// elsewhere nothing more. Before the window is shown.
void SetBackgroundUntilFirstFrame(QWindow& rWindow, uint32_t uRgb);
}  // namespace ui
}  // namespace platform
