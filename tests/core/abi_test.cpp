// Calls the core through its public C header and shared library only.
#include "qx.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

TEST(CoreAbi, DriversIsAMallocedPlainText) {
    char* names = QXSQLDrivers();
    ASSERT_NE(names, nullptr);
    const std::string text(names);
    std::free(names);
    // Plain comma-joined names, never JSON.
    EXPECT_EQ(text.find('{'), std::string::npos);
}
