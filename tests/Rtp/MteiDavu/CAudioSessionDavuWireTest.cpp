// Audio sessions over the stack's UDP transport on 127.0.0.1: a test socket pair is the far end,
// what it receives is decoded by tshark, and what it sends must reach the engine.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Framework/Kernel/CTestClock.h"
#include "LibSrtpPeer.h"
#include "MteiDavuFixture.h"
#include "support/CommandOutput.h"

using mtei_test::Bytes;
using mtei_test::CLibSrtpPeer;
using mtei_test::KeyAndSalt;
using mtei_test::MteiDavuFixture;
using mtei_test::SMediaConfig;
typedef IMspMediaEngineSessionSrtpCfg ISrtpSessionCfg;

namespace
{
// The far end: an RTP socket on 127.0.0.1 and its RTCP socket on the next port.
class CFarEnd
{
public:
    // Looks for a free port whose successor is free too, as RTP and RTCP use neighbouring ports.
    // The port number is stored only once both sockets are bound, so it stays 0 if all 50 tries
    // fail, and WireSession checks for that.
    CFarEnd()
    {
        for (int nTry = 0; nTry < 50 && m_uPort == 0; ++nTry)
        {
            // Drops the RTP socket of a try whose next port was taken; without this each retry
            // would leave a descriptor open.
            Close();
            // Port 0 lets the kernel choose a free port, which getsockname then reads back.
            m_nRtp = Bind(0);
            sockaddr_in stAddress{};
            socklen_t uLength = sizeof(stAddress);
            if (m_nRtp < 0 || getsockname(m_nRtp, reinterpret_cast<sockaddr*>(&stAddress), &uLength) != 0)
            {
                continue;
            }
            const uint16_t uPort = ntohs(stAddress.sin_port);
            // 65535 has no next port: adding 1 and casting to 16 bits would give 0, and the RTCP
            // socket would land on an arbitrary port.
            if (uPort == 65535)
            {
                continue;
            }
            m_nRtcp = Bind(static_cast<uint16_t>(uPort + 1));
            if (m_nRtcp >= 0)
            {
                m_uPort = uPort;
            }
        }
    }
    ~CFarEnd() { Close(); }

    uint16_t Port() const { return m_uPort; }

    // The next datagram within the time, or nothing.
    bool Receive(bool bRtcp, Bytes* pvec, int nTimeoutMs = 2000)
    {
        // With a single descriptor poll gives 1 when it is ready, 0 on timeout and -1 on error;
        // the last two both count as nothing received.
        pollfd stPoll{bRtcp ? m_nRtcp : m_nRtp, POLLIN, 0};
        if (poll(&stPoll, 1, nTimeoutMs) != 1)
        {
            return false;
        }
        // The buffer is opened to 2048 bytes for recv and then cut to what arrived, so the caller
        // sees the exact datagram size. An error or an empty datagram leaves the vector empty and
        // returns false.
        pvec->resize(2048);
        const ssize_t nRead = recv(stPoll.fd, pvec->data(), pvec->size(), 0);
        pvec->resize(nRead > 0 ? static_cast<size_t>(nRead) : 0);
        return nRead > 0;
    }

    // Goes out from the RTP socket, so the source is the very address the session was given as its
    // remote one. Only the port of rTo is used; the address is loopback whatever rTo holds. The
    // result of sendto is not reported, so callers wait for the effect at the engine.
    void Send(const CSocketAddr& rTo, const Bytes& rvec)
    {
        sockaddr_in stAddress = Loopback(rTo.GetPort());
        sendto(m_nRtp, rvec.data(), rvec.size(), 0, reinterpret_cast<sockaddr*>(&stAddress), sizeof(stAddress));
    }

private:
    static sockaddr_in Loopback(uint16_t uPort)
    {
        sockaddr_in stAddress{};
        stAddress.sin_family = AF_INET;
        stAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        stAddress.sin_port = htons(uPort);
        return stAddress;
    }
    // Gives a bound UDP socket on loopback, or -1 if either the socket or the bind failed; a
    // socket that could not be bound is closed here, so the caller has nothing to clean up.
    static int Bind(uint16_t uPort)
    {
        const int nFd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in stAddress = Loopback(uPort);
        if (nFd >= 0 && bind(nFd, reinterpret_cast<sockaddr*>(&stAddress), sizeof(stAddress)) != 0)
        {
            close(nFd);
            return -1;
        }
        return nFd;
    }
    // Can run any number of times: a closed descriptor becomes -1 and is skipped next time. The
    // constructor's retries and the destructor both depend on that.
    void Close()
    {
        for (int* pn : {&m_nRtp, &m_nRtcp})
        {
            if (*pn >= 0)
            {
                close(*pn);
                *pn = -1;
            }
        }
        m_uPort = 0;
    }

