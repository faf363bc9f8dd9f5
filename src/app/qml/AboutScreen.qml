import QtQuick
import QtQuick.Controls
import Kavelo.Models

// The About tab: the version, the status as it was when the tab appeared and the about document.
Page {
    id: page
    objectName: "aboutScreen"
    property CAboutScreen about
    title: Strings.text("TabBarItemAbout")

    header: TitleBar {
        title: page.title
        tabRoot: page
    }

    Column {
        anchors.fill: parent
        anchors.margins: 12
        spacing: 8
        Label {
            objectName: "aboutVersion"
            anchors.horizontalCenter: parent.horizontalCenter
            textFormat: Text.PlainText
            text: page.about ? page.about.versionText : ""
        }
        Label {
            objectName: "aboutStatus"
            anchors.horizontalCenter: parent.horizontalCenter
            textFormat: Text.PlainText
            text: page.about ? page.about.statusText : ""
        }
        Label {
            objectName: "aboutText"
            width: parent.width
            wrapMode: Text.Wrap
            textFormat: Text.RichText
            text: page.about ? page.about.text : ""
        }
    }

    function appear() {
        if (about && visible)
            about.viewWillAppear()
    }
    onVisibleChanged: appear()
    Component.onCompleted: appear()
}
