// The real voice engine's entry points, counting the engines made and not yet ended, for tests
// that check the media engine ends its voice engine.
#pragma once

#include "Rtp/MteiDavu/DavuVoiceEngineApi.h"

const SDavuEntryPoints& CountedRealEntryPoints();
int LiveVoiceEngines();
