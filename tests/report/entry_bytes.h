// Points the console at a string for the length of a test, beside the shared builders of entry
// bytes.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "report/console.h"
#include "support/entry_bytes.h"

namespace entry_bytes {

// Sends the console to `out` while a test runs.
class CapturedConsole : public ::testing::Test {
 protected:
  void SetUp() override { ConsoleUseMemory(&out); }
  void TearDown() override { ConsoleUseStandardOutput(); }
  std::string out;
};

}  // namespace entry_bytes
