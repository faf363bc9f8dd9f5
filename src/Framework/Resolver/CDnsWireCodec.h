// The DNS wire format (RFC 1035): composition of the resolver's queries and strict decoding of
// response messages into CDnsPacket. Every read is bounded by the message's end, and record data
// by its declared length: a record whose data does not fill exactly that length is refused.
#pragma once

#include <stdint.h>

#include "Framework/Basic/Result.h"
#include "Framework/Resolver/CDnsPacket.h"

class CBlob;

class CDnsWireCodec
{
public:
    static constexpr unsigned ms_uHEADER_SIZE = 12;

    // A read position inside one message.
    struct SCursor
    {
        SCursor(const uint8_t* puMessage, unsigned uMessageSize) : puData(puMessage), uSize(uMessageSize), uPos(0) {}

        unsigned Remaining() const { return uSize - uPos; }

        const uint8_t* puData;
        unsigned uSize;
        unsigned uPos;
    };

    // Appends the uncompressed wire form of the name; resFE_FAIL (nothing appended) for a label
    // over 63 bytes, an empty label inside the name, or a name over 255 bytes.
    static QvResult CompressName(const CString& rstrName, CBlob& rMessage);
    // The whole query: the id, a standard query with recursion desired, one question.
    static QvResult ComposeQuery(uint16_t uId, const CDnsPacket::SQuestion& rQuestion, CBlob& rMessage);

    // Decodes a whole message. On failure the entries decoded so far stay in the packet.
    static QvResult Parse(const uint8_t* puMessage, unsigned uSize, CDnsPacket& rPacket);
    // Fewer than 12 bytes, or a truncated message (TC), fail; the bytes are consumed either way.
    static QvResult ParseHeader(SCursor& rCursor, CDnsPacket& rPacket);
    // New question or record owned by the caller, or null.
    static CDnsPacket::SQuestion* ParseQuestion(SCursor& rCursor);
    static CDnsPacket::SRecord* ParseRecord(SCursor& rCursor);
    // One domain name at the read position, expanded against the whole message; its bytes at the
    // read position must end at or before uLimit.
    static QvResult ExpandName(SCursor& rCursor, unsigned uLimit, CString& rstrName);

private:
    // Record-data decoders: each reads inside [read position, uLimit). They return false when the
    // data is malformed; *ppvData stays null when the value is refused (an unusable address).
    static bool ParseAddressRecord(SCursor& rCursor, unsigned uLimit, uint32_t uType, void** ppvData);
    static bool ParseNameRecord(SCursor& rCursor, unsigned uLimit, uint32_t uType, void** ppvData);
    static bool ParseSoaRecord(SCursor& rCursor, unsigned uLimit, void** ppvData);
    static bool ParseSrvRecord(SCursor& rCursor, unsigned uLimit, void** ppvData);
    static bool ParseNaptrRecord(SCursor& rCursor, unsigned uLimit, void** ppvData);
    static bool ReadCharacterString(SCursor& rCursor, unsigned uLimit, CString& rstrText);
    static uint16_t Read16(SCursor& rCursor);
    static uint32_t Read32(SCursor& rCursor);
};
