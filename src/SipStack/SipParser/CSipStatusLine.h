// The first line of a SIP response: protocol version (always SIP/2.0), status code and reason
// phrase.
#pragma once

#include <stdint.h>

#include "Framework/Basic/Result.h"
#include "Framework/Cap/CString.h"
#include "SipStack/SipParser/SipStatusCode.h"

class CBlob;

class CSipStatusLine
{
public:
    CSipStatusLine();
    CSipStatusLine(const CSipStatusLine& rOther);
    CSipStatusLine& operator=(const CSipStatusLine& rOther);
    virtual ~CSipStatusLine();

    void Reset();
    // uCode must be 100 to 699; an empty reason takes the code's default phrase.
    void Set(uint16_t uCode, const CString& rstrReason);
    QvResult Parse(const char*& rpcPos);
    // "SIP/2.0 ", the code, a space and the phrase when there is one, CR LF.
    void Serialize(CBlob& rBlob) const;

    ESipStatusClass GetClass() const { return QvGetSipStatusClass(m_uStatusCode); }
    uint16_t GetStatusCode() const { return m_uStatusCode; }
    const CString& GetReasonPhrase() const { return m_strReasonPhrase; }

    // Reads "SIP" "/" "2.0" as header tokens (white space after each skipped); shared with the
    // request line.
    static QvResult ParseSipVersion(const char*& rpcPos);

private:
    uint16_t m_uStatusCode;
    CString m_strReasonPhrase;
};
