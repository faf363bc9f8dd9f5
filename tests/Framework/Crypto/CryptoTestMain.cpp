#include "CryptoTestSupport.h"

namespace
{
const ::testing::Environment* const gs_pEnvironment =
    ::testing::AddGlobalTestEnvironment(new crypto_test::CCryptoEnvironment);
}  // namespace
