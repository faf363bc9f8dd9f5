#include "Framework/Crypto/CryptoTrace.h"

STraceNode g_stFrameworkCrypto;
