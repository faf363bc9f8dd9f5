#include <gtest/gtest.h>

#include "voice_engine/signal_processing/rez/voice_quality.h"

TEST(VqeFrontEnd, Smoke)
{
    VEROVAV_inst* p = nullptr;
    ASSERT_EQ(0, VEROVAV_Create(&p, 16000, (500u << 16) | 100u, 255u << 16, 0xffff, 0));
    EXPECT_EQ(0, VEROVAV_Init(p, 8000, 48000));
    EXPECT_EQ(0, VEROVAV_Free(p));
}
