import QtQuick

// A call row's status icon, after the model's image name: held, incoming or outgoing.
Text {
    // "CallStatusHeld.png", "CallStatusActiveIncoming.png" or "CallStatusActiveOutgoing.png".
    property string icon
    readonly property string kind: icon.indexOf("Held") >= 0 ? "held"
                                   : icon.indexOf("Incoming") >= 0 ? "incoming" : "outgoing"
    text: kind === "held" ? "⏸" : kind === "incoming" ? "↙" : "↗"
    textFormat: Text.PlainText
    color: kind === "held" ? "#f5a623" : "#7ed321"
    font.pixelSize: 18
}
