/*
 * Keeps the stream as one byte vector and a read position. Reads and seeks move the position,
 * while writes append at the end and leave it alone, so bytes written to a fresh stream can be
 * read back without seeking first. A set failure code takes effect before any data moves and stays
 * in force until the field is reset.
 */
#pragma once

// Host-side IBStream for tests: an in-memory stream that hands over at most
// `piece` bytes per read (hosts do that) and can be told to fail.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "talvo/vst3/abi.hpp"

namespace talvo::vst3::testing {

class MemoryStream final : public IBStream {
public:
    explicit MemoryStream(std::vector<std::uint8_t> bytes = {}, std::int32_t piece = 1 << 30)
        : bytes_(std::move(bytes)), piece_(piece) {}

    std::vector<std::uint8_t> bytes_;
    std::int32_t piece_;
    std::size_t position_ = 0;
    tresult read_failure = kResultOk;    // answered by every read when not kResultOk
    tresult write_failure = kResultOk;   // answered by every write when not kResultOk
    std::int32_t write_piece = 1 << 30;  // most bytes a write takes
    // Counts every read call, including those answered with the failure code.
    int reads = 0;

    tresult queryInterface(const TUID iid, void** obj) override {
        if (iid_funknown.matches(iid) || iid_bstream.matches(iid)) {
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }

    tresult read(void* buffer, std::int32_t num_bytes, std::int32_t* num_read) override {
        ++reads;
        if (read_failure != kResultOk) {
            if (num_read) *num_read = 0;
            return read_failure;
        }
        // Cannot wrap below zero as long as the position stays within the data: a read advances by
        // at most what is left, and seek refuses targets past the end.
        const std::size_t left = bytes_.size() - position_;
        // The smallest of three limits wins. With 10 bytes left, a request for 50 and a piece of
        // 7, the reads give 7, then 3, then 0. The end is therefore a successful read of zero
        // bytes, not an error code.
        const std::size_t n = std::min<std::size_t>(
            {left, static_cast<std::size_t>(std::max(0, num_bytes)), static_cast<std::size_t>(piece_)});
        if (n > 0) std::memcpy(buffer, bytes_.data() + position_, n);
        position_ += n;
        if (num_read) *num_read = static_cast<std::int32_t>(n);
        return kResultOk;
    }
    tresult write(void* buffer, std::int32_t num_bytes, std::int32_t* num_written) override {
        if (write_failure != kResultOk) return write_failure;
        // A short write still returns kResultOk, so the caller has to look at num_written to see
        // how much was taken.
        const std::int32_t n = std::min(num_bytes, write_piece);
        const auto* p = static_cast<const std::uint8_t*>(buffer);
        bytes_.insert(bytes_.end(), p, p + n);
        if (num_written) *num_written = n;
        return kResultOk;
    }
    tresult seek(std::int64_t pos, std::int32_t mode, std::int64_t* result) override {
        // Any mode other than set or current counts from the end, where a negative pos moves back
        // into the data.
        std::int64_t base = mode == kIBSeekSet   ? 0
                            : mode == kIBSeekCur ? static_cast<std::int64_t>(position_)
                                                 : static_cast<std::int64_t>(bytes_.size());
        const std::int64_t target = base + pos;
        // The end itself is a valid target, and the next read there gives 0 bytes. A refused seek
        // keeps the old position.
        if (target < 0 || target > static_cast<std::int64_t>(bytes_.size())) return kInvalidArgument;
        position_ = static_cast<std::size_t>(target);
        if (result) *result = target;
        return kResultOk;
    }
    tresult tell(std::int64_t* pos) override {
        if (pos) *pos = static_cast<std::int64_t>(position_);
        return kResultOk;
    }
};

}  // namespace talvo::vst3::testing
