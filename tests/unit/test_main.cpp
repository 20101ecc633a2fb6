// Test entry: runs every test on the large-stack thread.
#include <gtest/gtest.h>

#include "quarn_diag/large_stack.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  return quarn::diag::run_on_large_stack([] { return RUN_ALL_TESTS(); });
}
