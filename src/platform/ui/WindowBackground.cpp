#include "platform/ui/WindowBackground.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

namespace platform
{
namespace ui
{
void SetBackgroundUntilFirstFrame(QWindow& rWindow, uint32_t uRgb)
{
    rWindow.create();
    auto* pX11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* pConnection = pX11 != nullptr ? pX11->connection() : nullptr;
    if (pConnection == nullptr)
    {
        return;
    }
    // A true-colour visual takes the colour as its pixel; the alpha byte is for a visual with one.
    const uint32_t uPixel = 0xFF000000u | (uRgb & 0xFFFFFFu);
    xcb_change_window_attributes(pConnection, static_cast<xcb_window_t>(rWindow.winId()), XCB_CW_BACK_PIXEL, &uPixel);
    xcb_flush(pConnection);
}
}  // namespace ui
}  // namespace platform
