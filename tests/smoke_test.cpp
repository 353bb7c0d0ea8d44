/*
 * Opens one short text as ANSI and checks the reported character set.
 */
#include <gtest/gtest.h>

#include "support/harness.h"

TEST(Smoke, OpenAndClose) {
  txtest::Doc doc("hello", kTypeAnsi8);
  ASSERT_NE(doc.Proc(), nullptr);
  EXPECT_EQ(doc.Info().Charset, static_cast<uint32_t>(kCharsetAnsi));
}
