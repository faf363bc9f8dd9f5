/*
 * Brings the voice engine up and down and holds what its API calls share: the locks, the trace
 * lines, the last error and the codec table. The constructor makes what lives as long as the
 * engine. Init then adds the sound card, the mixer, the capture side, the voice-quality front end
 * and the threads, and undoes the running parts when a later step fails. Terminate stops them but
 * keeps the card, mixer and capture side for the next Init. The DORIVE_ calls here open with a
 * CApiCall, which traces the call and holds its lock until the scope ends.
 */
#include "voice_engine/core/DORIVEBaseImpl.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <new>
#include <thread>

#include "base/clock/PlatformClock.h"
#include "voice_engine/codecs/g711/g711_interface.h"
#include "voice_engine/core/interfaces/DORIVEErrors.h"
#include "voice_engine/core/SndCardLock.h"
#include "voice_engine/core/audio/Mixer.h"
#include "voice_engine/core/audio/Tx_Demux.h"
#include "voice_engine/core/VEchannelState.h"
#include "voice_engine/core/codec/ZovOR.h"
#include "voice_engine/core/codec/codecManager.h"
#include "voice_engine/platform/DAVUCriticalSection.h"
#include "voice_engine/platform/DAVUEvent.h"
#include "voice_engine/platform/DAVUHardwareInfo.h"
#include "voice_engine/platform/DAVUThread.h"
#include "voice_engine/rtp_rtcp/DAVUModuleRtpRtcp.h"
#include "voice_engine/platform/DAVUModuleProcessThread.h"
#include "voice_engine/platform/DAVUTrace.h"
#include "voice_engine/platform/VECallbackManager.h"

namespace
{
// STATEINFO, WARNING, ERROR, CRITICAL and APICALL.
constexpr unsigned long kDEFAULT_TRACE_FILTER = 31;
// Counts the closing NUL, so a trace text is cut after 1023 characters. The buffer stands on the
// stack of whichever thread traces.
constexpr int kTRACE_TEXT_BYTES = 1024;
// How long the monitor thread waits between two calls of monitorThreadCall while some channel
// works.
constexpr unsigned long kMONITOR_PERIOD_MS = 500;
constexpr unsigned long kWAIT_WITHOUT_LIMIT = 0xFFFFFFFFul;
}  // namespace

// Incremented before it is read, so 0 is never an engine's number.
std::atomic<int> DORIVEBaseImpl::_gInstanceCounter{0};

// Builds only what needs no audio device; the sound card, mixer, capture side and front end stay
// null until Init. Lines traced in here already need the trace object and the instance number,
// which fixes the order of the first steps.
DORIVEBaseImpl::DORIVEBaseImpl()
    : _instanceId(0),
      _apiCritSect(nullptr),
      _ptrSoundCard(nullptr),
      _ptrMixer(nullptr),
      _ptrTxDemux(nullptr),
      _rezInst(nullptr),
      _ptrCodecManager(nullptr),
      _initialized(false),
      _playbackStarted(false),
      _numPlayingChannels(0),
      _lastSaturationWarningMs(0),
      _monitorThread(nullptr),
      _monitorEvent(nullptr),
      _codecs(),
      _sendCodec(),
      _packetSizes(),
      _listingOrder(),
      _ptrCallbackManager(nullptr),
      _ptrProcessThread(nullptr),
      _lastError(0),
      _callbackCritSect(nullptr)
{
    // The slots are atomics without initialisers of their own, so each gets its empty value here
    // before a packet path or CheckChannel can read it.
    for (int ch = 0; ch < kMAX_CHANNELS; ++ch)
    {
        _channels[ch].store(nullptr);
        _channelUsers[ch].store(0);
        _rtcpPlayoutTimestamp[ch].store(0);
    }
    DAVUTrace::CreateDAVUTrace();
    DAVUTrace::SetLevelFilter(kDEFAULT_TRACE_FILTER);
    // Taken before the codec manager is made, which receives the number, and before
    // BuildCodecDataBase traces with it.
    _instanceId = ++_gInstanceCounter;
    _ptrCallbackManager = new VECallbackManager();
    _ptrCallbackManager->Init();
    _apiCritSect = DAVUCriticalSection::CreateCriticalSection();
    _callbackCritSect = DAVUCriticalSection::CreateCriticalSection();
    // A failed allocation leaves null here instead of throwing; the destructor therefore tests the
    // pointer before deleting it.
    _ptrCodecManager = new (std::nothrow) codecManager(_instanceId);
    _ptrProcessThread = DAVUModuleProcessThread::CreateDAVUModuleProcessThread();
    BuildCodecDataBase();
}

