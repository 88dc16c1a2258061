#pragma once

// Temporary store directories and generated WAV files for the store tests.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engine/cab/tests/wav_writer.hpp"
#include "platform/absolute_path.hpp"
#include "platform/files.hpp"
#include "platform/test_support/temp_dir.hpp"

namespace store_testing {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// A fresh store folder, removed with its contents afterwards. Its path is
// spelled as the store spells its roots (resolved, with the platform's
// separators), so tests compare the store's paths with it as text.
class TempDir {
public:
    TempDir() : path_(platform::system_file_system().real_path(folder_.path()).value()) {}
    std::string operator/(std::string name) const {
        std::replace(name.begin(), name.end(), '/', platform::path_separator());
        return path_ + platform::path_separator() + name;
    }
    const std::string& path() const { return path_; }

private:
    platform_testing::TempDir folder_{"quorl-store-"};
    std::string path_;
};

// A decaying noise response of `frames` frames at 48 kHz, as float WAV bytes.
inline Bytes decaying_noise(std::size_t frames, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::vector<float> samples(frames);
    for (std::size_t i = 0; i < frames; ++i) samples[i] = noise(rng) * std::exp(-static_cast<float>(i) / 200.0f);
    return wav_testing::wav({.tag = 3, .channels = 1, .rate = 48000, .bits = 32}, wav_testing::float32(samples));
}

inline void write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (!platform::is_directory_lock_entry(name)) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

inline bool has_stage(const std::string& dir) {
    const auto names = names_in(dir);
    return std::any_of(names.begin(), names.end(),
                       [](const std::string& n) { return n.starts_with(".managed-ir-stage-"); });
}

}  // namespace store_testing
