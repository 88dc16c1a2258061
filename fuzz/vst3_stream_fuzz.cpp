// The VST3 state read from a host IBStream that hands over the state in
// pieces of any size, ends with kResultFalse, claims more than it was asked
// for or fails (the input scripts the stream, see scripted_stream.hpp; the
// header's high nibble, when not 0, sets a small cap of 16 bytes per unit).
// The reader gives exactly the delivered bytes when the stream ends cleanly
// within the cap, and the matching error otherwise.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "scripted_stream.hpp"
#include "talvo/vst3/stream_io.hpp"

namespace {

using namespace talvo::vst3;

class ScriptedIBStream final : public IBStream {
public:
    explicit ScriptedIBStream(fuzz_stream::ScriptedStream& script) : script_(script) {}
    tresult queryInterface(const TUID, void** obj) override {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }
    tresult read(void* buffer, int32 num_bytes, int32* num_bytes_read) override {
        const auto step = script_.read(buffer, static_cast<std::size_t>(num_bytes));
        switch (step.kind) {
            case fuzz_stream::Step::Kind::Fail: *num_bytes_read = 0; return kInternalError;
            case fuzz_stream::Step::Kind::Overclaim: *num_bytes_read = num_bytes + 1; return kResultOk;
            case fuzz_stream::Step::Kind::Last:
                *num_bytes_read = static_cast<int32>(step.count);
                last_ = true;
                return kResultFalse;
            case fuzz_stream::Step::Kind::Deliver: break;
        }
        *num_bytes_read = static_cast<int32>(step.count);
        return kResultOk;
    }
    tresult write(void*, int32, int32*) override { return kNotImplemented; }
    tresult seek(int64, int32, int64*) override { return kNotImplemented; }
    tresult tell(int64*) override { return kNotImplemented; }

    bool last() const noexcept { return last_; }

private:
    fuzz_stream::ScriptedStream& script_;
    bool last_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_stream::ScriptedStream script(data, size);
    ScriptedIBStream stream(script);
    const std::size_t cap = script.high_nibble() == 0 ? k_max_state_bytes : std::size_t{16} * script.high_nibble();
    const auto read = read_stream(&stream, cap);

    const auto delivered = script.payload().first(script.delivered());
    if (read) {
        if (script.broken() || delivered.size() > cap) std::abort();
        if (!stream.last() && script.delivered() != script.payload().size()) std::abort();  // read to the end
        if (!std::equal(read->begin(), read->end(), delivered.begin(), delivered.end())) std::abort();
    } else if (read.error().kind == StreamErrorKind::TooLarge) {
        if (script.broken() || delivered.size() <= cap) std::abort();
    } else if (read.error().kind != StreamErrorKind::ReadFailed || !script.broken()) {
        std::abort();
    }
    return 0;
}
