// png_compare <a.png> <b.png> [--max-mean X] [--max-block Y]
//
// Prints how far apart two renders of one picture are (the mean absolute
// difference per channel and the worst 8 × 8 block, see image_compare.hpp)
// and fails when a mean exceeds X (default 2) or the worst block exceeds Y
// (default 24), or the images differ in size.

#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/number_argument.hpp"
#include "platform/text_form.hpp"
#include "talvo/gui/image_compare.hpp"
#include "talvo/gui/png_writer.hpp"

namespace {

int fail(const std::string& message) {
    std::fprintf(stderr, "png_compare: %s\n", message.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    double max_mean = 2.0, max_block = 24.0;
    std::string paths[2];
    int given = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--max-mean" || arg == "--max-block") {
            const std::string_view value = i + 1 < argc ? std::string_view(argv[++i]) : std::string_view();
            const auto number = platform::parse_real_argument(arg, value, 0.0, 255.0);
            if (!number) return fail(to_string(number.error()));
            (arg == "--max-mean" ? max_mean : max_block) = *number;
        } else if (given < 2) {
            paths[given++] = arg;
        } else {
            return fail("unexpected argument " + std::string(arg));
        }
    }
    if (given != 2) return fail("usage: png_compare <a.png> <b.png> [--max-mean X] [--max-block Y]");
    const auto a = talvo::gui::read_png(paths[0]);
    if (!a) return fail(to_string(a.error()));
    const auto b = talvo::gui::read_png(paths[1]);
    if (!b) return fail(to_string(b.error()));
    const auto d = talvo::gui::compare_images(*a, *b);
    if (!d) return fail("the images differ in size");
    const auto text = [](double x) { return platform::to_text(std::round(x * 1000.0) / 1000.0); };
    std::printf("mean difference r %s g %s b %s a %s; worst 8x8 block %s at (%d, %d)\n", text(d->mean[0]).c_str(),
                text(d->mean[1]).c_str(), text(d->mean[2]).c_str(), text(d->mean[3]).c_str(),
                text(d->worst_block).c_str(), d->worst_block_x, d->worst_block_y);
    for (double mean : d->mean)
        if (mean > max_mean) return 1;
    return d->worst_block > max_block ? 1 : 0;
}
