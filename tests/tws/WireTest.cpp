#include "tws/Wire.h"

#include <gtest/gtest.h>

TEST(Wire, Placeholder) { EXPECT_EQ(tws::formatDouble(0), "0.0"); }
