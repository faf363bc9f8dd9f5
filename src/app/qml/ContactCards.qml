import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The Contacts tab: the people of the address book (when the program gives them), under the
// cards the dial pad opens to add a caller: a person's numbers and addresses, or a new card
// holding one value that can become a person. A tapped value dials; the model decides all.
Item {
    id: root
    property string screenTitle: ""
    property var contacts: null
    readonly property var card: dialTab.cards.length > 0 ? dialTab.cards[dialTab.cards.length - 1] : null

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
                text: strings.text("Back")
                onClicked: dialTab.leaveCard()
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
                    objectName: "cardValue" + index
                    Layout.fillWidth: true
                    contentItem: Column {
                        Label {
                            text: modelData.label
                            textFormat: Text.PlainText
                            color: "#4c566c"
                        }
                        Label {
                            text: modelData.value
                            textFormat: Text.PlainText
                            font.pixelSize: 18
                        }
                    }
                    onClicked: dialTab.tapValue(index)
                }
            }
            TextField {
                id: newName
                objectName: "cardNewName"
                Layout.fillWidth: true
                visible: root.card !== null && root.card.unknown
                placeholderText: strings.text("Name")
            }
            Button {
                objectName: "cardCreate"
                visible: newName.visible
                text: strings.text("Create New Contact")
                onClicked: {
                    dialTab.createNewPerson(newName.text)
                    newName.text = ""
                }
            }
            Item {
                Layout.fillHeight: true
            }
        }
    }
}
