import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The tab bar: the first four tabs on the bar, the others under "More"; each tab is a
// navigation stack.
Item {
    id: shell
    objectName: "tabShell"
    readonly property int barSlots: 4
    readonly property int moreIndex: tabBarModel.count

    Component {
        id: dialPadScreen
        Item {
            DialPad {
                anchors.fill: parent
            }
            // What the hidden code opens: the application trace screen, or without the program's
            // screens a stand-in.
            AppTraceScreen {
                anchors.fill: parent
                visible: dialTab.traceShown && !!traces
                traces: typeof programScreens === "undefined" ? null : programScreens.appTraces
            }
            Placeholder {
                objectName: "tracePlaceholder"
                anchors.fill: parent
                visible: dialTab.traceShown && typeof programScreens === "undefined"
                screenTitle: strings.text("TabBarItemSipTraces")
                footer: Button {
                    objectName: "traceDone"
                    text: strings.text("Done")
                    onClicked: dialTab.dismissTrace()
                }
            }
        }
    }
    Component {
        id: settingsScreen
        // The models come with the settings store, once the launch has made it.
        SettingsRoot {
            openAccountList: function () { return settingsScreens.accountList() }
            onVisibleChanged: if (visible && !settings) settings = settingsScreens.mainSettings()
        }
    }
    Component {
        id: ringtoneScreen
        RingtoneChooser {
            onVisibleChanged: if (visible && !chooser) chooser = settingsScreens.ringtones()
        }
    }
    // The secondary tabs, over the program's screen models.
    Component {
        id: recentsScreen
        RecentsScreen { recents: programScreens.recents }
    }
    Component {
        id: voicemailScreen
        VoicemailScreen { voicemail: programScreens.voicemail }
    }
    Component {
        id: sipTraceScreen
        SipTraceScreen { traces: programScreens.sipTraces }
    }
    Component {
        id: speedDialScreen
        SpeedDialScreen { speedDial: programScreens.speedDial }
    }
    Component {
        id: aboutScreen
        AboutScreen { about: programScreens.about }
    }
    Component {
        id: helpScreen
        HelpScreen { help: programScreens.help }
    }
    Component {
        id: contactsScreen
        ContactCards {
            screenTitle: strings.text("TabBarItemContacts")
            contacts: typeof programScreens === "undefined" ? null : programScreens.contacts
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Each page is shown by its own binding: a StackLayout would mistake the order of the
        // pages the repeater makes again when the tabs are reordered, and show none, or another.
        Item {
            id: pages
            Layout.fillWidth: true
            Layout.fillHeight: true

            Repeater {
                model: tabBarModel
                NavigationStack {
                    anchors.fill: parent
                    visible: shown
                    controller: model.screen
                    title: model.title
                    shown: appDelegate.selectedIndex === index
                    underMore: index >= shell.barSlots
                    onBackToMore: appDelegate.selectedIndex = shell.moreIndex
                    screen: typeof dialTab === "undefined" ? null
                            : model.tabId === 2 ? dialPadScreen
                            : model.tabId === 1 ? contactsScreen
                            : typeof settingsScreens !== "undefined" && model.tabId === 7 ? settingsScreen
                            : typeof settingsScreens !== "undefined" && model.tabId === 5 ? ringtoneScreen
                            : typeof programScreens === "undefined" ? null
                            : model.tabId === 0 ? recentsScreen
                            : model.tabId === 3 ? voicemailScreen
                            : model.tabId === 6 ? speedDialScreen
                            : model.tabId === 8 ? sipTraceScreen
                            : model.tabId === 10 ? aboutScreen
                            : model.tabId === 11 ? helpScreen : null
                }
            }
            MoreList {
                objectName: "moreList"
                anchors.fill: parent
                visible: appDelegate.selectedIndex === shell.moreIndex
                barSlots: shell.barSlots
                onOpenTab: function (tabIndex) { appDelegate.selectedIndex = tabIndex }
            }
        }

        TabBar {
            id: bar
            objectName: "tabBar"
            Layout.fillWidth: true
            // Room for an image over a title.
            contentHeight: 52
            currentIndex: appDelegate.selectedIndex < shell.barSlots ? appDelegate.selectedIndex : shell.barSlots

            Repeater {
                model: tabBarModel
                TabButton {
                    objectName: "tabButton_" + model.tabId
                    visible: index < shell.barSlots
                    enabled: model.itemEnabled
                    width: visible ? bar.width / (shell.barSlots + 1) : 0
                    text: model.title
                    contentItem: TabButtonContent {
                        source: model.iconSource
                        text: model.title
                        color: palette.buttonText
                    }
                    onClicked: appDelegate.selectedIndex = index

                    // The tab's badge (a count, or "*"), none when empty.
                    Rectangle {
                        objectName: "tabBadge_" + model.tabId
                        visible: !!model.badgeValue
                        anchors.top: parent.top
                        anchors.right: parent.right
                        anchors.margins: 2
                        height: badgeText.implicitHeight + 2
                        width: Math.max(height, badgeText.implicitWidth + 8)
                        radius: height / 2
                        color: "#d0021b"

                        Text {
                            id: badgeText
                            objectName: "tabBadgeText_" + model.tabId
                            anchors.centerIn: parent
                            text: model.badgeValue || ""
                            textFormat: Text.PlainText
                            color: "white"
                            font.pixelSize: 11
                            font.bold: true
                        }
                    }
                }
            }
            TabButton {
                objectName: "moreButton"
                width: bar.width / (shell.barSlots + 1)
                text: strings.text("TabBarItemMore")
                contentItem: TabButtonContent {
                    source: "qrc:/bundle/TabBarMore.png"
                    text: strings.text("TabBarItemMore")
                    color: palette.buttonText
                }
                onClicked: appDelegate.selectedIndex = shell.moreIndex
            }
        }
    }
}
