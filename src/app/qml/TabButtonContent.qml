import QtQuick
import QtQuick.Controls

// What a tab button shows: its image over its title.
Item {
    property alias source: image.source
    property alias text: title.text
    property alias color: image.color
    implicitWidth: Math.max(image.implicitWidth, title.implicitWidth)
    implicitHeight: image.implicitHeight + 2 + title.implicitHeight

    TabIcon {
        id: image
        anchors.top: parent.top
        anchors.horizontalCenter: parent.horizontalCenter
    }
    Label {
        id: title
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        horizontalAlignment: Text.AlignHCenter
        elide: Text.ElideRight
        font.pixelSize: 11
        textFormat: Text.PlainText
    }
}
