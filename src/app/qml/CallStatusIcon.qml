import QtQuick

// A call row's status icon, after the model's image name: held (drawn, as no installed font may
// have a pause sign), incoming or outgoing.
Item {
    id: statusIcon
    // "CallStatusHeld.png", "CallStatusActiveIncoming.png" or "CallStatusActiveOutgoing.png".
    property string icon
    readonly property string kind: icon.indexOf("Held") >= 0 ? "held"
                                   : icon.indexOf("Incoming") >= 0 ? "incoming" : "outgoing"
    implicitWidth: 18
    implicitHeight: 18

    Text {
        anchors.centerIn: parent
        visible: statusIcon.kind !== "held"
        text: statusIcon.kind === "incoming" ? "↙" : "↗"
        textFormat: Text.PlainText
        color: "#7ed321"
        font.pixelSize: 18
    }
    TabIcon {
        anchors.fill: parent
        visible: statusIcon.kind === "held"
        source: "qrc:/bundle/CallStatusHeld.png"
        color: "#f5a623"
    }
}
