// A program that has a DR of its own keeps it when it includes the toolkit.
namespace DR {
inline int answer() { return 42; }
}  // namespace DR

#define DEZIZE_RIV_KEEP_DR
#include "dezize_riv/toolkit.h"

#include <gtest/gtest.h>

namespace {

TEST(ToolkitRoot, AnExistingDrKeepsItsMeaning) {
    EXPECT_EQ(DR::answer(), 42);
    EXPECT_STREQ(DezizeRiv::VERSION, "0.18.0");
}

}  // namespace
