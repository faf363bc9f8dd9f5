// The first line of a SIP request: method, Request-URI and the protocol version (only SIP/2.0
// is accepted and written, so it is not stored).
#pragma once

#include <memory>

#include "Framework/Basic/Result.h"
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
    // Method, space, URI, " SIP/2.0" and CR LF; nothing without method or URI.
    void Serialize(CBlob& rBlob) const;

    // Takes ownership (null allowed) and deletes the previous URI.
    void SetRequestUri(IUri* pUri);
    const IUri* GetRequestUri() const { return m_pRequestUri.get(); }
    IUri* GetRequestUri() { return m_pRequestUri.get(); }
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

    CToken m_tokMethod;
    std::unique_ptr<IUri> m_pRequestUri;
};