// Takes the engine apart from the users to the used: first the card whose threads call in, then
// the mixer and capture side, then the locks and managers they were working with.
DORIVEBaseImpl::~DORIVEBaseImpl()
{
    Trace(DAVU::kTraceMemory, "DORIVEBaseImpl::~DORIVEBaseImpl() - dtor");
    Trace(DAVU::kTraceDebugInfo, "deleting...");
    // Finds nothing left to do when the most derived destructor has run it already: Terminate
    // returns at once on an engine not initialised, and the card pointer is null by then.
    ShutDownSoundCard();
    if (_ptrMixer != nullptr)
    {
        Trace(DAVU::kTraceDebugInfo, "  the Mixer object");
        delete _ptrMixer;
        _ptrMixer = nullptr;
    }
    if (_ptrTxDemux != nullptr)
    {
        Trace(DAVU::kTraceDebugInfo, "  the Tx object");
        delete _ptrTxDemux;
        _ptrTxDemux = nullptr;
    }
    Trace(DAVU::kTraceDebugInfo, "  the API critesect object");
    // Deleted only after ShutDownSoundCard, because Terminate enters this lock.
    delete _apiCritSect;
    Trace(DAVU::kTraceDebugInfo, "  the Callback critsect object");
    delete _callbackCritSect;
    if (_ptrCodecManager != nullptr)
    {
        Trace(DAVU::kTraceDebugInfo, "  the Codec Manager object");
        delete _ptrCodecManager;
        _ptrCodecManager = nullptr;
    }
    Trace(DAVU::kTraceDebugInfo, "  the Callback Manager object");
    // Ends what the constructor's Init call began, before the object goes.
    _ptrCallbackManager->Terminate();
    delete _ptrCallbackManager;
    if (_ptrProcessThread != nullptr)
    {
        Trace(DAVU::kTraceDebugInfo, "  the Module Process Thread object");
        DAVUModuleProcessThread::DestroyDAVUModuleProcessThread(_ptrProcessThread);
        _ptrProcessThread = nullptr;
    }
    Trace(DAVU::kTraceDebugInfo, "  the DAVU Trace singleton");
    // Comes last because the steps above all trace; no line of this engine may follow.
    DAVUTrace::ReturnDAVUTrace();
}

void DORIVEBaseImpl::ShutDownSoundCard()
{
    // Runs while the card still exists, since Terminate stops playback and recording on it.
    Terminate();
    if (_traceCallbackEnabled.exchange(false))
    {
        DAVUTrace::SetTraceCallback(nullptr);
    }
    if (_ptrSoundCard != nullptr)
    {
        Trace(DAVU::kTraceDebugInfo, "  the Soundcard object");
        delete _ptrSoundCard;
        _ptrSoundCard = nullptr;
    }
}

void DORIVEBaseImpl::Trace(DAVU::TraceLevel level, const char* format, ...) const
{
    va_list args;
    va_start(args, format);
    TraceWith(level, format, args);
    va_end(args);
}

void DORIVEBaseImpl::TraceWith(DAVU::TraceLevel level, const char* format, va_list args) const
{
    // Asked before formatting, so a line that is filtered out costs no vsnprintf.
    if (!DAVUTrace::Passes(level))
    {
        return;
    }
    char szText[kTRACE_TEXT_BYTES];
    vsnprintf(szText, sizeof(szText), format, args);
    // The finished text goes in as an argument and not as the format: a percent sign inside it,
    // from a file name for instance, would otherwise be read as a conversion.
    DAVUTrace::Add(level, DAVU::kTraceVoice, _instanceId, "%s", szText);
}

// Traces before taking the lock, so the line shows when the call was made even if it then has to
// wait for another call to finish.
DORIVEBaseImpl::CApiCall::CApiCall(DORIVEBaseImpl& rEngine, EApiLock eLock, const char* format, ...)
    : m_rEngine(rEngine), m_eLock(eLock)
{
    va_list args;
    va_start(args, format);
    rEngine.TraceWith(DAVU::kTraceApiCall, format, args);
    va_end(args);
    Take();
}

DORIVEBaseImpl::CApiCall::CApiCall(DORIVEBaseImpl& rEngine, EApiLock eLock, DAVU::TraceLevel level, const char* format,
                                   ...)
    : m_rEngine(rEngine), m_eLock(eLock)
{
    va_list args;
    va_start(args, format);
    rEngine.TraceWith(level, format, args);
    va_end(args);
    Take();
}

// Takes the API lock first and the front end's second, the order the whole engine keeps. With
// kNoLock and kApiLockInSteps nothing is taken, and the function body does its own locking.
void DORIVEBaseImpl::CApiCall::Take()
{
    if (m_eLock != kApiLock && m_eLock != kApiAndFrontEndLock)
    {
        return;
    }
    m_rEngine._apiCritSect->Enter();
    // Made by the first Init and kept to the engine's end; null before.
    m_pFrontEnd = m_eLock == kApiAndFrontEndLock && m_rEngine._ptrTxDemux != nullptr
                      ? &m_rEngine._ptrTxDemux->FrontEndLock()
                      : nullptr;
    // Null before the first Init has made the capture side; the call then goes on under the API
    // lock alone.
    if (m_pFrontEnd != nullptr)
    {
        m_pFrontEnd->Enter();
    }
}

