// Class identifiers of the built-in asynchronous sockets, as the socket factory names them.
#pragma once

#include "Framework/ECom/SEComGuid.h"

inline constexpr SEComGuid CLSID_CAsyncUdpSocket = MakeEComGuid("CAsyncUdpSocket");
inline constexpr SEComGuid CLSID_CAsyncTcpSocket = MakeEComGuid("CAsyncTcpSocket");
inline constexpr SEComGuid CLSID_CAsyncTcpServerSocket = MakeEComGuid("CAsyncTcpServerSocket");
inline constexpr SEComGuid CLSID_CTcpSocketOptions = MakeEComGuid("CTcpSocketOptions");
