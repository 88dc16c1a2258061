/*
 * Processes one stereo block in place: transposer, two mono amp paths, cab with its bypass
 * crossfade, then the effects. A copy of the signal taken before the amp serves as the sidechain
 * for the later Depth and Gallowmere stages. The stage order is part of the sound and of the
 * latency alignment, and the buffers, the dry ring and the crossfade counters carry over between
 * calls.
 */
#include "engine/brisko_full/amp_cab_session.hpp"

#include <algorithm>
#include <chrono>

#include "engine/brisko_full/amp_cab_session_stages.hpp"
#include "platform/fatal.hpp"
#include "platform/fp_mode.hpp"

// The chain's block processing: the two amp paths, the cab with its bypass
// crossfade, and the effects.

namespace orvel_brisko_full {

namespace {

// The steady clock never runs backwards, so the unsigned differences taken between stage times
// cannot wrap.
std::uint64_t now_ns() noexcept {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

}  // namespace

void BriskoFullAmpCabChain::run_cab_with_bypass(std::span<float> left, std::span<float> right) noexcept {
    Stages& st = *stages_;
    const std::size_t n = left.size();
    // The slot overwrites left and right, so the dry signal has to be saved first.
    std::copy(left.begin(), left.end(), st.dry_left.begin());
    std::copy(right.begin(), right.end(), st.dry_right.begin());
    const auto slot = st.slot.process_planar_in_place(left, right);
    if (!slot) platform::fatal("the cab slot refused a checked block", to_string(slot.error()));
    const float target = requested_ ? 0.0f : 1.0f;
    // Noted before the loop, which may count the crossfade down to zero. Without it, the block
    // that finishes a fade would not publish its status.
    const bool was_moving = frames_remaining_ > 0;
    std::size_t position = st.ring_position;
    for (std::size_t k = 0; k < n; ++k) {
        // The dry signal, delayed by the cab's partition latency.
        const float dry_l = st.dry_ring[0][position];
        const float dry_r = st.dry_ring[1][position];
        // Each cell is read before it is overwritten, so a sample comes back exactly
        // k_cab_partition_frames later, in step with the cab. The ring is fed even with no bypass,
        // so a crossfade can begin at once with valid dry samples.
        st.dry_ring[0][position] = st.dry_left[k];
        st.dry_ring[1][position] = st.dry_right[k];
        position = position + 1 == k_cab_partition_frames ? 0 : position + 1;
        if (frames_remaining_ > 0) {
            ++progress_;
            --frames_remaining_;
            // From gain 1 to 0 over 4 frames, with progress_ starting at 0, the steps are 0.75,
            // 0.5, 0.25 and 0. The last one takes the target itself, so rounding cannot leave the
            // gain just short of 1.
            cab_gain_ = frames_remaining_ == 0
                            ? target
                            : start_gain_ + (target - start_gain_) *
                                                (static_cast<float>(progress_) / static_cast<float>(crossfade_frames_));
        }
        const float g = cab_gain_;
        if (g != 1.0f) {
            left[k] = g * left[k] + (1.0f - g) * dry_l;
            right[k] = g * right[k] + (1.0f - g) * dry_r;
        }
    }
    st.ring_position = position;
    if (was_moving) {
        if (frames_remaining_ == 0) settled_ = requested_;
        publish_bypass_status();
    }
}

// ---------------------------------------------------------------------------
// Blocks.

void BriskoFullAmpCabChain::run_amp_path(std::size_t path, std::span<float> samples) noexcept {
    // The gate sees the signal before the amp's gain, and the EQ shapes what the amp returns.
    // Everything touched is indexed by path, so the two channels share no state here.
    Stages& st = *stages_;
    st.mutes[path].process_block(samples);
    st.gates[path].process_block(samples);
    (void)st.routes[path].process(samples);  // a faulted lane writes silence and recovers itself
    st.eqs[path].process_block(samples);
}

std::expected<void, AmpCabProcessError> BriskoFullAmpCabChain::process_planar_in_place(
    std::span<float> left, std::span<float> right) noexcept {
    // Both length checks come before any change, so a refused block leaves the samples and the
    // chain's state as they were.
    if (left.size() != right.size()) {
        return std::unexpected(AmpCabProcessError{AmpCabProcessError::Kind::LengthMismatch, left.size(), right.size()});
    }
    // The scratch buffers hold max_block_frames samples; a longer block would run past their ends.
    if (left.size() > format_.max_block_frames()) {
        return std::unexpected(
            AmpCabProcessError{AmpCabProcessError::Kind::BlockTooLong, left.size(), format_.max_block_frames()});
    }
    // Denormal tails (a rack or cab ringing out into silence) cost nothing.
    const platform::ScopedDenormalsOff denormals_off;
    Stages& st = *stages_;
    const std::size_t n = left.size();
    const std::uint64_t t0 = now_ns();
    // 1-2. The transposer (the cab hand-over happens inside the cab slot at its block start).
    if (!st.family.process_pre_amp_in_place(left, right)) zero_both(left, right);
    // 3. The sidechain.
    const std::span<float> side_left(st.side_left.data(), n);
    const std::span<float> side_right(st.side_right.data(), n);
    // Taken after the transposer and before the amp paths overwrite the signal in place, so the
    // sidechain has the shifted pitch but no amp or cab.
    std::copy(left.begin(), left.end(), side_left.begin());
    std::copy(right.begin(), right.end(), side_right.begin());
    // 4. The two mono amp paths.
    run_amp_path(0, left);
    run_amp_path(1, right);
    const std::uint64_t t1 = now_ns();
    // 5. The cab with the bypass crossfade.
    run_cab_with_bypass(left, right);
    const std::uint64_t t2 = now_ns();
    // 6-13. The effects.
    (void)st.presence.process_planar_in_place(left, right);
    (void)st.depth.process_sidechain_planar_in_place(side_left, side_right, left, right);
    (void)st.gallowmere.process_sidechain_planar_in_place(side_left, side_right, left, right);
    st.depth_finish.process_planar_in_place(left, right);
    (void)st.doubler.process_planar_in_place(left, right);
    if (rack_revision_ == 0 && st.doubler_on) (void)st.dynamics.process_planar_in_place(left, right);
    (void)st.echo.process_planar_in_place(left, right);
    (void)st.family.process_post_gallowmere_in_place(left, right);
    (void)st.output.process_planar_in_place(left, right);
    const std::uint64_t t3 = now_ns();
    // The counters add up over blocks. The amp's share includes the transposer and the sidechain
    // copy.
    st.clock.amp_ns += t1 - t0;
    st.clock.cab_ns += t2 - t1;
    st.clock.effects_ns += t3 - t2;
    return {};
}

}  // namespace orvel_brisko_full
