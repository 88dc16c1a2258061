// ir_library: the user's cabinet IR library from the command line.
//
//   ir_library [--root DIR] import FILE.wav
//   ir_library [--root DIR] list
//   ir_library [--root DIR] select ORDINAL --state-out FILE
//   ir_library [--root DIR] render --state FILE --input IN.wav --output OUT.wav
//
// DIR defaults to the user's IR library; a relative DIR is taken from the
// working directory. Entries of the catalog folder that the catalog is read
// without (stray files, damaged generations) are named on stderr. `import` prints the member's
// ordinal, its id and whether the file was already stored; `list` the catalog
// generation and the members; `select` writes a version 1 product state
// envelope naming the member; `render` recalls the state's cabinet at the
// input's rate, hands it through the cab mailbox to a processing thread and
// writes the result (with the cabinet's latency and tail) as 32-bit float.
// Files are read as regular files only (a FIFO or device is refused at once)
// and within a size limit. Exit status 0 on success, 1 on a refusal or a file
// error, 2 on usage.

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/brisko_full/cab_control.hpp"
#include "engine/brisko_full/cab_slot.hpp"
#include "engine/brisko_full/factory_cabinets.hpp"
#include "engine/brisko_full/managed_ir_library.hpp"
#include "engine/brisko_full/product_state.hpp"
#include "engine/cab/managed_catalog.hpp"
#include "platform/absolute_path.hpp"
#include "platform/files.hpp"
#include "platform/number_argument.hpp"
#include "platform/text_form.hpp"
#include "platform/utf8_path.hpp"
#include "platform/wav.hpp"
#include "tools/command_line/tool_main.hpp"

