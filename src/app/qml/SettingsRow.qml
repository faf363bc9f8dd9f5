import QtQuick
import QtQuick.Controls

// One row of a settings table: a title with a switch, a text field, or a value that opens more.
Rectangle {
    id: row
    property string title
    // "switch", "field" or "value"
    property string kind: "value"
    property bool checked
    property string value
    property string placeholder
    property bool numeric
    property bool secret
    property bool rowEnabled: true
    signal toggled(bool on)
    signal edited(string text)
    signal tapped()

    width: parent ? parent.width : 320
    height: 44
    color: "white"
    border.color: "#e0e0e0"

    Label {
        anchors.left: parent.left
        anchors.leftMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width * 0.5
        text: row.title
        textFormat: Text.PlainText
        elide: Text.ElideRight
        color: row.rowEnabled ? "black" : "lightgrey"
    }
    Switch {
        objectName: row.objectName + "Switch"
        visible: row.kind === "switch"
        enabled: row.rowEnabled
        checked: row.checked
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        onToggled: row.toggled(checked)
    }
    TextField {
        id: field
        objectName: row.objectName + "Field"
        visible: row.kind === "field"
        enabled: row.rowEnabled
        text: row.value
        placeholderText: row.placeholder
        color: row.rowEnabled ? "black" : "lightgrey"
        echoMode: row.secret ? TextInput.Password : TextInput.Normal
        inputMethodHints: row.numeric ? Qt.ImhDigitsOnly : Qt.ImhNoAutoUppercase
        anchors.right: parent.right
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width * 0.45
        // The stored value is shown again: a refused one goes back to what is kept.
        onEditingFinished: {
            row.edited(text)
            text = Qt.binding(() => row.value)
        }
    }
    Label {
        visible: row.kind === "value"
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        text: row.value + "  ›"
        textFormat: Text.PlainText
        color: "grey"
    }
    MouseArea {
        visible: row.kind === "value"
        anchors.fill: parent
        onClicked: row.tapped()
    }
    // Ends the editing in progress, storing the value first.
    function finishEditing() {
        if (kind === "field" && field.activeFocus) {
            edited(field.text)
            field.text = Qt.binding(() => row.value)
            field.focus = false
        }
    }
}
