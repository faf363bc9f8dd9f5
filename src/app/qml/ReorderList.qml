pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls

// Sections of rows that are reordered by dragging a row's handle (≡) to another place, also into
// another section. Rows are {name}; the drop is reported as moved(from, to).
Column {
    id: list
    property var sections: []
    property var headers: []
    property var footers: []
    // Sections whose rows can be picked up.
    property var movable: [true, true]
    property bool detailButtons: false
    signal moved(int fromSection, int fromRow, int toSection, int toRow)
    signal detailTapped(int section, int row)

    width: parent ? parent.width : 320

    Repeater {
        model: list.sections.length
        delegate: Column {
            id: sectionColumn
            required property int index
            required property var modelData
            property int section: sectionColumn.index
            width: list.width
            SettingsHeader {
                objectName: list.objectName + "Header" + sectionColumn.section
                text: list.headers[sectionColumn.section] || ""
                // Drops onto an empty section land on its header.
                height: Math.max(implicitHeight, 24)
                visible: true
            }
            Repeater {
                model: list.sections[sectionColumn.section]
                delegate: Rectangle {
                    id: entry
                    required property int index
                    required property var modelData
                    objectName: list.objectName + "Row" + sectionColumn.section + "_" + entry.index
                    property int section: sectionColumn.section
                    property int row: entry.index
                    width: list.width
                    height: 44
                    border.color: "#e0e0e0"
                    Label {
                        anchors.left: parent.left
                        anchors.leftMargin: 12
                        anchors.verticalCenter: parent.verticalCenter
                        text: entry.modelData.name
                        textFormat: Text.PlainText
                    }
                    ToolButton {
                        objectName: list.objectName + "Detail" + sectionColumn.section + "_" + entry.index
                        visible: list.detailButtons
                        anchors.right: handle.left
                        anchors.verticalCenter: parent.verticalCenter
                        text: "›"
                        onClicked: list.detailTapped(sectionColumn.section, entry.index)
                    }
                    Label {
                        id: handle
                        objectName: list.objectName + "Handle" + sectionColumn.section + "_" + entry.index
                        anchors.right: parent.right
                        anchors.rightMargin: 8
                        anchors.verticalCenter: parent.verticalCenter
                        width: 36
                        horizontalAlignment: Text.AlignHCenter
                        text: "≡"
                        font.pixelSize: 22
                        visible: list.movable[sectionColumn.section] === true
                        MouseArea {
                            anchors.fill: parent
                            enabled: parent.visible
                            // The drag moves the row, never the page.
                            preventStealing: true
                            onReleased: (mouse) => {
                                const point = mapToItem(list, mouse.x, mouse.y)
                                list.drop(sectionColumn.section, entry.index, point.y)
                            }
                        }
                    }
                }
            }
            SettingsHeader {
                text: list.footers[sectionColumn.section] || ""
            }
        }
    }

    // The section and row a drop at y (in the list) lands on.
    function drop(fromSection, fromRow, y) {
        let toSection = 0
        let toRow = 0
        for (let n = 0; n < children.length; ++n) {
            const column = children[n]
            if (column.section === undefined || y < column.y)
                continue
            toSection = column.section
            toRow = 0
            for (let m = 0; m < column.children.length; ++m) {
                const item = column.children[m]
                if (item.row !== undefined && y > column.y + item.y + item.height / 2)
                    toRow = item.row + 1
            }
        }
        if (toSection === fromSection && toRow > fromRow)
            toRow -= 1
        if (toSection !== fromSection || toRow !== fromRow)
            moved(fromSection, fromRow, toSection, toRow)
    }
}