namespace {

using namespace orvel_brisko_full;

// 256 shifted left by 20 is 268435456 bytes, the largest input WAV that is read into memory.
constexpr std::size_t k_render_input_limit = 256u << 20;
// The cabinet bank is prepared for this block length and the processing loop hands over no more
// than this at a time, so the two uses must stay together.
constexpr std::uint64_t k_render_block = 512;
constexpr std::int64_t k_max_ordinal = std::numeric_limits<std::int64_t>::max();

// A finished message for the user. run() puts the program name in front and exits with status 1.
struct Failure {
    std::string message;
};

void usage() {
    std::cerr << "usage: ir_library [--root DIR] import FILE.wav\n"
                 "       ir_library [--root DIR] list\n"
                 "       ir_library [--root DIR] select ORDINAL --state-out FILE\n"
                 "       ir_library [--root DIR] render --state FILE --input IN.wav --output OUT.wav\n";
}

// The store's display text, then the failed system call with its path
// when there is one (a full disk says so), then the variant form.
std::string describe(const BriskoFullManagedIrLibraryError& error) {
    // Only a store error that carries its detail gets the longer text; the rest fall through to
    // the plain variant form.
    if (error.code == BriskoFullManagedIrLibraryError::Code::Store && error.store) {
        const auto& store = *error.store;
        // When the failure concerns a single object, its error is the more precise one. Text and
        // failed call are both taken from it, so the message does not mix two levels.
        const std::string text = store.object ? orvel_cab::display_text(*store.object) : orvel_cab::display_text(store);
        const std::string call = store.object ? orvel_cab::failed_call_text(store.object->os_error, store.object->path)
                                              : orvel_cab::failed_call_text(store.os_error, store.path);
        // The result reads "text: failed call (variant)", and the middle part with its colon goes
        // away when no system call failed.
        return text + (call.empty() ? "" : ": " + call) + " (" + to_string(error) + ")";
    }
    return to_string(error);
}

// Wraps a bare store error as a library error so that it takes the Store branch above and reads
// the same wherever it arises.
std::string describe(const orvel_cab::ManagedIrLibraryError& error) {
    return describe(BriskoFullManagedIrLibraryError{BriskoFullManagedIrLibraryError::Code::Store, {}, {}, error});
}

// Names each entry of the catalog folder the catalog was read without.
void report_notices(const std::string& catalog_root, const std::vector<orvel_cab::CatalogNotice>& notices) {
    // Notices carry only the entry's name, so the catalog folder is put in front to make a path
    // the user can find.
    for (const auto& notice : notices) {
        const std::string path = catalog_root + "/" + notice.name;
        if (notice.kind == orvel_cab::CatalogNotice::Kind::StrayEntry) {
            std::cerr << "ir_library: ignored " << path << ": not a catalog file of this library\n";
        } else {
            // Each kind other than StrayEntry is expected to carry an error, which is dereferenced
            // here.
            std::cerr << "ir_library: ignored " << path
                      << ": damaged catalog generation, kept as it is: " << describe(*notice.error) << "\n";
        }
    }
}

// What opening the library did for object files the catalog did not list.
void report_recovery(const orvel_cab::CatalogRecovery& recovery) {
    // The parts of a recovery are independent, so several messages can appear in one run; when
    // there was nothing to do, nothing is printed.
    for (const auto& member : recovery.restored) {
        std::cerr << "ir_library: brought back " << orvel_cab::to_string(member.id) << " as ordinal " << member.ordinal
                  << "\n";
    }
    if (!recovery.adopted.empty()) {
        std::cerr << "ir_library: " << recovery.adopted.size() << " stored IR(s), " << recovery.adopted_bytes
                  << " bytes, had no known ordinal and joined the library as new members:";
        for (const auto& member : recovery.adopted) std::cerr << " " << member.ordinal;
        std::cerr << "\n";
    }
    // Counted apart from the adopted ones, because these files did not become members.
    if (recovery.unusable_objects > 0) {
        std::cerr << "ir_library: " << recovery.unusable_objects << " object file(s), " << recovery.unusable_bytes
                  << " bytes, do not match their names or are not usable IRs; kept as they are\n";
    }
    if (recovery.error) {
        std::cerr << "ir_library: bringing back stored IRs stopped: " << describe(*recovery.error) << "\n";
    }
}

// The root as given, made absolute against the working directory once.
std::string absolute_root(const std::string& root) {
    // A nonzero root length means the path is absolute already, and it is passed on exactly as
    // typed.
    if (platform::absolute_root_length(root) != 0) return root;
    // Selects the overload that does not throw. On failure it yields an empty path, which the size
    // test below lets through without touching back().
    std::error_code ignored;
    const std::string absolute =
        platform::utf8_from_path(std::filesystem::absolute(platform::path_from_utf8(root), ignored).lexically_normal());
    // Drops a trailing separator but never the root itself. In /work, a DIR of "." becomes
    // "/work/." and normalises to "/work/", which is returned as "/work"; a bare "/" is no longer
    // than its root and stays.
    if (absolute.size() > platform::absolute_root_length(absolute) && platform::is_path_separator(absolute.back()))
        return absolute.substr(0, absolute.size() - 1);
    return absolute;
}

// Reads the whole file into memory and turns each kind of refusal into a sentence that names the
// path. The caller sets the limit, since states, IRs and render input differ in size.
std::expected<std::vector<std::uint8_t>, Failure> read_user_file(const std::string& path, std::size_t limit) {
    using K = platform::ReadRegularFileError::Kind;
    auto bytes = platform::read_regular_file(platform::system_file_system(), path, limit);
    if (bytes) return std::move(*bytes);
    switch (bytes.error().kind) {
        case K::NotRegular:
            return std::unexpected(
                Failure{path + " is not a regular file (FIFOs, devices and directories are refused)"});
        case K::TooLarge:
            return std::unexpected(
                Failure{path + " is larger than the limit of " + platform::to_text(limit) + " bytes"});
        // Leaves the switch for the errno texts below; the other kinds have returned already.
        case K::Io: break;
    }
    const int error = bytes.error().error;
    // The system's text for ELOOP speaks of too many levels of links, which would puzzle a user
    // who named a single link.
    if (error == ELOOP) return std::unexpected(Failure{path + " is a symbolic link; name the file itself"});
    return std::unexpected(Failure{"cannot read " + path + ": " + std::strerror(error)});
}

// Writes as the store writes: a temporary beside the file, flushed to disk,
// renamed over it, and the folder flushed.
std::expected<void, Failure> write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    auto written = platform::write_file_durably(platform::system_file_system(), path, bytes);
    if (!written) return std::unexpected(Failure{to_string(written.error())});
    return {};
}

