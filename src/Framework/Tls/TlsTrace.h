// Trace nodes of the TLS classes: "Tls" under "Framework" and one child per class; registered
// by the framework start-up (QvTlsRegisterTraceNodes does it for programs that start only
// only some of the framework).
#pragma once

#include "Framework/Basic/QvTrace.h"

extern STraceNode g_stFrameworkTls;
extern STraceNode g_stFrameworkTlsCAsyncTlsServerSocketBase;
extern STraceNode g_stFrameworkTlsCAsyncTlsServerSocket;
extern STraceNode g_stFrameworkTlsCAsyncTlsSocket;
extern STraceNode g_stFrameworkTlsCAsyncTlsSocketBase;
extern STraceNode g_stFrameworkTlsCAsyncTlsSocketFactoryCreationMgr;
extern STraceNode g_stFrameworkTlsCTlsContext;
extern STraceNode g_stFrameworkTlsCTlsSession;
extern STraceNode g_stFrameworkTlsCTlsSessionOpenSsl;
extern STraceNode g_stFrameworkTlsCTlsSessionNokaraSs;

// Registers "Tls" under pstFramework and the class nodes under it; the unregistration removes
// them all.
void QvTlsRegisterTraceNodes(STraceNode* pstFramework);
void QvTlsUnregisterTraceNodes(STraceNode* pstFramework);
