// One quoted string of the SIP grammar (display names, quoted parameter values, multipart
// boundaries), held exactly as it stood between its quotes.
#pragma once

#include "Framework/Basic/Result.h"
#include "Framework/Cap/CString.h"

class CQuotedString
{
public:
    CQuotedString();
    virtual ~CQuotedString();

    // The cursor stands on the opening quote of text that ends at pcEnd (where the terminating
    // NUL of the string that holds it stands). Moves past the closing
    // quote and the white space after it; on failure (resFE_UNEXPECTED) the cursor stays on the
    // opening quote. The scan is bounded by pcEnd, not by a NUL: a quoted pair may quote a NUL
    // byte, which is then part of the content.
    QvResult Parse(const char*& rpcPos, const char* pcEnd);

    // The closing quote of the quoted string whose opening quote stands at pc, within text that
    // ends at pcEnd (scanned as Parse does); null when the string does not close there. Nothing
    // is copied.
    static const char* FindClosingQuote(const char* pc, const char* pcEnd);

    // The characters between the quotes, escapes not resolved.
    const CString& GetContent() const { return m_strContent; }

private:
    CString m_strContent;
};
