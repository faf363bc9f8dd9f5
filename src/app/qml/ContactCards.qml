pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kavelo.Models

// The Contacts tab: the people of the address book (when the program gives them), under the
// cards the dial pad opens to add a caller: a person's numbers and addresses, or a new card
// holding one value that can become a person. A tapped value dials; the model decides all.
Item {
    id: root
    property string screenTitle: ""
    property var contacts: null
    readonly property var card: DialTab.cards.length > 0 ? DialTab.cards[DialTab.cards.length - 1] : null

    ContactsScreen {
        anchors.fill: parent
        contacts: root.contacts
        screenTitle: root.screenTitle
        visible: root.card === null && root.contacts !== null
    }
    Placeholder {
        anchors.fill: parent
        screenTitle: root.screenTitle
        visible: root.card === null && root.contacts === null
    }

    Page {
        objectName: "contactCard"
        anchors.fill: parent
        visible: root.card !== null

        header: RowLayout {
            Button {
                objectName: "cardBack"
                text: Strings.text("Back")
                onClicked: DialTab.leaveCard()
            }
            Label {
                objectName: "cardName"
                Layout.fillWidth: true
                text: root.card !== null ? root.card.name : ""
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
                model: root.card !== null ? root.card.values : []
                ItemDelegate {
                    id: entry
                    required property int index
                    required property var modelData
                    objectName: "cardValue" + entry.index
                    Layout.fillWidth: true
                    contentItem: Column {
                        Label {
                            text: entry.modelData.label
                            textFormat: Text.PlainText
                            color: "#4c566c"
                        }
                        Label {
                            text: entry.modelData.value
                            textFormat: Text.PlainText
                            font.pixelSize: 18
                        }
                    }
                    onClicked: DialTab.tapValue(entry.index)
                }
            }
            TextField {
                id: newName
                objectName: "cardNewName"
                Layout.fillWidth: true
                visible: root.card !== null && root.card.unknown
                placeholderText: Strings.text("Name")
            }
            Button {
                objectName: "cardCreate"
                visible: newName.visible
                text: Strings.text("Create New Contact")
                onClicked: {
                    DialTab.createNewPerson(newName.text)
                    newName.text = ""
                }
            }
            Item {
                Layout.fillHeight: true
            }
        }
    }
}
