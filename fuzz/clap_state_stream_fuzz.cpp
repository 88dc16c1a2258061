// The CLAP state load from a host stream that hands over the state in pieces
// of any size, claims more than it was asked for or fails (the input scripts
// the stream, see scripted_stream.hpp). The load succeeds exactly when the
// stream ends cleanly and the plug-in accepts the bytes it delivered; then
// the parameters are those of a plug-in given the same bytes directly, and a
// failed load leaves them as they were.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "plugin/kelvane_logic.hpp"
#include "plugin/lib/params.hpp"
#include "scripted_stream.hpp"
#include "talvo/clap/clap_abi.hpp"
#include "talvo/clap/clap_instance.hpp"

namespace {

using talvo::clap_abi::clap_istream_t;

std::int64_t scripted_read(const clap_istream_t* stream, void* buffer, std::uint64_t size) {
    auto& script = *static_cast<fuzz_stream::ScriptedStream*>(stream->ctx);
    const auto step = script.read(buffer, static_cast<std::size_t>(size));
    switch (step.kind) {
        case fuzz_stream::Step::Kind::Fail: return -1;
        case fuzz_stream::Step::Kind::Overclaim: return static_cast<std::int64_t>(size) + 1;
        default: return static_cast<std::int64_t>(step.count);
    }
}

std::vector<double> values_of(const talvo::Plugin& plugin) {
    std::vector<double> values;
    for (const std::uint32_t id : {quorl::k_power_id, quorl::k_legacy_drop_id, quorl::k_drop_id}) {
        values.push_back(plugin.get_plain(id).value_or(-1000.0));
    }
    return values;
}

// Both plug-ins are made once (making one is slow) and set to the same
// starting values before every input.
void restart(talvo::Plugin& plugin) {
    static const auto frame = quorl::KelvaneLogic::save_state(*quorl::KelvaneLogic::make_params());
    if (!plugin.load_state(frame)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const talvo::clap_abi::clap_host_t host{};
    static talvo::clap::ClapInstance instance(nullptr, &host, quorl::create_kelvane());
    static const auto direct = quorl::create_kelvane();
    restart(instance.plugin());
    restart(*direct);
    fuzz_stream::ScriptedStream script(data, size);
    const std::vector<double> before = values_of(instance.plugin());

    const clap_istream_t stream{&script, &scripted_read};
    const bool loaded = instance.load_state(&stream);

    const bool direct_loaded = !script.broken() && direct->load_state(script.payload()).has_value();
    if (loaded != direct_loaded) std::abort();
    if (values_of(instance.plugin()) != (loaded ? values_of(*direct) : before)) std::abort();
    return 0;
}
