// The error traces of the TLS socket classes, shared by the sources each class is split over.
#pragma once

#include "Framework/Basic/QvTrace.h"
#include "Framework/Tls/TlsTrace.h"

#define TLSBASE_TRACE_ERROR(pszOperation, res)                                                                         \
    QvTrace2(0, &g_stFrameworkTlsCAsyncTlsSocketBase, "CAsyncTlsSocketBase(%p)::" pszOperation "-ERROR: (%x) \"%s\"",  \
             static_cast<const void*>(this), (res), QvResultGetMsgStr(res))

#define TLS_TRACE_ERROR(pszOperation, res)                                                                             \
    QvTrace2(0, &g_stFrameworkTlsCAsyncTlsSocket, "CAsyncTlsSocket(%p)::" pszOperation "-ERROR: (%x) \"%s\"",          \
             static_cast<void*>(this), (res), QvResultGetMsgStr(res))
