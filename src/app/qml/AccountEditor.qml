import QtQuick
import QtQuick.Controls
import Kavelo.Models

// The account details editor: name, user name and password of the copy; Done and Cancel.
Page {
    id: page
    objectName: "accountEditor"
    property var editor
    // Where the stack goes back to when the editor is done, for an editor opened from the list.
    property Item returnTo: null

    header: ToolBar {
        ToolButton {
            objectName: "accountEditorCancel"
            text: Strings.text("Cancel")
            onClicked: page.editor.cancel()
        }
        ToolButton {
            objectName: "accountEditorDone"
            anchors.right: parent.right
            text: Strings.text("NewPreConfAccountDoneBtn")
            onClicked: {
                // The field being edited is stored first.
                if (nameField.activeFocus) page.editor.fieldEdited(0, nameField.text)
                if (userField.activeFocus) page.editor.fieldEdited(1, userField.text)
                if (passwordField.activeFocus) page.editor.fieldEdited(2, passwordField.text)
                page.editor.done()
            }
        }
    }
    Column {
        anchors.fill: parent
        anchors.margins: 10
        spacing: 8
        Label {
            text: Strings.text("NewPreConfAccountTitleField")
            textFormat: Text.PlainText
        }
        TextField {
            id: nameField
            objectName: "accountEditorName"
            width: parent.width
            text: page.editor ? page.editor.accountName : ""
            onEditingFinished: page.editor.fieldEdited(0, text)
        }
        Label {
            text: Strings.text("NewPreConfAccountTitleUsername")
            textFormat: Text.PlainText
        }
        TextField {
            id: userField
            objectName: "accountEditorUser"
            width: parent.width
            text: page.editor ? page.editor.username : ""
            onEditingFinished: page.editor.fieldEdited(1, text)
        }
        Label {
            text: Strings.text("NewPreConfAccountFieldPasword")
            textFormat: Text.PlainText
        }
        TextField {
            id: passwordField
            objectName: "accountEditorPassword"
            width: parent.width
            echoMode: TextInput.Password
            text: page.editor ? page.editor.password : ""
            onEditingFinished: page.editor.fieldEdited(2, text)
        }
        SettingsRow {
            objectName: "accountEditorServer"
            title: Strings.text("SettingsServer")
            onTapped: page.openSub("ServerEditor.qml", page.editor.openServer(), title)
        }
        SettingsRow {
            objectName: "accountEditorAdvanced"
            title: Strings.text("SettingsAdvanced")
            onTapped: page.openSub("AdvancedEditor.qml", page.editor.openAdvanced(), title)
        }
        SettingsRow {
            objectName: "accountEditorExtras"
            visible: page.editor ? page.editor.extrasVisible : false
            title: Strings.text("SettingsAccountExtra")
            onTapped: page.openSub("ExtrasEditor.qml", page.editor.openExtras(), title)
        }
    }
    // The sub-screens edit the same copy; their Done is this editor's.
    function openSub(strPage, subEditor, strTitle) {
        if (nameField.activeFocus) editor.fieldEdited(0, nameField.text)
        if (userField.activeFocus) editor.fieldEdited(1, userField.text)
        if (passwordField.activeFocus) editor.fieldEdited(2, passwordField.text)
        if (subEditor && StackView.view)
            StackView.view.push(Qt.resolvedUrl(strPage), { editor: subEditor, accountEditor: editor, title: strTitle })
    }
    Dialog {
        id: confirmation
        objectName: "accountEditorConfirmation"
        property int kind: 0
        anchors.centerIn: parent
        modal: true
        title: Strings.text(kind === 1 ? "SettingsDeleteConfirmationText" : "SettingsModifiedData")
        standardButtons: Dialog.Ok | Dialog.Cancel
        onAccepted: page.editor.confirm(kind)
    }
    Connections {
        target: page.editor
        function onFinished() {
            if (page.returnTo && page.StackView.view)
                page.StackView.view.pop(page.returnTo)
        }
        function onConfirmationRequested(kind) {
            confirmation.kind = kind
            confirmation.open()
        }
    }
}
