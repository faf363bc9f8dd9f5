// What a component's user agent and its peer support, as sets of the engine's SIP types: builds
// the Accept, Allow, Allow-Events, Supported and Require headers from the local sets and reads
// the peer's sets from its headers. Used on the engine core thread only.
#pragma once

#include <stdint.h>

#include "Framework/Basic/Result.h"

class CHeaderList;
class CSipHeader;

class CSceSipCapabilities
{
public:
    // Bits of GetCapabilitiesHeaders' mask.
    static constexpr unsigned int uHEADER_ACCEPT = 0x1;
    static constexpr unsigned int uHEADER_ALLOW = 0x2;
    static constexpr unsigned int uHEADER_ALLOW_EVENTS = 0x4;
    static constexpr unsigned int uHEADER_SUPPORTED = 0x8;
    static constexpr unsigned int uHEADER_ALL =
        uHEADER_ACCEPT | uHEADER_ALLOW | uHEADER_ALLOW_EVENTS | uHEADER_SUPPORTED;

    CSceSipCapabilities();
    virtual ~CSceSipCapabilities();

    // Inserts the chains the mask names after the list's headers of the same types.
    void GetCapabilitiesHeaders(unsigned int uHeaders, CHeaderList& rList) const;
    // New chains owned by the caller, in table order; null when the set is empty.
    CSipHeader* GetAcceptHeaders() const;
    CSipHeader* GetAllowHeaders() const;
    CSipHeader* GetAllowEventsHeaders() const;
    CSipHeader* GetSupportedHeaders() const;
    static CSipHeader* GetRequireHeaders(unsigned int uOptionTags);

    // Checks a Require chain against m_uExtensions: 0x80000004 and an Unsupported chain (owned by
    // the caller) naming every tag not supported, as received; 0x80000003 for a bad chain.
    QvResult VerifyPeerRequiredExtensions(const CSipHeader* pHdrRequire, CSipHeader*& rpHdrUnsupported,
                                          unsigned int* puPeerRequiredExtensions) const;
    // The same check, then the peer's known required tags are recorded.
    [[nodiscard]] QvResult SetPeerRequiredExtension(const CSipHeader* pHdrRequire, CSipHeader*& rpHdrUnsupported);

    // Replace a peer set from a received Allow, Allow-Events, Accept or Supported chain.
    [[nodiscard]] QvResult SetPeerSupportedMethod(const CSipHeader* pHdr);
    [[nodiscard]] QvResult SetPeerSupportedEvent(const CSipHeader* pHdr);
    [[nodiscard]] QvResult SetPeerSupportedPayload(const CSipHeader* pHdr);
    [[nodiscard]] QvResult SetPeerSupportedExtension(const CSipHeader* pHdr);

    uint32_t m_uPeerMethods;
    uint32_t m_uPeerExtensions;
    uint32_t m_uPeerPayloads;
    uint32_t m_uPeerEvents;
    uint32_t m_uPeerRequiredExtensions;
    uint32_t m_uMethods;
    uint32_t m_uExtensions;
    uint32_t m_uPayloads;
    uint32_t m_uEvents;
};
