#include "XmlTestSupport.h"

namespace
{
const ::testing::Environment* const gs_pEnvironment =
    ::testing::AddGlobalTestEnvironment(new xml_test::CXmlEnvironment);
}  // namespace
