#pragma once

// Test helpers: a temporary folder, file bytes, and model texts whose weight
// lists are filled to the count the builder asks for.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nam/orvel_nam/intake.hpp"
#include "nam/tubenet/model.hpp"
#include "nam/tubenet/model_runtime.hpp"
#include "platform/files.hpp"

namespace orvel_nam::testing {

inline std::string testdata(const std::string& name) { return std::string(QUORL_NAM_TESTDATA) + "/" + name; }

inline std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

class TempDir {
public:
    TempDir() {
        path_ = std::filesystem::temp_directory_path() /
                ("quorl_orvel_nam_" + std::to_string(platform::system_file_system().process_id()) + "_" +
                 std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::permissions(path_ / "locked", std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string path(const std::string& name) const { return (path_ / name).string(); }
    std::string write(const std::string& name, const std::string& content) const {
        std::ofstream(path(name), std::ios::binary) << content;
        return path(name);
    }

private:
    std::filesystem::path path_;
};

// Replaces "$W" in the text by a weight list as long as the builder wants
// (small distinct values); when the builder refuses for another reason, the
// list stays empty. The replacement of "$W" by an explicit count is `minus`
// shorter to make a weight-count fault.
inline std::string with_fitting_weights(const std::string& text, std::size_t minus = 0) {
    auto fill = [&](std::size_t count) {
        std::string list = "[";
        for (std::size_t i = 0; i < count; ++i) {
            if (i > 0) list += ',';
            list += std::to_string(static_cast<int>(i % 7) - 3) + "e-1";
        }
        list += ']';
        std::string out = text;
        out.replace(out.find("$W"), 2, list);
        return out;
    };
    const std::string empty = fill(0);
    const auto parsed = tubenet::NamModel::from_json_str(empty);
    if (!parsed) return empty;
    const auto built = tubenet::Model::from_nam(*parsed);
    if (built || built.error().kind != tubenet::ErrorKind::WeightCountMismatch) return empty;
    return fill(static_cast<std::size_t>(built.error().expected) - minus);
}

constexpr std::uint8_t k_passed = 255;

std::uint8_t code_of(const auto& result) { return result ? k_passed : orvel_nam::code_value(result.error()); }

// A path and the codes every file operation gives for it.
struct PathCase {
    const char* name;
    std::string path;
    std::uint8_t inspect;
    std::uint8_t load;  // also sha256_file and intake_factory_model_set
};

// Each file operation over each path: inspect_model_file,
// load_supported_model, sha256_file, and intake_factory_model_set with the
// path second after `model` (a file holding `model_text`).
inline void expect_path_codes(const std::string& model, const std::string& model_text,
                              const std::vector<PathCase>& cases) {
    for (const PathCase& c : cases) {
        const auto length = orvel_nam::inspect_model_file(c.path);
        EXPECT_EQ(code_of(length), c.inspect) << c.name;
        if (length) { EXPECT_EQ(*length, model_text.size()) << c.name; }
        EXPECT_EQ(code_of(orvel_nam::load_supported_model(c.path)), c.load) << c.name;
        const auto digest = orvel_nam::sha256_file(c.path);
        EXPECT_EQ(code_of(digest), c.load) << c.name;
        if (digest) { EXPECT_EQ(*digest, orvel_nam::sha256_bytes(bytes_of(model_text))) << c.name; }
        const std::vector<orvel_nam::FactoryModelEntry> entries = {{"first", model}, {"second", c.path}};
        EXPECT_EQ(code_of(orvel_nam::intake_factory_model_set(entries)), c.load) << c.name;
    }
}

// A path that names something other than a regular file, and the code the
// file operations give for it: a FIFO on POSIX, a device name on Windows
// (intake_posix_test.cpp, intake_win32_test.cpp).
struct SpecialPath {
    std::string path;
    std::uint8_t code;
};
SpecialPath special_path(const TempDir& dir);

}  // namespace orvel_nam::testing
