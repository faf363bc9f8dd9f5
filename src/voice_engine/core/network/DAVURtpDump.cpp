/*
 * Writes RTP and RTCP packets with their arrival times to a file in the rtpdump format. Start
 * opens the file, notes the time and writes the file headers; DumpPacket then appends one record
 * per packet with its offset from that time, until Stop closes the file. Whether a recording is
 * running is read from the file's open state, and one critical section guards the file and the
 * start time.
 */
#include "voice_engine/core/network/DAVURtpDump.h"

#include <stdint.h>

#include <memory>
#include <new>

#include "base/clock/PlatformClock.h"
#include "voice_engine/platform/DAVUCriticalSection.h"
#include "voice_engine/platform/DAVUFile.h"
#include "voice_engine/platform/DAVUTrace.h"

namespace
{
constexpr char kFILE_LINE[] = "#!rtpplay1.0 \n";
constexpr int kFILE_HEADER = 16;
constexpr int kRECORD_HEADER = 8;

void TraceDump(DAVU::TraceLevel level, const char* text)
{
    DAVUTrace::Add(level, DAVU::kTraceUtility, -1, "%s", text);
}

// The second byte of RTP is marker * 128 + payload type, so a marked packet of type 72 has 200
// there and counts as RTCP.
bool IsRtcp(const unsigned char* packet, unsigned short length)
{
    // RTCP packet types 192 and 200 to 207 sit where RTP keeps marker and payload type.
    return length >= 2 && (packet[1] == 192 || (packet[1] >= 200 && packet[1] <= 207));
}

void PutBe16(unsigned char* p, uint16_t v)
{
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}

void PutBe32(unsigned char* p, uint32_t v)
{
    PutBe16(p, static_cast<uint16_t>(v >> 16));
    PutBe16(p + 2, static_cast<uint16_t>(v));
}

// The engine's clock in ms (the test clock when one is installed), as 32-bit offsets use it.
uint32_t NowMs()
{
    return static_cast<uint32_t>(platform::ClockNowMs());
}

class DAVURtpDumpImpl : public DAVURtpDump
{
public:
    DAVURtpDumpImpl() : m_pCritSect(DAVUCriticalSection::CreateCriticalSection()), m_pFile(DAVUFile::CreateDAVUFile())
    {
        TraceDump(DAVU::kTraceMemory, "DAVURtpDumpImpl created");
    }
    // Takes no lock, so no other call on the object may be running or follow.
    ~DAVURtpDumpImpl() override
    {
        m_pFile->Flush();
        m_pFile->CloseFile();
        TraceDump(DAVU::kTraceMemory, "~DAVURtpDumpImpl deleted");
    }

    int Start(const char* fileNameUTF8) override
    {
        TraceDump(DAVU::kTraceModuleCall, "Start()");
        if (fileNameUTF8 == nullptr)
        {
            return -1;
        }
        DAVUCriticalSectionScoped lock(*m_pCritSect);
        if (m_pFile->Open())
        {
            m_pFile->Flush();
            m_pFile->CloseFile();
        }
        if (m_pFile->OpenFile(fileNameUTF8, false, false, false) != 0)
        {
            TraceDump(DAVU::kTraceError, "  failed to open the specified file");
            return -1;
        }
        m_uStartMs = NowMs();
        const unsigned char aHeader[kFILE_HEADER] = {};
        // sizeof counts the terminating zero, which does not belong in the file, hence the minus
        // one. If either write fails the file is closed, so IsActive turns false and later packets
        // are ignored.
        if (!m_pFile->Write(kFILE_LINE, sizeof(kFILE_LINE) - 1) || !m_pFile->Write(aHeader, kFILE_HEADER))
        {
            m_pFile->CloseFile();
            return -1;
        }
        return 0;
    }

    int Stop() override
    {
        TraceDump(DAVU::kTraceModuleCall, "Stop()");
        DAVUCriticalSectionScoped lock(*m_pCritSect);
        if (m_pFile->Open())
        {
            m_pFile->Flush();
            m_pFile->CloseFile();
        }
        return 0;
    }

    bool IsActive() const override
    {
        DAVUCriticalSectionScoped lock(*m_pCritSect);
        return m_pFile->Open();
    }

    int DumpPacket(const unsigned char* packet, unsigned short packetLength) override
    {
        DAVUCriticalSectionScoped lock(*m_pCritSect);
        if (!m_pFile->Open())
        {
            return 0;
        }
        if (packet == nullptr || packetLength == 0)
        {
            return -1;
        }
        unsigned char aRecord[kRECORD_HEADER];
        // The record length includes its own 8 bytes: a packet of 172 bytes gives 180. The field
        // has 16 bits, which is enough for packets up to 65527 bytes.
        PutBe16(aRecord, static_cast<uint16_t>(packetLength + kRECORD_HEADER));
        // The second length is that of the RTP packet; 0 tells readers that the record holds RTCP.
        PutBe16(aRecord + 2, IsRtcp(packet, packetLength) ? 0 : packetLength);
        // Unsigned subtraction stays right when the 32-bit clock wraps: a start at 4294967290 and
        // a packet at 4 give 10 ms.
        PutBe32(aRecord + 4, NowMs() - m_uStartMs);
        if (!m_pFile->Write(aRecord, kRECORD_HEADER) || !m_pFile->Write(packet, packetLength))
        {
            return -1;
        }
        return 0;
    }

private:
    std::unique_ptr<DAVUCriticalSection> m_pCritSect;
    std::unique_ptr<DAVUFile> m_pFile;
    uint32_t m_uStartMs = 0;
};
}  // namespace

DAVURtpDump* DAVURtpDump::CreateDAVURtpDump()
{
    DAVUTrace::Add(DAVU::kTraceModuleCall, DAVU::kTraceUtility, -1, "CreateDAVURtpDump()");
    // Gives null when the memory for the object cannot be had, so callers have to check.
    return new (std::nothrow) DAVURtpDumpImpl();
}

// The destructor is protected, so users of the interface have to release a recorder here. Null is
// accepted, as delete ignores it.
void DAVURtpDump::DestroyDAVURtpDump(DAVURtpDump* dump)
{
    DAVUTrace::Add(DAVU::kTraceModuleCall, DAVU::kTraceUtility, -1, "DestroyDAVURtpDump()");
    delete dump;
}
