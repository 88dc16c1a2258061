#pragma once

// A path in the given folder (ending in '/') that names something other than
// a regular file a reader could hang on or misread: a FIFO without a writer
// on POSIX (special_file_posix.cpp), a device name on Windows
// (special_file_win32.cpp).

#include <string>

std::string not_a_regular_file(const std::string& folder);
