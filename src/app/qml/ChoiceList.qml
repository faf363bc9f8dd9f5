pragma ComponentBehavior: Bound
import QtQuick
import Kavelo.Models
import QtQuick.Controls

// The single-choice list of the settings editors: its title, a checkmark on the selected row;
// tapping a row chooses it and closes the list; Back closes it keeping the selection it came
// with, so the screen below applies the old value again.
Page {
    id: page
    objectName: "choiceList"
    property CChoiceListModel list
    title: list ? list.title : ""

    header: TitleBar {
        title: page.title
        backName: "choiceListBack"
        isTop: page.StackView.status === StackView.Active
        onBack: if (page.list.back()) page.leave()
    }
    ListView {
        anchors.fill: parent
        model: page.list ? page.list.items : []
        delegate: Rectangle {
            id: row
            required property int index
            required property string modelData
            objectName: "choiceRow" + row.index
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
                source: page.list?.icons[row.index] ?? ""
                visible: source != ""
            }
            Label {
                anchors.left: parent.left
                anchors.leftMargin: icon.visible ? 40 : 12
                anchors.verticalCenter: parent.verticalCenter
                text: row.modelData
                textFormat: Text.PlainText
            }
            Label {
                objectName: "choiceCheck" + row.index
                anchors.right: parent.right
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                text: "✓"
                color: "#1a73e8"
                visible: page.list !== null && page.list.selection === row.index
            }
            MouseArea {
                anchors.fill: parent
                onClicked: page.list.choose(row.index)
            }
        }
    }
    Connections {
        target: page.list
        function onCloseRequested() { page.leave() }
    }
    function leave() {
        if (StackView.view)
            StackView.view.pop()
    }
}
