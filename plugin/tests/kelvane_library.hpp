#pragma once

// The plug-in library as the development shell loads it (from the VST3
// bundle, by name), and its hot-reload table.

#include <optional>
#include <string>
#include <utility>

#include "platform/dynamic_library.hpp"
#include "talvo/hot_reload/talvo_hot_reload.h"

namespace kelvane_testing {

#ifdef TALVO_VST3_BUNDLE_DIR
inline constexpr const char* k_library = TALVO_VST3_BUNDLE_DIR "/Contents/" KELVANE_VST3_BINARY;
#else
inline constexpr const char* k_library = nullptr;
#endif

struct Table {
    decltype(&talvo_abi_canary_v2) abi_canary_v2;
    decltype(&talvo_init_state) init_state;
    decltype(&talvo_drop_state) drop_state;
    decltype(&talvo_reset) reset;
    decltype(&talvo_process) process;
    decltype(&talvo_latency) latency;
    decltype(&talvo_tail) tail;
    decltype(&talvo_save_state) save_state;
    decltype(&talvo_load_state) load_state;
    decltype(&talvo_validate_state) validate_state;
    decltype(&talvo_snapshot_into) snapshot_into;
    decltype(&talvo_snapshot_version) snapshot_version;
    decltype(&talvo_preserve_dsp_state) preserve_dsp_state;
    decltype(&talvo_parameters_changed) parameters_changed;
    decltype(&talvo_state_changed) state_changed;
    decltype(&talvo_vst3_init) vst3_init;
};

class Library {
public:
    Library() {
        if (k_library == nullptr) return;
        auto opened = platform::DynamicLibrary::open(k_library);
        if (opened) {
            library_.emplace(std::move(*opened));
        } else {
            error_ = to_string(opened.error());
        }
    }
    // Stays loaded: the C++ runtime linked into the library keeps buffers of
    // its own that an unload would leave behind.
    static const Library& shared() {
        static const Library library;
        return library;
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // The export's address into `slot`; its name goes to `missing` when absent.
    template <typename Function>
    void find(Function& slot, const char* name, std::string& missing) const {
        slot = reinterpret_cast<Function>(library_ ? library_->find(name) : nullptr);
        if (slot == nullptr) missing += std::string(name) + " ";
    }
    // Finds every export of the table; the names of those missing go to `missing`.
    bool load(Table& t, std::string& missing) const {
        find(t.abi_canary_v2, "talvo_abi_canary_v2", missing);
        find(t.init_state, "talvo_init_state", missing);
        find(t.drop_state, "talvo_drop_state", missing);
        find(t.reset, "talvo_reset", missing);
        find(t.process, "talvo_process", missing);
        find(t.latency, "talvo_latency", missing);
        find(t.tail, "talvo_tail", missing);
        find(t.save_state, "talvo_save_state", missing);
        find(t.load_state, "talvo_load_state", missing);
        find(t.validate_state, "talvo_validate_state", missing);
        find(t.snapshot_into, "talvo_snapshot_into", missing);
        find(t.snapshot_version, "talvo_snapshot_version", missing);
        find(t.preserve_dsp_state, "talvo_preserve_dsp_state", missing);
        find(t.parameters_changed, "talvo_parameters_changed", missing);
        find(t.state_changed, "talvo_state_changed", missing);
        find(t.vst3_init, "talvo_vst3_init", missing);
        return missing.empty();
    }
    bool loaded() const { return library_.has_value(); }
    const std::string& error() const { return error_; }

private:
    std::optional<platform::DynamicLibrary> library_;
    std::string error_;
};

}  // namespace kelvane_testing
