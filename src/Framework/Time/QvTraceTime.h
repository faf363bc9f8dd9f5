// Writer of the trace line's local-time column.
#pragma once

#include "Framework/Basic/Result.h"

// Writes the current local time as exactly 16 characters, "Mar  5 09:07:03 " (month name, day
// padded with a blank, time, a blank), without a NUL; returns 16, or 0 (nothing written) when
// fewer than 16 characters of room are given.
int GetFormattedTime(char* pszOut, int nSize);

// Installs GetFormattedTime as the trace module's local-time writer.
QvResult InitializeQvTraceTime();
QvResult FinalizeQvTraceTime();
