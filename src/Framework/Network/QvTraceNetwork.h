// Filler of the trace line's host column: the local interface address through which a given
// remote host is reached.
#pragma once

#include "Framework/Basic/Result.h"

// Reads pszText as an address (port 0; an unreadable text counts as the unspecified address),
// asks for the local address used toward it and writes that address's text into pszField (at
// most uSize - 1 characters and a NUL). Returns 1; 0 (nothing written) without a field.
int QvTraceNetworkFillHostNameField(char* pszField, const char* pszText, unsigned uSize);

// Installs QvTraceNetworkFillHostNameField as the trace module's host filler.
QvResult InitializeQvTraceNetwork();
QvResult FinalizeQvTraceNetwork();
