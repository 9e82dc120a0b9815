// Entry of the video tests: a headless QApplication around GoogleTest.
#include <gtest/gtest.h>

#include "tests/support/qt_test_app.h"

int main(int argc, char** argv) {
  korvel::EnsureQtApp();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
