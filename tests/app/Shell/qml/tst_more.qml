import QtQuick
import QtTest
import "../../../../src/app/qml"
import Kavelo.ShellTests
import Kavelo.Models

// The More tab: its rows carry their tab's image, and after the tabs are reordered it shows its
// list at once, with no other page over or under it.
TestCase {
    id: testCase
    name: "More"
    when: windowShown
    visible: true
    width: 360
    height: 640

    Component {
        id: shellComponent
        TabShell {
            width: 360
            height: 640
        }
    }

    // The order the other tests expect is put back, whatever happened.
    property var savedOrder: []
    function init() {
        savedOrder = orderOfIds()
    }
    function cleanup() {
        if (orderOfIds().join() !== savedOrder.join())
            TabBarModel.endCustomizing(savedOrder, true)
        AppDelegate.selectedIndex = 0
    }

    function orderOfIds() {
        var ids = []
        for (var i = 0; i < TabBarModel.count; ++i)
            ids[i] = TabBarModel.tabIdAt(i)
        return ids
    }

    function visiblePages(shell) {
        var shown = 0
        var pages = findChild(shell, "moreList").parent.children
        // The tabs' stacks and the More list; not the repeater that makes the stacks.
        for (var i = 0; i < pages.length; ++i) {
            var page = pages[i]
            if (page.objectName === "moreList" || page.shown !== undefined)
                shown += page.visible ? 1 : 0
        }
        return shown
    }

    function test_moreShowsItsListAfterTheTabsAreReordered() {
        var shell = createTemporaryObject(shellComponent, testCase)
        AppDelegate.selectedIndex = TabBarModel.count
        var more = findChild(shell, "moreList")
        tryVerify(function () { return more.visible })

        // Every row under More has its tab's image.
        waitForRendering(shell)
        for (var i = 4; i < TabBarModel.count; ++i) {
            var name = "moreIcon_" + TabBarModel.tabIdAt(i)
            tryVerify(function () { return findChild(shell, name) !== null }, 5000, "image of " + name)
            var icon = findChild(shell, name)
            verify(icon.visible)
            verify(String(icon.source).indexOf("qrc:/bundle/TabBar") === 0, String(icon.source))
        }

        mouseClick(findChild(shell, "editTabsButton"))
        var customize = null
        tryVerify(function () { customize = findChild(shell, "customizeTabs"); return customize !== null && customize.visible && !more.busy })
        // Recents (movable) goes from the bar to the last place.
        var recents = TabBarModel.getIndexOfTabBarItem(0)
        verify(TabBarModel.moveTab(recents, TabBarModel.count - 1))
        verify(TabBarModel.getIndexOfTabBarItem(0) >= 4)
        mouseClick(findChild(shell, "customizeDoneButton"))

        tryVerify(function () { return more.depth === 1 && !more.busy })
        verify(more.visible)
        compare(visiblePages(shell), 1, "only the More list is shown")
        var row = findChild(shell, "moreRow_0")
        tryVerify(function () { return row !== null && row.visible && row.height > 0 })
        waitForRendering(shell)
        grabImage(shell).save(ShellProbe.outputFolder + "/more.png")

        // A row opens its tab; More again shows the list.
        mouseClick(row)
        compare(AppDelegate.selectedIndex, TabBarModel.getIndexOfTabBarItem(0))
        verify(!more.visible)
        compare(visiblePages(shell), 1)
        AppDelegate.selectedIndex = TabBarModel.count
        verify(more.visible)
    }
}