// Low byte first, as WAV requires and whatever the host's byte order: 0x0102 is stored as 02 01.
void put_u16(std::vector<std::uint8_t>& b, std::uint16_t v) {
    for (int i = 0; i < 2; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Low byte first again: 44100, which is 0xAC44, becomes 44 AC 00 00.
void put_u32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A 32-bit float WAV file of interleaved samples.
std::vector<std::uint8_t> float_wav(std::uint16_t channels, std::uint32_t rate, const std::vector<float>& samples) {
    // The size fields of a WAV file are 32 bits wide, so four times the sample count plus 36 has
    // to stay below 2^32.
    const auto data_bytes = static_cast<std::uint32_t>(samples.size() * 4);
    std::vector<std::uint8_t> b = {'R', 'I', 'F', 'F'};
    // The RIFF size leaves out its own first 8 bytes: 4 for WAVE, 8 + 16 for the format chunk and
    // 8 for the data header make 36, plus the samples.
    put_u32(b, 36 + data_bytes);
    for (char c : std::string_view("WAVEfmt ")) b.push_back(static_cast<std::uint8_t>(c));
    // Length of the format fields that follow, from the format tag to the bits per sample: 2 + 2 +
    // 4 + 4 + 2 + 2.
    put_u32(b, 16);
    // Format tag 3 means IEEE float; with 1, readers would take the same bytes for integers.
    put_u16(b, 3);
    put_u16(b, channels);
    put_u32(b, rate);
    // Bytes per second, then bytes per frame: stereo at 48000 Hz gives 384000 and 8.
    put_u32(b, rate * channels * 4);
    put_u16(b, static_cast<std::uint16_t>(channels * 4));
    put_u16(b, 32);
    for (char c : std::string_view("data")) b.push_back(static_cast<std::uint8_t>(c));
    put_u32(b, data_bytes);
    // The bits of the float go through put_u32, so the samples get the same byte order as the
    // header.
    for (float s : samples) put_u32(b, std::bit_cast<std::uint32_t>(s));
    return b;
}

// left and right have the same length, also for mono input, where right is a copy. channels
// remembers what the file had, so the output can be written the same way.
struct InputAudio {
    std::uint32_t rate;
    std::uint16_t channels;
    std::vector<float> left, right;
};

// Checks the format before it allocates or converts anything, so the later steps can count on 1 or
// 2 channels, a supported rate and, for floats, 32 bits.
std::expected<InputAudio, Failure> decode_input(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    const auto reader = platform::WavReader::open(bytes);
    if (!reader) return std::unexpected(Failure{path + " is not a readable WAV file: " + to_string(reader.error())});
    const auto& f = reader->format();
    // This also rules out 0 channels, by which the frame count below would divide.
    if (f.channels != 1 && f.channels != 2) {
        return std::unexpected(Failure{path + " has " + platform::to_text(f.channels) + " channels; 1 or 2 are read"});
    }
    // recalled_bank dereferences an audio spec created from this rate without a test of its own,
    // so the check has to come before it.
    if (!orvel_core::is_supported_sample_rate(f.sample_rate_hz)) {
        return std::unexpected(Failure{path + " is at " + platform::to_text(f.sample_rate_hz) +
                                       " Hz; the cabinet runs at 44100, 48000, 88200 or 96000 Hz"});
    }
    if (f.kind == platform::WavSampleKind::Float && f.bits_per_sample != 32) {
        return std::unexpected(Failure{path + ": only 32-bit float samples are read"});
    }
    // declared_samples counts the samples of all channels together: 96000 in a stereo file are
    // 48000 frames.
    const std::uint64_t frames = f.declared_samples / f.channels;
    InputAudio audio{f.sample_rate_hz, f.channels, std::vector<float>(frames), std::vector<float>(frames)};
    // Scales integers by their negative full scale. With 16 bits that is 32768, so -32768 becomes
    // -1.0 and 32767 just under 1.0. The 64-bit shift leaves room for 32-bit samples. Float
    // samples are not scaled.
    const double scale = 1.0 / static_cast<double>(std::uint64_t{1} << (f.bits_per_sample - 1));
    for (std::uint64_t i = 0; i < frames * f.channels; ++i) {
        float value;
        if (f.kind == platform::WavSampleKind::Float) {
            const auto bits = reader->float32_bits(i);
            // A file cut short is refused instead of being filled up with silence.
            if (!bits) return std::unexpected(Failure{path + ": the data ends before its declared length"});
            value = std::bit_cast<float>(*bits);
        } else {
            const auto sample = reader->integer_sample(i);
            if (!sample) return std::unexpected(Failure{path + ": the data ends before its declared length"});
            value = static_cast<float>(static_cast<double>(*sample) * scale);
        }
        // Even samples go left and odd ones right: sample 5 of a stereo file lands in right[2].
        // Mono puts everything in left.
        auto& lane = (f.channels == 1 || i % 2 == 0) ? audio.left : audio.right;
        lane[i / f.channels] = value;
    }
    // The cabinet processes two lanes, so mono runs through both; only left is written out
    // afterwards.
    if (f.channels == 1) audio.right = audio.left;
    return audio;
}

// Opens the library for each command and reports on stderr what was ignored or recovered, which
// keeps stdout for the command's own result.
std::expected<BriskoFullManagedIrLibrary, Failure> open_library(const std::optional<std::string>& root) {
    const auto chosen = root ? root : orvel_cab::default_ir_library_root();
    if (!chosen) return std::unexpected(Failure{"no user data folder is known; pass --root DIR"});
    const std::string absolute = absolute_root(*chosen);
    auto library = BriskoFullManagedIrLibrary::open(absolute);
    if (!library)
        return std::unexpected(Failure{"cannot open the IR library at " + absolute + ": " + describe(library.error())});
    // The catalog is loaded here only for its notices, so the result is dropped; run_list loads it
    // again and reports a failure itself.
    std::vector<orvel_cab::CatalogNotice> notices;
    (void)library->store().load_catalog_with_notices(notices);
    report_notices(library->store().catalog_root(), notices);
    report_recovery(library->store().recovery());
    return std::move(*library);
}

std::expected<void, Failure> run_import(const BriskoFullManagedIrLibrary& library, const std::string& path) {
    // The store's own source limit is applied while reading, so an oversized file is turned away
    // before it is taken for a WAV.
    const auto bytes = read_user_file(path, orvel_cab::k_managed_ir_source_limit);
    if (!bytes) return std::unexpected(bytes.error());
    // The library gets the bytes just read, not the path, so a later change to the file cannot
    // affect the import.
    const auto imported = library.import_wav_snapshot(*bytes);
    if (!imported) return std::unexpected(Failure{path + " was not imported: " + describe(imported.error())});
    std::cout << "ordinal: " << imported->membership.ordinal << "\n"
              << "id: " << orvel_cab::to_string(imported->membership.id) << "\n"
              << "already present: " << (imported->already_present ? "yes" : "no") << "\n";
    return {};
}

std::expected<void, Failure> run_list(const BriskoFullManagedIrLibrary& library) {
    // The result is a pair: the generation number first, then the catalog with its members.
    const auto catalog = library.store().load_catalog();
    if (!catalog) return std::unexpected(Failure{"cannot read the catalog: " + describe(catalog.error())});
    std::cout << "generation: " << catalog->first << "\n"
              << "members: " << catalog->second.memberships().size() << "\n";
    for (const auto& m : catalog->second.memberships()) {
        std::cout << m.ordinal << " " << orvel_cab::to_string(m.id) << "\n";
    }
    return {};
}

std::expected<void, Failure> run_select(const BriskoFullManagedIrLibrary& library, const std::string& ordinal_text,
                                        const std::string& state_out) {
    // Ordinals count from 1.
    const auto ordinal = platform::parse_whole_argument("ORDINAL", ordinal_text, 1, k_max_ordinal);
    if (!ordinal) return std::unexpected(Failure{to_string(ordinal.error())});
    // Starts from a default control state, so the ordinal is the only thing the user contributes
    // to the envelope.
    const auto state =
        library.select_user_ir_state(BriskoFullControlState{}, static_cast<orvel_cab::UserIrOrdinal>(*ordinal));
    if (!state)
        return std::unexpected(Failure{"cannot select ordinal " + ordinal_text + ": " + describe(state.error())});
    const auto envelope = encode_brisko_full_control_state_envelope_v1(*state);
    if (!envelope) return std::unexpected(Failure{"cannot encode the state: " + to_string(envelope.error())});
    // Nothing is written until selecting and encoding have both succeeded, so a refused ordinal
    // leaves an existing state file as it was.
    if (auto written = write_file(state_out, *envelope); !written) return written;
    // Relies on a state from select_user_ir_state naming a user IR. The line printed below
    // therefore shows what the state holds, not what was typed.
    const auto& recall = *state->cab_route.selection.user_recall();
    std::cout << "wrote " << state_out << ": version 1 state, " << envelope->size() << " bytes, ordinal "
              << recall.ordinal << " " << orvel_cab::to_string(recall.id) << "\n";
    return {};
}

// Tells how the recalled member relates to the one the state asked for. The default keeps the
// printout working for a kind not listed here.
std::string_view outcome_name(orvel_cab::UserIrAvailability::Kind kind) {
    using K = orvel_cab::UserIrAvailability::Kind;
    switch (kind) {
        case K::Exact: return "Exact";
        case K::Renumbered: return "Renumbered";
        case K::Next: return "Next";
        case K::Last: return "Last";
        default: return "?";
    }
}

// The recalled user cabinet, or the factory cabinet the state (or the empty
// library's fallback) names.
std::expected<PreparedBriskoFullCabBank, Failure> recalled_bank(const BriskoFullManagedIrLibrary& library,
                                                                const BriskoFullControlState& state,
                                                                std::uint32_t rate) {
    // Prepared for the input's own rate, so the audio is not resampled.
    auto recalled = library.prepare_recalled_user_cab(state, rate, k_render_block);
    if (recalled) {
        const auto& m = recalled->bank.membership();
        std::cout << "cabinet: user ordinal " << m.ordinal << " " << orvel_cab::to_string(m.id) << " ("
                  << outcome_name(recalled->outcome) << ")\n";
        return std::move(recalled->bank);
    }
    // FactoryCabinet is not a failure but the library's way of saying that the state leads to a
    // factory cabinet; only other codes end the command.
    if (recalled.error().code != BriskoFullManagedIrLibraryError::Code::FactoryCabinet) {
        return std::unexpected(Failure{"cannot prepare the cabinet: " + describe(recalled.error())});
    }
    // The error carries the index in the numbering of version 1 states, which has to be translated
    // before it can pick a bank.
    const std::size_t index = factory_bank_index_from_v1(recalled.error().factory_index);
    std::cout << "cabinet: factory cabinet " << index << "\n";
    // Two channels, because run_render hands over a left and a right lane even for mono. The
    // dereference relies on decode_input having checked the rate.
    auto bank = prepare_brisko_full_factory_cab_bank(index, *orvel_core::AudioSpec::create(rate, k_render_block, 2));
    if (!bank) return std::unexpected(Failure{"cannot prepare factory cabinet: " + to_string(bank.error())});
    return std::move(*bank);
}

// Reads and checks state and input first, then prepares the cabinet, runs the audio and writes the
// file last, so an error on the way leaves no partial output.
std::expected<void, Failure> run_render(const BriskoFullManagedIrLibrary& library, const std::string& state_path,
                                        const std::string& input_path, const std::string& output_path) {
    const auto state_bytes = read_user_file(state_path, k_product_envelope_max_bytes);
    if (!state_bytes) return std::unexpected(state_bytes.error());
    const auto state = decode_brisko_full_control_state_envelope_v1(*state_bytes);
    if (!state) return std::unexpected(Failure{state_path + " is not a version 1 state: " + to_string(state.error())});
    const auto input_bytes = read_user_file(input_path, k_render_input_limit);
    if (!input_bytes) return std::unexpected(input_bytes.error());
    // Not const, because the lanes are lengthened and then processed in place.
    auto input = decode_input(input_path, *input_bytes);
    if (!input) return std::unexpected(input.error());

    auto bank = recalled_bank(library, *state, input->rate);
    if (!bank) return std::unexpected(bank.error());
    // The output holds the latency and the whole tail of the response.
    const std::size_t frames = input->left.size() + k_cab_partition_frames + bank->left().impulse_frames();
    // The added zeros push the latency and the tail out of the cabinet. The lanes need their final
    // length before the thread takes spans over them, since resizing could move their storage.
    input->left.resize(frames, 0.0f);
    input->right.resize(frames, 0.0f);

    // The mailbox has two ends: the audio end goes to the slot used by the processing thread, the
    // control end to CabControl on this thread.
    auto mailbox = prepare_brisko_full_cab_mailbox(bank->format());
    if (!mailbox) return std::unexpected(Failure{"cannot prepare the cab mailbox: " + to_string(mailbox.error())});
    auto slot = CabSlot::prepare(std::move(mailbox->audio));
    if (!slot) return std::unexpected(Failure{"cannot prepare the cab slot: " + to_string(slot.error())});
    CabControl control(std::move(mailbox->control));
    // The bank is moved away here, so its format and response length had to be read earlier.
    // Publishing before the thread starts means the bank is waiting when the first block is
    // processed.
    if (auto published = control.publish(std::move(*bank)); !published) {
        return std::unexpected(Failure{"cannot publish the cabinet: " + to_string(published.error())});
    }

    std::atomic<bool> done{false};
    // The thread borrows slot, input, frames and done by reference, so it has to be joined before
    // they go out of scope.
    std::thread audio([&] {
        std::span<float> left(input->left), right(input->right);
        for (std::size_t start = 0; start < frames; start += k_render_block) {
            // The last block takes what is left: 1300 frames run as 512, 512 and 276.
            const std::size_t n = std::min<std::size_t>(k_render_block, frames - start);
            (void)slot->process_planar_in_place(left.subspan(start, n), right.subspan(start, n));
        }
        // Release here pairs with acquire in the waiting loop, so whoever sees true also sees the
        // finished work.
        done.store(true, std::memory_order_release);
    });
    // This thread plays the control side while the audio runs, so that freeing a bank does not
    // fall to the processing thread.
    while (!done.load(std::memory_order_acquire)) {
        (void)control.reclaim();  // the retired bank, if any, is freed here
        std::this_thread::yield();
    }
    // The join has to come before shutdown, which takes the slot the thread was using, and before
    // the lanes are read.
    audio.join();
    (void)std::move(control).shutdown(std::move(*slot));

    std::vector<float> interleaved;
    interleaved.reserve(frames * input->channels);
    // Frame by frame, left then right; a mono input gives only left, so the output has as many
    // channels as the input.
    for (std::size_t i = 0; i < frames; ++i) {
        interleaved.push_back(input->left[i]);
        if (input->channels == 2) interleaved.push_back(input->right[i]);
    }
    if (auto written = write_file(output_path, float_wav(input->channels, input->rate, interleaved)); !written) {
        return written;
    }
    std::cout << "rendered " << frames << " frames at " << input->rate << " Hz, " << input->channels
              << (input->channels == 1 ? " channel" : " channels") << ", to " << output_path << "\n";
    return {};
}

// words[0] is the program name, so at least one word is needed. Returns 0 on success, 1 for a
// Failure and 2 for wrong usage.
int run(std::vector<std::string> words) {
    std::vector<std::string> args(words.begin() + 1, words.end());
    std::optional<std::string> root;
    // --root counts only in front of the command. Once it is removed, the command is args[0]
    // whether or not a folder was given; "list --root DIR" is a usage error.
    if (args.size() >= 2 && args[0] == "--root") {
        root = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    // "--name value" options after the command.
    const auto option = [&](std::string_view name) -> std::optional<std::string> {
        // Starts behind the command and stops one short of the end, so a name in last place has no
        // value and is not found.
        for (std::size_t i = 1; i + 1 < args.size(); ++i) {
            if (args[i] == name) return args[i + 1];
        }
        return std::nullopt;
    };
    if (args.empty()) {
        usage();
        return 2;
    }
    const std::string& command = args[0];
    // The exact word counts refuse extra arguments. render needs 7, the command and three pairs,
    // and the pairs may come in any order; for select, 4 is the command, the ordinal and one pair.
    const bool import = command == "import" && args.size() == 2;
    const bool list = command == "list" && args.size() == 1;
    const bool select = command == "select" && args.size() == 4 && option("--state-out");
    const bool render =
        command == "render" && args.size() == 7 && option("--state") && option("--input") && option("--output");
    // Usage is settled before the library is opened, because opening can bring back or adopt
    // stored files, which a mistyped command should not set off.
    if (!import && !list && !select && !render) {
        usage();
        return 2;
    }

    const auto library = open_library(root);
    // Starts out as success; each branch below replaces it with its own outcome.
    std::expected<void, Failure> result;
    if (!library) {
        result = std::unexpected(library.error());
    } else if (import) {
        result = run_import(*library, args[1]);
    } else if (list) {
        result = run_list(*library);
    } else if (select) {
        result = run_select(*library, args[1], *option("--state-out"));
    } else {
        result = run_render(*library, *option("--state"), *option("--input"), *option("--output"));
    }
    if (!result) {
        std::cerr << "ir_library: " << result.error().message << "\n";
        return 1;
    }
    return 0;
}

}  // namespace

// run takes the arguments as a vector of strings here, with the program name still in front.
int main(int argc, char** argv) { return quorl_tools::run_tool("ir_library", argc, argv, run); }
