// Packing and posting of an asynchronous socket's operations to its servicing thread, shared by
// the socket classes (included by their sources only).
#pragma once

#include "Framework/Basic/QvTrace.h"
#include "Framework/Network/CSocketAddr.h"
#include "Framework/ServicingThread/EventDrivenPosting.h"

namespace AsyncSocketPosting
{
using EventDrivenPosting::Extract;
using EventDrivenPosting::Post;
using EventDrivenPosting::PostWaited;
using EventDrivenPosting::RunOrPost;
}  // namespace AsyncSocketPosting
