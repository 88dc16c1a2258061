// Writes engine/resample/resampler_tables.cpp: the resampler's six polyphase
// coefficient tables as hexadecimal float literals, each with its integrity
// record. The output depends only on this program and the C library's
// double-precision sin and exp, so it reproduces byte for byte on one machine.
//
//   resampler_tables <output.cpp>
//
// Design: row p of a table is a Kaiser-windowed sinc in input-sample units
// centred at 80 + p / phases, half-width 81 input periods, beta 10, cut-off
// 21025 Hz for the 44100/48000 pair and 22000 Hz for the others. Each row is
// normalised to unit sum in double, rounded to f32, and its centre tap moved
// by whole ulps until the f32 taps, summed in double, lie within 1e-7 of 1.
// Only |t| enters the taps, so row 0 is symmetric about tap 80 bit for bit.

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "engine/resample/resample_direction.hpp"
#include "engine/resample/resampler_tables.hpp"
#include "platform/sha256.hpp"
#include "tools/command_line/tool_main.hpp"

namespace {

using orvel_resample::DirectionInfo;
using orvel_resample::k_filter_centre;
using orvel_resample::k_taps_per_row;

constexpr double k_beta = 10.0;
constexpr double k_half_width = 81.0;
constexpr double k_row_sum_tolerance = 1e-7;

double bessel_i0(double x) {
    // Power series; its terms fall quickly for the arguments used here.
    double sum = 1.0;
    double term = 1.0;
    const double quarter_x2 = 0.25 * x * x;
    for (int k = 1; k < 200; ++k) {
        term *= quarter_x2 / (static_cast<double>(k) * static_cast<double>(k));
        sum += term;
        if (term < sum * 1e-18) break;
    }
    return sum;
}

double cutoff_hz(const DirectionInfo& info) {
    const bool pair_44100_48000 = info.input_rate_hz == 44100 || info.output_rate_hz == 44100;
    return pair_44100_48000 ? 21025.0 : 22000.0;
}

// Tap at distance |t| input periods from the interpolation point.
double windowed_sinc(double abs_t, double cutoff_cycles) {
    const double x = 2.0 * cutoff_cycles * abs_t;
    const double sinc = x == 0.0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
    const double r = abs_t / k_half_width;
    const double window = bessel_i0(k_beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / bessel_i0(k_beta);
    return 2.0 * cutoff_cycles * sinc * window;
}

double sum_in_double(const float* taps) {
    double sum = 0.0;
    for (std::size_t j = 0; j < k_taps_per_row; ++j) sum += static_cast<double>(taps[j]);
    return sum;
}

bool design_row(const DirectionInfo& info, std::uint32_t p, float* out) {
    const double cutoff_cycles = cutoff_hz(info) / static_cast<double>(info.input_rate_hz);
    double row[k_taps_per_row];
    double sum = 0.0;
    for (std::size_t j = 0; j < k_taps_per_row; ++j) {
        // |t| = |j - 80 - p / phases|, from an exact integer numerator.
        const std::int64_t numerator =
            static_cast<std::int64_t>(j) * info.phases - static_cast<std::int64_t>(k_filter_centre) * info.phases - p;
        const double abs_t = static_cast<double>(numerator < 0 ? -numerator : numerator) / info.phases;
        row[j] = windowed_sinc(abs_t, cutoff_cycles);
        sum += row[j];
    }
    for (std::size_t j = 0; j < k_taps_per_row; ++j) out[j] = static_cast<float>(row[j] / sum);
    const std::size_t centre = 2 * p < info.phases ? k_filter_centre : k_filter_centre + 1;
    for (int nudge = 0; nudge < 4096; ++nudge) {
        const double total = sum_in_double(out);
        if (std::fabs(total - 1.0) <= k_row_sum_tolerance) return true;
        out[centre] = std::nextafter(out[centre], total < 1.0 ? INFINITY : -INFINITY);
    }
    return false;
}

std::string hex_float(float value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::hex);
    return std::string(std::signbit(value) ? "-0x" : "0x") + std::string(buffer, result.ptr) + "f";
}

std::string hex_double(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::hex);
    return std::string(std::signbit(value) ? "-0x" : "0x") + std::string(buffer, result.ptr);
}

