// Comparisons of identifiers and of component identities.
#pragma once

#include "Framework/ECom/IEComUnknown.h"

// True when the length fields are equal and the names are equal over that length.
bool IsEqualSEComGuid(const SEComGuid* pGuid1, const SEComGuid* pGuid2);

// True when both interfaces belong to one object (the same IID_IEComUnknown answer); false with
// a null argument.
bool IsEqualECom(IEComUnknown* pIEComIf1, IEComUnknown* pIEComIf2);
