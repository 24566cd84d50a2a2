#pragma once
// A test that needs an outside tool (tshark, ...) which is not installed.

#include <QtGlobal>

#include <gtest/gtest.h>

// Skips the rest of the test where a developer lacks the tool (scripts/install-deps
// installs it), but fails it under CI (environment variable CI set), where a quiet skip
// would pass a check that never ran. Use in the test body only: it returns from it.
#define CORVANEL_REQUIRE_TOOL(missing, message) \
    do { \
        if (missing) { \
            if (qEnvironmentVariableIsSet("CI")) \
                FAIL() << message; \
            GTEST_SKIP() << message; \
        } \
    } while (0)
