// The first line of a SIP request: method, Request-URI and the protocol version (only SIP/2.0
// is accepted and written, so it is not stored).
#pragma once

#include <atomic>

#include "Framework/Basic/Result.h"
#include "Framework/Cap/CString.h"
#include "SipStack/SipParser/CSipHeaderBlock.h"
#include "SipStack/SipParser/CToken.h"
#include "SipStack/SipParser/SipMethod.h"

class CBlob;
class CSipUri;
class IUri;

class CRequestLine
{
public:
    // A received message's are made in its header block.
    KV_SIP_BLOCK_ALLOCATED

    CRequestLine();
    explicit CRequestLine(const CString& rstrMethod);
    CRequestLine(const CRequestLine& rOther);
    CRequestLine& operator=(const CRequestLine& rOther);
    virtual ~CRequestLine();

    void Reset();
    // On success the cursor is after the line's CR LF; 0 when the text ends there,
    // resS_SIPPARSER_DATA_FOLLOWS otherwise. A failure leaves neither method nor URI.
    QvResult Parse(const char*& rpcPos);
    // The same for a received line lying in rstrHolder's text, for a request line made with new:
    // a plain sip URI (user, host, nothing else) is only checked here and parsed on first access,
    // with the same result and verdict as Parse.
    QvResult ParseReceived(const CString& rstrHolder, const char*& rpcPos);
    // Method, space, URI, " SIP/2.0" and CR LF; nothing without method or URI.
    void Serialize(CBlob& rBlob) const;

    // Takes ownership (null allowed) and deletes the previous URI.
    void SetRequestUri(IUri* pUri);
    // Inline: a received URI is parsed on the first call, every other call reads it.
    const IUri* GetRequestUri() const { return Uri(); }
    IUri* GetRequestUri() { return Uri(); }
    // The URI when it is a sip or sips URI, else null.
    CSipUri* InternalGetSipUri() const;

    // The method's enumeration; any unknown (or differently cased) method is eSIP_METHOD_UNKNOWN.
    ESipMethod GetMethod() const;
    const CToken& GetMethodToken() const { return m_tokMethod; }
    void SetMethod(const CString& rstrMethod) { m_tokMethod = rstrMethod; }

private:
    QvResult ParseVersion(const char*& rpcPos);
    // Steps over the white space after the Request-URI; true when a protocol name and "/" follow.
    static bool IsVersionNext(const char*& rpcPos);
    QvResult ParseLine(const CString* pstrHolder, const char*& rpcPos);
    IUri* Uri() const
    {
        IUri* const pUri = m_pRequestUri.load(std::memory_order_acquire);
        return pUri != nullptr || m_pcPendingUri == nullptr ? pUri : ParsePendingUri();
    }
    // Parses the URI left for the first access (null without memory). Readers on several threads
    // may ask at once: the first URI published is kept.
    IUri* ParsePendingUri() const;
    void DropUri();

    CToken m_tokMethod;
    // Owned; null while a received URI waits to be parsed.
    mutable std::atomic<IUri*> m_pRequestUri;
    // A received URI not parsed yet: its first byte, in the text m_strPendingHolder keeps; null
    // when none waits. Stays once it is parsed.
    const char* m_pcPendingUri;
    CString m_strPendingHolder;
    // The block the line was made in, where the URI goes too; null for the heap.
    CSipHeaderBlock* m_pPendingBlock;
};
