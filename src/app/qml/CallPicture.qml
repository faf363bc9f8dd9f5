import QtQuick

// A caller's picture on the call screen: the contact's photo (an image address), else the
// unknown person; the model names a picture of its own ("UnknownPerson269x269.png",
// "Voicemail.png") by a plain file name, which is drawn here.
Item {
    id: picture
    // The model's picture: an image address, or a plain image name.
    property string source
    readonly property bool isPhoto: source.startsWith("data:") || source.startsWith("file:")
                                    || source.startsWith("qrc:")
    readonly property bool showsPhoto: photo.visible

    Image {
        id: photo
        objectName: picture.objectName + "Photo"
        anchors.fill: parent
        visible: picture.isPhoto && status === Image.Ready
        source: picture.isPhoto ? picture.source : ""
        fillMode: Image.PreserveAspectCrop
        sourceSize.width: 256
        sourceSize.height: 256
    }
    UnknownPerson {
        objectName: picture.objectName + "Unknown"
        anchors.fill: parent
        visible: !photo.visible
    }
}
