// One free function per socket option: each sets the option on a handle, traces the call and
// maps a failure through GetSocketErrorId. None checks the handle itself.
#pragma once

#include <stdint.h>

#include "Framework/Basic/Result.h"

QvResult SetSockOptTransmitBufferSize(int nHandle, unsigned uSize);
QvResult SetSockOptReceiveBufferSize(int nHandle, unsigned uSize);
// Where the platform has no per-handle SIGPIPE switch, succeeds without a call: every send of
// the sockets passes MSG_NOSIGNAL instead.
QvResult SetSockOptNoSigPipe(int nHandle, bool bEnable);
QvResult SetSockOptReuseAddress(int nHandle, bool bEnable);
QvResult SetSockOptKeepAliveEnable(int nHandle, bool bEnable);
QvResult SetSockOptBroadcast(int nHandle, bool bEnable);
// bEnable keeps Nagle's algorithm (TCP_NODELAY 0); false switches it off.
QvResult SetSockOptNagle(int nHandle, bool bEnable);
// A failure is only traced: the result is always 0, so a forced close always goes on.
QvResult SetSockOptLinger(int nHandle, bool bEnable, unsigned uSeconds);
QvResult SetSockOptTos(int nHandle, uint8_t uTos);
QvResult SetSockOptBlocking(int nHandle, bool bBlocking);
// Not implemented: traces and returns 0.
QvResult SetSockOpt8021QUserPriority(int nHandle, bool bEnable, uint8_t uPriority);
// The handle's pending error (SO_ERROR), stored through puPending when given and read.
QvResult GetSockOptError(int nHandle, unsigned* puPending);
