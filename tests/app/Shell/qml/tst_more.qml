import QtQuick
import QtQuick.Controls
import QtTest
import "../../../../src/app/qml"
import Kavelo.ShellTests
import Kavelo.Models

// The More tab: its rows carry their tab's image, and after the tabs are reordered it shows its
// list at once, with no other page over or under it. The order page and every tab reached through
// the list are left by their title bar's Back, Esc or Alt+Left, back to the list.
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

    // A page pushed on a tab's stack, as the tabs' own screens push theirs.
    Component {
        id: pushedComponent
        Page {
            id: pushed
            header: TitleBar {
                title: "Pushed"
                backName: "pushedBack"
                isTop: pushed.StackView.status === StackView.Active
                onBack: pushed.StackView.view.pop(StackView.Immediate)
            }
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

        // As high as the rows of every other list.
        for (var r = 4; r < TabBarModel.count; ++r)
            verify(findChild(shell, "moreRow_" + TabBarModel.tabIdAt(r)).height >= 44, "row " + r)

        mouseClick(findChild(shell, "editTabsButton"))
        var customize = null
        tryVerify(function () { customize = findChild(shell, "customizeTabs"); return customize !== null && customize.visible && !more.busy })
        // A row that cannot move has a lock where the others have a grip.
        var fixed = 0
        for (var t = 0; t < TabBarModel.count; ++t) {
            var id = TabBarModel.tabIdAt(t)
            var movable = findChild(shell, "tabRow_" + id).model.movable
            compare(findChild(shell, "tabGrip_" + id).visible, movable, "grip of " + id)
            var lock = findChild(shell, "tabLock_" + id)
            compare(lock.visible, !movable, "lock of " + id)
            compare(lock.source.toString(), "qrc:/bundle/Lock.png")
            if (!movable)
                tryVerify(function () { return lock.isImageLoaded(lock.source) }, 5000, "the lock is drawn")
            fixed += movable ? 0 : 1
        }
        verify(fixed > 0, "the Settings tab cannot move")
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

    function leave(how, button) {
        if (how === "button")
            mouseClick(button)
        else if (how === "Esc")
            keyClick(Qt.Key_Escape)
        else
            keyClick(Qt.Key_Left, Qt.AltModifier)
    }
    function openMore(shell) {
        AppDelegate.selectedIndex = TabBarModel.count
        var more = findChild(shell, "moreList")
        tryVerify(function () { return more.visible && !more.busy })
        return more
    }
    function shownStack(shell) {
        var pages = findChild(shell, "moreList").parent.children
        for (var i = 0; i < pages.length; ++i) {
            if (pages[i].shown !== undefined && pages[i].visible)
                return pages[i]
        }
        return null
    }
    readonly property var ways: ["button", "Esc", "Alt+Left"]

    // The list has its title and no Back, and keeps its place on Esc; the order page goes by Done,
    // Esc or Alt+Left.
    function test_orderPageIsLeftLikeAPushedPage_data() {
        return ways.map(function (how) { return { tag: how, how: how } })
    }
    function test_orderPageIsLeftLikeAPushedPage(data) {
        var shell = createTemporaryObject(shellComponent, testCase)
        var more = openMore(shell)
        compare(findChild(more, "moreListBackTitle").text, Strings.text("TabBarItemMore"))
        verify(!findChild(more, "moreListBack").visible)
        keyClick(Qt.Key_Escape)
        compare(more.depth, 1)
        compare(AppDelegate.selectedIndex, TabBarModel.count)

        mouseClick(findChild(shell, "editTabsButton"))
        tryVerify(function () { return more.depth === 2 && !more.busy })
        compare(findChild(more.currentItem, "customizeDoneButtonTitle").text, Strings.text("EditTabs"))
        leave(data.how, findChild(more.currentItem, "customizeDoneButton"))
        tryVerify(function () { return more.depth === 1 && !more.busy })
        verify(more.visible)
    }

    // Every tab under More leads back to the list by a Back that says so, as do Esc and Alt+Left;
    // a page pushed on the tab answers first.
    function test_aTabReachedThroughMoreLeadsBackToIt_data() {
        var rows = []
        for (var i = 4; i < TabBarModel.count; ++i)
            rows[rows.length] = { tag: "tab " + TabBarModel.tabIdAt(i), tabId: TabBarModel.tabIdAt(i) }
        return rows
    }
    function test_aTabReachedThroughMoreLeadsBackToIt(data) {
        var shell = createTemporaryObject(shellComponent, testCase)
        var index = TabBarModel.getIndexOfTabBarItem(data.tabId)
        for (var how of ways) {
            var more = openMore(shell)
            var row = null
            tryVerify(function () {
                row = findChild(shell, "moreRow_" + data.tabId)
                return row !== null && row.visible && row.height > 0
            }, 5000, how)
            mouseClick(row)
            compare(AppDelegate.selectedIndex, index, how)
            var stack = shownStack(shell)
            verify(stack !== null, how)
            var back = findChild(stack.currentItem, "back")
            verify(back.visible, how)
            compare(back.text, "‹ " + Strings.text("TabBarItemMore"), how)

            stack.push(pushedComponent, {}, StackView.Immediate)
            leave(how, findChild(stack.currentItem, "pushedBack"))
            compare(stack.depth, 1, how + " leaves the pushed page")
            compare(AppDelegate.selectedIndex, index, how)

            leave(how, back)
            compare(AppDelegate.selectedIndex, TabBarModel.count, how + " leads back to More")
            verify(more.visible, how)
            verify(!stack.visible, how)
        }
    }
}
