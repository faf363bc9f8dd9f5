import QtQuick
import QtQuick.Controls

// A screen still to come: its title and a note.
Page {
    id: page
    property string screenTitle: ""

    header: Label {
        text: page.screenTitle
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignHCenter
        padding: 10
        font.bold: true
    }
    Label {
        objectName: "placeholderNote"
        anchors.centerIn: parent
        width: parent.width - 40
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
        text: strings.text("PlaceholderText")
        textFormat: Text.PlainText
    }
}
