import QtQuick
import QtTest
import "../../../../src/app/qml"
import Kavelo.ShellTests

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
        model: DialProbe.model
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
        pad.model.resetPhoneLabel()
        DialProbe.reset()
    }

    function test_taps_type_and_erase_removes_one() {
        tap("12*#")
        compare(pad.model.phoneText, "12*#")
        compare(findChild(pad, "phoneField").text, "12*#")
        mouseClick(key("eraseKey"))
        compare(pad.model.phoneText, "12*")
    }

    function test_held_key_recalls_speed_dial_and_release_dials_it() {
        DialProbe.setSpeedDial(3, "5551234")
        mousePress(key("key5"))
        DialProbe.advance(999)
        compare(pad.model.phoneText, "")
        DialProbe.advance(1)
        compare(pad.model.phoneText, "5551234")
        mouseRelease(key("key5"))
        compare(DialProbe.calls(), ["Dial 5551234"])
        compare(pad.model.phoneText, "")
    }

    function test_release_outside_keeps_the_recalled_number() {
        DialProbe.setSpeedDial(3, "5551234")
        var k = key("key5")
        mousePress(k)
        DialProbe.advance(1000)
        mouseMove(k, k.width + 40, k.height / 2)
        mouseRelease(k, k.width + 40, k.height / 2)
        compare(pad.model.phoneText, "5551234")
        compare(DialProbe.calls(), [])
    }

    function test_erase_held_repeats() {
        tap("12345")
        mousePress(key("eraseKey"))
        DialProbe.advance(100)
        compare(pad.model.phoneText, "1234")
        DialProbe.advance(400)
        compare(pad.model.phoneText, "")
        mouseRelease(key("eraseKey"))
        compare(pad.model.phoneText, "")
    }

    function test_voicemail_hold_and_call_key() {
        mousePress(key("key1"))
        DialProbe.advance(1000)
        compare(pad.model.phoneText, "500")
        compare(findChild(pad, "contactLabel").text, "Voicemail")
        mouseRelease(key("key1"))
        compare(DialProbe.calls(), ["CallVoiceMail"])
        tap("42")
        mouseClick(key("callKey"))
        compare(DialProbe.calls(), ["CallVoiceMail", "Dial 42"])
    }

    // No click first: the field has the keyboard; digits play as keys, letters and Backspace
    // edit, Enter is the call key.
    function test_keyboard_types_and_enter_dials() {
        verify(findChild(pad, "phoneField").activeFocus)
        keyClick("2")
        keyClick("0")
        keyClick("b")
        keyClick("#")
        compare(pad.model.phoneText, "20b#")
        keyClick(Qt.Key_Backspace)
        compare(pad.model.phoneText, "20b")
        compare(DialProbe.calls(), [])
        keyClick(Qt.Key_Return)
        compare(DialProbe.calls(), ["Dial 20b"])
        // The engine here places no call: the number stays to be dialled again.
        compare(pad.model.phoneText, "20b")
    }

    // The typist lets go of Shift before the key: its release says "8" or "3", its press said "*"
    // or "#"; a key is taken once, from its press.
    function test_a_key_is_taken_from_its_press() {
        verify(findChild(pad, "phoneField").activeFocus)
        const shiftedLetGoFirst = function (character, unshifted) {
            keyPress(Qt.Key_Shift)
            keyPress(character, Qt.ShiftModifier)
            keyRelease(Qt.Key_Shift)
            keyRelease(unshifted)
        }
        shiftedLetGoFirst("*", Qt.Key_8)
        shiftedLetGoFirst("*", Qt.Key_8)
        for (const c of "6409")
            keyClick(c)
        shiftedLetGoFirst("#", Qt.Key_3)
        compare(pad.model.phoneText, "**6409#")
        compare(findChild(pad, "phoneField").text, "**6409#")
        // A quick typist's roll: the next key is down before the last is let go; each once.
        keyPress("1")
        keyPress("2")
        keyRelease("1")
        keyRelease("2")
        compare(pad.model.phoneText, "**6409#12")
    }

    function test_render() {
        tap("500")
        verify(findChild(pad, "voicemailBadge").visible)
        verify(findChild(pad, "contactLabel").text !== "")
        waitForRendering(pad)
        var image = grabImage(pad)
        verify(image.width > 0)
        image.save(DialProbe.outputFolder + "/dialpad.png")
    }
}