// Releases in the reverse order of Take. The front end's pointer was remembered there, so the lock
// left is the very one entered.
DORIVEBaseImpl::CApiCall::~CApiCall()
{
    if (m_pFrontEnd != nullptr)
    {
        m_pFrontEnd->Leave();
    }
    if (m_eLock == kApiLock || m_eLock == kApiAndFrontEndLock)
    {
        m_rEngine._apiCritSect->Leave();
    }
}

// Returns -1 so that a failing call can report and leave in one statement, as in "return
// Fail(...)". The code fills the %d of the tail, not a conversion in the caller's format.
int DORIVEBaseImpl::Fail(int code, DAVU::TraceLevel level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    FailWith(code, " => _lastError = %d", level, format, args);
    va_end(args);
    return -1;
}

int DORIVEBaseImpl::FailShowing(int code, const char* tail, DAVU::TraceLevel level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    FailWith(code, tail, level, format, args);
    va_end(args);
    return -1;
}

// Shared by Fail and FailShowing. The tail is itself a format and must hold exactly one integer
// conversion, for the code.
void DORIVEBaseImpl::FailWith(int code, const char* tail, DAVU::TraceLevel level, const char* format, va_list args)
{
    // Stored before the filter is asked: a caller must find the code through DORIVE_LastError even
    // when the trace level is switched off.
    _lastError.store(code, std::memory_order_relaxed);
    if (!DAVUTrace::Passes(level))
    {
        return;
    }
    // Cut where the whole line would be: a text that fills the buffer leaves no room for the tail.
    char szText[kTRACE_TEXT_BYTES];
    // vsnprintf returns the length the full text would have. With 30 the tail is written at offset
    // 30 into the remaining 994 bytes; with 1024 or more the text was cut and the tail is dropped.
    const int nText = vsnprintf(szText, sizeof(szText), format, args);
    if (nText >= 0 && static_cast<size_t>(nText) < sizeof(szText))
    {
        snprintf(szText + nText, sizeof(szText) - static_cast<size_t>(nText), tail, code);
    }
    DAVUTrace::Add(level, DAVU::kTraceVoice, _instanceId, "%s", szText);
}

int DORIVEBaseImpl::NotSupported()
{
    SetLastError(kVeNotSupported);
    Trace(DAVU::kTraceError, "API call not supported");
    return -1;
}

int DORIVEBaseImpl::DORIVE_MaxNumOfChannels()
{
    CApiCall api(*this, kNoLock, "MaxNumOfChannels()");
    Trace(DAVU::kTraceStateInfo, "  Output: %d", kMAX_CHANNELS);
    return kMAX_CHANNELS;
}

int DORIVEBaseImpl::DORIVE_LastError()
{
    CApiCall api(*this, kNoLock, "LastError()");
    // Reading does not clear the code: it stays until another failure or warning replaces it, so a
    // value seen after a successful call may come from an earlier one.
    const int nLastError = _lastError.load(std::memory_order_relaxed);
    Trace(DAVU::kTraceStateInfo, "Output: %d", nLastError);
    return nLastError;
}

int DORIVEBaseImpl::DORIVE_Release()
{
    CApiCall api(*this, kNoLock, "DORIVEBase::DORIVE_Release()");
    return ReleaseInterface(_baseRefCount, "DORIVEBase");
}

// Takes one reference off and returns how many are left. From a count of 1 the first release
// returns 0; the next one finds -1, resets the counter and fails.
int DORIVEBaseImpl::ReleaseInterface(DAVURefCount& refCount, const char* interfaceName)
{
    // The base interface's call was traced by the CApiCall in DORIVE_Release; the other interfaces
    // get their APICALL line here.
    if (&refCount != &_baseRefCount)
    {
        Trace(DAVU::kTraceApiCall, "%s::Release()", interfaceName);
    }
    refCount.Dec();
    const int nCount = refCount.GetCount();
    if (nCount < 0)
    {
        refCount.Reset();
        return Fail(kVeInterfaceNotHeld, DAVU::kTraceWarning, "  %s does not exist", interfaceName);
    }
    Trace(DAVU::kTraceStateInfo, "  %s reference counter = %d", interfaceName, nCount);
    return nCount;
}

int DORIVEBaseImpl::CheckChannel(int channel)
{
    // Must come before the slot is read, because Channel() indexes the array without a check of
    // its own. Valid numbers run from 0 to 5.
    if (channel < 0 || channel >= kMAX_CHANNELS)
    {
        return Fail(kVeChannelNotValid, DAVU::kTraceError, "  channel not in range (%d - %d)", 0, kMAX_CHANNELS - 1);
    }
    if (Channel(channel) == nullptr)
    {
        return Fail(kVeChannelNotValid, DAVU::kTraceError, "  channel %d has not been created", channel);
    }
    return 0;
}

// Does nothing unless a derived class overrides it; the monitor thread ignores the result.
int DORIVEBaseImpl::monitorThreadCall(unsigned int)
{
    return -1;
}

