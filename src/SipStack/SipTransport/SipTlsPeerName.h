// Which packets a TLS connection may carry: only those whose peer must prove the very name the
// connection's peer proved.
#pragma once

class CString;

// True when both texts name the same TLS peer: equal ignoring letter case, or numeric addresses
// that are the same address however written ("[::1]" and "0::1"). An empty text names nobody.
bool IsSameTlsPeerName(const CString& rstrA, const CString& rstrB);
// True for an IPv4 or IPv6 address written as text, an IPv6 reference in brackets included.
bool IsNumericTlsPeerName(const CString& rstrName);
