pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kavelo.Models

// The SIP traces tab: the current trace file or the one of the last run, read again on Reload;
// Clear (current file only) empties it; the traces can go to support.
Page {
    id: page
    objectName: "sipTraceScreen"
    property CSipTraceViewer traces
    title: Strings.text("TabBarItemSipTraces")

    header: TitleBar {
        title: page.title
        tabRoot: page
    }

    // The segments under the title bar.
    RowLayout {
        id: segments
        width: parent.width
        spacing: 0
        Repeater {
            model: ["SipTracesCurrent", "SipTracesBackup"]
            delegate: Button {
                id: entry
                required property int index
                required property var modelData
                objectName: "sipTracesSegment" + entry.index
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
            objectName: "sipTracesClear"
            Layout.fillWidth: true
            enabled: !!page.traces && page.traces.clearEnabled
            text: Strings.text("SipTracesClear")
            onClicked: page.traces.clearAction()
        }
        Button {
            objectName: "sipTracesReload"
            Layout.fillWidth: true
            text: Strings.text("SipTracesReload")
            onClicked: page.traces.reloadAction()
        }
        Button {
            objectName: "sipTracesSend"
            Layout.fillWidth: true
            text: Strings.text("SipTracesSendToSupport")
            onClicked: page.traces.sendToSupportAction()
        }
    }

    ScrollView {
        anchors.fill: parent
        anchors.topMargin: segments.height
        TextArea {
            objectName: "sipTracesText"
            readOnly: true
            wrapMode: TextEdit.WrapAnywhere
            font.family: "monospace"
            font.pixelSize: 11
            textFormat: TextEdit.PlainText
            text: page.traces ? page.traces.text : ""
        }
    }

    function appear() {
        if (traces && visible)
            traces.reloadAction()
    }
    onVisibleChanged: appear()
    Component.onCompleted: appear()
}
