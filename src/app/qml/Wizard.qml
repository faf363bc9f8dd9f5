pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Kavelo.Models

// The configuration wizard: the welcome page, then the account screens of accountWizard pushed
// over it (picker, then a provider's form or the details editor).
Rectangle {
    id: wizard
    objectName: "configurationWizard"
    color: "white"

    StackView {
        id: stack
        objectName: "wizardStack"
        anchors.fill: parent
        initialItem: WizardWelcome {
            onStart: AccountWizard.openPicker()
        }
    }
    // The account list opens the same screens on its own stack while the wizard is hidden; shown
    // again, the wizard catches up.
    onVisibleChanged: if (visible) follow()
    Connections {
        target: AccountWizard
        enabled: wizard.visible
        function onChanged() { wizard.follow() }
    }
    function follow() {
        const depth = 1 + (AccountWizard.picker ? 1 : 0) + (AccountWizard.form || AccountWizard.editor ? 1 : 0)
        while (stack.depth > depth)
            stack.pop(null, StackView.Immediate)
        if (AccountWizard.picker && stack.depth < 2)
            stack.push(pickerPage, {}, StackView.Immediate)
        if (AccountWizard.form && stack.depth < 3)
            stack.push(formPage, {}, StackView.Immediate)
        if (AccountWizard.editor && stack.depth < 3)
            stack.push(editorPage, {}, StackView.Immediate)
    }
    Component {
        id: pickerPage
        ProviderPicker { model: AccountWizard.picker }
    }
    Component {
        id: formPage
        ProviderForm { form: AccountWizard.form }
    }
    Component {
        id: editorPage
        AccountEditor { editor: AccountWizard.editor }
    }
}
