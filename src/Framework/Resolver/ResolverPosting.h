// Packing of the resolver's posted messages (included by the resolver's sources only).
#pragma once

#include "Framework/ServicingThread/EventDrivenPosting.h"

namespace ResolverPosting
{
using EventDrivenPosting::Extract;
using EventDrivenPosting::Post;
}  // namespace ResolverPosting
