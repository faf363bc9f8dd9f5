// Helpers shared by the SIP core services' own sources.
#pragma once

#include "Framework/Cap/CString.h"
#include "SipStack/SipParser/CSipTransportTools.h"

namespace SipCoreSvcInternal
{
// The transport a NAPTR record's services field names; 0 for none known.
inline ESipTransport TransportOfServices(const CString& rstrServices)
{
    if (rstrServices == "SIP+D2U")
    {
        return eUDP;
    }
    if (rstrServices == "SIP+D2T")
    {
        return eTCP;
    }
    if (rstrServices == "SIPS+D2T")
    {
        return eTLS;
    }
    return static_cast<ESipTransport>(0);
}
}  // namespace SipCoreSvcInternal
