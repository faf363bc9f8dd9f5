// Image helpers of the interface: scaling into a box, cropping and PNG files.
#pragma once

#include <QImage>
#include <QString>

namespace platform
{
namespace ui
{
// The image scaled to fit in width × height, its proportions kept (smooth); null in, null out.
QImage ScaleToFit(const QImage& rImage, int nWidth, int nHeight);
// The part of the image inside the rectangle, clipped to the image.
QImage Crop(const QImage& rImage, int nX, int nY, int nWidth, int nHeight);
// Writes the image as PNG through a file beside the target renamed over it.
bool SavePng(const QImage& rImage, const QString& rstrPath);
}  // namespace ui
}  // namespace platform
