// Paths of the application trace file and the SIP trace file with their ".bak" copies; set by
// the engine's start-up from the trace path.
#pragma once

extern char g_szAPPLICATION_TRACE_FILENAME[1024];
extern char g_szAPPLICATION_BACK_TRACE_FILENAME[1024];
extern char g_szAPPLICATION_SIP_TRACE_FILENAME[1024];
extern char g_szAPPLICATION_BACK_SIP_TRACE_FILENAME[1024];
