// The stand-ins for the jitter buffer and the comfort-noise codec that this program links.
#define ZOVOR_PASS_THROUGH_DEFINE
#include "support/CngStandIn.h"
#include "support/ZovorPassThrough.h"
