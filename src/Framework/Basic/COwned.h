// An object owned by one holder: freed on every exit of the holder's scope. A function that takes
// ownership of an argument adopts it into a COwned on its first line and calls release() once,
// where the ownership really passes on; a member that owns is a COwned beside the CSharedPtr
// members that hold counted references.
#pragma once

#include <memory>

template <class T>
using COwned = std::unique_ptr<T>;
