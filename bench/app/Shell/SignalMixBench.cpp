// A call's signals through the bridge and the manager to screens that do nothing: progress with
// and without early media, answer, peer update, media, ringtone, end and registration, each
// record made as the facade makes it and freed by the dispatch. Items per second are records.
#include <benchmark/benchmark.h>

#include <vector>

#include "Framework/Basic/QvTrace.h"
#include "Framework/Cap/CMarshaler.h"
#include "Framework/Cap/CPool.h"
#include "Framework/Startup/CFrameworkInitializer.h"
#include "ZevEngine/ZevEngine/CZevClientManager.h"
#include "app/Shell/Engine/CEngineBridge.h"
#include "app/Shell/Engine/CKavelovumoManager.h"
#include "platform/ui/CFakeDesktopNotifier.h"
#include "platform/ui/ITelephony.h"

namespace
{
// Measures the trip of engine records from their creation to the screen callbacks they cause.
// OneCall packs one call's records with the small field helpers; the benchmark collects a batch of
// calls in a vector and then hands each record to the bridge's Dispatch, which takes it over. The
// stub host answers with constants and the stub screens at most bump a counter, so little but
// signalling work is timed. The framework has to be initialized before the first record is taken
// from the pool, and the manager needs its delegate and screens before the first dispatch.
class CNullHost : public IEngineBridgeHost
{
public:
    CZevClientManager* Facade() override { return nullptr; }
    void EngineInitialized() override {}
    void EngineFinalized() override {}
    void RegistrationReported(uint32_t) override {}
    void StopUnattended() override {}
    int HostReachability() override { return 1; }
    void UpdateNetworkStatus() override {}
    void SetupReachability() override {}
    uint16_t LocalSipPort() override { return 5060; }
    int SelectedTabId() override { return 2; }
};

class CNullScreens : public ICallScreen,
                     public IDialPad,
                     public IRecentsScreen,
                     public IVoicemailScreen,
                     public IAboutScreen,
                     public IContactIndex,
                     public IRingtoneHandler
{
public:
    // The same object fills all seven screen roles, so it has to outlive the manager's use of
    // them.
    SScreens All() { return SScreens{this, this, this, this, this, this, this}; }
    void callWithCallId(void*, const QString&, const QString&, bool) override {}
    void connectingToVoicemailWithCallId(void*) override {}
    void changeCallStatus(int, void*) override { ++m_uCalls; }
    void changeCallPeerInfoForCall(void*, const QString&, const QString&) override { ++m_uCalls; }
    void changeCallTransferStatus(int, void*, bool) override {}
    QString getActiveCallDisplayName() const override { return QString(); }
    bool isFirstCallCalling() const override { return false; }
    // One call stays: the idle timer is not asked again for every call.
    unsigned getCallsCount() const override { return 1; }
    bool hasActiveCalls() const override { return true; }
    void holdAllCalls() override {}
    void resumeCall(void*) override {}
    void terminateAllCalls() override {}
    void setNetworkStatus(int) override {}
    void setIsRegistering(bool) override {}
    void setNumberMessages(int) override {}
    void callTerminated() override { ++m_uCalls; }
    void setPhoneLabel(const QString&) override {}
    void dismissClearHistory() override {}
    void dismissPersonEditionController() override {}
    void newMissedCall() override {}
    unsigned getMissedCallsCount() const override { return 0; }
    void updateMessagesLabelWithNewMessages(int, int) override {}
    void SetNetworkStatus(int) override {}
    std::vector<SContact> searchWithNumberOrUri(const QString&, bool) override { return {}; }
    void startRingtone() override { ++m_uCalls; }
    void stopRingtone() override { ++m_uCalls; }
    void startRingbackTone() override { ++m_uCalls; }
    void stopRingbackTone() override { ++m_uCalls; }
    void startCallWaitingTone() override {}
    void stopCallWaitingTone() override {}
    void selectRingtone(const std::string&) override {}
    // Raised by the status, peer, termination, ringtone and ringback callbacks, and read once
    // after the loop so that their work has a visible result.
    unsigned m_uCalls = 0;
};

// The id goes in first; callers append the fields behind it in the order they are to be read.
CMarshaler* Record(uint32_t uId)
{
    CMarshaler* p = CPool<CMarshaler>::New();
    p->Insert(&uId, sizeof(uId));
    return p;
}
// Stores the pointer's own bytes, not what it points to, so the target must still exist at
// dispatch.
void Pointer(CMarshaler* p, const void* pv)
{
    p->Insert(&pv, sizeof(pv));
}
// The record carries only the address of this heap string. Nothing here deletes it: ownership
// travels with the record.
void Text(CMarshaler* p, const char* psz)
{
    Pointer(p, new CString(psz));
}
void U32(CMarshaler* p, uint32_t u)
{
    p->Insert(&u, sizeof(u));
}
// Written as one byte, 0 or 1, whatever the size of bool.
void Flag(CMarshaler* p, bool b)
{
    const uint8_t u = b ? 1 : 0;
    p->Insert(&u, sizeof(u));
}

// The records of one call, in the order the engine raises them.
void OneCall(std::vector<CMarshaler*>& rvec, const void* pCall)
{
    CMarshaler* p = Record(CZevClientManager::eCALL_PROGRESS);
    // The comma operator runs left to right, which fixes the field order. With 8-byte pointers the
    // data inserted is 4 + 8 + 8 + 4 + 1 = 25 bytes, id included.
    Pointer(p, pCall), Text(p, "sip:200@127.0.0.1"), U32(p, 0), Flag(p, false);
    rvec.push_back(p);
    p = Record(CZevClientManager::eCALL_PROGRESS);
    Pointer(p, pCall), Text(p, "sip:200@127.0.0.1"), U32(p, 0), Flag(p, true);
    rvec.push_back(p);
    // Carries no call pointer, just the flag.
    p = Record(CZevClientManager::eMEDIA_ESTABLISHEMENT_IN_PROGRESS);
    Flag(p, true);
    rvec.push_back(p);
    p = Record(CZevClientManager::eCALL_ANSWERED);
    Pointer(p, pCall), Text(p, "sip:200@127.0.0.1");
    rvec.push_back(p);
    p = Record(CZevClientManager::eREMOTE_PARTY_UPDATE);
    Pointer(p, pCall), Text(p, "201");
    rvec.push_back(p);
    p = Record(CZevClientManager::eCALL_TERMINATED);
    Pointer(p, pCall), Text(p, "sip:200@127.0.0.1"), U32(p, 0);
    rvec.push_back(p);
    rvec.push_back(Record(CZevClientManager::eALL_MEDIA_STREAMS_TERMINATED));
    p = Record(CZevClientManager::eREGISTRATION_STATUS);
    U32(p, 2);
    rvec.push_back(p);
}

void BM_CallSignalMixThroughBridgeAndManager(benchmark::State& state)
{
    // The library may call this function several times while it looks for an iteration count; the
    // static starts the framework once and keeps the result for later calls.
    static const bool s_bStarted = QV_SUCCEEDED(CFrameworkInitializer::Initialize());
    if (!s_bStarted)
    {
        state.SkipWithError("framework");
        return;
    }
    QvTraceSetNewOutputHandler(nullptr);
    CNullHost host;
    platform::ui::CNoTelephony telephony;
    platform::ui::CFakeDesktopNotifier notifier;
    CEngineBridge bridge(host, telephony, notifier);
    CNullScreens screens;
    CKavelovumoManager& rManager = CKavelovumoManager::instance();
    // The manager is a singleton, so state from an earlier run is dropped before wiring.
    rManager.Reset();
    rManager.setDelegate(&bridge);
    rManager.SetScreens(screens.All());
    // Only its address matters: it serves as the call handle, the same for all calls.
    int nCall = 0;
    std::vector<CMarshaler*> vecRecords;
    // 8 records for each of 128 calls, 1024 pointers; clear() keeps the capacity, so the vector
    // does not grow while timed.
    vecRecords.reserve(8 * 128);
    int64_t llRecords = 0;
    for (auto _ : state)
    {
        // The records are made as the engine's thread makes them: that is part of the cost.
        for (int i = 0; i < 128; ++i)
        {
            OneCall(vecRecords, &nCall);
        }
        for (CMarshaler* p : vecRecords)
        {
            // The record must not be touched after this; the vector's pointers are stale until
            // cleared.
            bridge.Dispatch(p);
        }
        llRecords += static_cast<int64_t>(vecRecords.size());
        vecRecords.clear();
    }
    state.SetItemsProcessed(llRecords);
    benchmark::DoNotOptimize(screens.m_uCalls);
    rManager.Reset();
    // The manager outlives the local bridge, so it must let go of it before this function returns.
    rManager.setDelegate(nullptr);
}
// The time shown is for a batch of 1024 records, not for one.
BENCHMARK(BM_CallSignalMixThroughBridgeAndManager)->Unit(benchmark::kMicrosecond);
}  // namespace
