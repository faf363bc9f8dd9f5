// Test support: a single-part message body of a given type and text.
#pragma once

#include <gtest/gtest.h>
#include <string>

#include "Framework/Cap/CBlob.h"
#include "SipStack/SipParser/CRawHeader.h"
#include "SipStack/SipParser/CSipHeader.h"
#include "SipStack/SipParser/CSipMessageBody.h"

namespace sce_component_test
{
// The type passes through raw header text and Parse, so it may carry parameters as in a received
// message. Header and content are not freed here once AddBody has them. The caller receives a bare
// pointer and has to dispose of the body.
inline CSipMessageBody* TextBody(const std::string& rstrType, const std::string& rstrText)
{
    CSipHeader* pType = new CSipHeader(eHDR_CONTENT_TYPE);
    CRawHeader* pRaw = new CRawHeader();
    pRaw->AppendText(rstrType.data(), static_cast<unsigned int>(rstrType.size()));
    EXPECT_EQ(resS_OK, pType->SetRawHeader(pRaw));
    pType->Parse(0);
    CBlob* pContent = new CBlob();
    pContent->Append(reinterpret_cast<const unsigned char*>(rstrText.data()),
                     static_cast<unsigned int>(rstrText.size()));
    CSipMessageBody* pBody = new CSipMessageBody();
    pBody->AddBody(pContent, pType, nullptr);
    return pBody;
}
}  // namespace sce_component_test
