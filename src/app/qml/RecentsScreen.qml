pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kavelo.Models

// The Recents tab: the dialled, answered or missed calls, newest first, the unseen missed calls in
// red; a row calls back, its detail button opens the contact screens, Clear empties the list shown
// after a confirmation.
Page {
    id: page
    objectName: "recentsScreen"
    property CRecentsScreen recents
    title: Strings.text("TabBarItemRecents")

    header: TitleBar {
        title: page.title
        tabRoot: page
        sheetShown: sheet.visible
    }

    // The segments under the title bar.
    RowLayout {
        id: segments
        width: parent.width
        spacing: 0
        Repeater {
            model: ["HistoryDialled", "HistoryAnswered", "HistoryMissed"]
            delegate: Button {
                id: entry
                required property int index
                required property var modelData
                objectName: "recentsSegment" + entry.index
                Layout.fillWidth: true
                checkable: true
                checked: !!page.recents && page.recents.category === entry.index
                text: Strings.text(entry.modelData)
                onClicked: page.recents.selectCategory(entry.index)
            }
        }
        Button {
            objectName: "recentsClear"
            enabled: !!page.recents && page.recents.clearOffered
            text: Strings.text("HistoryClear")
            onClicked: page.recents.clearClick()
        }
    }

    ListView {
        id: list
        objectName: "recentsList"
        anchors.fill: parent
        anchors.topMargin: segments.height
        clip: true
        model: page.recents ? page.recents.rowCount : 0
        delegate: Rectangle {
            id: row
            required property int index
            objectName: "recentsRow" + row.index
            width: list.width
            height: 48
            border.color: "#e0e0e0"
            // Every change of the model redraws the rows.
            readonly property bool red: page.recents.missedCount >= 0 && page.recents.category >= 0
                                        && page.recents.isRedAt(row.index)
            MouseArea {
                anchors.fill: parent
                onClicked: page.recents.selectRow(row.index)
            }
            Column {
                anchors.left: parent.left
                anchors.leftMargin: 12
                anchors.right: stamp.left
                anchors.verticalCenter: parent.verticalCenter
                Label {
                    objectName: "recentsPeer" + row.index
                    width: parent.width
                    font.pixelSize: 16
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                    color: row.red ? "#d0021b" : "black"
                    text: page.recents.rowCount >= 0 && page.recents.category >= 0 ? page.recents.peerAt(row.index) : ""
                }
                Label {
                    objectName: "recentsReason" + row.index
                    width: parent.width
                    visible: text !== ""
                    font.pixelSize: 10
                    color: "grey"
                    elide: Text.ElideRight
                    textFormat: Text.PlainText
                    text: page.recents.rowCount >= 0 && page.recents.category >= 0 ? page.recents.reasonAt(row.index) : ""
                }
            }
            Column {
                id: stamp
                anchors.right: detail.left
                anchors.rightMargin: 6
                anchors.verticalCenter: parent.verticalCenter
                Label {
                    anchors.right: parent.right
                    font.pixelSize: 10
                    color: "grey"
                    textFormat: Text.PlainText
                    text: page.recents.rowCount >= 0 && page.recents.category >= 0 ? page.recents.dateAt(row.index) : ""
                }
                Label {
                    anchors.right: parent.right
                    font.pixelSize: 10
                    color: "grey"
                    textFormat: Text.PlainText
                    text: page.recents.rowCount >= 0 && page.recents.category >= 0 ? page.recents.timeAt(row.index) : ""
                }
            }
            ToolButton {
                id: detail
                objectName: "recentsDetail" + row.index
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                text: "i"
                font.italic: true
                onClicked: page.recents.detailRow(row.index)
            }
        }
    }

    // The clear confirmation, over the whole page; only its buttons, Esc and Enter (both Cancel)
    // answer it.
    Rectangle {
        id: sheet
        objectName: "recentsClearSheet"
        anchors.fill: parent
        visible: !!page.recents && page.recents.clearConfirmationShown
        color: "#80000000"
        MouseArea {
            anchors.fill: parent
        }
        Column {
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 12
            anchors.horizontalCenter: parent.horizontalCenter
            width: parent.width - 24
            spacing: 8
            Button {
                objectName: "recentsClearAll"
                width: parent.width
                text: Strings.text("ClearAll")
                palette.buttonText: "#d0021b"
                onClicked: page.recents.clickClearButton(0)
            }
            Button {
                objectName: "recentsClearCancel"
                width: parent.width
                text: Strings.text("Cancel")
                onClicked: page.recents.clickClearButton(1)
            }
        }
        Shortcut {
            sequences: ["Esc", "Return", "Enter"]
            enabled: sheet.visible
            onActivated: page.recents.clickClearButton(1)
        }
    }

    function appear() {
        if (recents && visible)
            recents.viewWillAppear()
    }
    onVisibleChanged: {
        if (visible)
            appear()
        else if (recents)
            recents.viewDidDisappear()
    }
    Component.onCompleted: appear()
}
