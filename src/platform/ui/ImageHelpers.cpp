#include "platform/ui/ImageHelpers.h"

#include <QSaveFile>

namespace platform
{
namespace ui
{
QImage ScaleToFit(const QImage& rImage, int nWidth, int nHeight)
{
    if (rImage.isNull() || nWidth <= 0 || nHeight <= 0)
    {
        return QImage();
    }
    return rImage.scaled(nWidth, nHeight, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

QImage Crop(const QImage& rImage, int nX, int nY, int nWidth, int nHeight)
{
    const QRect rect = QRect(nX, nY, nWidth, nHeight).intersected(rImage.rect());
    return rect.isEmpty() ? QImage() : rImage.copy(rect);
}

bool SavePng(const QImage& rImage, const QString& rstrPath)
{
    if (rImage.isNull())
    {
        return false;
    }
    QSaveFile file(rstrPath);
    return file.open(QIODevice::WriteOnly) && rImage.save(&file, "PNG") && file.commit();
}
}  // namespace ui
}  // namespace platform
