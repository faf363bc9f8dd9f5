#include "SipStack/SipParser/CImUri.h"

CImUri::CImUri()
    : CMailboxUri(false)
{
}

CImUri::CImUri(const CImUri& rOther) = default;

CImUri::~CImUri() = default;

IUri* CImUri::GenerateCopy() const
{
    return new CImUri(*this);
}

QvResult CImUri::Parse(ESpecialCharactersAllowed eAllowed, const char*& rpcPos)
{
    return ParseSchemeAddress(eAllowed, rpcPos);
}

void CImUri::Serialize(CBlob& rBlob) const
{
    SerializeWithScheme(rBlob);
}
