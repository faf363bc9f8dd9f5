/*
 * Scales an image onto a new transparent canvas, working in device pixels throughout and putting
 * the scale back on the result at the end.
 */
#include "app/Provision/ImageHelper.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

QImage ImageHelper::resizeImage(const QImage& rImage, const QSizeF& rSize)
{
    return resizeImage(rImage, rSize, true);
}

QImage ImageHelper::resizeImage(const QImage& rImage, const QSizeF& rSize, bool bKeepProportions)
{
    double dScale = rImage.devicePixelRatio() > 0 ? rImage.devicePixelRatio() : 1.0;
    double dWidth = dScale * rSize.width();
    double dHeight = dScale * rSize.height();
    int nWidth = static_cast<int>(std::lround(dWidth));
    int nHeight = static_cast<int>(std::lround(dHeight));
    // A size that rounds to zero, such as 0.4 at scale 1, gives a null image too.
    if (nWidth <= 0 || nHeight <= 0 || rImage.isNull())
    {
        return QImage();
    }
    // The image's size in points, as the screens measure it.
    QSizeF imageSize = rImage.deviceIndependentSize();
    QSizeF drawn(dWidth, dHeight);
    if (bKeepProportions && (imageSize.width() != dWidth || imageSize.height() != dHeight) && imageSize.width() > 0 &&
        imageSize.height() > 0)
    {
        // The smaller ratio makes both sides fit: 60x40 pixels at scale 2 into 20x20 gives a 40x40
        // canvas, a ratio of min(40/30, 40/20) = 1.33 and a drawn size of 40x26.7.
        double dRatio = std::min(dWidth / imageSize.width(), dHeight / imageSize.height());
        drawn = QSizeF(dRatio * imageSize.width(), dRatio * imageSize.height());
    }
    QImage canvas(nWidth, nHeight, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    {
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        QImage source = rImage;
        source.setDevicePixelRatio(1.0);
        painter.drawImage(QRectF(QPointF((dWidth - drawn.width()) / 2, (dHeight - drawn.height()) / 2), drawn), source);
    }
    // Set after painting, since a painter on a scaled canvas would take the coordinates as points.
    canvas.setDevicePixelRatio(dScale);
    return canvas;
}
