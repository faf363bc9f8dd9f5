// Fits provider images (flags, logos) into the sizes the screens draw them at.
#pragma once

#include <QImage>
#include <QSizeF>

class ImageHelper
{
public:
    ImageHelper() = delete;

    // resizeImage(image, size, true).
    static QImage resizeImage(const QImage& rImage, const QSizeF& rSize);
    // A canvas of the size times the image's scale (device pixel ratio), the image centred on it:
    // kept in proportion and fitted when asked and its size differs, else stretched; the
    // margins stay transparent. The result carries the source's scale.
    static QImage resizeImage(const QImage& rImage, const QSizeF& rSize, bool bKeepProportions);
};
