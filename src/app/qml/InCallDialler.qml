import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The chooser the call screen opens for a second call or a transfer target: a close strip, then
// recent calls, contacts, a dial pad and speed dial in the model's order. Nothing here dials; a
// picked number goes to the model.
Page {
    id: page
    objectName: "inCallDialler"
    property QtObject dialler
    readonly property var titleKeys: ["TabBarItemRecents", "TabBarItemContacts", "TabBarItemDial",
                                      "TabBarItemSpeedDial"]

    header: Button {
        objectName: "inCallClose"
        text: strings.text("Cancel")
        flat: true
        onClicked: page.dialler.closeButtonClick()
    }

    Component {
        id: recentsTab
        RecentsScreen { recents: page.dialler ? page.dialler.recents : null }
    }
    Component {
        id: contactsTab
        ListView {
            objectName: "inCallPeople"
            clip: true
            model: page.dialler ? page.dialler.people : []
            delegate: Column {
                id: person
                required property int index
                required property var modelData
                width: ListView.view.width
                Label {
                    leftPadding: 12
                    topPadding: 8
                    font.bold: true
                    textFormat: Text.PlainText
                    text: person.modelData.name
                }
                Repeater {
                    model: person.modelData.values
                    delegate: ItemDelegate {
                        id: value
                        required property int index
                        required property var modelData
                        objectName: "inCallValue" + person.index + "_" + index
                        width: person.width
                        contentItem: Column {
                            Label {
                                text: value.modelData.label
                                textFormat: Text.PlainText
                                color: "#4c566c"
                                font.pixelSize: 11
                            }
                            Label {
                                text: value.modelData.value
                                textFormat: Text.PlainText
                            }
                        }
                        onClicked: page.dialler.contactPicked(person.index, index)
                    }
                }
            }
            Component.onCompleted: page.dialler.loadPeople()
        }
    }
    Component {
        id: dialPadTab
        DialPad {
            model: page.dialler ? page.dialler.dialPad : null
            keyPrefix: "inCall_"
        }
    }
    Component {
        id: speedDialTab
        SpeedDialScreen { speedDial: page.dialler ? page.dialler.speedDial : null }
    }

    StackLayout {
        anchors.fill: parent
        currentIndex: page.dialler ? page.dialler.selectedIndex : 0
        Repeater {
            model: page.dialler ? page.dialler.tabs : []
            delegate: Loader {
                required property int index
                required property int modelData
                active: !!page.dialler && page.dialler.selectedIndex === index
                sourceComponent: modelData === 0 ? recentsTab : modelData === 1 ? contactsTab
                               : modelData === 2 ? dialPadTab : speedDialTab
            }
        }
    }

    footer: TabBar {
        objectName: "inCallTabBar"
        currentIndex: page.dialler ? page.dialler.selectedIndex : 0
        Repeater {
            model: page.dialler ? page.dialler.tabs : []
            delegate: TabButton {
                required property int index
                required property int modelData
                objectName: "inCallTab" + index
                text: strings.text(page.titleKeys[modelData])
                onClicked: page.dialler.selectedIndex = index
            }
        }
    }
}
