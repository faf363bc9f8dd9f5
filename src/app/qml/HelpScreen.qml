import QtQuick
import QtQuick.Controls
import Kavelo.Models

// The Help tab: the help document as rich text (no scripts), links opened only by the model;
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
            textFormat: Text.RichText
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
