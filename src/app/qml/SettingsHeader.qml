import QtQuick
import QtQuick.Controls

// A section's header or footer text in a settings table.
Label {
    width: parent ? parent.width : 320
    leftPadding: 12
    topPadding: 10
    bottomPadding: 4
    wrapMode: Text.WordWrap
    textFormat: Text.PlainText
    color: "#606060"
    visible: text.length > 0
}
