// The network tools: blocking DNS lookups that return plain records, the setting of the
// resolver's name servers, and (from Framework/Network/NetworkTools.h) the choice of the local
// address. The lookups block the calling thread until the resolver's thread has answered; they
// must not be called on that thread.
#pragma once

#include "Framework/Basic/Result.h"
#include "Framework/Cap/CList.h"
#include "Framework/Network/CSocketAddr.h"
#include "Framework/Network/NetworkTools.h"
#include "Framework/Resolver/SNaptrRecord.h"
#include "Framework/Resolver/SSrvRecord.h"

// True when the resolver delivered addresses; they replace the list's content. Otherwise the
// list is left as it was.
bool GetHostByName(const char* pszName, CList<CSocketAddr>& rlstOut, CSocketAddr::EAddressFamily eFamily);
// The first address found.
bool GetHostByName(const char* pszName, CSocketAddr& rOut, CSocketAddr::EAddressFamily eFamily);
// pszName is the full SRV owner name. The records found are appended to the list, in RFC 2782
// order, each with the addresses of its target.
bool GetSrvRecord(const char* pszName, CList<SSrvRecord>& rlstOut, CSocketAddr::EAddressFamily eFamily);
// Looks up "_service._protocol.domain"; false without a lookup when any part is null or empty.
bool GetSrvRecord(const char* pszService, const char* pszProtocol, const char* pszDomain, CList<SSrvRecord>& rlstOut,
                  CSocketAddr::EAddressFamily eFamily);
// The NAPTR records found are appended by order, then preference, each with its SRV records.
bool GetNaptrRecord(const char* pszDomain, CList<SNaptrRecord>& rlstOut, CSocketAddr::EAddressFamily eFamily);
QvResult ResolverSetServerList(const CList<CSocketAddr>& rlstServers);
