// Closes the list of the engine object's bases; carries no interface.
#pragma once

#include "voice_engine/core/DORIVEBaseImpl.h"

class DORIVEEmpty : public virtual DORIVEBaseImpl
{
protected:
    DORIVEEmpty() {}
    ~DORIVEEmpty() override {}
};
