// The servicing thread on which the client engine, the SIP core and the media session proxy run:
// the SIP core's own g_pCoreThread. Until the client engine's start-up exists, it (or a test)
// installs it here.
#pragma once

#include "Framework/ECom/IEComUnknown.h"
#include "SipStack/SipCore/SipCoreGlobals.h"

// Holds a reference on the thread given (null drops it).
void SceSetCoreThread(IEComUnknown* pCoreThread);