    int m_nRtp = -1;
    int m_nRtcp = -1;
    uint16_t m_uPort = 0;
};

std::string RunCommand(const std::string& rstrCommand)
{
    return test_support::CommandOutput(rstrCommand);
}

// tshark's fields of each datagram, as UDP to port 5005 dissected as RTP (bRtcp: RTCP), payload
// type 101 as RFC 4733 events: one vector of field texts per datagram, repeated fields joined by +.
std::vector<std::vector<std::string>> Tshark(const std::vector<Bytes>& rvecDatagrams, bool bRtcp,
                                             const std::string& rstrFields)
{
    // mkstemp fills in the X's and creates the file, which reserves a unique base name; the text
    // and capture files take their names from it, so tests running in parallel do not collide.
    char acBase[] = "/tmp/kv_wire_XXXXXX";
    const int nFd = mkstemp(acBase);
    if (nFd >= 0)
    {
        close(nFd);
    }
    const std::string strText = std::string(acBase) + ".txt";
    const std::string strPcap = std::string(acBase) + ".pcap";
    FILE* pFile = fopen(strText.c_str(), "w");
    for (const Bytes& rvec : rvecDatagrams)
    {
        for (size_t i = 0; i < rvec.size(); i += 16)
        {
            fprintf(pFile, "%06zx", i);
            for (size_t j = i; j < i + 16 && j < rvec.size(); ++j)
            {
                fprintf(pFile, " %02x", rvec[j]);
            }
            fprintf(pFile, "\n");
        }
    }
    fclose(pFile);
    // The datagrams are bare UDP payloads; -u puts dummy headers with source port 5004 and
    // destination port 5005 before them, and the decode rule for port 5005 below then applies.
    RunCommand("text2pcap -q -u 5004,5005 " + strText + " " + strPcap + " 2>&1");
    const std::string strOut =
        RunCommand("tshark -r " + strPcap + " -d udp.port==5005," + (bRtcp ? "rtcp" : "rtp") +
                   " -d rtp.pt==101,rtpevent -T fields -E separator=, -E aggregator=+ " + rstrFields + " 2>/dev/null");
    unlink(acBase);
    unlink(strText.c_str());
    unlink(strPcap.c_str());
    std::vector<std::vector<std::string>> vecRows;
    std::istringstream lines(strOut);
    for (std::string strLine; std::getline(lines, strLine);)
    {
        std::vector<std::string> vecFields;
        std::istringstream fields(strLine);
        // An empty last field yields no entry, because getline finds nothing after the final
        // comma. An audio packet asked for six fields prints as "18,ssrc,seq,,," and gives five
        // entries, so callers can count on the full number only where the last field is filled.
        for (std::string strField; std::getline(fields, strField, ',');)
        {
            vecFields.push_back(strField);
        }
        vecRows.push_back(vecFields);
    }
    return vecRows;
}

// Builds a packet with a plain 12-byte header: version 2, no padding, extension or CSRC, and the
// sequence number in network order. Timestamp and SSRC are the same in each packet, so a run from
// one source differs only in its sequence numbers. uPayload is a size in bytes: 20 gives a 32-byte
// packet.
Bytes RtpPacket(uint8_t uPayloadType, uint16_t uSequence, size_t uPayload, uint8_t uFill = 0x55)
{
    Bytes vec = {0x80,
                 uPayloadType,
                 static_cast<uint8_t>(uSequence >> 8),
                 static_cast<uint8_t>(uSequence),
                 0,
                 0,
                 0x10,
                 0,
                 0xCA,
                 0xFE,
                 0xBA,
                 0xBE};
    // Only the bytes beyond the 12 of the header take the fill value.
    vec.resize(12 + uPayload, uFill);
    return vec;
}

// Eight padded hex digits after 0x, the form in which tshark prints an SSRC, so the two can be
// compared as text.
std::string Hex(unsigned u)
{
    char acText[16];
    snprintf(acText, sizeof(acText), "0x%08x", u);
    return acText;
}

class CAudioSessionDavuWireTest : public MteiDavuFixture
{
protected:
    // gtest constructs the fixture before it calls SetUp, so the flag already holds by then.
    CAudioSessionDavuWireTest() { m_bRecordedTransport = false; }

