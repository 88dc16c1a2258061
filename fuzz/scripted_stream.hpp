#pragma once

// A host stream whose behaviour the fuzz input scripts. The input is a
// header byte (low 4 bits: how many script bytes follow; high 4 bits: free
// for the target), the script, then the payload the stream delivers. Each
// read takes the next script byte, cyclically: 0 delivers all that was asked,
// 1..252 at most that many bytes, 253 the same as 0 but flagged as the last
// read, 254 claims one byte more than asked, 255 fails. An empty script
// delivers all that was asked at every read; once the payload is out, every
// read delivers nothing.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace fuzz_stream {

struct Step {
    enum class Kind { Deliver, Last, Overclaim, Fail } kind;
    std::size_t count;  // bytes copied into the buffer (Deliver, Last)
};

class ScriptedStream {
public:
    ScriptedStream(const std::uint8_t* data, std::size_t size) {
        if (size == 0) return;
        high_nibble_ = data[0] >> 4;
        const std::size_t script = std::min<std::size_t>(data[0] & 0x0f, size - 1);
        script_ = std::span(data + 1, script);
        payload_ = std::span(data + 1 + script, size - 1 - script);
    }

    std::uint8_t high_nibble() const noexcept { return high_nibble_; }
    std::span<const std::uint8_t> payload() const noexcept { return payload_; }
    // True once a read has failed or claimed more than asked.
    bool broken() const noexcept { return broken_; }
    // The payload bytes delivered so far.
    std::size_t delivered() const noexcept { return at_; }

    Step read(void* buffer, std::size_t asked) {
        if (at_ == payload_.size()) return {Step::Kind::Deliver, 0};
        const std::uint8_t code = script_.empty() ? 0 : script_[next_++ % script_.size()];
        if (code == 255 || code == 254) {
            broken_ = true;
            return {code == 255 ? Step::Kind::Fail : Step::Kind::Overclaim, 0};
        }
        const std::size_t limit = code == 0 || code == 253 ? asked : std::min<std::size_t>(code, asked);
        const std::size_t count = std::min(limit, payload_.size() - at_);
        std::memcpy(buffer, payload_.data() + at_, count);
        at_ += count;
        return {code == 253 ? Step::Kind::Last : Step::Kind::Deliver, count};
    }

private:
    std::span<const std::uint8_t> script_;
    std::span<const std::uint8_t> payload_;
    std::uint8_t high_nibble_ = 0;
    std::size_t next_ = 0;
    std::size_t at_ = 0;
    bool broken_ = false;
};

}  // namespace fuzz_stream
