#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // Death tests fork from a clean re-executed child: safe with threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
