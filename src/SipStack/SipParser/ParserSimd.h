// The parser scans received text sixteen bytes at a time where the CPU has SSE2; every such block
// has a scalar form for other CPUs. KV_SCALAR_PARSER (the CMake option of that name, set on this
// package only) compiles the scalar forms on x86 too, so that scripts/test runs them. Include this
// only from the parser's own sources: the choice must be the same in every file that uses it.
#pragma once

#if defined(__SSE2__) && !defined(KV_SCALAR_PARSER)
#define KV_PARSER_SSE2 1
#include <emmintrin.h>
#endif
