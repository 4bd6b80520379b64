#include "hexconv.h"

#include <gtest/gtest.h>

TEST(Api, Placeholder) { EXPECT_STREQ(hexconv_version(), "1.5.0"); }
