import QtQuick
import QtTest
import "../../../../src/app/qml"
import Kavelo.ScreensTests

// The in-call dialler on its dial pad tab: a key tapped types its digit and plays its tone, the
// call key hands the number to the call screen, and nothing is dialled.
TestCase {
    id: testCase
    name: "InCallDialler"
    when: windowShown
    visible: true
    width: 400
    height: 640

    InCallDialler {
        id: chooser
        anchors.fill: parent
        dialler: InCallProbe.dialler
    }

    function key(name) {
        const found = findChild(chooser, "inCall_" + name)
        verify(found !== null && found.visible, name)
        return found
    }
    function init() {
        InCallProbe.reset()
    }

    function test_a_digit_is_typed_and_plays_its_tone() {
        mouseClick(key("key5"))
        compare(key("phoneField").text, "5")
        compare(InCallProbe.asked(), ["playSound 4"])
        mouseClick(key("key#"))
        compare(key("phoneField").text, "5#")
        compare(InCallProbe.asked(), ["playSound 4", "playSound 11"])
        compare(InCallProbe.handedOver(), [])
    }

    function test_the_call_key_hands_the_number_over() {
        mouseClick(key("eraseKey"))
        mouseClick(key("eraseKey"))
        for (const c of "0041")
            mouseClick(key("key" + c))
        mouseClick(key("callKey"))
        compare(InCallProbe.handedOver(), ["number 0041"])
        compare(key("phoneField").text, "")
        for (const call of InCallProbe.asked())
            verify(call.indexOf("Dial") < 0, call)
    }
}
