import QtQuick

// A tab's image from the bundle, in the colour of its button's text. Painted on a canvas: Qt
// 6.4's software scene graph (offscreen, no GPU) never frees the textures of Image items.
Canvas {
    id: icon
    property url source
    property color color: "black"
    implicitWidth: 24
    implicitHeight: 24

    onSourceChanged: if (source != "") loadImage(source)
    onImageLoaded: requestPaint()
    onColorChanged: requestPaint()
    onPaint: {
        var context = getContext("2d")
        context.reset()
        if (source == "" || !isImageLoaded(source))
            return
        context.drawImage(source, 0, 0, width, height)
        context.globalCompositeOperation = "source-in"
        context.fillStyle = color
        context.fillRect(0, 0, width, height)
    }
}
