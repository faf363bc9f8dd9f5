import QtQuick
import QtQuick.Controls
import Kavelo.Models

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
        text: Strings.text("PlaceholderText")
        textFormat: Text.PlainText
    }
}