namespace
{
// One codec with the packet sizes it accepts. Sizes not listed are filled with 0, so G722 holds
// 320 followed by five zeros.
struct SCodecRow
{
    DAVU_CodecInst codec;
    int sizes[6];
};

// The row index is the key of the table: both order lists below refer to rows by it, so a row
// inserted in the middle shifts their meaning and they must change with it.
const SCodecRow kCODEC_ROWS[DORIVEBaseImpl::kCODEC_COUNT] = {
    {{0, "PCMU", 8000, 160, 1, 64000}, {80, 160, 240, 320, 400, 480}},
    {{8, "PCMA", 8000, 160, 1, 64000}, {80, 160, 240, 320, 400, 480}},
    {{97, "ZPCMWB", 16000, 320, 1, 80000}, {160, 320, 480, 640}},
    {{119, "ZUDILC", 16000, 320, 1, 40000}, {160, 320, 480, 640}},
    {{9, "G722", 16000, 320, 1, 64000}, {320}},
    {{102, "iLBC", 8000, 240, 1, 13300}, {160, 240, 320, 480}},
    {{100, "VO711U", 8000, 160, 1, 64000}, {80, 160, 240, 320}},
    {{101, "VO711A", 8000, 160, 1, 64000}, {80, 160, 240, 320}},
    {{103, "ZUDI", 16000, 480, 1, -1}, {480, 960}},
    {{18, "G729", 8000, 160, 1, 8000}, {80, 160, 240, 320, 400, 480}},
    {{112, "AMR", 8000, 160, 1, 12200}, {160, 320, 480}},
    {{106, "telephone-event", 8000, 1600, 1, 0}, {1600}},
    {{13, "CN", 8000, 1, 1, 0}, {160}},
    {{105, "CN", 16000, 1, 1, 0}, {320}},
};
// ZPCMWB, ZUDI, ZUDILC, VO711U, VO711A, PCMU, PCMA, iLBC, G722, AMR, G729, telephone-event, CN.
const int kLISTING_ORDER[DORIVEBaseImpl::kCODEC_COUNT] = {2, 8, 3, 6, 7, 0, 1, 5, 4, 10, 9, 11, 12, 13};
// The order in which a channel's RTP module learns the receive payloads.
const int kRECEIVE_REGISTRATION_ORDER[DORIVEBaseImpl::kCODEC_COUNT] = {0, 1, 4, 12, 13, 9, 2, 6, 7, 5, 3, 8, 11, 10};
constexpr int kROW_TELEPHONE_EVENT = 11;
constexpr int kROW_CN8 = 12;
constexpr int kROW_CN16 = 13;

}  // namespace

// Copies the constant table into the engine's own members, which the lookups and the derived
// classes read. Both size arrays hold six ints, so the memcpy covers a row exactly.
void DORIVEBaseImpl::BuildCodecDataBase()
{
    Trace(DAVU::kTraceDebugInfo, "  DORIVEBaseImpl::BuildCodecDataBase()");
    for (int row = 0; row < kCODEC_COUNT; ++row)
    {
        _codecs[row] = kCODEC_ROWS[row].codec;
        memcpy(_packetSizes[row], kCODEC_ROWS[row].sizes, sizeof(_packetSizes[row]));
        _listingOrder[row] = kLISTING_ORDER[row];
    }
    Trace(DAVU::kTraceDebugInfo, "    tnumber of supported codecs in data base is %d", kCODEC_COUNT);
}

// With clear set the passed observer is not used and the silent local one takes its place, so
// _ptrObserver is never null and its readers need no check.
int DORIVEBaseImpl::DORIVE_SetObserver(ZAVUVodizUverizObserver& observer, bool clear, bool excludeTrace)
{
    CApiCall api(*this, kNoLock, "SetObserver(clear=%d, excludeTrace=%d)", clear, excludeTrace);
    // Forwarding is turned off before the observer changes and on again only after the new one is
    // stored, so a line traced in between is dropped in Print, not sent to a half-made setting.
    _traceCallbackEnabled.store(false);
    if (clear)
    {
        DAVUTrace::SetTraceCallback(nullptr);
        _ptrObserver.store(&_localObserver);
        _ptrCallbackManager->SetObserver(&_localObserver);
        Trace(DAVU::kTraceStateInfo, "  observer is now disabled");
        return 0;
    }
    if (!excludeTrace)
    {
        DAVUTrace::SetTraceCallback(this);
    }
    _ptrObserver.store(&observer);
    _ptrCallbackManager->SetObserver(&observer);
    _traceCallbackEnabled.store(!excludeTrace);
    Trace(DAVU::kTraceStateInfo, "  observer is now enabled");
    return 0;
}

