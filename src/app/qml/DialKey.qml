import QtQuick
import QtQuick.Controls

// One key of the dial pad: touch down, release inside and release outside go to the model.
Rectangle {
    id: key
    property string title: ""
    property string subtitle: ""
    signal pressedDown()
    signal releasedInside()
    signal releasedOutside()

    radius: 6
    color: area.pressed ? "#c8d0dc" : "#eef1f5"
    border.color: "#9aa4b2"

    Column {
        anchors.centerIn: parent
        Label {
            anchors.horizontalCenter: parent.horizontalCenter
            text: key.title
            textFormat: Text.PlainText
            font.pixelSize: 26
        }
        Label {
            anchors.horizontalCenter: parent.horizontalCenter
            text: key.subtitle
            textFormat: Text.PlainText
            font.pixelSize: 10
        }
    }
    MouseArea {
        id: area
        anchors.fill: parent
        onPressed: key.pressedDown()
        onReleased: function (mouse) {
            if (mouse.x >= 0 && mouse.y >= 0 && mouse.x < width && mouse.y < height)
                key.releasedInside()
            else
                key.releasedOutside()
        }
    }
}
