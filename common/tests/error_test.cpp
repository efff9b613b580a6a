#include "common/error.h"

#include <gtest/gtest.h>

#include "common/result.h"

namespace common {
namespace {

TEST(ErrorChain, JoinsOutermostFirstWithColons) {
  EXPECT_EQ(chain_text(make_error("alone")), "alone");
  Error e = wrap_error("installer broker staging failed", wrap_error("download failed", make_error("timed out")));
  EXPECT_EQ(chain_text(e), "installer broker staging failed: download failed: timed out");
}

TEST(ErrorFatal, WithoutCauseIsOneLine) {
  EXPECT_EQ(fatal_text(make_error("public key must be 32 bytes")), "Error: public key must be 32 bytes\n");
}

TEST(ErrorFatal, OneCauseIsIndentedWithoutNumber) {
  Error e = wrap_error("IO error in winapi call", make_error("Access is denied. (os error 5)"));
  EXPECT_EQ(fatal_text(e),
            "Error: IO error in winapi call\n"
            "\n"
            "Caused by:\n"
            "    Access is denied. (os error 5)\n");
}

TEST(ErrorFatal, SeveralCausesAreNumberedFromZero) {
  Error e = wrap_error("outer", wrap_error("middle", make_error("inner")));
  EXPECT_EQ(fatal_text(e),
            "Error: outer\n"
            "\n"
            "Caused by:\n"
            "    0: middle\n"
            "    1: inner\n");
}

TEST(ErrorWrap, KeepsTheInnerErrorIntactAndShared) {
  Error inner = wrap_error("b", make_error("c"));
  Error outer = wrap_error("a", inner);
  EXPECT_EQ(chain_text(inner), "b: c");
  ASSERT_NE(outer.cause, nullptr);
  EXPECT_EQ(outer.cause->text, "b");
  Error copy = outer;  // copies share the causes, which are immutable
  EXPECT_EQ(copy.cause.get(), outer.cause.get());
  EXPECT_EQ(chain_text(copy), "a: b: c");
}

TEST(ResultStatus, CarriesAValueOrAnError) {
  Result<int> good = 7;
  ASSERT_TRUE(good);
  EXPECT_EQ(*good, 7);
  Result<int> bad = make_error("nope");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "nope");
  EXPECT_TRUE(ok_status().ok());
}

}  // namespace
}  // namespace common
