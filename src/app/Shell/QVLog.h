// The interface log: printf-style lines of the interface written into the engine's trace, one
// line at level 4 on the node "/Q7KZevClient/Classes", from any thread.
#pragma once

#if defined(__GNUC__)
#define KV_PRINTF_FORMAT(nFormat, nArgs) __attribute__((format(printf, nFormat, nArgs)))
#else
#define KV_PRINTF_FORMAT(nFormat, nArgs)
#endif

// A null format writes nothing.
void QVLog(const char* pszFormat, ...) KV_PRINTF_FORMAT(1, 2);
void QVLogText(const char* pszText);

// The first launch steps run before the engine's packages and the trace settings: from
// QVLogHoldEarly on, lines are held (at most uQVLOG_EARLY_LINES of them) and QVLogFlushEarly
// writes them once the trace is set up; after it nothing is held.
constexpr unsigned uQVLOG_EARLY_LINES = 64;
void QVLogHoldEarly();
void QVLogFlushEarly();