std::string table_name(const DirectionInfo& info) {
    return "k_taps_" + std::to_string(info.input_rate_hz) + "_" + std::to_string(info.output_rate_hz);
}

// The digest written independently of the library's own check, which the
// library's tests then confirm.
std::string table_digest_hex(const DirectionInfo& info, const std::vector<float>& taps) {
    std::vector<std::uint8_t> bytes(orvel_resample::k_resampler_table_label.begin(),
                                    orvel_resample::k_resampler_table_label.end());
    bytes.push_back(0);
    auto push_u32 = [&bytes](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    push_u32(info.input_rate_hz);
    push_u32(info.output_rate_hz);
    push_u32(info.phases);
    push_u32(static_cast<std::uint32_t>(k_taps_per_row));
    for (float tap : taps) push_u32(std::bit_cast<std::uint32_t>(tap));
    return platform::to_hex(platform::sha256(bytes));
}

}  // namespace

namespace {

int run(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: resampler_tables <output.cpp>\n";
        return 2;
    }
    std::ostringstream out;
    out << "// Generated by tools/resampler_tables.cpp; do not edit. Regenerate with the\n"
           "// regenerate_resampler_tables build target.\n\n"
           "#include \"engine/resample/resampler_tables.hpp\"\n\n"
           "#include \"platform/fatal.hpp\"\n\n"
           "namespace orvel_resample {\n\nnamespace {\n\n";
    std::ostringstream records;
    for (const DirectionInfo& info : orvel_resample::k_directions) {
        if (info.identity) continue;
        std::vector<float> taps(std::size_t{info.phases} * k_taps_per_row);
        std::uint64_t largest_index = 0;
        double largest_sum = -1.0;
        for (std::uint32_t p = 0; p < info.phases; ++p) {
            float* row = taps.data() + std::size_t{p} * k_taps_per_row;
            if (!design_row(info, p, row)) {
                std::cerr << "row " << p << " of " << table_name(info) << " does not reach unit sum\n";
                return 1;
            }
            double abs_sum = 0.0;
            for (std::size_t j = 0; j < k_taps_per_row; ++j) abs_sum += std::fabs(static_cast<double>(row[j]));
            if (abs_sum > largest_sum) {
                largest_sum = abs_sum;
                largest_index = p;
            }
        }
        const std::string name = table_name(info);
        out << "alignas(64) constexpr float " << name << "[" << taps.size() << "] = {\n";
        for (std::size_t i = 0; i < taps.size(); ++i) {
            out << (i % 4 == 0 ? "    " : " ") << hex_float(taps[i]) << ",";
            if (i % 4 == 3 || i + 1 == taps.size()) out << "\n";
        }
        out << "};\n\n";
        const std::uint64_t stored_length = taps.size() * 4 + orvel_resample::k_table_header_bytes;
        records << "    {ResampleDirection(" << static_cast<int>(info.direction) << "), CoefficientTable{" << name
                << ", {" << info.phases << ", " << stored_length << ", \"" << table_digest_hex(info, taps) << "\", "
                << largest_index << ", " << hex_double(largest_sum) << "}}},\n";
    }
    out << "struct BuiltInTable {\n    ResampleDirection direction;\n    CoefficientTable table;\n};\n\n"
           "const BuiltInTable k_built_in_tables[] = {\n"
        << records.str()
        << "};\n\n}  // namespace\n\n"
           "const CoefficientTable& built_in_coefficient_table(ResampleDirection direction) noexcept {\n"
           "    for (const auto& entry : k_built_in_tables) {\n"
           "        if (entry.direction == direction) return entry.table;\n"
           "    }\n"
           "    platform::fatal(\"no coefficient table for the identity pair\");\n"
           "}\n\n"
           "}  // namespace orvel_resample\n";
    std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
    file << out.str();
    if (!file) {
        std::cerr << "cannot write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return quorl_tools::run_tool("resampler_tables", argc, argv, run); }
