// Operations a host written to the interfaces may call but this engine does not offer: each fails
// with -1 and 8003, writes none of its outputs and traces its call line and its refusal.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "voice_engine/core/interfaces/DORIVEDTMF.h"
#include "voice_engine/core/interfaces/DORIVEErrors.h"
#include "voice_engine/core/interfaces/DORIVEFile.h"
#include "voice_engine/core/interfaces/DORIVEHardware.h"
#include "voice_engine/core/interfaces/DORIVEVolumeControl.h"

using ve_test::CScopedTrace;
using ve_test::CSteppedEngine;
using ve_test::CTraceRecorder;

namespace
{
// What every output starts as; a refused operation leaves it so.
constexpr int kUNTOUCHED = 4711;

// One case's worth of outputs, with a field for each kind the refused calls can write. There are
// two ints, two floats and two texts because calls such as GetNumOfSoundDevices,
// GetOutputVolumePan and GetRecordingDeviceName take a pair.
struct SOutputs
{
    int n1 = kUNTOUCHED;
    int n2 = kUNTOUCHED;
    unsigned u = kUNTOUCHED;
    // Starts true so that a status call which cleared its flag would be noticed.
    bool b = true;
    // 4711 is a whole number far below 2^24, so a float holds it exactly and Untouched can compare
    // with ==.
    float f1 = kUNTOUCHED;
    float f2 = kUNTOUCHED;
    // Eight bytes, the size most rows pass as the buffer length; some pass 7 so that the two
    // lengths of a call, or two similar calls, can be told apart in the trace.
    char sz1[8] = "keep";
    char sz2[8] = "keep";
    // The texts are compared as std::string because == on the arrays would compare addresses.
    bool Untouched() const
    {
        return n1 == kUNTOUCHED && n2 == kUNTOUCHED && u == kUNTOUCHED && b && f1 == kUNTOUCHED && f2 == kUNTOUCHED &&
               std::string(sz1) == "keep" && std::string(sz2) == "keep";
    }
};

// One row of the table: a call, and the two pieces of trace text it must leave, the call line
// before the refusal.
struct SRefusal
{
    const char* szName;
    // The engine and the outputs come in as arguments, so the lambdas capture nothing and one
    // static table serves whichever engine a test creates.
    std::function<int(CSteppedEngine&, SOutputs&)> fnCall;
    const char* szCallLine;
    // Matched as part of a line: either the general text in kAPI or a longer one specific to the
    // operation.
    const char* szRefusal;
};

// Shared by most rows, so finding it proves nothing about a given row unless the search is limited
// to that row's lines.
constexpr const char* kAPI = "API call not supported";
// The line left by CheckChannel(4), used as a separator between cases. No row may use channel 4,
// or its own lines could be taken for a separator.
constexpr const char* kCHECK = "channel 4 has not been created";

// Lets a row name its interface through the short aliases in Refusals. The reference belongs to
// the engine and must not be used after it.
template <typename T>
T& Api(CSteppedEngine& rEngine)
{
    return rEngine.Api<T>();
}

// The test walks this table twice, first to make the calls and then to match their trace lines, so
// both walks must see the same rows in the same order. A new row can go anywhere, as long as its
// call line is the text traced for exactly the arguments it passes.
const std::vector<SRefusal>& Refusals()
{
    using H = DORIVEHardware;
    using V = DORIVEVolumeControl;
    // Built once, on the first call, and kept to the end of the program, so references to its rows
    // stay valid.
    static const std::vector<SRefusal> s_vec = {
        {"GetCPULoad", [](CSteppedEngine& e, SOutputs& o) { return Api<H>(e).DORIVE_GetCPULoad(o.n1); }, "GetCPULoad()",
         kAPI},
        {"GetSystemCPULoad", [](CSteppedEngine& e, SOutputs& o) { return Api<H>(e).DORIVE_GetSystemCPULoad(o.n1); },
         "GetSystemCPULoad(loadPercent=?)", kAPI},
        {"GetNumOfSoundDevices",
         [](CSteppedEngine& e, SOutputs& o) { return Api<H>(e).DORIVE_GetNumOfSoundDevices(o.n1, o.n2); },
         "GetNumOfSoundDevices(playout=?, recording=?)", kAPI},
        {"GetRecordingDeviceName",
         [](CSteppedEngine& e, SOutputs& o) { return Api<H>(e).DORIVE_GetRecordingDeviceName(1, o.sz1, 8, o.sz2, 8); },
         "GetRecordingDeviceName(index=1, nameLen=8, guidLen=8)", kAPI},
        {"GetPlayoutDeviceName",
         [](CSteppedEngine& e, SOutputs& o) { return Api<H>(e).DORIVE_GetPlayoutDeviceName(0, o.sz1, 8, o.sz2, 7); },
         "GetPlayoutDeviceName(index=0, nameLen=8, guidLen=7)", kAPI},
        {"SetSoundDevices by index",
         [](CSteppedEngine& e, SOutputs&) { return Api<H>(e).DORIVE_SetSoundDevices(1, 2, true, kStereoRight); },
         "SetSoundDevices(recordingIndex=1, playoutIndex=2, disableMicBoost=1, recordingChannel=1)", kAPI},
        {"SetSoundDevices by name",
         [](CSteppedEngine& e, SOutputs&) { return Api<H>(e).DORIVE_SetSoundDevices("mic", "spk"); },
         "SetSoundDevices(recordingDevice=mic, playoutDevice=spk)", kAPI},
        {"GetPlayoutDeviceStatus",
         [](CSteppedEngine& e, SOutputs& o) { return Api<H>(e).DORIVE_GetPlayoutDeviceStatus(o.b); },
         "GetPlayoutDeviceStatus()", kAPI},
        {"GetRecordingDeviceStatus",
         [](CSteppedEngine& e, SOutputs& o) { return Api<H>(e).DORIVE_GetRecordingDeviceStatus(o.b); },
         "GetRecordingDeviceStatus()", kAPI},
        {"SoundDeviceControl",
         [](CSteppedEngine& e, SOutputs&) { return Api<H>(e).DORIVE_SoundDeviceControl(1, 2, 3); },
         "SoundDeviceControl(1, 2, 3)", "  No support for controlling sound device => _lastError = 8003"},
        {"SetSoundCardObject",
         [](CSteppedEngine& e, SOutputs& o) {
             // The reference needs some object behind it, and the outputs lend their storage: a
             // call that wrote a field through it would fail the Untouched check.
             return Api<H>(e).DORIVE_SetSoundCardObject(*reinterpret_cast<SndCardObject*>(&o));
         },
         "SetSoundCardObject()", kAPI},
        {"NeedMorePlayData",
         [](CSteppedEngine& e, SOutputs& o) {
             // The samples lie outside SOutputs, so Untouched watches only the count in o.n1 for
             // this row.
             short as[160] = {};
             return Api<H>(e).DORIVE_NeedMorePlayData(as, 16000, 20, 0, o.n1);
         },
         "NeedMorePlayData(samplingFreqHz=16000, currentDelayMs=20, encoding=0)", kAPI},
        {"RecordedDataIsAvailable",
         [](CSteppedEngine& e, SOutputs& o) {
             // This row's call line carries the DORIVE_ prefix, unlike the others; the expected
             // text has to follow what is traced, not the pattern of its neighbours.
             short as[160] = {};
             return Api<H>(e).DORIVE_RecordedDataIsAvailable(as, 8000, 30, 1, o.n1);
         },
         "DORIVE_RecordedDataIsAvailable(samplingFreqHz=8000, currentDelayMs=30, decoding=1)", kAPI},
        {"GetDevice", [](CSteppedEngine& e, SOutputs& o) { return Api<H>(e).DORIVE_GetDevice(o.sz1, 8); },
         "GetDevice(length=8)", "  _WIN32_WCE and __SYMBIAN32__ are undefined => _lastError = 8003"},
        {"GetPlatform", [](CSteppedEngine& e, SOutputs& o) { return Api<H>(e).DORIVE_GetPlatform(o.sz1, 8); },
         "GetPlatform(8)", "  _WIN32_WCE is undefined => _lastError = 8003"},
        {"GetOS", [](CSteppedEngine& e, SOutputs& o) { return Api<H>(e).DORIVE_GetOS(o.sz1, 7); }, "GetOS(length=7)",
         "  _WIN32_WCE is undefined => _lastError = 8003"},
        {"SetGrabPlayout", [](CSteppedEngine& e, SOutputs&) { return Api<H>(e).DORIVE_SetGrabPlayout(true); },
         "GrabPlayout(enable=1)", kAPI},
        {"SetGrabRecording", [](CSteppedEngine& e, SOutputs&) { return Api<H>(e).DORIVE_SetGrabRecording(false); },
         "SetGrabRecording(enable=0)", kAPI},
        {"SetLoudspeakerStatus",
         [](CSteppedEngine& e, SOutputs&) { return Api<H>(e).DORIVE_SetLoudspeakerStatus(true); },
         "SetLoudspeakerStatus(enable=1)", "  _WIN32_WCE is undefined => _lastError = 8003"},
        {"SetSamplingRate", [](CSteppedEngine& e, SOutputs&) { return Api<H>(e).DORIVE_SetSamplingRate(16); },
         "SetSamplingRate(freqkHz=16)", "  No support for set sndcard sampling rate => _lastError = 8003"},
        {"GetSamplingRate", [](CSteppedEngine& e, SOutputs& o) { return Api<H>(e).DORIVE_GetSamplingRate(o.n1); },
         "GetSamplingRate()", "  No support for get sndcard sampling rate => _lastError = 8003"},

        {"SetSpeakerVolume", [](CSteppedEngine& e, SOutputs&) { return Api<V>(e).DORIVE_SetSpeakerVolume(128); },
         "SetSpeakerVolume(volume=128)", kAPI},
        {"GetSpeakerVolume", [](CSteppedEngine& e, SOutputs& o) { return Api<V>(e).DORIVE_GetSpeakerVolume(o.u); },
         "GetSpeakerVolume()", kAPI},
        {"SetMicVolume", [](CSteppedEngine& e, SOutputs&) { return Api<V>(e).DORIVE_SetMicVolume(200); },
         "SetMicVolume(volume=200)", kAPI},
        {"GetMicVolume", [](CSteppedEngine& e, SOutputs& o) { return Api<V>(e).DORIVE_GetMicVolume(o.u); },
         "GetMicVolume()", kAPI},
        {"GetSpeechInputLevel",
         [](CSteppedEngine& e, SOutputs& o) { return Api<V>(e).DORIVE_GetSpeechInputLevel(o.u); },
         "GetSpeechInputLevel()", kAPI},
        {"GetSpeechOutputLevel",
         [](CSteppedEngine& e, SOutputs& o) { return Api<V>(e).DORIVE_GetSpeechOutputLevel(0, o.u); },
         "GetSpeechOutputLevel(channel=0)", kAPI},
        {"GetSpeechInputLevelFullRange",
         [](CSteppedEngine& e, SOutputs& o) { return Api<V>(e).DORIVE_GetSpeechInputLevelFullRange(o.u); },
         "GetSpeechInputLevelFullRange()", kAPI},
        {"GetSpeechOutputLevelFullRange",
         [](CSteppedEngine& e, SOutputs& o) { return Api<V>(e).DORIVE_GetSpeechOutputLevelFullRange(2, o.u); },
         "GetSpeechOutputLevelFullRange(channel=2)", kAPI},
        {"SetChannelOutputVolumeScaling",
         [](CSteppedEngine& e, SOutputs&) { return Api<V>(e).DORIVE_SetChannelOutputVolumeScaling(0, 0.5f); },
         "SetChannelOutputVolumeScaling(channel=0, scaling=0.500000)", kAPI},
        {"GetChannelOutputVolumeScaling",
         [](CSteppedEngine& e, SOutputs& o) { return Api<V>(e).DORIVE_GetChannelOutputVolumeScaling(0, o.f1); },
         "GetChannelOutputVolumeScaling(channel=0)", kAPI},
        {"SetWaveOutVolume", [](CSteppedEngine& e, SOutputs&) { return Api<V>(e).DORIVE_SetWaveOutVolume(7); },
         "SetWaveOutVolume(volume=7)", kAPI},
        {"GetWaveOutVolume", [](CSteppedEngine& e, SOutputs& o) { return Api<V>(e).DORIVE_GetWaveOutVolume(o.u); },
         "GetWaveOutVolume()", kAPI},
        {"SetOutputVolumePan",
         [](CSteppedEngine& e, SOutputs&) { return Api<V>(e).DORIVE_SetOutputVolumePan(0.25f, 1.0f); },
         "SetOutputVolumePan(left=0.250000, right=1.000000)", kAPI},
        {"GetOutputVolumePan",
         [](CSteppedEngine& e, SOutputs& o) { return Api<V>(e).DORIVE_GetOutputVolumePan(o.f1, o.f2); },
         "GetOutputVolumePan()", kAPI},
        {"SetChannelOutputVolumePan",
         [](CSteppedEngine& e, SOutputs&) { return Api<V>(e).DORIVE_SetChannelOutputVolumePan(0, 0.5f, 1.0f); },
         "SetChannelOutputVolumePan(channel=0, left=0.500000, right=1.000000)", kAPI},
        {"GetChannelOutputVolumePan",
         [](CSteppedEngine& e, SOutputs& o) { return Api<V>(e).DORIVE_GetChannelOutputVolumePan(1, o.f1, o.f2); },
         "GetChannelOutputVolumePan(channel=1)", kAPI},

        {"SetDTMFDetection",
         [](CSteppedEngine& e, SOutputs&) {
             // Even with a null callback the answer must be 8003, so the refusal has to come ahead
             // of any argument check that would give another code.
             return Api<DORIVEDTMF>(e).DORIVE_SetDTMFDetection(true, nullptr, kInAndOutOfBand);
         },
         "SetDTMFDetection(enable=1, dtmfCallback=?)", "  DORIVE_DTMF_DETECTION is undefined => _lastError = 8003"},

        {"StartRecordingPlayoutStereo to files",
         [](CSteppedEngine& e, SOutputs&) {
             // The string literals choose the overload that takes file names, whose call line
             // shows both paths.
             return Api<DORIVEFile>(e).DORIVE_StartRecordingPlayoutStereo("/tmp/l.pcm", "/tmp/r.pcm", kStereoBoth,
                                                                          nullptr);
         },
         "StartRecordingPlayoutStereo(fileNameLeft=/tmp/l.pcm, fileNameRight=/tmp/r.pcm, select=2)", kAPI},
        {"StartRecordingPlayoutStereo to streams",
         [](CSteppedEngine& e, SOutputs&) {
             // A bare nullptr could stand for a file name as well as for a stream; the cast on the
             // first argument selects the stream overload, whose call line names the streams
             // without values.
             return Api<DORIVEFile>(e).DORIVE_StartRecordingPlayoutStereo(static_cast<OutStream*>(nullptr), nullptr,
                                                                          kStereoLeft, nullptr);
         },
         "StartRecordingPlayoutStereo(streamLeft, streamRight, select=0)", kAPI},
        {"StopRecordingPlayoutStereo",
         [](CSteppedEngine& e, SOutputs&) {
             // Together the three stereo rows pin the traced selector values: kStereoLeft is 0,
             // kStereoRight is 1 and kStereoBoth is 2.
             return Api<DORIVEFile>(e).DORIVE_StopRecordingPlayoutStereo(kStereoRight);
         },
         "StopRecordingPlayoutStereo(select=1)", kAPI},
    };
    return s_vec;
}

// The recorder takes the trace lines while it lives.
class CRecording
{
public:
    // The callback is a single setting of DAVUTrace, so only one CRecording should live at a time,
    // and the recorder must outlive it.
    explicit CRecording(CTraceRecorder& rRecorder) { DAVUTrace::SetTraceCallback(&rRecorder); }
    ~CRecording() { DAVUTrace::SetTraceCallback(nullptr); }
    // A copy's destructor would clear the callback while the first object still counts on it.
    CRecording(const CRecording&) = delete;
    CRecording& operator=(const CRecording&) = delete;
};

// The index of the first line from uFrom on that contains strPart, or the number of lines.
size_t Find(const std::vector<std::string>& vecLines, const std::string& strPart, size_t uFrom)
{
    // A start at or past the end skips the loop and gives "not found", so callers may pass uCall +
    // 1 without checking it.
    for (size_t u = uFrom; u < vecLines.size(); ++u)
    {
        if (vecLines[u].find(strPart) != std::string::npos)
        {
            return u;
        }
    }
    // Being larger than every valid index, this value fails an EXPECT_LT against any bound, even
    // when the bound itself was not found.
    return vecLines.size();
}

// All calls are made first and the trace is examined afterwards, because lines may reach the
// recorder later than the call returns.
TEST(UnsupportedApi, EachRefusalGives8003AndItsLinesAndWritesNothing)
{
    CScopedTrace trace;
    CTraceRecorder recorder;
    CSteppedEngine engine;
    ASSERT_EQ(0, engine.Init());
    // Declared after the recorder and the engine, so it is destroyed before both: the callback is
    // gone before the recorder is, and the engine's shutdown is not recorded.
    CRecording recording(recorder);
    for (const SRefusal& rCase : Refusals())
    {
        SCOPED_TRACE(rCase.szName);
        // Another code first, so that each case shows its own; its line also closes the case's lines.
        EXPECT_EQ(-1, engine.Core().CheckChannel(4));
        // Fresh for each case, so a write by one call is not blamed on the next.
        SOutputs outputs;
        EXPECT_EQ(-1, rCase.fnCall(engine, outputs));
        EXPECT_EQ(kVeNotSupported, engine.Core().DORIVE_LastError());
        EXPECT_TRUE(outputs.Untouched());
    }
    // The last row has no following case, so this check supplies the separator that ends its
    // lines.
    EXPECT_EQ(-1, engine.Core().CheckChannel(4));
    const size_t uChecks = Refusals().size() + 1;
    // One check before each row and one after the last: 41 rows give 42. The closing check is the
    // last thing traced, so its arrival means the earlier lines are in as well.
    ASSERT_TRUE(test_support::WaitUntil([&] { return recorder.CountContaining(kCHECK) == uChecks; }));
    const std::vector<std::string> vecLines = recorder.Lines();
    size_t uAt = 0;
    for (const SRefusal& rCase : Refusals())
    {
        SCOPED_TRACE(rCase.szName);
        // Searching from the previous case's closing separator makes the lines follow the order of
        // the table.
        const size_t uCall = Find(vecLines, rCase.szCallLine, uAt);
        ASSERT_LT(uCall, vecLines.size());
        const size_t uNextCheck = Find(vecLines, kCHECK, uCall);
        EXPECT_LT(Find(vecLines, rCase.szRefusal, uCall + 1), uNextCheck);
        uAt = uNextCheck;
    }
}

// Its call line is an ERROR line: a host that traces errors only still sees the attempt.
TEST(UnsupportedApi, ChannelOutputPanIsTracedAtErrorLevel)
{
    CScopedTrace trace;
    CTraceRecorder recorder;
    CSteppedEngine engine;
    // Init is not called here, yet both refusals are expected below: they do not depend on an
    // initialised engine.
    ASSERT_EQ(0, engine.Core().DORIVE_SetTraceFilter(DAVU::kTraceError));
    CRecording recording(recorder);
    // The contrast case: its refusal passes the error filter but its call line does not.
    EXPECT_EQ(-1, engine.Api<DORIVEVolumeControl>().DORIVE_SetSpeakerVolume(128));
    EXPECT_EQ(-1, engine.Api<DORIVEVolumeControl>().DORIVE_SetChannelOutputVolumePan(0, 0.5f, 1.0f));
    EXPECT_TRUE(recorder.WaitForLine("SetChannelOutputVolumePan(channel=0, left=0.500000, right=1.000000)"));
    EXPECT_TRUE(test_support::WaitUntil([&] { return recorder.CountContaining(kAPI) == 2; }));
    // Checked only after both refusals have arrived; tested earlier, a call line still on its way
    // would look absent.
    EXPECT_EQ(0u, recorder.CountContaining("SetSpeakerVolume(volume=128)"));
}
}  // namespace
