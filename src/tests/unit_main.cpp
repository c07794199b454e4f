#include "tests/support.hpp"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // The environment is set before the first thread of the shell's runtime starts.
    plenx::test::prepare_environment();
    plenx::test::services();
    ::testing::InitGoogleTest(&argc, argv);
    int status = RUN_ALL_TESTS();
    plenx::test::remove_environment();
    return status;
}
