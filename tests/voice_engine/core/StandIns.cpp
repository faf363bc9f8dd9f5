// The stand-in for the jitter buffer that this program links.
#define ZOVOR_PASS_THROUGH_DEFINE
#include "support/ZovorPassThrough.h"
