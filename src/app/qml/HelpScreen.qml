import QtQuick
import QtQuick.Controls
import Kavelo.Models

// The Help tab: the help document as bounded rich text (no scripts, nothing fetched), links opened
// only by the model;
// Contact Support asks the disclaimer before the support e-mail is built.
Page {
    id: page
    objectName: "helpScreen"
    property CHelpScreen help
    title: Strings.text("TabBarItemHelp")

    header: TitleBar {
        title: page.title
        tabRoot: page
        ToolButton {
            objectName: "helpContactSupport"
            text: Strings.text("HelpContactSupport")
            onClicked: page.help.showEmailModalView()
        }
    }

    ScrollView {
        anchors.fill: parent
        Label {
            objectName: "helpText"
            width: page.width - 24
            x: 12
            wrapMode: Text.Wrap
            // Plain when the page is too large or deep for the rich-text layout.
            textFormat: page.help && !page.help.richText ? Text.PlainText : Text.RichText
            text: page.help ? page.help.text : ""
            onLinkActivated: function (link) { page.help.openLink(link) }
        }
    }

    function appear() {
        if (help && visible)
            help.viewWillAppear()
    }
    onVisibleChanged: appear()
    Component.onCompleted: appear()
}
