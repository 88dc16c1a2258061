/*
 * Hands the UTF-8 bytes to std::fopen unchanged, without any conversion.
 */
#include "talvo/gui/file_open.hpp"

namespace talvo::gui {

std::FILE* open_file(const std::string& utf8_path, const char* mode) { return std::fopen(utf8_path.c_str(), mode); }

}  // namespace talvo::gui
