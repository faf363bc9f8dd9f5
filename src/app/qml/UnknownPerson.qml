import QtQuick

// The picture of a person without a photo: a head and shoulders on a grey disc.
Rectangle {
    objectName: "unknownPerson"
    radius: width / 2
    color: "#55607a"
    clip: true
    Rectangle {
        width: parent.width * 0.36
        height: width
        radius: width / 2
        anchors.horizontalCenter: parent.horizontalCenter
        y: parent.height * 0.2
        color: "#c8d0dc"
    }
    Rectangle {
        width: parent.width * 0.7
        height: parent.height * 0.5
        radius: width / 2
        anchors.horizontalCenter: parent.horizontalCenter
        y: parent.height * 0.62
        color: "#c8d0dc"
    }
}
