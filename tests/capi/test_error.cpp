// Last-error buffer and assertion texts.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "rsession.h"
#include "tessaro.h"

// Checks two kinds of error text. The first tests write a message with set_error or fail_error and
// read it back through tessaro_last_error, clearing first where leftover text could mislead. The
// assertion tests instead catch the R error that assertion_failed raises and compare its whole
// text, including where long expressions and file names are cut.
extern "C" void assertion_failed(const char *expr, const char *file, int line);

TEST(ErrorState, RecordsReplacesAndClears) {
  clear_error();
  EXPECT_EQ(tessaro_last_error(), nullptr);
  set_error("first");
  EXPECT_STREQ(tessaro_last_error(), "first");
  EXPECT_FALSE(fail_error("second"));
  EXPECT_STREQ(tessaro_last_error(), "second");
  clear_error();
  EXPECT_EQ(tessaro_last_error(), nullptr);  // null, not an empty text
}

TEST(ErrorState, NullMessageIsInternalError) {
  set_error(nullptr);
  EXPECT_STREQ(tessaro_last_error(), "internal error");
  // Without this clear, the text left by set_error would satisfy the second check even if
  // fail_error stored nothing.
  clear_error();
  EXPECT_FALSE(fail_error(nullptr));
  EXPECT_STREQ(tessaro_last_error(), "internal error");
}

TEST(ErrorState, LongMessageIsCutTo255) {
  const std::string msg(300, 'x');
  set_error(msg.c_str());
  EXPECT_EQ(std::string(tessaro_last_error()), msg.substr(0, 255));
}

TEST(ErrorState, PercentSignsAreKept) {
  set_error("100% of %s %d");
  EXPECT_STREQ(tessaro_last_error(), "100% of %s %d");
}

TEST(ErrorState, EachThreadHasItsOwnBuffer) {
  set_error("main thread");
  // Starts non-null, so the null check after the join also proves that the worker's read took
  // place.
  const char *seen_empty = "unset";
  std::string seen_own;
  std::thread t([&] {
    seen_empty = tessaro_last_error();  // a new thread starts empty
    set_error("worker thread");
    // Copied into a string because the worker's buffer need not outlive its thread.
    seen_own = tessaro_last_error();
  });
  t.join();
  EXPECT_EQ(seen_empty, nullptr);
  EXPECT_EQ(seen_own, "worker thread");
  EXPECT_STREQ(tessaro_last_error(), "main thread");
}

namespace {
std::string assertion_text(const std::string &expr, const std::string &file, int line) {
  return r_error_of([&] { assertion_failed(expr.c_str(), file.c_str(), line); });
}
}  // namespace

TEST(Assertion, TextFormat) {
  EXPECT_EQ(assertion_text("C != 0 && G != 0", "VYW", 43),
            "Assertion failed: C != 0 && G != 0, at line 43 of file VYW");
}

TEST(Assertion, ExpressionBudgetFollowsFileNameLength) {
  const std::string file(10, 'f');  // budget 148 - 10 = 138
  struct Case {
    size_t len;
    std::string shown;
  } cases[] = {
      {137, std::string(137, 'e')},
      {138, std::string(138, 'e') + "..."},  // equal to the budget is cut too
      {200, std::string(138, 'e') + "..."},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(assertion_text(std::string(c.len, 'e'), file, 7),
              "Assertion failed: " + c.shown + ", at line 7 of file " + file)
        << "expression length " << c.len;
  }
}

TEST(Assertion, LongFileNameIsCutTo75) {
  const std::string file = std::string(75, 'a') + "bcdef";
  // The budget uses the cut name: 148 - 75 = 73 characters of the expression remain. INT_MAX gives
  // the longest positive line number, ten digits.
  const std::string text = assertion_text(std::string(100, 'e'), file, 2147483647);
  EXPECT_EQ(text, "Assertion failed: " + std::string(73, 'e') + "..., at line 2147483647 of file " +
                      std::string(75, 'a'));
  // Here the text has 18 + 73 + 3 + 10 + 10 + 9 + 75 = 198 characters.
  EXPECT_LE(text.size(), 199u);
}
