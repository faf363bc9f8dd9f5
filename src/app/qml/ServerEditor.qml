import QtQuick
import QtQuick.Controls
import Kavelo.Models

// The account's server settings: registrar, proxy, transport and its options, registration.
SubEditorPage {
    id: page
    objectName: "serverEditor"
    property CServerEditorModel editor
    pageModel: editor
    title: Strings.text("SettingsServer")
    onShownAgain: if (editor) editor.choiceClosed()

    SettingsHeader { text: Strings.text("SettingsSipServer") }
    SettingsRow {
        objectName: "serverRegistrar"
        kind: "field"
        title: Strings.text("SettingsAddress")
        value: page.editor ? page.editor.registrarAddress : ""
        placeholder: Strings.text("SettingsPlaceHolderServer")
        onEdited: (text) => page.editor.fieldEdited(1, text)
    }
    SettingsRow {
        objectName: "serverRegistrarPort"
        kind: "field"
        numeric: true
        title: Strings.text("SettingsPort")
        value: page.editor ? page.editor.registrarPort : ""
        placeholder: Strings.text("SettingsPlaceHolderPort")
        onEdited: (text) => page.editor.fieldEdited(2, text)
    }
    SettingsHeader { text: Strings.text("SettingsProxy") }
    SettingsRow {
        objectName: "serverProxy"
        kind: "switch"
        title: Strings.text("SettingsEnableProxy")
        checked: page.editor ? page.editor.proxyEnabled : false
        onToggled: (on) => page.editor.setSwitch(10, on)
    }
    SettingsRow {
        objectName: "serverProxyAddress"
        visible: page.editor ? page.editor.proxyEnabled : false
        kind: "field"
        title: Strings.text("SettingsAddress")
        value: page.editor ? page.editor.proxyAddress : ""
        placeholder: Strings.text("SettingsPlaceHolderProxy")
        onEdited: (text) => page.editor.fieldEdited(12, text)
    }
    SettingsRow {
        objectName: "serverProxyPort"
        visible: page.editor ? page.editor.proxyEnabled : false
        kind: "field"
        numeric: true
        title: Strings.text("SettingsPort")
        value: page.editor ? page.editor.proxyPort : ""
        placeholder: Strings.text("SettingsPlaceHolderPort")
        onEdited: (text) => page.editor.fieldEdited(13, text)
    }
    SettingsRow {
        objectName: "serverSendThroughDomain"
        visible: page.editor ? page.editor.proxyEnabled : false
        kind: "switch"
        title: Strings.text("SettingsSendThroughDomain")
        checked: page.editor ? page.editor.sendThroughDomain : false
        onToggled: (on) => page.editor.setSwitch(13, on)
    }
    SettingsHeader { text: Strings.text("SettingsProxyFooter") }
    SettingsHeader { text: Strings.text("SettingsTransport") }
    SettingsRow {
        objectName: "serverTransport"
        title: Strings.text("SettingsSIPTransport")
        value: page.editor ? page.editor.transportName : ""
        onTapped: page.pushList(page.editor.openTransportList())
    }
    SettingsRow {
        objectName: "serverBattery"
        kind: "switch"
        title: Strings.text("SettingsTCPBatteryOptimization")
        rowEnabled: page.editor ? page.editor.batteryRowEnabled : false
        checked: page.editor ? page.editor.tcpBatteryOptimization : false
        onToggled: (on) => page.editor.setSwitch(21, on)
    }
    SettingsRow {
        objectName: "serverAddTransportTcp"
        kind: "switch"
        title: Strings.text("SettingsAddTransportTcp")
        rowEnabled: page.editor ? page.editor.addTransportTcpRowEnabled : false
        checked: page.editor ? page.editor.addTransportTcp : false
        onToggled: (on) => page.editor.setSwitch(22, on)
    }
    SettingsRow {
        objectName: "serverForceSipScheme"
        kind: "switch"
        title: Strings.text("SettingsForceSIPScheme")
        rowEnabled: page.editor ? page.editor.forceSipSchemeRowEnabled : false
        checked: page.editor ? page.editor.forceSipScheme : false
        onToggled: (on) => page.editor.setSwitch(23, on)
    }
    SettingsHeader { text: Strings.text("SettingsTransportFooter") }
    SettingsHeader { text: Strings.text("SettingsOther") }
    SettingsRow {
        objectName: "serverRegistrationTimer"
        kind: "field"
        numeric: true
        title: Strings.text("SettingsRegTimer")
        value: page.editor ? page.editor.registrationTimer : ""
        placeholder: Strings.text("SettingsPlaceHolderRegTimer")
        onEdited: (text) => page.editor.fieldEdited(31, text)
    }
    SettingsRow {
        objectName: "serverRport"
        kind: "switch"
        title: Strings.text("SettingsUseRport")
        checked: page.editor ? page.editor.rport : false
        onToggled: (on) => page.editor.setSwitch(31, on)
    }
    SettingsHeader { text: Strings.text("SettingsRegistrationTimerFooter") }

    Dialog {
        id: portQuestion
        objectName: "serverPortQuestion"
        property string message
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: 300
        modal: true
        closePolicy: Popup.NoAutoClose
        Label {
            text: portQuestion.message
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            width: 260
        }
        footer: DialogButtonBox {
            Button {
                objectName: "serverPortChange"
                text: Strings.text("SettingsPortChangeButtonChangePort")
                onClicked: { portQuestion.close(); page.editor.answerPortQuestion(true) }
            }
            Button {
                objectName: "serverPortKeep"
                text: Strings.text("SettingsPortChangeButtonDoNotChangePort")
                onClicked: { portQuestion.close(); page.editor.answerPortQuestion(false) }
            }
        }
    }
    Connections {
        target: page.editor
        function onPortQuestion(message) {
            portQuestion.message = message
            portQuestion.open()
        }
    }
}
