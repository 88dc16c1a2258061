// factory_models <dir>          writes the three Halvorn factory amp models
// factory_models --check <dir>  regenerates them in memory and compares
//
// Each channel is a slimmable container of two WaveNets at 48 kHz, with
// max_value 0.5 and 1.0; the runtime selects the last (the full width) by
// default. The full width is one layer array of kernel-3 layers with
// dilations 1, 2, ..., 1024 and 1126: a receptive field of
// 1 + 2 x (2047 + 1126) = 6347 frames. The half width drops the last layer
// and one channel (4095 frames).
//
// The weights are fixed, chosen by hand, not trained and not taken from any
// capture: the first layer feeds two tanh channels with a drive and a short
// tone filter each (a darker main voice and a brighter edge), the head mixes
// them; the later layers hold zero weights. Clean, crunch and lead differ in
// drive, filters and mix.
//
// For each channel the generator writes an annotated file (with metadata,
// indented, "halvorn-<voice>.annotated.nam") and its sanitized form, the
// file the engine embeds ("halvorn-<voice>.nam"), and prints the byte length
// and SHA-256 of both. Exit status: 0 success, 1 a refused model, a file
// error or (with --check) a difference, 2 usage.

#include <array>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "nam/orvel_nam/derived.hpp"
#include "platform/sha256.hpp"
#include "tools/command_line/tool_main.hpp"

namespace {

struct Filter {
    double drive;
    std::array<double, 3> taps;  // x[t - 2d], x[t - d], x[t]
};

struct Voice {
    const char* file_stem;
    const char* name;
    Filter main;                // channel 0
    Filter edge;                // channel 1 (full width only)
    std::array<double, 2> mix;  // head weights of channels 0 and 1
    double full_scale;          // output scale of the full width
    double half_scale;          // output scale of the half width
};

// Small-signal gains: clean 0.9 x 1.0 x 1.1 + ..., so that each voice
// sits near unity for small inputs and peaks below 1 when driven.
constexpr Voice k_voices[3] = {
    {"halvorn-clean", "Halvorn clean", {0.9, {0.0, 0.1, 0.9}}, {0.3, {0.0, -0.3, 1.3}}, {0.9, 0.25}, 1.125, 1.25},
    {"halvorn-crunch", "Halvorn crunch", {4.0, {0.05, 0.25, 0.7}}, {2.0, {0.0, -0.5, 1.5}}, {0.7, 0.3}, 0.375, 0.5},
    {"halvorn-lead", "Halvorn lead", {16.0, {0.1, 0.3, 0.6}}, {8.0, {0.0, -0.2, 1.2}}, {0.75, 0.25}, 0.3125, 0.375},
};

std::vector<int> full_dilations() {
    std::vector<int> d;
    for (int k = 0; k <= 10; ++k) d.push_back(1 << k);
    d.push_back(1126);
    return d;
}

std::vector<int> half_dilations() {
    std::vector<int> d;
    for (int k = 0; k <= 10; ++k) d.push_back(1 << k);
    return d;
}

// Shortest decimal text of an f32.
std::string number(float v) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
    (void)ec;
    return std::string(buffer, end);
}

// The weights of one array in the runtime's order: rechannel (C x 1); per
// layer conv (C x C x 3, [out][in][tap]), conv bias (C), mixin (C x 1),
// layer 1x1 (C x C) and its bias (C); head rechannel (1 x C); output scale.
std::vector<float> array_weights(int channels, std::size_t layers, const std::array<Filter, 2>& filters,
                                 const std::array<double, 2>& mix, double scale) {
    std::vector<float> w;
    const auto put = [&w](double v) { w.push_back(static_cast<float>(v)); };
    for (int c = 0; c < channels; ++c) put(c == 0 ? 1.0 : 0.0);  // the input on channel 0
    for (std::size_t layer = 0; layer < layers; ++layer) {
        for (int out = 0; out < channels; ++out) {
            for (int in = 0; in < channels; ++in) {
                for (int tap = 0; tap < 3; ++tap) {
                    const bool used = layer == 0 && in == 0;
                    put(used ? filters[out].drive * filters[out].taps[tap] : 0.0);
                }
            }
        }
        for (int c = 0; c < channels; ++c) put(0.0);             // conv bias
        for (int c = 0; c < channels; ++c) put(0.0);             // mixin
        for (int c = 0; c < channels * channels; ++c) put(0.0);  // layer 1x1
        for (int c = 0; c < channels; ++c) put(0.0);             // layer 1x1 bias
    }
    for (int c = 0; c < channels; ++c) put(channels == 1 ? 1.0 : mix[c]);  // head rechannel
    put(scale);
    return w;
}

std::string dilation_list(const std::vector<int>& dilations) {
    std::string out = "[";
    for (std::size_t k = 0; k < dilations.size(); ++k) {
        if (k > 0) out += ", ";
        out += std::to_string(dilations[k]);
    }
    return out + "]";
}

