pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Kavelo.Models

// The order of the tabs, changed by dragging a row to its new place; each drop is stored at once.
Page {
    id: page
    objectName: "customizeTabs"
    signal done()
    readonly property int rowHeight: 44

    // Done is the way back to the More list.
    header: TitleBar {
        title: Strings.text("EditTabs")
        backText: Strings.text("Done")
        backChevron: false
        backName: "customizeDoneButton"
        isTop: page.StackView.status === StackView.Active
        onBack: page.done()
    }

    Column {
        id: rows
        objectName: "customizeRows"
        anchors.fill: parent

        Repeater {
            model: TabBarModel
            delegate: Item {
                id: slot
                required property int index
                required property var model
                objectName: "tabRow_" + slot.model.tabId
                width: rows.width
                height: page.rowHeight

                Rectangle {
                    id: handle
                    width: slot.width
                    height: slot.height
                    // A row that cannot move is greyed, with a lock where the others have their grip.
                    color: dragArea.drag.active ? "#dde4f4"
                           : !slot.model.movable ? "#e4e4e4" : (slot.index < 4 ? "#f4f4f4" : "white")
                    border.color: "#cccccc"
                    Label {
                        anchors.verticalCenter: parent.verticalCenter
                        x: 12
                        text: slot.model.title
                        textFormat: Text.PlainText
                        opacity: slot.model.movable ? 1 : 0.5
                    }
                    Label {
                        objectName: "tabGrip_" + slot.model.tabId
                        visible: slot.model.movable
                        anchors.verticalCenter: parent.verticalCenter
                        anchors.right: parent.right
                        anchors.rightMargin: 12
                        text: "\u2261"
                        textFormat: Text.PlainText
                        font.pixelSize: 18
                    }
                    // Drawn: no installed font may have a padlock.
                    TabIcon {
                        objectName: "tabLock_" + slot.model.tabId
                        visible: !slot.model.movable
                        anchors.verticalCenter: parent.verticalCenter
                        anchors.right: parent.right
                        anchors.rightMargin: 12
                        width: 16
                        height: 16
                        source: "qrc:/bundle/Lock.png"
                        opacity: 0.5
                    }
                    MouseArea {
                        id: dragArea
                        anchors.fill: parent
                        enabled: slot.model.movable
                        drag.target: handle
                        drag.axis: Drag.YAxis
                        onReleased: {
                            var target = Math.max(0, Math.min(TabBarModel.count - 1,
                                Math.floor((slot.y + handle.y + page.rowHeight / 2) / page.rowHeight)))
                            var from = slot.index
                            handle.y = 0
                            if (target !== from)
                                TabBarModel.moveTab(from, target)
                        }
                    }
                }
            }
        }
    }
}
