// Entry point of every test program: tests only ever run inside the sandbox.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "txm_test.h"

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    bool listing = testing::GTEST_FLAG(list_tests);
    if (!listing && !txmtest::InSandbox()) {
        fprintf(stderr, "%s: refusing to run outside the sandbox; use the sandbox launcher (build/sandbox/run -- %s)\n",
                argv[0], argv[0]);
        return 2;
    }
    return RUN_ALL_TESTS();
}
