#pragma once

// QuorlParams: the record every thread of the plug-in shares. Three host
// parameters (16 power switch, 17 hidden legacy drop, 103 drop), the four meter
// ids, the live note, the pending-recall word and the recall owner. Every value
// is one atomic machine word read and written whole; nothing takes a lock.
// Values are stored with release and read with acquire, so a reader that sees
// a restored value also sees the recall note and commit made before it.

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/kelvane_alias/pending_recall.hpp"
#include "plugin/lib/live_note.hpp"
#include "plugin/state/recall_owner.hpp"
#include "plugin/state/state_frame.hpp"
#include "plugin/state/state_load.hpp"
#include "talvo/param_info.hpp"

namespace quorl {

using talvo::ParamInfo;
using talvo::ParamKind;

inline constexpr std::uint32_t k_power_id = 16;
inline constexpr std::uint32_t k_legacy_drop_id = 17;
inline constexpr std::uint32_t k_drop_id = 103;
inline constexpr std::array<std::uint32_t, 4> k_meter_ids = {0x1000000u, 0x1000001u, 0x1000002u, 0x1000003u};

// A switch parameter: one byte, off or on. Construction checks that the
// default is exactly 0 or 1 (fatal otherwise).
class SwitchParam {
public:
    explicit SwitchParam(ParamInfo info);
    const ParamInfo& info() const noexcept { return info_; }
    bool on() const noexcept { return on_.load(std::memory_order_acquire) != 0; }
    void set(bool on) noexcept { on_.store(on ? 1 : 0, std::memory_order_release); }

private:
    ParamInfo info_;
    std::atomic<std::uint8_t> on_;
};

// An integer parameter whose value always lies in [min, max]. Construction
// checks that the default is an integer inside the range (fatal otherwise).
class IntParam {
public:
    explicit IntParam(ParamInfo info);
    const ParamInfo& info() const noexcept { return info_; }
    std::int64_t min() const noexcept { return min_; }
    std::int64_t max() const noexcept { return max_; }
    std::int64_t value() const noexcept { return value_.load(std::memory_order_acquire); }
    // Rounds half away from zero (NaN gives 0), saturates, clamps.
    void set_plain(double plain) noexcept;
    // Like set_plain, but only while the value still equals `expected`: a
    // concurrent writer's newer value is never overwritten. True when stored.
    bool replace_plain(std::int64_t expected, double plain) noexcept;

private:
    ParamInfo info_;
    std::int64_t min_;
    std::int64_t max_;
    std::atomic<std::int64_t> value_;
};

class QuorlParams final : public quorl_state::RecallTarget {
public:
    QuorlParams();
    static std::shared_ptr<QuorlParams> create();
    QuorlParams(const QuorlParams&) = delete;
    QuorlParams& operator=(const QuorlParams&) = delete;

    static constexpr std::size_t count() noexcept { return 3; }
    std::vector<ParamInfo> param_infos() const;
    static std::vector<ParamInfo> param_infos_static();
    void append_param_infos(std::vector<ParamInfo>& list) const;

    std::optional<double> get_normalized(std::uint32_t id) const noexcept;
    void set_normalized(std::uint32_t id, double normalized) noexcept;
    // set_normalized for ids 17 and 103 that stores only while the value still
    // equals `expected_plain`; false when another writer got there first or
    // the id is not an integer parameter.
    bool replace_normalized(std::uint32_t id, std::int64_t expected_plain, double normalized) noexcept;
    double set_normalized_returning_plain(std::uint32_t id, double normalized) noexcept;
    std::optional<double> set_normalized_returning_normalized(std::uint32_t id, double normalized) noexcept;
    std::optional<double> get_plain(std::uint32_t id) const noexcept;
    void set_plain(std::uint32_t id, double plain) noexcept;
    std::optional<std::string> format_value(std::uint32_t id, double plain) const;
    std::optional<double> parse_value(std::uint32_t id, std::string_view text) const noexcept;

    // (id, plain value) for 16, 17 and 103, in that order.
    std::vector<quorl_state::ParamValue> collect_values() const;
    void restore_values(std::span<const quorl_state::ParamValue> values) noexcept override;

    std::array<std::uint32_t, 4> meter_ids() const noexcept { return k_meter_ids; }
    void snap_smoothers() noexcept {}
    void set_sample_rate(double) noexcept {}
    std::vector<std::uint8_t> serialize_persist() const { return {}; }
    void load_persist(std::span<const std::uint8_t>) noexcept {}

    const std::shared_ptr<quorl_state::RecallOwner>& recall_owner() const noexcept override { return recall_owner_; }
    // Refuses oversized or badly framed recalls without touching anything;
    // otherwise notes which drop parameter the recall carries.
    std::expected<void, quorl_state::RecallError> validate_recall(const quorl_state::Recall& recall) override;

    // Direct reads for the audio thread and the editor.
    bool power() const noexcept { return power_.on(); }
    std::int64_t legacy_drop() const noexcept { return legacy_drop_.value(); }
    std::int64_t drop() const noexcept { return drop_.value(); }

    LiveNote& live_note() noexcept { return live_note_; }
    const LiveNote& live_note() const noexcept { return live_note_; }
    kelvane_alias::PendingRecall& pending_recall() noexcept { return pending_recall_; }
    const kelvane_alias::PendingRecall& pending_recall() const noexcept { return pending_recall_; }

private:
    IntParam* integer(std::uint32_t id) noexcept;
    const IntParam* integer(std::uint32_t id) const noexcept;

    SwitchParam power_;
    IntParam legacy_drop_;
    IntParam drop_;
    std::shared_ptr<quorl_state::RecallOwner> recall_owner_;
    LiveNote live_note_;
    kelvane_alias::PendingRecall pending_recall_;
};

// Fatal when two parameter ids are equal or a meter id equals a parameter id
// or another meter id.
void check_distinct_ids(std::span<const std::uint32_t> param_ids, std::span<const std::uint32_t> meter_ids);

}  // namespace quorl
