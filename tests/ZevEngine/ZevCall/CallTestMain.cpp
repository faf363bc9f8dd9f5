/*
 * Hands gtest the call tests' environment before any test runs.
 */
#include "CallTestSupport.h"

namespace
{
const ::testing::Environment* const gs_pEnvironment =
    ::testing::AddGlobalTestEnvironment(new call_test::CCallEnvironment);
}  // namespace
