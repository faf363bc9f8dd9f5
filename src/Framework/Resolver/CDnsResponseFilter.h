// Cuts an accepted response down to what the question asked for, before it is delivered or
// cached: the question becomes the transaction's own; answer records are kept only when their
// owner is the question name or a CNAME target reached from it; additional records only when
// they are addresses of an SRV target kept in the answer; authority records only when they are
// SOA records of a zone holding one of those names. Records a server adds about other names can
// then never poison the cache or a lookup.
#pragma once

#include "Framework/Resolver/CDnsPacket.h"

class CDnsResponseFilter
{
public:
    static void Apply(const CDnsPacket::SQuestion& rQuestion, CDnsPacket& rPacket);

    // DNS names compare without regard to ASCII letter case.
    static bool IsSameName(const CString& rstrA, const CString& rstrB);
    // True when rstrName is rstrZone or lies below it (the root zone holds every name).
    static bool IsInZone(const CString& rstrName, const CString& rstrZone);
};
