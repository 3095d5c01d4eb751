// A program for checking the Wine test harness itself: one case passes, one fails.
#include <gtest/gtest.h>

TEST(Harness, Passes) {
  EXPECT_EQ(1 + 1, 2);
}

TEST(Harness, Fails) {
  EXPECT_EQ(1 + 1, 3) << "fails on purpose";
}