int DORIVEBaseImpl::DORIVE_SetTraceFilter(unsigned int filter)
{
    CApiCall api(*this, kNoLock, "SetTraceFilter(0x%x)", filter);
    // The old filter is read first because it decides whether the opening line was written. Going
    // from 0 to 31, the line was dropped and is traced again under the new filter.
    unsigned long ulBefore = 0;
    DAVUTrace::LevelFilter(ulBefore);
    const int result = DAVUTrace::SetLevelFilter(filter);
    if (ulBefore == 0)
    {
        // The first line went nowhere.
        Trace(DAVU::kTraceApiCall, "SetTraceFilter(0x%x)", filter);
    }
    return result;
}

// A file that cannot be opened is left closed; the lines still reach the other outputs.
int DORIVEBaseImpl::DORIVE_SetTraceFileName(const char* fileNameUTF8, bool newFileOnWrap)
{
    // A null name is replaced in the trace line only, as %s must not be given a null pointer; the
    // trace itself still receives the null.
    CApiCall api(*this, kApiLock, "SetTraceFileName(fileNameUTF8=%s, newFileOnWrap=%d)",
                 fileNameUTF8 != nullptr ? fileNameUTF8 : "(null)", newFileOnWrap);
    return DAVUTrace::SetTraceFile(fileNameUTF8, newFileOnWrap);
}

int DORIVEBaseImpl::DORIVE_SetDebugTraceFileName(const char* fileNameUTF8, bool newFileOnWrap)
{
    CApiCall api(*this, kApiLock, "SetDebugTraceFileName(fileNameUTF8=%s, newFileOnWrap=%d)",
                 fileNameUTF8 != nullptr ? fileNameUTF8 : "(null)", newFileOnWrap);
    return DAVUTrace::SetEncryptedTraceFile(fileNameUTF8, newFileOnWrap);
}

void DORIVEBaseImpl::Print(DAVU::TraceLevel level, const char* szMessage, int nLength)
{
    if (_traceCallbackEnabled.load())
    {
        // Runs in the host's code, so the host's observer has to outlive its registration.
        _ptrObserver.load()->CallbackOnTrace(level, szMessage, nLength);
    }
}

// Searches in listing order, not row order, and returns a row: "pcmu" matches at listing position
// 5 and gives row 0. A null name fails the loop's condition at once and gives -1.
int DORIVEBaseImpl::CodecRowByName(const char* plname) const
{
    for (int i = 0; plname != nullptr && i < kCODEC_COUNT; ++i)
    {
        if (strcasecmp(_codecs[_listingOrder[i]].plname, plname) == 0)
        {
            return _listingOrder[i];
        }
    }
    return -1;
}

// The first listed row of the name decides: a wrong rate or size there ends the search with -1.
// "pcmu", 8000, 240 gives row 0 with pacsize 240 in the copy; "G722", 16000, 160 gives -1, as only
// 320 is allowed. On failure codec is left untouched.
int DORIVEBaseImpl::FindCodec(const char* plname, int plfreq, int pacsize, DAVU_CodecInst* codec) const
{
    if (plname == nullptr || pacsize < 1)
    {
        return -1;
    }
    for (int i = 0; i < kCODEC_COUNT; ++i)
    {
        const int row = _listingOrder[i];
        if (strcasecmp(_codecs[row].plname, plname) != 0)
        {
            continue;
        }
        if (_codecs[row].plfreq != plfreq)
        {
            return -1;
        }
        // A first size of 0 would mean that any size is accepted; no row of the present table has
        // one.
        bool bSizeAllowed = _packetSizes[row][0] == 0;
        for (int size : _packetSizes[row])
        {
            // The zeros that fill up a short row cannot match, because a pacsize below 1 was
            // refused at the top.
            bSizeAllowed = bSizeAllowed || size == pacsize;
        }
        if (!bSizeAllowed)
        {
            return -1;
        }
        // Null is allowed for a caller that wants only the row. The copy takes the requested
        // packet size in place of the table's default.
        if (codec != nullptr)
        {
            *codec = _codecs[row];
            codec->pacsize = pacsize;
        }
        return row;
    }
    return -1;
}

// Teaches a channel's RTP module every codec of the table, so that arriving payload types can be
// told apart. The results of the registrations are not looked at.
void DORIVEBaseImpl::UpdatePayloadDataBase(VEchannelState& channel)
{
    Trace(DAVU::kTraceDebugInfo, "  DORIVEBaseImpl::UpdatePayloadDataBase(channel=%d)", channel.ChannelNumber());
    for (int row : kRECEIVE_REGISTRATION_ORDER)
    {
        const DAVU_CodecInst& codec = _codecs[row];
        channel.RtpModule()->RegisterReceivePayload(codec.plname, static_cast<int8_t>(codec.pltype),
                                                    static_cast<uint32_t>(codec.plfreq),
                                                    static_cast<uint8_t>(codec.channels), 0);
    }
}

