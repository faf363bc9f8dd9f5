// Records RTP and RTCP packets into an rtpdump file ("#!rtpplay1.0" text line, a 16-byte file
// header, then per packet an 8-byte record header and the packet), which RTP playback and
// analysis tools read. Files are created readable by their owner only. Packets may come from
// any thread; a record is never split by a start or a stop.
#pragma once

class DAVURtpDump
{
public:
    static DAVURtpDump* CreateDAVURtpDump();
    static void DestroyDAVURtpDump(DAVURtpDump* dump);

    // Closes a file being written and starts a new one: 0, or -1 (the recorder then stopped);
    // a null name is refused at once and a recording goes on.
    virtual int Start(const char* fileNameUTF8) = 0;
    // 0, also when nothing was recorded.
    virtual int Stop() = 0;
    virtual bool IsActive() const = 0;
    // 0 (also while stopped: nothing is written), or -1 for no packet or a write the file did not
    // take whole.
    virtual int DumpPacket(const unsigned char* packet, unsigned short packetLength) = 0;

protected:
    virtual ~DAVURtpDump() {}
};
