// The voice activity detector as the engine calls it.
#pragma once

#include "voice_engine/signal_processing/rez/vad.h"
