/*
 * Checks that CurrentFailureText, called inside a catch (...), gives what() for a std::exception
 * and the fixed fallback text for any other thrown value, such as an int.
 */
#include "platform/thread_failure.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

namespace korvel {
namespace {

template <class Thrown>
std::string TextOf(Thrown thrown) {
  try {
    throw thrown;
  } catch (...) {
    return CurrentFailureText();
  }
}

TEST(ThreadFailure, NamesWhatWasThrown) {
  EXPECT_EQ(TextOf(std::bad_alloc()), std::bad_alloc().what());
  EXPECT_EQ(TextOf(std::runtime_error("disk gone")), "disk gone");
  EXPECT_EQ(TextOf(42), "unknown exception");
}

}  // namespace
}  // namespace korvel
