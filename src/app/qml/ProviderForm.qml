import QtQuick
import QtQuick.Controls
import Kavelo.Models

// A provider's short form: the logo (its home page on tap), account name, user name, password.
Page {
    id: page
    objectName: "providerForm"
    property CProviderFormModel form

    header: TitleBar {
        title: page.form ? page.form.title : ""
        backName: "providerFormBack"
        isTop: page.StackView.status === StackView.Active
        onBack: AccountWizard.back()
        ToolButton {
            objectName: "providerFormDone"
            text: Strings.text("NewPreConfAccountDoneBtn")
            onClicked: {
                page.form.accountName = nameField.text
                page.form.username = userField.text
                page.form.password = passwordField.text
                page.form.done()
            }
        }
    }
    Column {
        anchors.fill: parent
        anchors.margins: 10
        spacing: 8
        AbstractButton {
            width: 100
            height: 50
            anchors.horizontalCenter: parent.horizontalCenter
            visible: page.form && page.form.logo != ""
            contentItem: Image {
                source: page.form ? page.form.logo : ""
                fillMode: Image.PreserveAspectFit
            }
            onClicked: page.form.logoPressed()
        }
        Label {
            text: Strings.text("NewPreConfAccountTitleField")
            textFormat: Text.PlainText
        }
        TextField {
            id: nameField
            objectName: "providerFormName"
            width: parent.width
            text: page.form ? page.form.accountName : ""
            placeholderText: page.form ? page.form.title : ""
            onEditingFinished: page.form.accountName = text
        }
        Label {
            text: Strings.text("NewPreConfAccountTitleUsername")
            textFormat: Text.PlainText
        }
        TextField {
            id: userField
            objectName: "providerFormUser"
            width: parent.width
            onEditingFinished: page.form.username = text
        }
        Label {
            text: Strings.text("NewPreConfAccountFieldPasword")
            textFormat: Text.PlainText
        }
        TextField {
            id: passwordField
            objectName: "providerFormPassword"
            width: parent.width
            echoMode: TextInput.Password
            onEditingFinished: page.form.password = text
        }
        Label {
            width: parent.width
            text: Strings.text("NewPreConfAccountNote")
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
        }
    }
}
