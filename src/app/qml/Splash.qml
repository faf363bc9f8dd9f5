import QtQuick
import QtQuick.Controls
import Kavelo.Models

// The launch screen: the status line tells which launch step runs.
Rectangle {
    id: splash
    objectName: "splash"
    color: Qt.rgba(55 / 255, 83 / 255, 167 / 255, 1)

    Text {
        anchors.centerIn: parent
        text: "Kavelo-vumo"
        textFormat: Text.PlainText
        color: "white"
        font.pixelSize: 32
    }
    BusyIndicator {
        width: 40
        height: 40
        x: (parent.width - width) / 2
        y: Math.min(400, parent.height - 80)
        running: splash.visible
    }
    Text {
        objectName: "splashStatus"
        anchors.bottom: parent.bottom
        width: parent.width
        height: 24
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        text: AppDelegate.statusText
        textFormat: Text.PlainText
        color: "white"
        font.pointSize: 18
        fontSizeMode: Text.Fit
    }
}
