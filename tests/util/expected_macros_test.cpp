// Propagation through RETURN_IF_ERROR and ASSIGN_OR_RETURN: the code survives, context is
// prefixed, values are moved out of temporaries, and each expression runs once.
#include "util/expected_macros.h"

#include <gtest/gtest.h>

#include <expected>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace kendrivel {
namespace {

// Counts its calls, so a test can see that the macro evaluated it once.
struct Source {
  // Goes up on success and on failure alike, so both paths of a macro can be checked.
  int calls = 0;
  // The result holds a unique_ptr, which cannot be copied, so a macro that copied the value out
  // would not compile.
  Result<std::unique_ptr<std::string>> text(bool ok) {
    ++calls;
    if (!ok) return fail(ErrorCode::kNotFound, "no text");
    return std::make_unique<std::string>("body");
  }
  Status check(bool ok) {
    ++calls;
    if (!ok) return fail(ErrorCode::kPermissionDenied, "denied");
    return {};
  }
};

Result<size_t> length_of(Source& source, bool ok) {
  // The enclosing function returns Result<size_t> while the expression is a Result of a pointer,
  // so on failure the error alone is carried over into the other result type.
  ASSIGN_OR_RETURN(auto text, source.text(ok));
  return text->size();
}

Result<size_t> length_with_context(Source& source, bool ok) {
  // The optional third argument is context text. It is put before the cause with a colon, giving
  // "Reading notes.txt: no text".
  ASSIGN_OR_RETURN(const auto text, source.text(ok), fmt::format("Reading {}", "notes.txt"));
  return text->size();
}

Status checked(Source& source, bool ok) {
  RETURN_IF_ERROR(source.check(ok));
  return {};
}

Result<int> checked_with_context(Source& source, bool ok) {
  // A Status is checked inside a function that returns Result<int>, so the error the macro returns
  // must convert to the function's own return type.
  RETURN_IF_ERROR(source.check(ok), "Opening the folder");
  return 1;
}

TEST(ExpectedMacrosTest, PropagatesTheErrorWithItsCode) {
  struct Case {
    const char* name;
    // A plain function pointer is enough, since the lambdas in the table capture nothing and
    // convert to it, and checked_with_context already has this signature.
    Result<int> (*run)(Source&, bool);
    ErrorCode code;
    const char* message;
  };
  const Case cases[] = {
      {"assign",
       [](Source& s, bool ok) -> Result<int> {
         // The error passes through two macros here, one in length_of and one in this lambda, and
         // must keep its code and message through both.
         ASSIGN_OR_RETURN(size_t n, length_of(s, ok));
         return static_cast<int>(n);
       },
       ErrorCode::kNotFound, "no text"},
      {"assign with context",
       [](Source& s, bool ok) -> Result<int> {
         ASSIGN_OR_RETURN(size_t n, length_with_context(s, ok));
         return static_cast<int>(n);
       },
       ErrorCode::kNotFound, "Reading notes.txt: no text"},
      {"status",
       [](Source& s, bool ok) -> Result<int> {
         RETURN_IF_ERROR(checked(s, ok));
         return 4;
       },
       ErrorCode::kPermissionDenied, "denied"},
      {"status with context", checked_with_context, ErrorCode::kPermissionDenied,
       "Opening the folder: denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Source source;
    Result<int> failed = c.run(source, false);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code(), c.code);
    EXPECT_EQ(failed.error().message(), c.message);
    // A macro that expanded its expression twice, once to test it and once to read it, would show
    // 2 calls here.
    EXPECT_EQ(source.calls, 1);

    // A fresh Source starts its count at zero, so the success path is counted apart from the
    // failure.
    Source passing;
    Result<int> passed = c.run(passing, true);
    ASSERT_TRUE(passed) << passed.error().message();
    EXPECT_EQ(passing.calls, 1);
  }
}

TEST(ExpectedMacrosTest, MovesTemporariesAndCopiesNamedResults) {
  // A move-only value leaves a temporary result.
  Source source;
  EXPECT_EQ(*length_of(source, true), 4u);

  // A named result keeps its value: the macro copies from an lvalue.
  const Result<std::string> named = std::string("kept");
  // The lambda's result is its own string; the check on the original afterwards shows that reading
  // it through the macro did not empty it.
  auto copy = [&]() -> Result<std::string> {
    ASSIGN_OR_RETURN(std::string value, named);
    return value + "!";
  };
  EXPECT_EQ(*copy(), "kept!");
  EXPECT_EQ(*named, "kept");
}

TEST(ExpectedMacrosTest, AssignsExistingVariablesAndStructuredBindings) {
  auto pair = [](bool ok) -> Result<std::pair<int, std::string>> {
    if (!ok) return fail(ErrorCode::kDataLoss, "cut short");
    return std::pair{7, std::string("seven")};
  };
  auto run = [&](bool ok) -> Result<std::string> {
    int number = 0;
    // Without a type in the first argument the macro assigns to the variable declared above
    // instead of declaring a new one.
    ASSIGN_OR_RETURN(number, (Result<int>(3)));
    // The preprocessor splits arguments at commas that are not inside parentheses, and square
    // brackets do not protect them. The binding therefore needs its own parentheses.
    ASSIGN_OR_RETURN((auto [count, name]), pair(ok), "Reading the pair");
    ASSIGN_OR_RETURN(auto a, Result<int>(1));
    // Several uses in one scope must not clash over any names the macro declares for itself.
    ASSIGN_OR_RETURN(auto b, Result<int>(2));
    return fmt::format("{} {} {}", number + a + b, count, name);
  };
  // The first number is the sum 3 + 1 + 2, which shows that all three single assignments took
  // effect.
  EXPECT_EQ(*run(true), "6 7 seven");
  ASSERT_FALSE(run(false));
  EXPECT_EQ(run(false).error().code(), ErrorCode::kDataLoss);
  EXPECT_EQ(run(false).error().message(), "Reading the pair: cut short");
}

TEST(ExpectedMacrosTest, ContextIsEvaluatedOnlyOnFailure) {
  int built = 0;
  auto context = [&] {
    ++built;
    return std::string("Saving");
  };
  auto run = [&](bool ok) -> Status {
    Source source;
    RETURN_IF_ERROR(source.check(ok), context());
    // On the failing run the macro above has already returned, so this context is not built either
    // and the counter ends at 1. On the passing run both macros are reached and neither builds its
    // text.
    ASSIGN_OR_RETURN(auto text, source.text(ok), context());
    return {};
  };
  ASSERT_TRUE(run(true));
  EXPECT_EQ(built, 0);
  ASSERT_FALSE(run(false));
  EXPECT_EQ(built, 1);
}

// A failure of another library's type, as a module edge meets it.
std::expected<int, int> parsed_errno(bool ok) {
  if (!ok) return std::unexpected(2);
  return 7;
}

Error from_errno(int value) {
  return Error(value == 2 ? ErrorCode::kNotFound : ErrorCode::kInternal, "No such file");
}

TEST(ExpectedMacrosTest, AnAdjusterTurnsTheErrorIntoTheOneToReturn) {
  auto assign = [](bool ok) -> Result<int> {
    // A callable as third argument receives the error, and what it returns becomes the returned
    // error. Here 2 becomes kNotFound, while the success value 7 goes on to give 8.
    ASSIGN_OR_RETURN(int value, parsed_errno(ok), from_errno);
    return value + 1;
  };
  auto check = [](bool ok) -> Result<int> {
    Source source;
    // The adjuster may replace the code as well as the text: kPermissionDenied goes in and
    // kUnavailable comes out.
    RETURN_IF_ERROR(source.check(ok), [](const Error& error) {
      return Error(ErrorCode::kUnavailable, error.message() + ", try again");
    });
    return 0;
  };
  // The adjuster may answer a type of its own, for a function that returns one.
  auto foreign = [](bool ok) -> std::expected<int, std::string> {
    Source source;
    // The adjuster's std::string becomes the error of the std::expected returned here, so the code
    // is dropped and the message alone is left.
    ASSIGN_OR_RETURN(auto text, source.text(ok), [](Error error) { return error.message(); });
    return static_cast<int>(text->size());
  };
  EXPECT_EQ(assign(true), 8);
  EXPECT_EQ(assign(false).error().code(), ErrorCode::kNotFound);
  EXPECT_EQ(assign(false).error().message(), "No such file");
  EXPECT_EQ(check(true), 0);
  EXPECT_EQ(check(false).error().code(), ErrorCode::kUnavailable);
  EXPECT_EQ(check(false).error().message(), "denied, try again");
  EXPECT_EQ(foreign(true), 4);
  EXPECT_EQ(foreign(false).error(), "no text");
}

}  // namespace
}  // namespace kendrivel
