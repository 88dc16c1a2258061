#include "pitch/live_stream/components/window_components.hpp"

#include <utility>

namespace experimental_live::components {

struct WindowComponents::Storage {};

ValueSlope Image::value_slope(const WindowComponents&, std::uint64_t) const noexcept { return {}; }

WindowComponents::WindowComponents() noexcept = default;
WindowComponents::WindowComponents(WindowComponents&& other) noexcept { *this = std::move(other); }
WindowComponents& WindowComponents::operator=(WindowComponents&& other) noexcept {
    std::swap(storage_, other.storage_);
    return *this;
}
WindowComponents::~WindowComponents() { delete storage_; }

WindowComponents WindowComponents::create(std::span<const float> window, std::uint64_t) {
    WindowComponents out;
    out.window_length_ = window.size();
    out.bin_count_ = window.size() / 2 + 1;
    out.table_stride_ = 3 * window.size() / 2 + 2;
    return out;
}
Image WindowComponents::image(double) const noexcept { return {}; }
double WindowComponents::dot(std::span<const double>, std::span<const double>, std::span<const double>,
                             std::span<const double>) noexcept {
    return 0.0;
}
bool WindowComponents::fit(std::span<const std::complex<float>>, std::span<const std::complex<float>>,
                           std::span<const double>, std::size_t) noexcept {
    component_count_ = 0;
    return false;
}
bool WindowComponents::fit_recent(std::span<const float>, std::uint64_t, std::uint64_t, std::uint64_t) noexcept {
    component_count_ = 0;
    return false;
}
void WindowComponents::ensure_model() noexcept { model_built_ = true; }
void WindowComponents::prepare_synthesis(double, double, std::span<const double>) noexcept {}
double WindowComponents::next_sample() noexcept { return 0.0; }
std::span<const double> WindowComponents::refined_frequencies() const noexcept { return {frequencies_, component_count_}; }
void WindowComponents::copy_components_from(const WindowComponents&) noexcept {}
bool WindowComponents::set_components(std::span<const double>, std::span<const std::complex<double>>) noexcept {
    return false;
}
std::span<const double> WindowComponents::transform_re() const noexcept { return {}; }
std::span<const double> WindowComponents::transform_im() const noexcept { return {}; }
std::span<const double> WindowComponents::model_re() const noexcept { return {}; }
std::span<const double> WindowComponents::model_im() const noexcept { return {}; }
std::span<const std::uint64_t> WindowComponents::active_bins() const noexcept { return {}; }

}  // namespace experimental_live::components
