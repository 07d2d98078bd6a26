/*
 * A test that always passes, showing that the test program builds and links.
 */
#include <gtest/gtest.h>
TEST(Build, Links) { SUCCEED(); }
