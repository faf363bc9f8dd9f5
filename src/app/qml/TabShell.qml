pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kavelo.Models

// The tab bar: the first four tabs on the bar, the others under "More"; each tab is a
// navigation stack.
Item {
    id: shell
    objectName: "tabShell"
    readonly property int barSlots: 4
    readonly property int moreIndex: TabBarModel.count

    Component {
        id: dialPadScreen
        Item {
            DialPad {
                anchors.fill: parent
                model: DialTab.dialPad
            }
            // What the hidden code opens: the application trace screen.
            AppTraceScreen {
                anchors.fill: parent
                visible: DialTab.traceShown
                traces: ProgramScreens.appTraces
            }
        }
    }
    Component {
        id: dialPadAloneScreen
        Item {
            DialPad {
                anchors.fill: parent
                model: DialTab.dialPad
            }
            // Without the program's screens the hidden code opens a stand-in.
            Placeholder {
                objectName: "tracePlaceholder"
                anchors.fill: parent
                visible: DialTab.traceShown
                screenTitle: Strings.text("TabBarItemSipTraces")
                footer: Button {
                    objectName: "traceDone"
                    text: Strings.text("Done")
                    onClicked: DialTab.dismissTrace()
                }
            }
        }
    }
    Component {
        id: settingsScreen
        // The models come with the settings store, once the launch has made it.
        SettingsRoot {
            openAccountList: function () { return SettingsScreens.accountList() }
            accountCreator: AccountWizard
            onVisibleChanged: if (visible && !settings) settings = SettingsScreens.mainSettings()
        }
    }
    Component {
        id: ringtoneScreen
        RingtoneChooser {
            onVisibleChanged: if (visible && !chooser) chooser = SettingsScreens.ringtones()
        }
    }
    // The secondary tabs, over the program's screen models.
    Component {
        id: recentsScreen
        RecentsScreen { recents: ProgramScreens.recents }
    }
    Component {
        id: voicemailScreen
        VoicemailScreen { voicemail: ProgramScreens.voicemail }
    }
    Component {
        id: sipTraceScreen
        SipTraceScreen { traces: ProgramScreens.sipTraces }
    }
    Component {
        id: speedDialScreen
        SpeedDialScreen { speedDial: ProgramScreens.speedDial }
    }
    Component {
        id: aboutScreen
        AboutScreen { about: ProgramScreens.about }
    }
    Component {
        id: helpScreen
        HelpScreen { help: ProgramScreens.help }
    }
    Component {
        id: contactsScreen
        ContactCards {
            screenTitle: Strings.text("TabBarItemContacts")
            contacts: ProgramScreens.contacts
        }
    }
    Component {
        id: cardsAloneScreen
        ContactCards {
            screenTitle: Strings.text("TabBarItemContacts")
        }
    }
    // Each tab's page as the tab bar model chooses it, in the order of CTabBarModel::EPage; null
    // for a placeholder.
    readonly property var pageScreens: [null, dialPadScreen, dialPadAloneScreen, contactsScreen, cardsAloneScreen,
        settingsScreen, ringtoneScreen, recentsScreen, voicemailScreen, speedDialScreen, sipTraceScreen,
        aboutScreen, helpScreen]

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
                model: TabBarModel
                NavigationStack {
                    id: entry2
                    required property int index
                    required property var model
                    anchors.fill: parent
                    visible: shown
                    controller: entry2.model.screen
                    title: entry2.model.title
                    shown: AppDelegate.selectedIndex === entry2.index
                    underMore: entry2.index >= shell.barSlots
                    onBackToMore: AppDelegate.selectedIndex = shell.moreIndex
                    screen: shell.pageScreens[entry2.model.page]
                }
            }
            MoreList {
                objectName: "moreList"
                anchors.fill: parent
                visible: AppDelegate.selectedIndex === shell.moreIndex
                barSlots: shell.barSlots
                onOpenTab: function (tabIndex) { AppDelegate.selectedIndex = tabIndex }
            }
        }

        TabBar {
            id: bar
            objectName: "tabBar"
            Layout.fillWidth: true
            // Room for an image over a title.
            contentHeight: 52
            currentIndex: AppDelegate.selectedIndex < shell.barSlots ? AppDelegate.selectedIndex : shell.barSlots

            Repeater {
                model: TabBarModel
                TabButton {
                    id: entry
                    required property int index
                    required property var model
                    objectName: "tabButton_" + entry.model.tabId
                    visible: entry.index < shell.barSlots
                    enabled: entry.model.itemEnabled
                    // Of the shell's width, which the bar's own size follows: the bar's would loop.
                    width: visible ? shell.width / (shell.barSlots + 1) : 0
                    text: entry.model.title
                    contentItem: TabButtonContent {
                        source: entry.model.iconSource
                        text: entry.model.title
                        color: palette.buttonText
                    }
                    onClicked: AppDelegate.selectedIndex = entry.index

                    // The tab's badge (a count, or "*"), none when empty.
                    Rectangle {
                        objectName: "tabBadge_" + entry.model.tabId
                        visible: !!entry.model.badgeValue
                        anchors.top: parent.top
                        anchors.right: parent.right
                        anchors.margins: 2
                        height: badgeText.implicitHeight + 2
                        width: Math.max(height, badgeText.implicitWidth + 8)
                        radius: height / 2
                        color: "#d0021b"

                        Text {
                            id: badgeText
                            objectName: "tabBadgeText_" + entry.model.tabId
                            anchors.centerIn: parent
                            text: entry.model.badgeValue || ""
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
                width: shell.width / (shell.barSlots + 1)
                text: Strings.text("TabBarItemMore")
                contentItem: TabButtonContent {
                    source: "qrc:/bundle/TabBarMore.png"
                    text: Strings.text("TabBarItemMore")
                    color: palette.buttonText
                }
                onClicked: AppDelegate.selectedIndex = shell.moreIndex
            }
        }
    }
}
