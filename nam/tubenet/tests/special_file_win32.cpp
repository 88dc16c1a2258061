/*
 * Returns a path whose stem is the reserved device name; creates nothing.
 */
#include "nam/tubenet/tests/special_file.hpp"

std::string not_a_regular_file(const std::string& folder) { return folder + "nul.nam"; }
