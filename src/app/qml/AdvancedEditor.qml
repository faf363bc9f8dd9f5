import QtQuick
import QtQuick.Controls
import Kavelo.Models

// The account's advanced settings: identity, voicemail, DTMF, media options, dial rules, ports;
// the codec lists and the keep-alive settings open from here.
SubEditorPage {
    id: page
    objectName: "advancedEditor"
    property CAdvancedEditorModel editor
    pageModel: editor
    title: Strings.text("SettingsAdvanced")
    onShownAgain: if (editor) { editor.choiceClosed(); editor.refresh() }

    SettingsHeader { text: Strings.text("SettingsUserAccount") }
    SettingsRow {
        objectName: "advancedDisplayName"
        kind: "field"
        title: Strings.text("SettingsDisplayName")
        value: page.editor ? page.editor.displayName : ""
        placeholder: Strings.text("SettingsPlaceHolderDisplayName")
        onEdited: (text) => page.editor.fieldEdited(1, text)
    }
    SettingsRow {
        objectName: "advancedAuthName"
        kind: "field"
        title: Strings.text("SettingsAuthName")
        value: page.editor ? page.editor.authName : ""
        placeholder: Strings.text("SettingsPlaceHolderUser")
        onEdited: (text) => page.editor.fieldEdited(2, text)
    }
    SettingsHeader { text: Strings.text("SettingsVoicemail") }
    SettingsRow {
        objectName: "advancedVoicemail"
        kind: "field"
        title: Strings.text("SettingsNumber")
        value: page.editor ? page.editor.voicemailNumber : ""
        placeholder: Strings.text("SettingsPlaceHolderVoicemail")
        onEdited: (text) => page.editor.fieldEdited(11, text)
    }
    SettingsRow {
        objectName: "advancedMwi"
        kind: "switch"
        title: Strings.text("SettingsSubscribeMwi")
        checked: page.editor ? page.editor.mwi : false
        onToggled: (on) => page.editor.setSwitch(11, on)
    }
    SettingsHeader { text: Strings.text("SettingsDTMF") }
    SettingsRow {
        objectName: "advancedDtmfMethod"
        title: Strings.text("SettingsDTMFMethod")
        value: page.editor ? page.editor.dtmfMethodName : ""
        onTapped: page.pushList(page.editor.openDtmfList())
    }
    SettingsRow {
        objectName: "advancedNtePayload"
        kind: "field"
        numeric: true
        title: Strings.text("SettingsDTMFPayload")
        value: page.editor ? page.editor.ntePayload : ""
        rowEnabled: page.editor ? page.editor.ntePayloadEnabled : false
        onEdited: (text) => page.editor.fieldEdited(22, text)
    }
    SettingsHeader { text: Strings.text("SettingsMediaOptions") }
    SettingsRow {
        objectName: "advancedCodecsWiFi"
        title: Strings.text("SettingsCodecWiFi")
        value: ""
        onTapped: page.openCodecs(0, title)
    }
    SettingsRow {
        objectName: "advancedCodecs3G"
        title: Strings.text("SettingsCodec3G")
        value: ""
        onTapped: page.openCodecs(1, title)
    }
    SettingsRow {
        objectName: "advancedG729Vad"
        kind: "switch"
        title: Strings.text("SettingsG729Vad")
        checked: page.editor ? page.editor.g729Vad : false
        rowEnabled: page.editor ? page.editor.g729RowEnabled : false
        onToggled: (on) => page.editor.setSwitch(33, on)
    }
    SettingsRow {
        objectName: "advancedForceSendrecv"
        kind: "switch"
        title: Strings.text("SettingsForceSendrecv")
        checked: page.editor ? page.editor.forceSendrecv : false
        onToggled: (on) => page.editor.setSwitch(34, on)
    }
    SettingsHeader { text: Strings.text("SettingsDialRules") }
    SettingsRow {
        objectName: "advancedDialPlusAs"
        kind: "field"
        title: Strings.text("SettingsDialPlusAs")
        value: page.editor ? page.editor.dialPlusAs : ""
        onEdited: (text) => page.editor.fieldEdited(41, text)
    }
    SettingsRow {
        objectName: "advancedDialPrefixRemove"
        kind: "field"
        title: Strings.text("SettingsDialPrefixRemove")
        value: page.editor ? page.editor.dialPrefixRemove : ""
        onEdited: (text) => page.editor.fieldEdited(42, text)
    }
    SettingsRow {
        objectName: "advancedDialPrefixAdd"
        kind: "field"
        title: Strings.text("SettingsDialPrefixAdd")
        value: page.editor ? page.editor.dialPrefixAdd : ""
        onEdited: (text) => page.editor.fieldEdited(43, text)
    }
    SettingsHeader { text: Strings.text("SettingsNetwork") }
    SettingsRow {
        objectName: "advancedLocalSipStart"
        kind: "field"
        numeric: true
        title: Strings.text("SettingsLocalSipPortStart")
        value: page.editor ? page.editor.localSipPortStart : ""
        onEdited: (text) => page.editor.fieldEdited(51, text)
    }
    SettingsRow {
        objectName: "advancedLocalSipEnd"
        kind: "field"
        numeric: true
        title: Strings.text("SettingsLocalSipPortEnd")
        value: page.editor ? page.editor.localSipPortEnd : ""
        onEdited: (text) => page.editor.fieldEdited(52, text)
    }
    SettingsRow {
        objectName: "advancedRtpStart"
        kind: "field"
        numeric: true
        title: Strings.text("SettingsRtpPortStart")
        value: page.editor ? page.editor.rtpPortStart : ""
        onEdited: (text) => page.editor.fieldEdited(53, text)
    }
    SettingsRow {
        objectName: "advancedRtpEnd"
        kind: "field"
        numeric: true
        title: Strings.text("SettingsRtpPortEnd")
        value: page.editor ? page.editor.rtpPortEnd : ""
        onEdited: (text) => page.editor.fieldEdited(54, text)
    }
    SettingsRow {
        objectName: "advancedKeepAlive"
        title: Strings.text("SettingsKeepAlive")
        value: ""
        onTapped: page.openKeepAlive()
    }

    function openCodecs(nGroup, strTitle) {
        finishEditing()
        StackView.view.push(Qt.resolvedUrl("CodecEditor.qml"),
                            { editor: accountEditor.openCodecs(nGroup), accountEditor: accountEditor, title: strTitle })
    }
    function openKeepAlive() {
        finishEditing()
        StackView.view.push(Qt.resolvedUrl("KeepAliveEditor.qml"),
                            { editor: accountEditor.openKeepAlive(), accountEditor: accountEditor })
    }
}
