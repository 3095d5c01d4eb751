// The result type shared by the fallible operations.
#include "base/result.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace taluvex {
namespace {

// Both returns convert implicitly to the result type. The digit check comes before `std::stoi`,
// which would otherwise accept "4x" as 4.
Result<std::unique_ptr<int>> read_number(const std::string& text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
    return Error{"not a number: " + text};
  return std::make_unique<int>(std::stoi(text));
}

TEST(Result, CarriesAMoveOnlyValueOrTheReason) {
  auto read = read_number("42");
  ASSERT_TRUE(read);
  // The move makes the dereference yield an rvalue; a `unique_ptr` cannot be copied out of an
  // lvalue result.
  std::unique_ptr<int> number = *std::move(read);
  EXPECT_EQ(*number, 42);

  const auto refused = read_number("4x");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), Error{"not a number: 4x"});
  EXPECT_EQ(read_number("").value_or(nullptr), nullptr);
}

TEST(Result, ReadingTheWrongSideThrowsAndNamesTheReason) {
  const Result<int> failed = Error{"the server is down"};
  try {
    static_cast<void>(failed.value());
    // Reached only when `value()` returns instead of throwing.
    ADD_FAILURE() << "no exception";
  } catch (const BadResultAccess& error) {
    EXPECT_STREQ(error.what(), "the operation failed: the server is down");
  }
  // The check works both ways: asking a success for its error throws the same exception type.
  EXPECT_THROW(static_cast<void>(Result<int>(3).error()), BadResultAccess);

  // With no value to carry, a default-constructed `Result<void>` is the success, and `value()`
  // serves only to throw on failure.
  const Result<void> done;
  EXPECT_TRUE(done);
  EXPECT_NO_THROW(done.value());
  EXPECT_THROW(static_cast<void>(done.error()), BadResultAccess);
  const Result<void> not_done = Error{"no space left"};
  EXPECT_FALSE(not_done);
  EXPECT_EQ(not_done.error().reason, "no space left");
  EXPECT_THROW(not_done.value(), BadResultAccess);
}

}  // namespace
}  // namespace taluvex