// One WaveNet envelope, indented by `pad`.
std::string wavenet_text(const std::string& pad, int channels, const std::vector<int>& dilations,
                         const std::vector<float>& weights) {
    const std::string p1 = pad + "  ", p2 = pad + "    ", p3 = pad + "      ", p4 = pad + "        ";
    std::string t = "{\n";
    t += p1 + "\"version\": \"0.5.4\",\n";
    t += p1 + "\"architecture\": \"WaveNet\",\n";
    t += p1 + "\"config\": {\n";
    t += p2 + "\"layers\": [\n";
    t += p3 + "{\n";
    t += p4 + "\"input_size\": 1,\n";
    t += p4 + "\"condition_size\": 1,\n";
    t += p4 + "\"channels\": " + std::to_string(channels) + ",\n";
    t += p4 + "\"dilations\": " + dilation_list(dilations) + ",\n";
    t += p4 + "\"kernel_size\": 3,\n";
    t += p4 + "\"activation\": \"Tanh\",\n";
    t += p4 + "\"head_size\": 1\n";
    t += p3 + "}\n";
    t += p2 + "],\n";
    t += p2 + "\"head_scale\": 0.02\n";
    t += p1 + "},\n";
    t += p1 + "\"sample_rate\": 48000,\n";
    t += p1 + "\"weights\": [\n";
    for (std::size_t k = 0; k < weights.size(); ++k) {
        t += p2 + number(weights[k]) + (k + 1 < weights.size() ? ",\n" : "\n");
    }
    t += p1 + "]\n";
    t += pad + "}";
    return t;
}

std::string annotated_text(const Voice& v) {
    const auto full = full_dilations();
    const auto half = half_dilations();
    const auto full_weights = array_weights(2, full.size(), {v.main, v.edge}, v.mix, v.full_scale);
    const auto half_weights = array_weights(1, half.size(), {v.main, v.edge}, v.mix, v.half_scale);
    std::string t = "{\n";
    t += "  \"metadata\": {\n";
    t += std::string("    \"name\": \"") + v.name + "\",\n";
    t += "    \"description\": \"A Vantrel Audio factory amp voice with fixed, hand-chosen weights "
         "(tools/factory_models). It is not a capture of any amplifier.\",\n";
    t += "    \"loudness\": -18\n";
    t += "  },\n";
    t += "  \"version\": \"0.5.4\",\n";
    t += "  \"architecture\": \"SlimmableContainer\",\n";
    t += "  \"sample_rate\": 48000,\n";
    t += "  \"config\": {\n";
    t += "    \"submodels\": [\n";
    t += "      {\n";
    t += "        \"max_value\": 0.5,\n";
    t += "        \"model\": " + wavenet_text("        ", 1, half, half_weights) + "\n";
    t += "      },\n";
    t += "      {\n";
    t += "        \"max_value\": 1.0,\n";
    t += "        \"model\": " + wavenet_text("        ", 2, full, full_weights) + "\n";
    t += "      }\n";
    t += "    ]\n";
    t += "  },\n";
    t += "  \"weights\": []\n";
    t += "}\n";
    return t;
}

struct Written {
    std::string annotated;
    std::string embedded;
};

bool make(const Voice& v, Written& out) {
    out.annotated = annotated_text(v);
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(out.annotated.data()), out.annotated.size());
    const auto snapshot = orvel_nam::derive_sanitized_model_snapshot(bytes);
    if (!snapshot) {
        std::cerr << "factory_models: " << v.file_stem << " refused: " << to_string(snapshot.error()) << "\n";
        return false;
    }
    out.embedded = snapshot->bytes;
    return true;
}

bool read_file(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    text.assign(std::istreambuf_iterator<char>(in), {});
    return true;
}

bool write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    return static_cast<bool>(out.flush());
}

void print_identity(const std::string& file, const std::string& text) {
    std::cout << file << "  " << text.size() << " bytes  sha256 " << platform::to_hex(platform::sha256(text)) << "\n";
}

}  // namespace

namespace {

int run(int argc, char** argv) {
    const bool check = argc == 3 && std::string(argv[1]) == "--check";
    if (!(argc == 2 || check)) {
        std::cerr << "usage: factory_models [--check] <dir>\n";
        return 2;
    }
    const std::string dir = argv[argc - 1];
    bool ok = true;
    for (const Voice& v : k_voices) {
        Written w;
        if (!make(v, w)) return 1;
        const std::string annotated_path = dir + "/" + v.file_stem + ".annotated.nam";
        const std::string embedded_path = dir + "/" + v.file_stem + ".nam";
        if (check) {
            std::string a, e;
            if (!read_file(annotated_path, a) || a != w.annotated) {
                std::cerr << "factory_models: " << annotated_path << " differs\n";
                ok = false;
            }
            if (!read_file(embedded_path, e) || e != w.embedded) {
                std::cerr << "factory_models: " << embedded_path << " differs\n";
                ok = false;
            }
        } else if (!write_file(annotated_path, w.annotated) || !write_file(embedded_path, w.embedded)) {
            std::cerr << "factory_models: cannot write into " << dir << "\n";
            return 1;
        }
        print_identity(v.file_stem + std::string(".annotated.nam"), w.annotated);
        print_identity(v.file_stem + std::string(".nam"), w.embedded);
    }
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) { return quorl_tools::run_tool("factory_models", argc, argv, run); }
