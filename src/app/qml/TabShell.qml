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

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        StackLayout {
            id: pages
            Layout.fillWidth: true
            Layout.fillHeight: true
            currentIndex: appDelegate.selectedIndex

            Repeater {
                model: tabBarModel
                NavigationStack {
                    controller: model.screen
                    title: model.title
                    shown: pages.currentIndex === index
                }
            }
            MoreList {
                objectName: "moreList"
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
                    visible: index < shell.barSlots
                    width: visible ? bar.width / (shell.barSlots + 1) : 0
                    text: model.title
                    contentItem: TabButtonContent {
                        source: model.iconSource
                        text: model.title
                        color: palette.buttonText
                    }
                    onClicked: appDelegate.selectedIndex = index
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
