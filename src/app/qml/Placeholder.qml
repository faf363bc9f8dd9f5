import QtQuick
import QtQuick.Controls

// A screen still to come: its title and a note.
Page {
    id: page
    property string screenTitle: ""

    header: TitleBar {
        title: page.screenTitle
        tabRoot: page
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
