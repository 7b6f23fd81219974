#pragma once
// A fresh temporary folder per test, removed afterwards.
#include "test_support/temp_dir.hpp"

using TestDir = tamrix::test_support::TempDir;
