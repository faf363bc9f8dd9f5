/*
 * Tests reachability on three levels: a host watcher over a fake with set statuses, the status
 * drawn from an interface's name, and the netlink judge against the kernel's own routes. A
 * recorder keeps the reported statuses under a lock, so a test can compare the whole list or wait
 * for the latest entry. For addresses beyond the loopback the expected answer is read from
 * iproute2 on the same machine, so the test holds with or without a network. The last test alters
 * addresses and links in a forked child with its own network namespace, and the parent learns the
 * outcome from the child's exit code.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/reachability/CFakeReachability.h"
#include "platform/reachability/CNetlinkReachability.h"
#include "platform/reachability/CNetlinkRoutes.h"
#include "platform/reachability/CReachability.h"

using namespace platform;

namespace
{
class CRecorder : public IReachabilityObserver
{
public:
    // The host name is dropped, so a recorder given to two watchers mixes their reports; the first
    // test compares the list before its second watcher starts.
    void EvReachabilityChanged(const char*, EReachabilityStatus eStatus) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vStatuses.push_back(eStatus);
        m_cv.notify_all();
    }
    // Waits for the network's own messages; the limit only ends a failing test.
    bool WaitFor(EReachabilityStatus eStatus)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Only the latest status counts: one that arrived before the call ends the wait at once,
        // while one already replaced by another is missed. After five seconds without a match the
        // result is false.
        return m_cv.wait_for(lock, std::chrono::seconds(5),
                             [&] { return !m_vStatuses.empty() && m_vStatuses.back() == eStatus; });
    }
    std::vector<EReachabilityStatus> Statuses()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vStatuses;
    }

private:
    // Guards m_vStatuses, so reports may come from another thread than the one that waits or
    // reads.
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<EReachabilityStatus> m_vStatuses;
};

// The default route's status as iproute2 shows it.
EReachabilityStatus DefaultRouteByIp()
{
    FILE* pPipe = popen("ip -4 route show default 2>/dev/null", "r");
    if (pPipe == nullptr)
    {
        return eREACHABILITY_NONE;
    }
    char szLine[512] = "";
    // With no default route ip prints nothing, fgets gives null and the answer is NONE. With
    // several, only the first line printed is judged.
    const bool bAny = fgets(szLine, sizeof(szLine), pPipe) != nullptr;
    pclose(pPipe);
    if (!bAny)
    {
        return eREACHABILITY_NONE;
    }
    const char* pDev = strstr(szLine, " dev ");
    return pDev != nullptr && strncmp(pDev + 5, "ww", 2) == 0 ? eREACHABILITY_WWAN : eREACHABILITY_LOCAL;
}

bool WriteFile(const char* pszPath, const std::string& strText)
{
    FILE* pFile = fopen(pszPath, "w");
    if (pFile == nullptr)
    {
        return false;
    }
    const bool bOk = fputs(strText.c_str(), pFile) >= 0;
    // The text may sit in the stdio buffer until fclose, so a write that the kernel refuses under
    // /proc can show only in fclose's result. The file is closed even when fputs failed.
    return fclose(pFile) == 0 && bOk;
}

// Root inside a user and network namespace of its own, as "unshare -rn" makes it, so that the
// iproute2 commands run keep their rights.
bool EnterOwnNetworkNamespace()
{
    // Both ids are read before unshare: inside the new user namespace they show as the overflow id
    // until the maps are written.
    const uid_t uUid = getuid();
    const gid_t uGid = getgid();
    // The order matters: without privilege the kernel takes a gid_map only after setgroups is
    // denied. "0 1000 1" maps the single outside id 1000 to root inside. The call needs a process
    // with one thread, as a freshly forked child is, because unshare refuses CLONE_NEWUSER
    // otherwise.
    return unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0 && WriteFile("/proc/self/setgroups", "deny") &&
           WriteFile("/proc/self/uid_map", "0 " + std::to_string(uUid) + " 1") &&
           WriteFile("/proc/self/gid_map", "0 " + std::to_string(uGid) + " 1");
}

int Shell(const char* pszCommand)
{
    return system((std::string(pszCommand) + " >/dev/null 2>&1").c_str());
}
}  // namespace

TEST(CReachability, FollowsTheFakeAndReportsOnlyChanges)
{
    CFakeReachability fake;
    fake.SetHostStatus("proxy.example.org", eREACHABILITY_WWAN);
    CRecorder recorder;
    CReachability host(fake, "proxy.example.org", &recorder);
    host.Start();
    EXPECT_EQ(eREACHABILITY_WWAN, host.GetStatus());

    fake.SetHostStatus("other.example.org", eREACHABILITY_NONE);  // not this host: no report
    fake.SetHostStatus("proxy.example.org", eREACHABILITY_NONE);
    fake.SetHostStatus("proxy.example.org", eREACHABILITY_LOCAL);
    host.Stop();
    fake.SetHostStatus("proxy.example.org", eREACHABILITY_NONE);  // stopped: no report
    // The list begins with WWAN, which was set before Start, so Start itself reports the first
    // status.
    const std::vector<EReachabilityStatus> vExpected = {eREACHABILITY_WWAN, eREACHABILITY_NONE, eREACHABILITY_LOCAL};
    EXPECT_EQ(vExpected, recorder.Statuses());

    // No status was set for this host, so the fake's default answers: LOCAL at first, then
    // whatever SetDefaultStatus gives, also for a watcher already started.
    CReachability byDefault(fake, "10.0.0.1", &recorder);
    byDefault.Start();
    EXPECT_EQ(eREACHABILITY_LOCAL, byDefault.GetStatus());
    fake.SetDefaultStatus(eREACHABILITY_NONE);
    EXPECT_EQ(eREACHABILITY_NONE, byDefault.GetStatus());
}

TEST(CNetlinkRoutes, NamesMobileDataInterfacesWwan)
{
    const struct
    {
        const char* pszName;
        EReachabilityStatus eStatus;
    } astCases[] = {{"wwan0", eREACHABILITY_WWAN}, {"wwp0s20u4", eREACHABILITY_WWAN}, {"lo", eREACHABILITY_LOCAL},
                    {"eth0", eREACHABILITY_LOCAL}, {"wlan0", eREACHABILITY_LOCAL},    {"enp3s0", eREACHABILITY_LOCAL}};
    for (const auto& c : astCases)
    {
        EXPECT_EQ(c.eStatus, CNetlinkRoutes::StatusOfInterfaceName(c.pszName)) << c.pszName;
    }
    // The kernel gives no interface the index 0, so it stands for no interface at all.
    EXPECT_EQ(eREACHABILITY_NONE, CNetlinkRoutes::StatusOfInterface(0));
}

TEST(CNetlinkReachability, JudgesByTheKernelsRoutes)
{
    // Start is not called here: Judge has to answer without it.
    CNetlinkReachability judge;
    EXPECT_EQ(eREACHABILITY_LOCAL, judge.Judge("127.0.0.1"));
    EXPECT_EQ(eREACHABILITY_LOCAL, judge.Judge("::1"));
    // A documentation address goes wherever the default route goes, if anywhere.
    EXPECT_EQ(DefaultRouteByIp(), judge.Judge("198.51.100.77"));
    // No name at all: the default route decides.
    EXPECT_EQ(DefaultRouteByIp(), judge.Judge(""));
}

// In a network namespace of its own (no privilege needed where user namespaces are allowed):
// taking 127.0.0.1 off the loopback is seen, putting it back too, and a loopback renamed like a
// mobile data interface counts as one.
TEST(CNetlinkReachability, SeesTheLoopbackAddressGoAndComeBackInANamespace)
{
    // The namespace change stays in the child, so the other tests of this process keep their
    // network. The child leaves through _exit, so it neither goes on with the test run nor runs
    // the parent's exit handlers.
    const pid_t nChild = fork();
    ASSERT_GE(nChild, 0);
    if (nChild == 0)
    {
        if (!EnterOwnNetworkNamespace() || Shell("ip link set lo up") != 0)
        {
            _exit(77);
        }
        int nFailures = 0;
        // A gtest failure recorded in the child would not reach the parent, so failed checks are
        // printed and counted, and the count decides the exit code.
        auto fnCheck = [&](bool bOk, const char* pszWhat) {
            if (!bOk)
            {
                fprintf(stderr, "namespace check failed: %s\n", pszWhat);
                ++nFailures;
            }
        };
        CNetlinkReachability judge;
        fnCheck(judge.Start(), "start");
        CRecorder recorder;
        CReachability host(judge, "127.0.0.1", &recorder);
        host.Start();
        fnCheck(host.GetStatus() == eREACHABILITY_LOCAL, "loopback reachable");
        fnCheck(judge.Judge("") == eREACHABILITY_NONE, "no default route");
        fnCheck(Shell("ip addr del 127.0.0.1/8 dev lo") == 0, "ip addr del");
        fnCheck(recorder.WaitFor(eREACHABILITY_NONE), "address gone");
        fnCheck(Shell("ip addr add 127.0.0.1/8 dev lo") == 0, "ip addr add");
        fnCheck(recorder.WaitFor(eREACHABILITY_LOCAL), "address back");
        // The link goes down before it is renamed, and the route comes last because its device
        // must be up. Statuses reported on the way do no harm, as WaitFor looks for WWAN as the
        // latest one.
        fnCheck(Shell("ip link set lo down && ip link set lo name wwan0 && ip link set wwan0 up && "
                      "ip route add default dev wwan0") == 0,
                "rename");
        fnCheck(recorder.WaitFor(eREACHABILITY_WWAN), "renamed to wwan0");
        fnCheck(judge.Judge("") == eREACHABILITY_WWAN, "default route over wwan0");
        host.Stop();
        judge.Stop();
        _exit(nFailures == 0 ? 0 : 1);
    }
    int nStatus = 0;
    ASSERT_EQ(nChild, waitpid(nChild, &nStatus, 0));
    // WEXITSTATUS has a meaning only after a normal exit, so a child killed by a signal fails here
    // first.
    ASSERT_TRUE(WIFEXITED(nStatus));
    // 77 means that the namespace could not be set up, which is a skip; 1 means that a check
    // failed.
    if (WEXITSTATUS(nStatus) == 77)
    {
        GTEST_SKIP() << "no unprivileged network namespace here (unshare -rn)";
    }
    EXPECT_EQ(0, WEXITSTATUS(nStatus));
}