// Works in steps, each undoing the earlier running parts when it fails: objects, front end and
// device, monitor thread, process thread. The objects made in the first step are kept and used
// again by the next attempt. The date arguments are only traced.
int DORIVEBaseImpl::DORIVE_Init(int month, int day, int year, bool recordAEC, DAVU_LinuxAudio audiolib)
{
    CApiCall api(*this, kNoLock, "Init(month=%d, day=%d, year=%d, recordAEC=%d, audiolib=%d)", month, day, year,
                 recordAEC, audiolib);
    // Checked before the test for a running engine, so asking for recordAEC fails even where a
    // repeated Init would return 0.
    if (recordAEC)
    {
        return Fail(kVeInvalidArgument, DAVU::kTraceError, "  recordAEC is not supported");
    }
    if (Initialized())
    {
        Trace(DAVU::kTraceWarning, "  VE was already initiated => function call is ignored");
        return 0;
    }
    _numPlayingChannels = 0;
    // The RTP modules draw their SSRC, sequence number and timestamp from the system's random
    // source: nothing here seeds the C library's generator.
    Trace(DAVU::kTraceStateInfo, "  DAVU ZazedErovir Advanced configuration is detected");
    if (!CreateInitObjects(audiolib))
    {
        return Fail(kVeCreationFailed, DAVU::kTraceError, "  failed to create instance objects");
    }
    // The step stores its own error code, which a second Fail here would overwrite.
    if (!InitSoundCardAndREZ())
    {
        return -1;
    }
    if (!StartMonitorThread())
    {
        // The device already runs at this point, so it is shut down before the front end is freed.
        CSndCardLock lock(_ptrSoundCard);
        _ptrSoundCard->ShutDown();
        DeleteREZ();
        return -1;
    }
    // The process thread's lock is held while it runs the RTP modules, whose receive callbacks
    // take the sound card's lock: it is started outside that lock.
    if (_ptrProcessThread != nullptr && _ptrProcessThread->Start() != 0)
    {
        Trace(DAVU::kTraceCritical, "  unable to start the module processing thread");
        CSndCardLock lock(_ptrSoundCard);
        _ptrSoundCard->ShutDown();
        CloseMonitorThread();
        DeleteREZ();
        return -1;
    }
    Trace(DAVU::kTraceDebugInfo, "  module process thread has now started");
    // Set last, with release order: a thread that sees true through Initialized() also sees the
    // objects made above.
    _initialized.store(true, std::memory_order_release);
    Trace(DAVU::kTraceStateInfo, "  VE initialization is complete");
    return 0;
}

// Creates the front end before the device starts. The lock is held to the end of the function,
// including the cleanup.
bool DORIVEBaseImpl::InitSoundCardAndREZ()
{
    CSndCardLock lock(_ptrSoundCard);
    if (!CreateAndSetupREZ(false))
    {
        Fail(kVeCreationFailed, DAVU::kTraceError, "  failed to create the REZ instance");
        return false;
    }
    // A missing microphone or speaker does not stop Init: it still returns 0, and the host learns
    // of it through DORIVE_LastError. When both fail, the speaker's code is the one that remains.
    if (_ptrSoundCard->InitMicrophone(false) == -1)
    {
        Fail(kVeMicrophoneInaccessible, DAVU::kTraceWarning, "  failed to access the microphone");
    }
    if (_ptrSoundCard->InitSpeaker() == -1)
    {
        Fail(kVeSpeakerInaccessible, DAVU::kTraceWarning, "  failed to access speakers");
    }
    if (_ptrSoundCard->Initialize() == -1)
    {
        // The front end was attached above and would otherwise stay behind after a failed Init.
        DeleteREZ();
        Fail(kVeAudioThreadFailed, DAVU::kTraceCritical, "  failed to start the audio thread");
        return false;
    }
    return true;
}

// Makes only what is still null, so an Init after Terminate, or after a failed attempt, goes on
// with the existing objects. False is returned when one cannot be made.
bool DORIVEBaseImpl::CreateInitObjects(int audiolib)
{
    Trace(DAVU::kTraceDebugInfo, "  DORIVEBaseImpl::CreateInitObjects(multiCore=%d, audiolib=%d)", 0, audiolib);
    if (_ptrSoundCard == nullptr)
    {
        DAVUHardwareInfo* pHardware = DAVUHardwareInfo::CreateHardwareInfo();
        if (pHardware != nullptr)
        {
            pHardware->Store();
            Trace(DAVU::kTraceDebugInfo, "  utilized hardware ID = %d", pHardware->Id());
            // A factory set by the host takes precedence and is not told the hardware id or the
            // audio library.
            _ptrSoundCard = _sndCardFactory ? _sndCardFactory(this)
                                            : DAVUSndCardStream::CreateSndCardStream(this, pHardware->Id(), audiolib);
            // Needed only for its id while the stream is being created.
            delete pHardware;
        }
    }
    if (_ptrSoundCard == nullptr)
    {
        Trace(DAVU::kTraceError, "    failed to create the soundcard object");
        return false;
    }
    if (_ptrSoundCard->SetStereo(true) == -1)
    {
        Trace(DAVU::kTraceDebugInfo, "    stereo playout is not supported for this platform");
    }
    if (_ptrMixer == nullptr)
    {
        _ptrMixer = new (std::nothrow) Mixer(_instanceId, _ptrCodecManager);
    }
    if (_ptrMixer == nullptr)
    {
        Trace(DAVU::kTraceError, "    failed to create the mixer object");
        return false;
    }
    // No tone of a former run plays on: the playout has not started yet.
    _ptrMixer->MixerInitDTMF();
    // From here on a CApiCall asking for the front end's lock finds it, as that lock belongs to
    // this object.
    if (_ptrTxDemux == nullptr)
    {
        _ptrTxDemux = new (std::nothrow) Tx_Demux(_instanceId, _ptrCodecManager);
    }
    if (_ptrTxDemux == nullptr)
    {
        Trace(DAVU::kTraceError, "    failed to create the TX demux object");
        return false;
    }
    return true;
}

