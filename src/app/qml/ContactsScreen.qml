pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kavelo.Models

// The Contacts tab: the people of the address book, then a chosen person's card; a tapped value
// goes to the model, which calls numbers and SIP addresses and nothing else.
Item {
    id: root
    objectName: "contactsScreen"
    property var contacts
    property string screenTitle: ""
    readonly property bool cardShown: !!contacts && contacts.cardShown

    Page {
        objectName: "contactsList"
        anchors.fill: parent
        visible: !root.cardShown
        title: root.screenTitle

        // Where the people come from, under the list (alone when it is empty).
        Column {
            anchors.fill: parent
            ListView {
                width: parent.width
                height: Math.min(contentHeight, parent.height - sourceHint.height)
                clip: true
                model: root.contacts ? root.contacts.people : []
                delegate: ItemDelegate {
                    id: entry2
                    required property int index
                    required property var modelData
                    objectName: "contactsPerson" + entry2.index
                    width: ListView.view.width
                    text: entry2.modelData.name
                    onClicked: root.contacts.selectPerson(entry2.index)
                }
            }
            Label {
                id: sourceHint
                objectName: "contactsSourceHint"
                width: parent.width
                padding: 12
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                color: "#4c566c"
                text: root.contacts ? root.contacts.sourceHint : ""
            }
        }
    }

    Page {
        objectName: "contactsCard"
        anchors.fill: parent
        visible: root.cardShown

        header: RowLayout {
            Button {
                objectName: "contactsBack"
                text: Strings.text("Back")
                onClicked: root.contacts.leaveCard()
            }
            Label {
                objectName: "contactsCardName"
                Layout.fillWidth: true
                text: root.cardShown ? root.contacts.card.name : ""
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.bold: true
            }
        }

        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 12
            spacing: 6
            Repeater {
                model: root.cardShown ? root.contacts.card.values : []
                ItemDelegate {
                    id: entry
                    required property int index
                    required property var modelData
                    objectName: "contactsValue" + entry.index
                    Layout.fillWidth: true
                    contentItem: Column {
                        Label {
                            text: entry.modelData.label
                            textFormat: Text.PlainText
                            color: "#4c566c"
                        }
                        Label {
                            objectName: "contactsValueText" + entry.index
                            text: entry.modelData.value
                            textFormat: Text.PlainText
                            font.pixelSize: 18
                        }
                    }
                    onClicked: root.contacts.tapValue(entry.index)
                }
            }
            Item {
                Layout.fillHeight: true
            }
        }
    }

    onVisibleChanged: if (visible && contacts) contacts.loadPeople()
    Component.onCompleted: if (visible && contacts) contacts.loadPeople()
}
