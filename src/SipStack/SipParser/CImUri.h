// The im URI of the instant-messaging scheme: "im:" and a mailbox address without port.
#pragma once

#include "SipStack/SipParser/CMailboxUri.h"

class CImUri : public CMailboxUri
{
public:
    CImUri();
    CImUri(const CImUri& rOther);
    ~CImUri() override;

    IUri* GenerateCopy() const override;
    const char* GetScheme() const override { return "im"; }
    EUriType GetUriType() const override { return eIM; }
    // Fails with resFE_INVALID_ARGUMENT without local part or host; the port is always 0.
    QvResult Parse(ESpecialCharactersAllowed eAllowed, const char*& rpcPos) override;
    void Serialize(CBlob& rBlob) const override;
};
