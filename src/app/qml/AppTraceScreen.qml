pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kavelo.Models

// The application trace screen over the tab bar: the current application trace, the one of the
// last run, or the trace nodes with a check mark each; the switches are stored only by Close.
Page {
    id: page
    objectName: "appTraceScreen"
    property CAppTraceScreen traces
    readonly property bool showsNodes: !!traces && traces.segment === 2

    header: RowLayout {
        spacing: 0
        Repeater {
            model: ["SipTracesCurrent", "SipTracesBackup", "TraceNodes"]
            delegate: Button {
                id: entry
                required property int index
                required property var modelData
                objectName: "appTracesSegment" + entry.index
                Layout.fillWidth: true
                checkable: true
                checked: !!page.traces && page.traces.segment === entry.index
                text: Strings.text(entry.modelData)
                onClicked: page.traces.segment = entry.index
            }
        }
    }
    footer: RowLayout {
        spacing: 0
        Button {
            objectName: "appTracesReload"
            Layout.fillWidth: true
            enabled: !page.showsNodes
            text: Strings.text("SipTracesReload")
            onClicked: page.traces.reloadAction()
        }
        Button {
            objectName: "appTracesSend"
            Layout.fillWidth: true
            text: Strings.text("SipTracesSendToSupport")
            onClicked: page.traces.sendToSupportAction()
        }
        Button {
            objectName: "appTracesClose"
            Layout.fillWidth: true
            text: Strings.text("TraceClose")
            onClicked: page.traces.closeAction()
        }
    }

    ScrollView {
        anchors.fill: parent
        visible: !page.showsNodes
        TextArea {
            objectName: "appTracesText"
            readOnly: true
            wrapMode: TextEdit.WrapAnywhere
            font.family: "monospace"
            font.pixelSize: 11
            textFormat: TextEdit.PlainText
            text: page.traces ? page.traces.text : ""
        }
    }
    ListView {
        objectName: "appTraceNodes"
        anchors.fill: parent
        visible: page.showsNodes
        clip: true
        // A count: a switch flipped keeps the list where it is.
        model: page.showsNodes ? page.traces.nodeCount : 0
        delegate: ItemDelegate {
            id: nodeRow
            required property int index
            objectName: "appTraceNode" + nodeRow.index
            width: ListView.view.width
            // Read again on every change of the screen (nodeCount carries its signal).
            // The row can outlive the model for a moment while the page goes.
            readonly property bool nodeChecked: !!page.traces && page.traces.nodeCount > nodeRow.index
                                                && page.traces.isNodeChecked(nodeRow.index)
            contentItem: RowLayout {
                Label {
                    Layout.fillWidth: true
                    text: page.traces ? page.traces.nodeName(nodeRow.index) : ""
                    textFormat: Text.PlainText
                    wrapMode: Text.WrapAnywhere
                    font.pixelSize: 12
                }
                Label {
                    objectName: "appTraceNodeCheck" + nodeRow.index
                    text: nodeRow.nodeChecked ? "\u2713" : ""
                    font.bold: true
                }
            }
            onClicked: page.traces.toggleNode(nodeRow.index)
        }
    }

    onVisibleChanged: if (visible && traces) traces.viewWillAppear()
    Component.onCompleted: if (visible && traces) traces.viewWillAppear()
}
