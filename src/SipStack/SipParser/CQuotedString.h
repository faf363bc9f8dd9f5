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

    // The cursor stands on the opening quote. Moves past the closing quote and the white space
    // after it; on failure (resFE_UNEXPECTED) the cursor stays on the opening quote.
    QvResult Parse(const char*& rpcPos);

    // The characters between the quotes, escapes not resolved.
    const CString& GetContent() const { return m_strContent; }

private:
    CString m_strContent;
};
