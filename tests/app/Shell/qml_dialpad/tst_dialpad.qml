import QtQuick
import QtTest
import "qrc:/qml"

// The dial pad on screen offscreen, keys pressed with the mouse on the test clock: taps type,
// a held key recalls speed dial, a release outside keeps the number, erase repeats while held,
// the call key dials; the pad with a number, a contact label and a badge is rendered.
TestCase {
    id: testCase
    name: "DialPad"
    when: windowShown
    visible: true
    width: 360
    height: 600

    DialPad {
        id: pad
        width: 360
        height: 600
    }

    function key(name) {
        return findChild(pad, name)
    }
    function tap(keys) {
        for (var i = 0; i < keys.length; ++i) {
            mouseClick(key("key" + keys[i]))
        }
    }
    function init() {
        dialPad.resetPhoneLabel()
        dialProbe.reset()
    }

    function test_taps_type_and_erase_removes_one() {
        tap("12*#")
        compare(dialPad.phoneText, "12*#")
        compare(findChild(pad, "phoneField").text, "12*#")
        mouseClick(key("eraseKey"))
        compare(dialPad.phoneText, "12*")
    }

    function test_held_key_recalls_speed_dial_and_release_dials_it() {
        dialProbe.setSpeedDial(3, "5551234")
        mousePress(key("key5"))
        dialProbe.advance(999)
        compare(dialPad.phoneText, "")
        dialProbe.advance(1)
        compare(dialPad.phoneText, "5551234")
        mouseRelease(key("key5"))
        compare(dialProbe.calls(), ["Dial 5551234"])
        compare(dialPad.phoneText, "")
    }

    function test_release_outside_keeps_the_recalled_number() {
        dialProbe.setSpeedDial(3, "5551234")
        var k = key("key5")
        mousePress(k)
        dialProbe.advance(1000)
        mouseMove(k, k.width + 40, k.height / 2)
        mouseRelease(k, k.width + 40, k.height / 2)
        compare(dialPad.phoneText, "5551234")
        compare(dialProbe.calls(), [])
    }

    function test_erase_held_repeats() {
        tap("12345")
        mousePress(key("eraseKey"))
        dialProbe.advance(100)
        compare(dialPad.phoneText, "1234")
        dialProbe.advance(400)
        compare(dialPad.phoneText, "")
        mouseRelease(key("eraseKey"))
        compare(dialPad.phoneText, "")
    }

    function test_voicemail_hold_and_call_key() {
        mousePress(key("key1"))
        dialProbe.advance(1000)
        compare(dialPad.phoneText, "500")
        compare(findChild(pad, "contactLabel").text, "Voicemail")
        mouseRelease(key("key1"))
        compare(dialProbe.calls(), ["CallVoiceMail"])
        tap("42")
        mouseClick(key("callKey"))
        compare(dialProbe.calls(), ["CallVoiceMail", "Dial 42"])
    }

    function test_render() {
        tap("500")
        verify(findChild(pad, "voicemailBadge").visible)
        verify(findChild(pad, "contactLabel").text !== "")
        waitForRendering(pad)
        var image = grabImage(pad)
        verify(image.width > 0)
        image.save(dialProbe.outputFolder + "/dialpad.png")
    }
}
