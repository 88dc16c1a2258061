#pragma once

// The two words the audio thread publishes for the editor: the note word
// ((note << 8) | (cents + 128), all ones for no note) and the count of
// processing calls that ran the engine.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace quorl {

struct NoteReading {
    std::int32_t note;   // MIDI-style, C4 = 60
    std::int32_t cents;  // −50..=50

    bool operator==(const NoteReading&) const = default;
};
std::string to_string(const NoteReading& reading);  // "NoteReading { note: 69, cents: 0 }"

class LiveNote {
public:
    static constexpr std::uint32_t k_no_note = 0xFFFFFFFFu;

    LiveNote() = default;
    LiveNote(const LiveNote&) = delete;
    LiveNote& operator=(const LiveNote&) = delete;

    // None for the no-note word.
    std::optional<NoteReading> get() const noexcept;
    std::uint32_t blocks() const noexcept { return blocks_.load(std::memory_order_relaxed); }
    std::uint32_t word() const noexcept { return word_.load(std::memory_order_relaxed); }

    // Audio thread only.
    void publish(std::uint32_t word) noexcept { word_.store(word, std::memory_order_relaxed); }
    void clear() noexcept { publish(k_no_note); }
    // Counts one engine run; wraps from 0xFFFFFFFF to 0. Returns the new count.
    std::uint32_t count_block() noexcept { return blocks_.fetch_add(1, std::memory_order_relaxed) + 1; }
    // Carries a count over, as a preserved engine state does across a reload.
    void set_blocks(std::uint32_t blocks) noexcept { blocks_.store(blocks, std::memory_order_relaxed); }

private:
    std::atomic<std::uint32_t> word_{k_no_note};
    std::atomic<std::uint32_t> blocks_{0};
};

}  // namespace quorl
