// A URI of a scheme the message model does not interpret: the scheme and the rest of the URI are
// kept as written.
#pragma once

#include "Framework/Cap/CString.h"
#include "SipStack/SipParser/IUri.h"

class CAbsoluteUri : public IUri
{
public:
    CAbsoluteUri();
    CAbsoluteUri(const CAbsoluteUri& rOther);
    ~CAbsoluteUri() override;
    CAbsoluteUri& operator=(const CAbsoluteUri& rOther);

    IUri* GenerateCopy() const override;
    const char* GetScheme() const override { return m_strScheme.CStr(); }
    EUriType GetUriType() const override { return eABSOLUTE; }
    // Schemes equal ignoring case, bodies equal character for character.
    bool IsEquivalent(const IUri& rOther) const override;
    QvResult Parse(ESpecialCharactersAllowed eAllowed, const char*& rpcPos) override;
    void Reset() override;
    void Serialize(CBlob& rBlob) const override;

    void SetScheme(const CString& rstrScheme) { m_strScheme = rstrScheme; }
    const CString& GetBody() const { return m_strBody; }

    static bool IsReserved(char c);
    static bool IsMark(char c);
    // Number of URI characters at the position; with option 0 ";", "," and "?" end the URI.
    static unsigned int GetUriLength(const char* pcPos, ESpecialCharactersAllowed eAllowed);

private:
    CString m_strScheme;
    CString m_strBody;
};
