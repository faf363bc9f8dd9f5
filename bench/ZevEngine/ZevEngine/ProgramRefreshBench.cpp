// Ten kavelo-vumo processes, each with its own folder and account, registered on one Kamailio
// and left to refresh three times (10 s registrations, refreshed every 5 s). Each process's
// trace file holds the stack's raw sent and received lines with their up-time in ms; the
// refresh round trip is the time from a refresh REGISTER sent to its 200 received.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Framework/Basic/QvTrace.h"
#include "Framework/Startup/CFrameworkInitializer.h"
#include "Sce/Startup/CSceUaSspInitializer.h"
#include "ZevEngine/Config/CSettingsFiles.h"
#include "ZevEngine/Config/CZezuzAccountSettings.h"
#include "ZevEngine/Config/CZezuzSettings.h"
#include "support/KamailioRegistrar.h"
#include "support/LoopbackPort.h"
#include "support/TextFileScan.h"
#include "ProgramBenchSupport.h"

namespace
{
using test_support::CountOccurrences;
using test_support::ReadWholeFile;

// Refresh round trips in ms from one process's trace: REGISTERs by CSeq, then their 200s; the
// first two (challenged and answered) and the last (the un-REGISTER) are not refreshes.
void CollectRoundTrips(const std::string& rTrace, std::vector<double>& rvecOut)
{
    // Keyed by CSeq, so an answer finds its request whatever lies between them. A REGISTER sent
    // again under the same CSeq overwrites the earlier time, so the trip counts from the last
    // sending.
    std::map<unsigned long, long> mapSent;
    std::map<unsigned long, long> mapAnswered;
    size_t uPos = 0;
    for (;;)
    {
        const size_t uSent = rTrace.find("|Sent to ", uPos);
        const size_t uReceived = rTrace.find("|Received from ", uPos);
        // npos is the largest size_t, so the minimum is the nearer marker, and it is npos only
        // when neither kind is left.
        const size_t uNext = std::min(uSent, uReceived);
        if (uNext == std::string::npos)
        {
            break;
        }
        const bool bSent = uNext == uSent;
        // "<12> |4|||thread|ms|seq|": the up-time is two fields before the text.
        const size_t uLineStart = rTrace.rfind('<', uNext);
        // In "|thread|5120|88|Sent to " uNext is the bar after 88, uSeqBar the one before it and
        // uMsBar the one before 5120, where atol reads up to the next bar.
        const size_t uSeqBar = rTrace.rfind('|', uNext - 1);
        const size_t uMsBar = rTrace.rfind('|', uSeqBar - 1);
        const long nMs = uMsBar != std::string::npos && uMsBar > uLineStart ? atol(rTrace.c_str() + uMsBar + 1) : -1;
        // A SIP message spans several lines, so the record runs to the next line that opens with
        // '<', or to the end of the text.
        const size_t uEnd = rTrace.find("\n<", uNext);
        const std::string strRecord =
            rTrace.substr(uNext, uEnd == std::string::npos ? std::string::npos : uEnd - uNext);
        const size_t uCSeq = strRecord.find("CSeq: ");
        // A 200 names no method in its first line; the CSeq header tells a REGISTER's answer from
        // another request's.
        if (uCSeq != std::string::npos && strRecord.find(" REGISTER", uCSeq) != std::string::npos)
        {
            const unsigned long uNumber = strtoul(strRecord.c_str() + uCSeq + 6, nullptr, 10);
            if (bSent && strRecord.find("REGISTER sip:") != std::string::npos)
            {
                mapSent[uNumber] = nMs;
            }
            else if (!bSent && strRecord.find("SIP/2.0 200") != std::string::npos)
            {
                mapAnswered[uNumber] = nMs;
            }
        }
        // One character on is enough not to find the same marker again.
        uPos = uNext + 1;
    }
    std::vector<unsigned long> vecCSeq;
    for (const auto& r : mapSent)
    {
        vecCSeq.push_back(r.first);
    }
    // The map gives the CSeqs in ascending order: of 1 to 6, the indexes 2 to 4 keep 3, 4 and 5.
    // Writing i + 1 < size rather than i < size - 1 keeps an empty list from wrapping round.
    for (size_t i = 2; i + 1 < vecCSeq.size(); ++i)
    {
        // A refresh without a 200 adds nothing, which the caller notices as too few round trips.
        auto it = mapAnswered.find(vecCSeq[i]);
        if (it != mapAnswered.end())
        {
            rvecOut.push_back(static_cast<double>(it->second - mapSent[vecCSeq[i]]));
        }
    }
}

// The round trips are read only after the programs have exited. CollectRoundTrips drops the last
// REGISTER as the un-REGISTER, so reading a trace before that was written would drop a real
// refresh instead.
void BM_TenProgramsRefreshOnOneKamailio(benchmark::State& rState)
{
    const unsigned uPrograms = static_cast<unsigned>(rState.range(0));
    const unsigned uRounds = static_cast<unsigned>(rState.range(1));
    // The second initializer runs only if the first succeeded, and the pair runs once per process.
    static const bool s_bStarted =
        QV_SUCCEEDED(CFrameworkInitializer::Initialize()) && QV_SUCCEEDED(CSceUaSspInitializer::Initialize());
    QvTraceSetNewOutputHandler(nullptr);
    if (!s_bStarted || !CKamailioRegistrar::Installed())
    {
        rState.SkipWithError("the framework or kamailio is missing");
        return;
    }
    char szTemplate[] = "/tmp/kv-bench-refresh.XXXXXX";
    const std::string strRoot = mkdtemp(szTemplate);
    test_support::CLoopbackPort port;
    CKamailioRegistrar kamailio;
    // Matches the 10 s registrations the accounts below are written with.
    kamailio.SetMinExpires(10);
    kamailio.SetRealm("127.0.0.1");
    kamailio.Start(strRoot + "/kamailio", port.GetPort(), 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    std::vector<std::string> vecFolders;
    std::vector<pid_t> vecPids;
    unsigned uFailures = 0;
    for (unsigned i = 0; i < uPrograms; ++i)
    {
        const std::string strXdg = strRoot + "/p" + std::to_string(i);
        const std::string strFolder = strXdg + "/kavelo-vumo/";
        // mkdir makes one level at a time, so the parent comes first.
        mkdir(strXdg.c_str(), 0700);
        mkdir(strFolder.c_str(), 0700);
        // The stack's raw lines carry the up-time of each send and receive.
        if (!bench_support::WriteProgramAccount(strFolder, "bench" + std::to_string(i), port.GetPort(), 10,
                                                "/SipStack/SipTransport/CSipDefaultDataLogger"))
        {
            // A program whose settings could not be written is counted and not started, so the
            // folders and process ids below hold only those that went on to the fork.
            ++uFailures;
            continue;
        }
        vecFolders.push_back(strFolder);
        const pid_t nPid = fork();
        if (nPid == 0)
        {
            setenv("XDG_CONFIG_HOME", strXdg.c_str(), 1);
            setenv("XDG_DATA_HOME", strXdg.c_str(), 1);
            // Each its own hand-over socket: none of them hands its start to another.
            setenv("XDG_RUNTIME_DIR", strXdg.c_str(), 1);
            freopen("/dev/null", "w", stderr);
            execl(KV_PROGRAM, "kavelo-vumo", static_cast<char*>(nullptr));
            _exit(127);
        }
        vecPids.push_back(nPid);
    }
    for (auto _ : rState)
    {
        // The time is set by hand, from here until the last folder is done waiting; starting and
        // stopping the programs is not in it.
        const auto tStart = std::chrono::steady_clock::now();
        // The first answered REGISTER and one per round.
        for (const std::string& rFolder : vecFolders)
        {
            // One deadline serves all the folders: with 3 rounds each needs four 200s, within 28 s
            // of tStart. The programs refresh side by side, so waiting for them in turn does not
            // add up their times.
            while (CountOccurrences(ReadWholeFile(rFolder + "Kavelo-vumo_SipTraces.txt"), "SIP/2.0 200 OK") <
                       1 + uRounds &&
                   std::chrono::steady_clock::now() - tStart < std::chrono::seconds(10 + 6 * uRounds))
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        rState.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count());
    }
    // All are signalled before the first is waited for, so they close side by side.
    for (pid_t nPid : vecPids)
    {
        kill(nPid, SIGTERM);
    }
    for (pid_t nPid : vecPids)
    {
        int nStatus = 0;
        waitpid(nPid, &nStatus, 0);
        // A program ended by a signal counts as a failure, as does a non-zero exit, including the
        // 127 of a failed execl.
        if (!WIFEXITED(nStatus) || WEXITSTATUS(nStatus) != 0)
        {
            ++uFailures;
        }
    }
    // Stopped only once the programs are gone, so their un-REGISTERs still have a registrar to go
    // to.
    kamailio.Stop();
    std::vector<double> vecRtt;
    for (const std::string& rFolder : vecFolders)
    {
        const size_t uBefore = vecRtt.size();
        CollectRoundTrips(ReadWholeFile(rFolder + "Kavelo-vumo_Traces.txt"), vecRtt);
        // Each trace must add at least one round trip per round. The counter adds up failures, not
        // programs: one that exits badly and also lacks a refresh counts twice.
        if (vecRtt.size() - uBefore < uRounds)
        {
            ++uFailures;
        }
    }
    std::sort(vecRtt.begin(), vecRtt.end());
    rState.counters["programs"] = uPrograms;
    rState.counters["refreshes"] = static_cast<double>(vecRtt.size());
    rState.counters["failures"] = uFailures;
    // With 30 round trips this is index 15, the upper of the two middle values. -1 means none was
    // measured.
    rState.counters["median_refresh_rtt_ms"] = vecRtt.empty() ? -1.0 : vecRtt[vecRtt.size() / 2];
    rState.counters["max_refresh_rtt_ms"] = vecRtt.empty() ? -1.0 : vecRtt.back();
    // The shell's true does nothing and succeeds, so keeping the folder passes the same check as
    // removing it.
    std::string strCommand = getenv("KV_BENCH_KEEP") != nullptr ? std::string("true") : "rm -rf " + strRoot;
    if (system(strCommand.c_str()) != 0)
    {
        rState.counters["cleanup_failed"] = 1;
    }
}
}  // namespace

// 10 programs, 3 refresh rounds.
BENCHMARK(BM_TenProgramsRefreshOnOneKamailio)->Args({10, 3})->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
