// The stand-ins for the jitter buffer, the comfort-noise codec and the voice activity detector
// that this program links.
#define ZOVOR_PASS_THROUGH_DEFINE
#define SCRIPTED_VAD_DEFINE
#include "support/CngStandIn.h"
#include "support/ScriptedVad.h"
#include "support/ZovorPassThrough.h"
