pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls

// The single-choice list of the settings editors: a checkmark on the selected row; tapping a row
// chooses it and closes the list.
Page {
    id: page
    objectName: "choiceList"
    property var list
    title: list ? list.title : ""

    ListView {
        anchors.fill: parent
        model: page.list ? page.list.items : []
        delegate: Rectangle {
            id: entry
            required property int index
            required property var modelData
            objectName: "choiceRow" + entry.index
            width: ListView.view.width
            height: 44
            border.color: "#e0e0e0"
            Image {
                id: icon
                anchors.left: parent.left
                anchors.leftMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                width: 24
                height: 24
                source: page.list && page.list.icons[entry.index] ? page.list.icons[entry.index] : ""
                visible: source != ""
            }
            Label {
                anchors.left: parent.left
                anchors.leftMargin: icon.visible ? 40 : 12
                anchors.verticalCenter: parent.verticalCenter
                text: entry.modelData
                textFormat: Text.PlainText
            }
            Label {
                objectName: "choiceCheck" + entry.index
                anchors.right: parent.right
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                text: "✓"
                color: "#1a73e8"
                visible: page.list !== null && page.list.selection === entry.index
            }
            MouseArea {
                anchors.fill: parent
                onClicked: page.list.choose(entry.index)
            }
        }
    }
    Connections {
        target: page.list
        function onCloseRequested() {
            if (page.StackView.view)
                page.StackView.view.pop()
        }
    }
}
