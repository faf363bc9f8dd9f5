import QtQuick
import QtQuick.Controls
import Kavelo.Models

// Keep-alive of the account: a switch per network and the intervals per network and transport.
SubEditorPage {
    id: page
    objectName: "keepAliveEditor"
    property CKeepAliveEditorModel editor
    pageModel: editor
    title: Strings.text("SettingsKeepAlive")

    SettingsHeader { text: Strings.text("SettingsKeepAliveGeneral") }
    SettingsRow {
        objectName: "keepAliveWiFi"
        kind: "switch"
        title: Strings.text("SettingsWiFiKeepAliveEnabled")
        checked: page.editor ? page.editor.wifiEnabled : false
        onToggled: (on) => page.editor.setEnabled(0, on)
    }
    SettingsRow {
        objectName: "keepAlive3G"
        kind: "switch"
        title: Strings.text("Settings3GKeepAliveEnabled")
        checked: page.editor ? page.editor.cellularEnabled : false
        onToggled: (on) => page.editor.setEnabled(1, on)
    }
    SettingsHeader { text: Strings.text("SettingsKeepAliveFooter") }
    SettingsHeader { text: Strings.text("SettingsKeepAliveUDP") }
    SettingsRow {
        objectName: "keepAliveUdpWiFi"
        kind: "field"
        numeric: true
        title: Strings.text("SettingsKeepAliveWiFi")
        value: page.editor ? page.editor.udpWiFi : ""
        rowEnabled: page.editor ? page.editor.wifiEnabled : false
        onEdited: (text) => page.editor.fieldEdited(11, text)
    }
    SettingsRow {
        objectName: "keepAliveUdp3G"
        kind: "field"
        numeric: true
        title: Strings.text("SettingsKeepAlive3G")
        value: page.editor ? page.editor.udpCellular : ""
        rowEnabled: page.editor ? page.editor.cellularEnabled : false
        onEdited: (text) => page.editor.fieldEdited(12, text)
    }
    SettingsHeader { text: Strings.text("SettingsKeepAliveTCPTLS") }
    SettingsRow {
        objectName: "keepAliveTcpWiFi"
        kind: "field"
        numeric: true
        title: Strings.text("SettingsKeepAliveWiFi")
        value: page.editor ? page.editor.tcpTlsWiFi : ""
        rowEnabled: page.editor ? page.editor.wifiEnabled : false
        onEdited: (text) => page.editor.fieldEdited(21, text)
    }
    SettingsRow {
        objectName: "keepAliveTcp3G"
        kind: "field"
        numeric: true
        title: Strings.text("SettingsKeepAlive3G")
        value: page.editor ? page.editor.tcpTlsCellular : ""
        rowEnabled: page.editor ? page.editor.cellularEnabled : false
        onEdited: (text) => page.editor.fieldEdited(22, text)
    }

    Dialog {
        id: question
        objectName: "keepAliveQuestion"
        property string message
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: 300
        modal: true
        closePolicy: Popup.NoAutoClose
        title: Strings.text("KeepAliveDisableTitle")
        Label {
            text: question.message
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            width: 260
        }
        footer: DialogButtonBox {
            Button {
                objectName: "keepAliveStoreZero"
                text: Strings.text("Dismiss")
                onClicked: { question.close(); page.editor.answerDisableQuestion(0) }
            }
            Button {
                objectName: "keepAliveDisable"
                text: Strings.text("KeepAliveDisableButton")
                onClicked: { question.close(); page.editor.answerDisableQuestion(1) }
            }
        }
    }
    Connections {
        target: page.editor
        function onDisableQuestion(titleKey, messageKey, buttonKey) {
            question.message = Strings.text(messageKey)
            question.open()
        }
    }
}
