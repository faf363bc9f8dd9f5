pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kavelo.Models

// The chooser the call screen opens for a second call or a transfer target: a close strip, then
// recent calls, contacts, a dial pad and speed dial in the model's order. Nothing here dials; a
// picked number goes to the model.
Page {
    id: page
    objectName: "inCallDialler"
    property CInCallDialler dialler
    readonly property var titleKeys: ["TabBarItemRecents", "TabBarItemContacts", "TabBarItemDial",
                                      "TabBarItemSpeedDial"]

    // Which chooser this is: a second call (the first is on hold meanwhile) or a transfer.
    property string heading
    header: ToolBar {
        Button {
            objectName: "inCallClose"
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            text: Strings.text("Cancel")
            flat: true
            onClicked: page.dialler.closeButtonClick()
        }
        Label {
            objectName: "inCallHeading"
            anchors.centerIn: parent
            text: page.heading
            textFormat: Text.PlainText
            font.bold: true
        }
    }

    Component {
        id: recentsTab
        RecentsScreen {
            anchors.fill: parent
            recents: page.dialler ? page.dialler.recents : null
        }
    }
    Component {
        id: contactsTab
        ListView {
            anchors.fill: parent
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
                        objectName: "inCallValue" + person.index + "_" + value.index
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
                        onClicked: page.dialler.contactPicked(person.index, value.index)
                    }
                }
            }
            Component.onCompleted: page.dialler.loadPeople()
        }
    }
    Component {
        id: dialPadTab
        DialPad {
            anchors.fill: parent
            model: page.dialler ? page.dialler.dialPad : null
            keyPrefix: "inCall_"
        }
    }
    Component {
        id: speedDialTab
        SpeedDialScreen {
            anchors.fill: parent
            speedDial: page.dialler ? page.dialler.speedDial : null
        }
    }

    StackLayout {
        anchors.fill: parent
        currentIndex: page.dialler ? page.dialler.selectedIndex : 0
        Repeater {
            model: page.dialler ? page.dialler.tabs : []
            // Only the shown tab exists, made from its component here, where the component
            // belongs (a Loader would make it in a context of its own).
            delegate: Item {
                id: tabHolder
                required property int index
                required property int modelData
                readonly property bool shown: !!page.dialler && page.dialler.selectedIndex === tabHolder.index
                property var tab: null
                function showTab() {
                    if (shown && !tab) {
                        const component = tabHolder.modelData === 0 ? recentsTab : tabHolder.modelData === 1 ? contactsTab
                                        : tabHolder.modelData === 2 ? dialPadTab : speedDialTab
                        tab = component.createObject(tabHolder)
                    } else if (!shown && tab) {
                        tab.destroy()
                        tab = null
                    }
                }
                onShownChanged: showTab()
                Component.onCompleted: showTab()
            }
        }
    }

    footer: TabBar {
        objectName: "inCallTabBar"
        currentIndex: page.dialler ? page.dialler.selectedIndex : 0
        Repeater {
            model: page.dialler ? page.dialler.tabs : []
            delegate: TabButton {
                id: entry
                required property int index
                required property int modelData
                objectName: "inCallTab" + entry.index
                text: Strings.text(page.titleKeys[entry.modelData])
                onClicked: page.dialler.selectedIndex = entry.index
            }
        }
    }
}