// Needs the capture side and the sound card, so it runs after CreateInitObjects. Failing to create
// the instance is an error, while failing to initialise it is only a warning and the instance is
// still used.
bool DORIVEBaseImpl::CreateAndSetupREZ(bool recordAEC)
{
    Trace(DAVU::kTraceDebugInfo, "  DORIVEBaseImpl::CreateAndSetupREZ(recordAEC=%d)", recordAEC);
    if (VEROVAV_Create(&_rezInst, 16000, (500u << 16) | 100u, (255u << 16) | 0u, 0xFFFF, recordAEC ? 1 : 0) != 0 ||
        _rezInst == nullptr)
    {
        Trace(DAVU::kTraceError, "    Creation of REZ failed");
        _lastError.store(kVeVqeWarning, std::memory_order_relaxed);
        return false;
    }
    if (VEROVAV_Init(_rezInst, 8000, 48000) != 0)
    {
        int32_t code = 0;
        VEROVAV_GetLastError(_rezInst, &code);
        Trace(DAVU::kTraceWarning, "    Initialization of REZ failed (warning code = %d)", code);
        _lastError.store(kVeVqeWarning, std::memory_order_relaxed);
    }
    _ptrTxDemux->AttachREZObject(_rezInst, 8000);
    // Gain control, echo cancellation and noise suppression all start switched off; the modes are
    // set all the same, for when a caller turns a stage on.
    _ptrSoundCard->SetAGC(false);
    _ptrTxDemux->SetECStatus(false, static_cast<VEROVAV_EcMode>(2), 0);
    _ptrTxDemux->SetAGCStatus(false, static_cast<VEROVAV_AgcMode>(4));
    _ptrTxDemux->SetNSStatus(false, static_cast<VEROVAV_NcMode>(2));
    return true;
}

void DORIVEBaseImpl::DeleteREZ()
{
    Trace(DAVU::kTraceDebugInfo, "  DORIVEBaseImpl::DeleteREZ");
    if (_rezInst != nullptr)
    {
        Trace(DAVU::kTraceDebugInfo, "    calling VEROVAV_Free()");
        // Detached before it is freed, since the capture side holds the same pointer.
        _ptrTxDemux->AttachREZObject(nullptr, 8000);
        VEROVAV_Free(_rezInst);
        _rezInst = nullptr;
    }
}

int DORIVEBaseImpl::DORIVE_Terminate()
{
    CApiCall api(*this, kApiLockInSteps, "Terminate()");
    Terminate();
    return 0;
}

// Stops the engine in steps: recordings, sound card, channels, process thread, then monitor thread
// and front end. A second call finds the flag false and returns.
void DORIVEBaseImpl::Terminate()
{
    Trace(DAVU::kTraceDebugInfo, "DORIVEBaseImpl::Terminate()");
    if (!Initialized())
    {
        Trace(DAVU::kTraceDebugInfo, "  VE was not initialized => function call is ignored");
        return;
    }
    // Called with no lock held and while the card, channels and mixer still exist.
    EndRecordings();
    {
        // This scope gives the API lock back before the channels are deleted, because
        // DeleteChannel runs without it held here.
        DAVUCriticalSectionScoped apiLock(*_apiCritSect);
        Trace(DAVU::kTraceDebugInfo, "  shutting down the sound card...");
        _playbackStarted = false;
        {
            CSndCardLock lock(_ptrSoundCard);
            _ptrSoundCard->StopPlayback();
            _ptrSoundCard->StopRecording();
        }
        _ptrSoundCard->ShutDown();
        Trace(DAVU::kTraceDebugInfo, "  sound card shutdown is complete");
    }
    for (int ch = 0; ch < kMAX_CHANNELS; ++ch)
    {
        if (Channel(ch) != nullptr)
        {
            DeleteChannel(ch);
        }
    }
    // Held from here to the end, so no call that takes the API lock sees the front end going away.
    DAVUCriticalSectionScoped apiLock(*_apiCritSect);
    if (_ptrProcessThread != nullptr)
    {
        // Stopped outside the stream lock for the same reason it is started outside it: a module's
        // callback waiting for that lock would keep the thread from ending.
        if (_ptrProcessThread->Stop() != 0)
        {
            Trace(DAVU::kTraceError, "  failed to stop the module processing thread");
        }
        else
        {
            Trace(DAVU::kTraceDebugInfo, "  the module processing thread is now stopped");
        }
    }
    {
        CSndCardLock lock(_ptrSoundCard);
        CloseMonitorThread();
        DeleteREZ();
    }
    _initialized.store(false, std::memory_order_release);
    Trace(DAVU::kTraceDebugInfo, "  VE is now terminated => _initialized is set to false");
}

