// Helpers of the package's tests: received messages, parameter lists and files of test data.
#pragma once

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "Framework/Cap/CBlob.h"
#include "SipStack/SipParser/CGenParamList.h"
#include "SipStack/SipParser/CHeaderList.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipPacket.h"
#include "support/SipReceivedText.h"

// Packets are reference counted, so the smart pointer has to give its reference back with Release
// instead of deleting the object.
struct SPacketReleaser
{
    void operator()(CSipPacket* pPacket) const
    {
        if (pPacket != nullptr)
        {
            pPacket->Release();
        }
    }
};
using PacketPtr = std::unique_ptr<CSipPacket, SPacketReleaser>;

// The returned pointer takes over the reference that comes with the received packet; no further
// one is added.
inline PacketPtr ReceiveMessage(const std::string& rstrText)
{
    return PacketPtr(sip_test::ReceiveHeaderBlock(rstrText));
}

// A request with the given extra header lines (each ending in CR LF).
inline PacketPtr ReceiveRequest(const std::string& rstrMethod, const std::string& rstrHeaders)
{
    // The method appears twice because the CSeq header has to name the same method as the request
    // line. The extra headers go before Content-Length and the closing blank line, so an empty
    // string is fine.
    return ReceiveMessage(rstrMethod +
                          " sip:bob@example.com SIP/2.0\r\n"
                          "Via: SIP/2.0/UDP pc.example.com;branch=z9hG4bK776asdhds\r\n"
                          "From: <sip:alice@example.com>;tag=1928301774\r\n"
                          "To: <sip:bob@example.com>\r\n"
                          "Call-ID: a84b4c76e66710@pc.example.com\r\n"
                          "CSeq: 1 " +
                          rstrMethod + "\r\n" + rstrHeaders + "Content-Length: 0\r\n\r\n");
}

// The parsed chain of a type, owned by the packet.
inline const CSipHeader* Chain(const CSipPacket& rPacket, ESipHeaderType eType)
{
    // The result code is discarded: callers look at the pointer instead, and it may be used only
    // while the packet lives.
    QvResult res = resS_OK;
    return rPacket.GetHeaderList().Get(eType, &res, 0);
}

inline std::string BlobText(const CBlob& rBlob)
{
    // The length is passed explicitly because a blob need not end in a null character. An empty
    // blob is handled first, so its data pointer is never read.
    return rBlob.GetSize() == 0 ? std::string()
                                : std::string(reinterpret_cast<const char*>(rBlob.GetData()), rBlob.GetSize());
}

inline std::string ParamsText(const CGenParamList& rList)
{
    CBlob blob;
    rList.Serialize(blob, ';');
    return BlobText(blob);
}

inline std::string ReadDataFile(const std::string& rstrName)
{
    // KV_TEST_DATA must be a string supplied by the build. Binary mode keeps line ends as they are
    // in the file, and a file that can't be opened gives an empty string.
    std::ifstream in(std::string(KV_TEST_DATA) + "/sip/callerprefs/" + rstrName, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
