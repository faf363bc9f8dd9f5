// The pres URI of the presence scheme: "pres:" and a mailbox address without port.
#pragma once

#include "SipStack/SipParser/CMailboxUri.h"

class CPresUri : public CMailboxUri
{
public:
    CPresUri();
    CPresUri(const CPresUri& rOther);
    ~CPresUri() override;

    IUri* GenerateCopy() const override;
    const char* GetScheme() const override { return "pres"; }
    EUriType GetUriType() const override { return ePRES; }
    // Fails with resFE_INVALID_ARGUMENT without local part or host; the port is always 0.
    QvResult Parse(ESpecialCharactersAllowed eAllowed, const char*& rpcPos) override;
    void Serialize(CBlob& rBlob) const override;
};
