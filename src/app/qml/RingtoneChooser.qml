pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Kavelo.Models

// The Ringtones tab: the built-in tones in their groups, a checkmark on the ring tone; tapping a
// tone makes it the ring tone and plays it.
Page {
    id: page
    objectName: "ringtoneChooser"
    property CRingtoneChooserModel chooser
    title: Strings.text("TabBarItemRingTones")

    header: TitleBar {
        title: page.title
        tabRoot: page
    }

    Flickable {
        id: flick
        anchors.fill: parent
        contentHeight: column.height
        clip: true
        Column {
            id: column
            width: parent.width
            Repeater {
                model: page.chooser ? page.chooser.sectionCount : 0
                delegate: Column {
                    id: group
                    required property int index
                    required property var modelData
                    property int section: group.index
                    width: column.width
                    SettingsHeader { text: page.chooser.sectionTitle(group.section) }
                    Repeater {
                        model: page.chooser.titles(group.section)
                        delegate: Rectangle {
                            id: entry
                            required property int index
                            required property var modelData
                            objectName: "ringtone" + group.section + "_" + entry.index
                            width: group.width
                            height: 44
                            border.color: "#e0e0e0"
                            Label {
                                anchors.left: parent.left
                                anchors.leftMargin: 12
                                anchors.verticalCenter: parent.verticalCenter
                                text: entry.modelData
                                textFormat: Text.PlainText
                            }
                            Label {
                                objectName: "ringtoneCheck" + group.section + "_" + entry.index
                                anchors.right: parent.right
                                anchors.rightMargin: 12
                                anchors.verticalCenter: parent.verticalCenter
                                text: "✓"
                                color: "#1a73e8"
                                visible: !!page.chooser && page.chooser.selectedRingtone.length > 0
                                         && page.chooser.isChecked(group.section, entry.index)
                            }
                            MouseArea {
                                anchors.fill: parent
                                onClicked: page.chooser.choose(group.section, entry.index)
                            }
                        }
                    }
                }
            }
        }
    }
    // The ring tone's row, or the last row when none matches, stands in the middle.
    function centreSelected() {
        if (!chooser)
            return
        const target = chooser.scrollTarget()
        const row = findRow(column, "ringtone" + Math.floor(target / 100) + "_" + (target % 100))
        if (row) {
            const y = row.mapToItem(column, 0, 0).y
            flick.contentY = Math.max(0, Math.min(y + row.height / 2 - flick.height / 2,
                                                  flick.contentHeight - flick.height))
        }
    }
    function findRow(item, name) {
        if (item.objectName === name)
            return item
        for (let n = 0; n < item.children.length; ++n) {
            const found = findRow(item.children[n], name)
            if (found)
                return found
        }
        return null
    }
    // Once the list has laid its rows out.
    Timer {
        id: centreLater
        interval: 0
        onTriggered: page.centreSelected()
    }
    Component.onCompleted: centreLater.restart()
    onChooserChanged: centreLater.restart()
    StackView.onActivated: centreSelected()
}
