// The C interface of the jitter buffer and the comfort-noise codec as the engine calls them:
// plain functions on caller-held instances, 0 (or a count) on success and -1 with an error code
// kept in the instance on failure.
#pragma once

#include <stdint.h>

#include "voice_engine/signal_processing/zovor/cng_interface.h"
#include "voice_engine/signal_processing/zovor/zovor_interface.h"