    // Gives back the SRTP interface references that WireSession collected before the base fixture
    // tears down, since each of them is a reference to a session.
    void TearDown() override
    {
        for (ISrtpSessionCfg* p : m_vecSrtp)
        {
            p->ReleaseIfRef();
        }
        MteiDavuFixture::TearDown();
    }

    // A session with G.729 under its static 18 and events under 101, sending to the far end;
    // with a key, SDES-SRTP both ways.
    IMspMediaEngineSession* WireSession(EMediaTransportMode eMode, const Bytes* pvecKey = nullptr, bool bTag32 = false,
                                        const SMediaConfig& rstCodec = SMediaConfig(eME_G729, 20, 18, 18))
    {
        // The checks in here are EXPECT because gtest's ASSERT macros return without a value,
        // which a function returning a pointer cannot do. A failed step is therefore recorded and
        // the setup carries on.
        EXPECT_NE(0, m_farEnd.Port());
        m_pConfig->EnableNteTransportMethod(IEndpointAudioConfig::eET_RTP, true);
        IMspMediaEngineSession* pSession = NewSession();
        EXPECT_EQ(resS_OK, pSession->BindToMediaEngine(nullptr, false));
        // Binding to port 0 leaves the choice to the stack; the address it got comes back in
        // m_localRtp, which is where the far end sends.
        EXPECT_EQ(resS_OK, pSession->BindRtp(CSocketAddr("127.0.0.1", 0), &m_localRtp, nullptr));
        EXPECT_EQ(resS_OK, pSession->SetRtpRemoteAddress(CSocketAddr("127.0.0.1", m_farEnd.Port())));
        CVector<SMediaConfig> vec;
        vec.Append(rstCodec);
        vec.Append(Nte(101, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
        EXPECT_EQ(resS_OK, pSession->SetMediaConfiguration(vec));
        ISrtpSessionCfg* pSrtp = nullptr;
        EXPECT_EQ(resS_OK, pSession->QueryIf(&IID_IMspMediaEngineSessionSrtpCfg, reinterpret_cast<void**>(&pSrtp)));
        // The reference from QueryIf is kept for TearDown to release; a test that ends its session
        // early has to release and remove it itself.
        m_vecSrtp.push_back(pSrtp);
        if (pvecKey != nullptr)
        {
            // The first 16 bytes are the master key and the next 14 the master salt, so the vector
            // needs at least 30 bytes. The copy outlives both AddKey calls, which get pointers
            // into it.
            Bytes vecKey = *pvecKey;
            // Both directions take the same key, so one key at the far end can open what the
            // session sends and protect what it receives.
            for (EMediaDirection eDirection : {eMD_OUTGOING, eMD_INCOMING})
            {
                ISrtpSessionCfg::SSrtpConfig stConfig;
                // The tag length is in bytes: 4 for the 32-bit tag and 10 for the 80-bit one. With
                // an MKI length of 0 no key identifier is put in the packets.
                stConfig.m_uAuthTagLength = bTag32 ? 4 : 10;
                stConfig.m_uMkiLength = 0;
                EXPECT_EQ(resS_OK, pSrtp->SetSrtpConfiguration(eDirection, stConfig));
                ISrtpSessionCfg::SSrtpKey stKey;
                stKey.m_puMasterKey = vecKey.data();
                stKey.m_uMasterKeyLength = 16;
                stKey.m_puMasterSalt = vecKey.data() + 16;
                stKey.m_uMasterSaltLength = 14;
                EXPECT_EQ(resS_OK, pSrtp->AddKey(eDirection, stKey));
            }
            EXPECT_EQ(resS_OK, pSrtp->EnableSrtp(true));
        }
        // Comes last, so that addresses, codecs and keys are all in place before media can flow.
        EXPECT_EQ(resS_OK, pSession->SetMode(eMode, rstCodec.m_eEncoding));
        // The channel and the SSRC describe the latest session only; a test that calls this again
        // loses the earlier values.
        m_nChannel = Channel(pSession);
        m_uSsrc = pSrtp->GetOutgoingSsrc();
        return pSession;
    }

    // The far end's RTP datagrams until that many arrived or none came for a while.
    std::vector<Bytes> ReceiveRtp(size_t uCount)
    {
        std::vector<Bytes> vec;
        Bytes vecDatagram;
        // Each wait lasts up to Receive's default of 2000 ms, and a timeout ends the loop with
        // fewer datagrams than asked for, so callers check the size.
        while (vec.size() < uCount && m_farEnd.Receive(false, &vecDatagram))
        {
            vec.push_back(vecDatagram);
        }
        return vec;
    }

    // Sends datagrams to the session until the engine has that many, or a bounded time passed.
    bool DeliverToEngine(const std::vector<Bytes>& rvecDatagrams, size_t uCount)
    {
        for (const Bytes& r : rvecDatagrams)
        {
            m_farEnd.Send(m_localRtp, r);
        }
        // Counts everything the engine has recorded, not just these datagrams. After earlier
        // traffic the caller must add the old count, as the packet pool test does.
        return WaitFor([&] { return m_pEngine->Received().size() >= uCount; });
    }

    CFarEnd m_farEnd;
    CSocketAddr m_localRtp;
    int m_nChannel = -1;
    unsigned m_uSsrc = 0;
    std::vector<ISrtpSessionCfg*> m_vecSrtp;
};

TEST_F(CAudioSessionDavuWireTest, G729AndEventsLeaveUnderThePeersPayloadTypesWithTheSessionsSsrcAndSequence)
{
    IMspMediaEngineSession* pSession = WireSession(eMTM_SENDRECV);
    for (uint8_t uFill : {0x11, 0x22, 0x33})
    {
        // 32 is the 12-byte RTP header plus the 20 bytes of G.729.
        ASSERT_EQ(32, m_pEngine->PushFrame(m_nChannel, std::vector<uint8_t>(20, uFill)));
    }
    IAudioSessionControl* pControl = nullptr;
    ASSERT_EQ(resS_OK, pSession->QueryIf(&IID_IAudioSessionControl, reinterpret_cast<void**>(&pControl)));
    ASSERT_EQ(resS_OK, pControl->SendDtmf(5, IEndpointAudioConfig::eET_RTP));
    pControl->ReleaseIfRef();
    // Three audio frames and then the three packets of the one event.
    const std::vector<Bytes> vecWire = ReceiveRtp(6);
    ASSERT_EQ(6u, vecWire.size());

    const auto vecRows = Tshark(vecWire, false,
                                "-e rtp.p_type -e rtp.ssrc -e rtp.seq -e rtpevent.event_id -e rtpevent.duration "
                                "-e rtpevent.end_of_event");
    ASSERT_EQ(6u, vecRows.size());
    unsigned uFirstSequence = 0;
    for (size_t i = 0; i < vecRows.size(); ++i)
    {
        const std::vector<std::string>& r = vecRows[i];
        // The event columns are empty for audio, so only the first three fields are sure to be
        // there.
        ASSERT_GE(r.size(), 3u) << i;
        EXPECT_EQ(i < 3 ? "18" : "101", r[0]) << i;
        EXPECT_EQ(Hex(m_uSsrc), r[1]) << i;
        const unsigned uSequence = static_cast<unsigned>(std::stoul(r[2]));
        if (i == 0)
        {
            uFirstSequence = uSequence;
        }
        // The mask lets the sequence wrap in the middle of the test: from a first number of 65534
        // the packet with i = 3 must carry 1. Audio and events share one run of numbers.
        EXPECT_EQ((uFirstSequence + i) & 0xFFFF, uSequence) << i;
        if (i >= 3)
        {
            ASSERT_EQ(6u, r.size()) << i;
            EXPECT_EQ("5", r[3]) << "the digit";
            // Integer division gives 426, 853 and 1280 for i = 3, 4 and 5; 1280 samples at 8 kHz
            // are 160 ms.
            EXPECT_EQ(std::to_string(160 * 8 * (i - 2) / 3), r[4]) << "the duration grows in samples";
            EXPECT_EQ(i == 5 ? "1" : "0", r[5]) << "the last one ends the event";
        }
    }
}

// The peer numbers a static codec with a dynamic type (PCMU as 96): media leaves under the peer's
// number, and the peer's packets reach the engine as PCMU.
TEST_F(CAudioSessionDavuWireTest, AStaticCodecUnderTheNumberThePeerGaveIsSentAndReceivedUnderThatNumber)
{
    WireSession(eMTM_SENDRECV, nullptr, false, SMediaConfig(eME_PCMU, 20, 96, 96));
    for (uint8_t uFill : {0x11, 0x22})
    {
        // 160 bytes are 20 ms of PCMU, and with the 12-byte header that makes 172.
        ASSERT_EQ(172, m_pEngine->PushFrame(m_nChannel, std::vector<uint8_t>(160, uFill)));
    }
    const std::vector<Bytes> vecWire = ReceiveRtp(2);
    ASSERT_EQ(2u, vecWire.size());
    for (const Bytes& r : vecWire)
    {
        // The mask removes the marker bit, which shares this byte with the payload type.
        EXPECT_EQ(96, r[1] & 0x7F);
    }
    std::vector<Bytes> vecDatagrams;
    for (uint16_t uSequence = 1; uSequence <= 4; ++uSequence)
    {
        vecDatagrams.push_back(RtpPacket(96, uSequence, 160));
    }
    // Four are sent but only two are awaited, because the source validation holds back the start
    // of a run from a new source.
    ASSERT_TRUE(DeliverToEngine(vecDatagrams, 2));
    EXPECT_EQ(0, m_pEngine->Received().back().vecBytes[1] & 0x7F) << "PCMU as the engine knows it";
}

TEST_F(CAudioSessionDavuWireTest, ReceivedG729AndEventsReachTheEngineUnderItsOwnPayloadTypes)
{
    WireSession(eMTM_SENDRECV);
    std::vector<Bytes> vecDatagrams;
    for (uint16_t uSequence = 1; uSequence <= 4; ++uSequence)
    {
        vecDatagrams.push_back(RtpPacket(18, uSequence, 20));
    }
    ASSERT_TRUE(DeliverToEngine(vecDatagrams, 2)) << "a run of packets passes the source validation";
    // Sequence 5 continues the run of audio packets. The 4-byte payload is one telephone event,
    // whose first byte, at offset 12 after the header, is the event code.
    Bytes vecEvent = RtpPacket(101, 5, 4);
    vecEvent[12] = 7;
    m_farEnd.Send(m_localRtp, vecEvent);
    // Sent after the audio on one socket: once it is there nothing follows it.
    ASSERT_TRUE(WaitFor([&] {
        const std::vector<CRecordingVoiceEngine::SReceivedPacket> vec = m_pEngine->Received();
        // back() has an element here, since the delivery above already required two packets. 16
        // bytes, 12 of header and 4 of payload, tell the event from the 32-byte audio packets.
        return vec.back().vecBytes.size() == 16;
    }));
    const std::vector<CRecordingVoiceEngine::SReceivedPacket> vecReceived = m_pEngine->Received();
    for (const CRecordingVoiceEngine::SReceivedPacket& r : vecReceived)
    {
        // G.729 has the number 18 on both sides, but events arrive as 101 and must be rewritten to
        // 106 for the engine.
        EXPECT_EQ(r.vecBytes.size() == 32 ? 18 : 106, r.vecBytes[1] & 0x7F)
            << "the payload types the engine knows them by";
    }
    EXPECT_EQ(16u, vecReceived.back().vecBytes.size());
    EXPECT_EQ(7, vecReceived.back().vecBytes[12]) << "the event's digit";
}

TEST_F(CAudioSessionDavuWireTest, ReceiveOnlyDeliversUnderTheCodecsPayloadTypeAndSendsNothing)
{
    WireSession(eMTM_RECVONLY);
    std::vector<Bytes> vecDatagrams;
    for (uint16_t uSequence = 7; uSequence <= 10; ++uSequence)
    {
        vecDatagrams.push_back(RtpPacket(18, uSequence, 20));
    }
    ASSERT_TRUE(DeliverToEngine(vecDatagrams, 1));
    EXPECT_EQ(18, m_pEngine->Received().back().vecBytes[1] & 0x7F);
    // The result is left unchecked, as the test judges by what reaches the wire.
    m_pEngine->PushFrame(m_nChannel, std::vector<uint8_t>(20, 0x44));
    Bytes vecDatagram;
    // Silence can only be shown by waiting it out, so a short 200 ms replaces the default of two
    // seconds.
    EXPECT_FALSE(m_farEnd.Receive(false, &vecDatagram, 200)) << "a receive-only session sends no RTP";
}

// The RTP thread's 10 ms processing on the test clock, so that the first report is due at once.
class CAudioSessionDavuWireClockTest : public CAudioSessionDavuWireTest
{
protected:
    CAudioSessionDavuWireClockTest() : m_pClock(new CTestClock(1000)) {}
    void TearDown() override
    {
        // Waits still on it go back to the real clock for the shutdown.
        m_pClock.reset();
        CAudioSessionDavuWireTest::TearDown();
    }
    std::unique_ptr<CTestClock> m_pClock;
};

TEST_F(CAudioSessionDavuWireClockTest, OnlyTheStacksRtcpLeaves)
{
    ASSERT_TRUE(m_pClock->IsInstalled());
    IMspMediaEngineSession* pSession = WireSession(eMTM_SENDRECV);
    // Media goes out before the report is due, because RTCP sends a sender report only for a
    // source that has sent RTP; the check for type 200 below relies on it.
    ASSERT_EQ(32, m_pEngine->PushFrame(m_nChannel, std::vector<uint8_t>(20, 0x11)));
    ASSERT_EQ(1u, ReceiveRtp(1).size());
    DAVU_transport* pEngineSide = dynamic_cast<DAVU_transport*>(pSession);
    ASSERT_NE(nullptr, pEngineSide);
    // A well-formed, empty receiver report: 0xC9 is type 201, the length field 1 means 8 bytes in
    // all, and the SSRC is one the session does not use.
    const Bytes vecEngineRtcp = {0x80, 0xC9, 0x00, 0x01, 0xDE, 0xAD, 0xBE, 0xEF};
    // The engine is told that all 8 bytes went out, although the packet must not show up at the
    // far end.
    EXPECT_EQ(8, pEngineSide->SendRTCPPacket(m_nChannel, vecEngineRtcp.data(), 8));
    // Past the first report's latest time (2.5 s), one tick at a time, each given a moment to run.
    std::vector<Bytes> vecRtcp;
    Bytes vecDatagram;
    // 600 ticks of 10 ms make 6 s of test time, well past the 2.5 s, while each tick waits at most
    // 2 ms of real time. The loop stops at the first report.
    for (int nTick = 0; nTick < 600 && vecRtcp.empty(); ++nTick)
    {
        m_pClock->AdvanceMs(10);
        if (m_farEnd.Receive(true, &vecDatagram, 2))
        {
            vecRtcp.push_back(vecDatagram);
        }
    }
    // Drains what is still under way, so that an engine packet arriving behind the report would be
    // caught as well.
    while (m_farEnd.Receive(true, &vecDatagram, 100))
    {
        vecRtcp.push_back(vecDatagram);
    }
    ASSERT_FALSE(vecRtcp.empty()) << "the stack's report reached the far end";
    const auto vecRows = Tshark(vecRtcp, true, "-e rtcp.pt -e rtcp.senderssrc");
    ASSERT_EQ(vecRtcp.size(), vecRows.size());
    for (size_t i = 0; i < vecRtcp.size(); ++i)
    {
        EXPECT_NE(vecEngineRtcp, vecRtcp[i]);
        ASSERT_EQ(2u, vecRows[i].size());
        // A compound packet lists its types joined by +, such as 200+202, so only the start of the
        // text is compared.
        EXPECT_EQ(0u, vecRows[i][0].find("200")) << "a sender report first: " << vecRows[i][0];
        EXPECT_EQ(Hex(m_uSsrc), vecRows[i][1]) << "from the session's SSRC";
    }
}

TEST_F(CAudioSessionDavuWireTest, SdesKeyedPacketsUnprotectInLibsrtpAndLibsrtpPacketsReachTheEngine)
{
    for (const bool bTag32 : {false, true})
    {
        SCOPED_TRACE(bTag32 ? "AES_CM_128_HMAC_SHA1_32" : "AES_CM_128_HMAC_SHA1_80");
        const Bytes vecKey = KeyAndSalt();
        WireSession(eMTM_SENDRECV, &vecKey, bTag32);
        ASSERT_EQ(32, m_pEngine->PushFrame(m_nChannel, std::vector<uint8_t>(20, 0x5A)));
        const std::vector<Bytes> vecWire = ReceiveRtp(1);
        ASSERT_EQ(1u, vecWire.size());
        // The cipher keeps the payload length, so the tag alone adds to the 32 bytes: 36 with the
        // short tag and 42 with the long one.
        EXPECT_EQ(32u + (bTag32 ? 4u : 10u), vecWire[0].size()) << "the tag follows the payload";
        CLibSrtpPeer inbound(bTag32, vecKey, true);
        ASSERT_EQ(srtp_err_status_ok, inbound.m_status);
        // Unprotect works in place and takes the tag off, so a copy is used, and everything after
        // byte 12 must equal the 20 bytes pushed.
        Bytes vecClear = vecWire[0];
        ASSERT_TRUE(inbound.Unprotect(vecClear));
        EXPECT_EQ(Bytes(20, 0x5A), Bytes(vecClear.begin() + 12, vecClear.end()));
        EXPECT_EQ(18, vecClear[1] & 0x7F);

        // A fill of this round's own, so that a late packet of the last round does not count.
        const uint8_t uFill = bTag32 ? 0x66 : 0x77;
        CLibSrtpPeer outbound(bTag32, vecKey, false);
        ASSERT_EQ(srtp_err_status_ok, outbound.m_status);
        std::vector<Bytes> vecProtected;
        for (uint16_t uSequence = 1; uSequence <= 4; ++uSequence)
        {
            vecProtected.push_back(outbound.Protect(RtpPacket(18, uSequence, 20, uFill)));
        }
        for (const Bytes& r : vecProtected)
        {
            m_farEnd.Send(m_localRtp, r);
        }
        ASSERT_TRUE(WaitFor([&] {
            const std::vector<CRecordingVoiceEngine::SReceivedPacket> vec = m_pEngine->Received();
            // The size is tested before byte 12 is read, since the engine's latest packet could be
            // shorter than that.
            return !vec.empty() && vec.back().vecBytes.size() > 12 && vec.back().vecBytes[12] == uFill;
        }));
        const CRecordingVoiceEngine::SReceivedPacket stLast = m_pEngine->Received().back();
        EXPECT_EQ(32u, stLast.vecBytes.size()) << "unprotected before the engine";
        EXPECT_EQ(18, stLast.vecBytes[1] & 0x7F);
        EXPECT_EQ(uFill, stLast.vecBytes[12]);
    }
}
TEST_F(CAudioSessionDavuWireTest, CallsCarryingPacketsBothWaysGiveThePoolEveryPacketBack)
{
    CMteiDavu* pMtei = CMtei::ms_pMtei;
    ASSERT_NE(nullptr, pMtei);
    // The baseline is taken before the first call and used for all three, so a packet lost in one
    // call would also show in the later ones.
    const unsigned uBefore = pMtei->GetOutstandingRtpPacketCount();
    for (int nCall = 0; nCall < 3; ++nCall)
    {
        IMspMediaEngineSession* pSession = WireSession(eMTM_SENDRECV);
        for (uint8_t uFill : {0x11, 0x22, 0x33})
        {
            ASSERT_EQ(32, m_pEngine->PushFrame(m_nChannel, std::vector<uint8_t>(20, uFill)));
        }
        EXPECT_EQ(3u, ReceiveRtp(3).size());
        m_pEngine->ClearCalls();
        const size_t uReceived = m_pEngine->Received().size();
        std::vector<Bytes> vecIn;
        for (uint16_t u = 1; u <= 4; ++u)
        {
            // Each call has sequence numbers of its own: 1 to 4, then 101 to 104, then 201 to 204.
            vecIn.push_back(RtpPacket(18, static_cast<uint16_t>(100 * nCall + u), 20));
        }
        // The source validation takes the first of a run.
        EXPECT_TRUE(DeliverToEngine(vecIn, uReceived + 2));
        // Hung up as the proxy does it.
        m_vecSrtp.back()->ReleaseIfRef();
        // Both lists must forget the session here, as its references are given back by hand and
        // teardown would otherwise release them a second time.
        m_vecSrtp.pop_back();
        m_vecSessions.pop_back();
        EXPECT_EQ(resS_OK, pSession->UnbindFromMediaEngine());
        pSession->ReleaseIfRef();
        // Packets may come back on another thread after the last release, hence the wait rather
        // than a single comparison.
        EXPECT_TRUE(WaitFor([&] { return pMtei->GetOutstandingRtpPacketCount() == uBefore; }))
            << "call " << nCall << ": " << pMtei->GetOutstandingRtpPacketCount() << " packets still out";
    }
}
}  // namespace
