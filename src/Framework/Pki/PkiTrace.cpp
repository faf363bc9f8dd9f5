#include "Framework/Pki/PkiTrace.h"

STraceNode g_stFrameworkPki;
