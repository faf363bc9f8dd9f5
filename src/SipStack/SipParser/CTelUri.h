// The tel URI of RFC 3966: a global number beginning with "+", or a local number with a phone
// context, and parameters.
#pragma once

#include "SipStack/SipParser/CToken.h"
#include "SipStack/SipParser/IUri.h"

class CGenParamList;

class CTelUri : public IUri
{
public:
    CTelUri();
    CTelUri(const CTelUri& rOther);
    ~CTelUri() override;
    CTelUri& operator=(const CTelUri& rOther);

    // The number is not empty and begins with "+".
    bool IsGlobalPhoneNumber() const;
    const CToken& GetNumber() const { return m_tokNumber; }
    CToken& GetNumber() { return m_tokNumber; }
    const CGenParamList* GetParamList() const { return m_pParamList; }

    IUri* GenerateCopy() const override;
    const char* GetScheme() const override { return "tel"; }
    EUriType GetUriType() const override { return eTEL; }
    // Numbers equal without visual separators, parameters by the tel URI rules.
    bool IsEquivalent(const IUri& rOther) const override;
    // Parameters are always read, bare or not. A local number without phone context is
    // accepted with a warning.
    QvResult Parse(ESpecialCharactersAllowed eAllowed, const char*& rpcPos) override;
    void Reset() override;
    void Serialize(CBlob& rBlob) const override;

private:
    CToken m_tokNumber;
    CGenParamList* m_pParamList;
};
