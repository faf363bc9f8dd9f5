// Appending to a blob in many small pieces.
#pragma once

#include "Framework/Basic/Result.h"

class CBlob;

// Appends the bytes, doubling the blob's capacity when it must grow: blobs otherwise grow to
// exactly what each insertion needs, and a long text built piece by piece would be copied once per
// piece.
QvResult XmlAppendToBlob(CBlob& rBlob, const unsigned char* puData, unsigned uSize);
