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
        Item {
            anchors.fill: parent
            readonly property bool cardShown: !!page.dialler && page.dialler.cardShown
            RecentsScreen {
                anchors.fill: parent
                visible: !parent.cardShown
                recents: page.dialler ? page.dialler.recents : null
            }
            // A recent call's card: a tapped value is the number picked.
            PersonCard {
                objectName: "inCallCard"
                anchors.fill: parent
                visible: parent.cardShown
                prefix: "inCallCard"
                editable: false
                // The chooser's model goes with the call: every read is guarded on it.
                name: !!page.dialler && page.dialler.cardShown ? page.dialler.cardName : ""
                photo: !!page.dialler && page.dialler.cardShown ? page.dialler.cardPhoto : ""
                values: !!page.dialler && page.dialler.cardShown ? page.dialler.cardValues : []
                onTapped: function (index) { page.dialler.cardValueTapped(index) }
                onBack: page.dialler.leaveCard()
            }
        }
    }
    Component {
        id: contactsTab
        // The people in name order, those whose name, number or address holds the text typed; a
        // person's row picks the only number or address.
        PeopleList {
            anchors.fill: parent
            prefix: "inCall"
            emptyObject: "inCallPeopleEmpty"
            valuesShown: true
            people: page.dialler ? page.dialler.people : null
            onChosen: function (recordId) { page.dialler.contactPersonPicked(recordId) }
            onValueChosen: function (recordId, value) { page.dialler.contactPicked(recordId, value) }
            Component.onCompleted: if (page.dialler) page.dialler.loadPeople()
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
