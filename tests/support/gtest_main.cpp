/*
 * Runs the linked GoogleTest tests between isolateHome() and cleanupHome(), returning their
 * result.
 */
#include "support/TestEnv.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    orveltest::isolateHome();
    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    orveltest::cleanupHome();
    return rc;
}