// The event is made first because the thread's routine reads _monitorEvent and gives up when it is
// null. Without an event no thread is made, and both cases end in the same cleanup.
bool DORIVEBaseImpl::StartMonitorThread()
{
    _monitorEvent = DAVUEvent::CreateDavuEvent();
    _monitorThread = _monitorEvent != nullptr
                         ? DAVUThread::CreateThread(&DORIVEBaseImpl::MonitorThreadRun, this, kLowPriority,
                                                    "DAVU_monitor_thread", "ve-monitor")
                         : nullptr;
    unsigned int uThreadId = 0;
    if (_monitorThread == nullptr || !_monitorThread->Start(uThreadId))
    {
        Trace(DAVU::kTraceCritical, "  unable to start the monitoring thread");
        CloseMonitorThread();
        // A thread never made leaves its event behind.
        delete _monitorEvent;
        _monitorEvent = nullptr;
        return false;
    }
    Trace(DAVU::kTraceDebugInfo, "  monitor thread has now started");
    return true;
}

// The thread interface takes a plain function, so the engine travels as the void pointer given to
// CreateThread.
bool DORIVEBaseImpl::MonitorThreadRun(void* pObj)
{
    return static_cast<DORIVEBaseImpl*>(pObj)->MonitorThreadProcess();
}

// One round of the thread: wait, then call the hook if the wait ran out. With no channel at work
// it sleeps until signalled; the next round reads the new count and waits 500 ms at a time.
bool DORIVEBaseImpl::MonitorThreadProcess()
{
    DAVUEvent* pEvent = _monitorEvent;
    if (pEvent == nullptr)
    {
        return false;
    }
    // Without a channel at work there is nothing to watch: the thread sleeps until one starts.
    const bool bAtWork = _channelsAtWork.load(std::memory_order_acquire) > 0;
    if (pEvent->Wait(bAtWork ? kMONITOR_PERIOD_MS : kWAIT_WITHOUT_LIMIT) == kEventSignaled)
    {
        // A channel started, or the thread is being stopped: its loop then ends here.
        return true;
    }
    // The cast keeps the low 32 bits of the clock, which start again at 0 after about 49.7 days;
    // time differences must be taken in unsigned arithmetic.
    monitorThreadCall(static_cast<unsigned int>(platform::ClockNowMs()));
    return true;
}

// Each true must be matched by one false, or the count never returns to 0 and the thread keeps its
// period without need.
void DORIVEBaseImpl::ChannelWorkChanged(bool bAtWork)
{
    if (!bAtWork)
    {
        // The thread is not woken here: it finishes its current wait, may call the hook once more,
        // and then sleeps without limit.
        _channelsAtWork.fetch_sub(1, std::memory_order_acq_rel);
        return;
    }
    // Counted before the event is set; the other way round, the woken thread could still read 0
    // and go back to sleep without limit.
    _channelsAtWork.fetch_add(1, std::memory_order_acq_rel);
    DAVUEvent* pEvent = _monitorEvent;
    if (pEvent != nullptr)
    {
        pEvent->Set();
    }
}

void DORIVEBaseImpl::CloseMonitorThread()
{
    Trace(DAVU::kTraceDebugInfo, "  DORIVEBaseImpl::CloseMonitorThread())");
    if (_monitorThread == nullptr)
    {
        return;
    }
    // Marked before the event is set, so that the woken thread finds it must end and does not
    // start another wait.
    _monitorThread->SetNotAlive();
    if (_monitorEvent != nullptr)
    {
        // Without this a thread sleeping without limit would never wake to see that it should
        // stop.
        _monitorEvent->Set();
    }
    // Asks for an orderly end first; Shutdown is the harder way, used only when that fails.
    bool bEnded = _monitorThread->Stop();
    if (!bEnded)
    {
        Trace(DAVU::kTraceWarning, "    unable to stop the error-monitoring thread");
        Trace(DAVU::kTraceDebugInfo, "    killing error-monitoring threading using DAVUThread::Shutdown()...");
        bEnded = _monitorThread->Shutdown();
    }
    if (!bEnded)
    {
        // The next Init makes a new thread and event; these are left to the one still running.
        Trace(DAVU::kTraceWarning, "    unable to kill the error-monitoring thread");
        _monitorThread = nullptr;
        _monitorEvent = nullptr;
        return;
    }
    // Reached only when the thread has ended, so nothing waits on the event any more.
    delete _monitorThread;
    delete _monitorEvent;
    _monitorThread = nullptr;
    _monitorEvent = nullptr;
}
