// The number a user types back to confirm a manual emergency action.

#include "rules/ConfirmationCode.h"

#include <gtest/gtest.h>

using namespace rules;

TEST(ConfirmationCode, IsZeroToOneThousandCutTowardsZero) {
    EXPECT_EQ(ConfirmationCodeFrom(0), 0);
    EXPECT_EQ(ConfirmationCodeFrom(32767), 1000);
    EXPECT_EQ(ConfirmationCodeFrom(32766), 999);
    EXPECT_EQ(ConfirmationCodeFrom(17597), 537);
    EXPECT_EQ(ConfirmationCodeFrom(32768 + 17597), 537); // a wider generator folds back
    for (int k = 0; k < 1000; ++k) {
        const int code = NextConfirmationCode();
        ASSERT_GE(code, 0);
        ASSERT_LE(code, 1000);
    }
}
