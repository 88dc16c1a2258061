// Presets of Kelvane.clap as hosts reach them: the preset-discovery factory
// from the entry, its provider over the factory and user folders, and preset
// load on a plug-in object, all through the built library.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "plugin/lib/identity.hpp"
#include "plugin/state/preset_discovery.hpp"
#include "plugin/state/preset_file.hpp"
#include "plugin/state/preset_load_clap.hpp"
#include "plugin/state/state_frame.hpp"
#include "talvo/clap/host/clap_host.hpp"

namespace quorl {
namespace {

namespace fs = std::filesystem;
using namespace talvo::clap_abi;
using namespace quorl_state;
using talvo::clap_host::ClapLibrary;

// The plug-in's own id: hosts create the plug-in with it, and listed presets name it. The
// discovery provider has a different one, this id followed by ".presets".
constexpr const char* k_id = "com.vantrel-audio.the-quorl";

// Sets (or unsets, for none) an environment variable for one scope.
class EnvVar {
public:
    // The name is kept as a pointer and must outlive the object, as the literals used here do. The
    // old value is copied before the change, because setenv may invalidate what getenv returned.
    EnvVar(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    // A variable that was unset before is removed again and not left behind as an empty one.
    ~EnvVar() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }
    // A copy would put the old value back a second time, at the end of some other scope.
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// A scratch tree: the plug-in linked in as <root>/plugins/Kelvane.clap with
// its factory folder beside it, and an application-data folder.
struct PresetTree {
    fs::path root;
    fs::path plugin;
    fs::path factory;
    fs::path appdata;
    fs::path user;  // the user preset folder under `appdata`

    PresetTree() {
        // mkdtemp replaces the six X in place, so it needs a writable string, and each tree gets a
        // folder of its own.
        std::string pattern = (fs::temp_directory_path() / "kelvane-presets-XXXXXX").string();
        root = mkdtemp(pattern.data());
        plugin = root / "plugins" / "Kelvane.clap";
        // The plug-in's file name with its extension replaced, in the same folder. The discovery
        // tests expect the provider to find it there by itself.
        factory = root / "plugins" / "Kelvane.presets";
        appdata = root / "appdata";
        user = appdata / "talvo" / "Vantrel Audio" / "The Quorl" / "presets";
        // Both folders exist before the library is opened. A user folder that does not exist is
        // left out of the declared locations.
        fs::create_directories(factory);
        fs::create_directories(user);
        // A link gives the built library a path inside the tree, so the factory folder belongs
        // beside the link and the build folder stays untouched.
        fs::create_symlink(KELVANE_CLAP_PATH, plugin);
    }
    ~PresetTree() {
        // The error code keeps a failed removal from throwing out of the destructor. The link is
        // removed, not the library it leads to.
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // Opens the library (entry init included) with the given environment.
    std::unique_ptr<ClapLibrary> open(const std::optional<std::string>& appdata_value,
                                      const std::optional<std::string>& xdg_value = std::nullopt) const {
        // The variables hold only while the library opens. Providers are initialized later, with
        // the old environment back, and still have to name these folders. An absent value unsets
        // the variable, so a developer's own XDG_DATA_HOME cannot leak in.
        EnvVar a("APPDATA", appdata_value), x("XDG_DATA_HOME", xdg_value);
        auto library = ClapLibrary::open(plugin.string());
        if (!library) {
            // Records the failure and returns null, since ASSERT cannot be used in a function that
            // returns a value; the tests stop at their own check.
            ADD_FAILURE() << talvo::clap_host::to_string(library.error());
            return nullptr;
        }
        return std::move(*library);
    }
    std::unique_ptr<ClapLibrary> open() const { return open(appdata.string()); }
};

// A state with just the listed values; parameters left out are absent from it and not stored as
// defaults. The tests pass another hash to imitate a different plug-in's state.
std::vector<std::uint8_t> frame(std::initializer_list<ParamValue> values, std::uint64_t hash = k_plugin_id_hash) {
    const std::vector<ParamValue> list(values);
    auto bytes = write_state_frame(hash, list, {}, {});
    // A failed write marks the test as failed and goes on with empty bytes.
    EXPECT_TRUE(bytes.has_value());
    return bytes.value_or(std::vector<std::uint8_t>{});
}

// The state is wrapped as it comes, without being checked as a frame, which lets a test build a
// sound preset around unusable contents.
std::vector<std::uint8_t> preset(const PresetMetadata& metadata, std::span<const std::uint8_t> state) {
    auto bytes = write_preset(metadata, state);
    EXPECT_TRUE(bytes.has_value());
    return bytes.value_or(std::vector<std::uint8_t>{});
}

// The stream closes when the function returns, so the file is complete before the plug-in reads
// it. A failed ASSERT leaves only this function.
void write_file(const fs::path& file, std::span<const std::uint8_t> bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << file;
}

const clap_preset_discovery_factory_t* discovery_factory(const ClapLibrary& library, const char* id) {
    // The entry returns an untyped pointer whose type follows from the id, so only
    // preset-discovery ids may be passed. For an unknown id the null passes through.
    return static_cast<const clap_preset_discovery_factory_t*>(library.entry().get_factory(id));
}

// What a host's indexer hears from the provider's init.
struct Declared {
    // An input, unlike the other members: the answer the indexer gives when the file type is
    // declared.
    bool accept_filetype = true;
    std::vector<std::string> filetype;  // name, description, extension
    struct Location {
        std::uint32_t flags;
        std::string name;
        std::uint32_t kind;
        std::string location;
        bool operator==(const Location&) const = default;
    };
    // In order of declaration, which the tests compare as well: the factory folder comes before
    // the user folder.
    std::vector<Location> locations;
};

struct Indexer {
    clap_preset_discovery_indexer_t table{};
    Declared declared;

    explicit Indexer(bool accept_filetype = true) {
        declared.accept_filetype = accept_filetype;
        table.clap_version = CLAP_VERSION;
        table.name = "test indexer";
        table.vendor = "";
        table.url = "";
        table.version = "1";
        // Points at this object's own member, so an Indexer has to stay where it was built while a
        // provider uses it.
        table.indexer_data = &declared;
        // The callbacks are plain C function pointers, so the lambdas capture nothing and reach
        // their data through indexer_data.
        table.declare_filetype = [](const clap_preset_discovery_indexer_t* i,
                                    const clap_preset_discovery_filetype_t* f) {
            auto* d = static_cast<Declared*>(i->indexer_data);
            // Copied into strings, so nothing depends on how long the provider keeps its texts.
            // The type is recorded before the answer, which makes a refused one visible too.
            d->filetype = {f->name, f->description, f->file_extension};
            return d->accept_filetype;
        };
        table.declare_location = [](const clap_preset_discovery_indexer_t* i,
                                    const clap_preset_discovery_location_t* l) {
            static_cast<Declared*>(i->indexer_data)->locations.push_back({l->flags, l->name, l->kind, l->location});
            return true;
        };
        table.declare_soundpack = [](const clap_preset_discovery_indexer_t*, const void*) { return true; };
        table.get_extension = [](const clap_preset_discovery_indexer_t*, const char*) -> const void* {
            return nullptr;
        };
    }
};

// What a host's receiver hears from get_metadata.
struct Listed {
    std::string name, load_key, plugin_abi, plugin_id;
    // Empty means that the callback never came, which differs from a call with an empty text.
    std::optional<std::string> creator, description;
    bool operator==(const Listed&) const = default;
};

struct Receiver {
    clap_preset_discovery_metadata_receiver_t table{};
    std::vector<Listed> listed;

    Receiver() {
        // Points at this object's own list, so a Receiver is used in place like the Indexer.
        table.receiver_data = &listed;
        // Errors are ignored here: an unreadable file must simply not appear in the list.
        table.on_error = [](const clap_preset_discovery_metadata_receiver_t*, std::int32_t, const char*) {};
        // Opens a new entry. The callbacks below fill in the last one, so this has to be called
        // first for each preset.
        table.begin_preset = [](const clap_preset_discovery_metadata_receiver_t* r, const char* name, const char* key) {
            static_cast<std::vector<Listed>*>(r->receiver_data)->push_back({name, key, "", "", {}, {}});
            return true;
        };
        table.add_plugin_id = [](const clap_preset_discovery_metadata_receiver_t* r,
                                 const clap_universal_plugin_id_t* id) {
            auto& item = static_cast<std::vector<Listed>*>(r->receiver_data)->back();
            item.plugin_abi = id->abi;
            item.plugin_id = id->id;
        };
        // The callbacks that do nothing are still set, so that a provider calling them does not go
        // through a null pointer.
        table.set_soundpack_id = [](const clap_preset_discovery_metadata_receiver_t*, const char*) {};
        table.set_flags = [](const clap_preset_discovery_metadata_receiver_t*, std::uint32_t) {};
        table.add_creator = [](const clap_preset_discovery_metadata_receiver_t* r, const char* creator) {
            static_cast<std::vector<Listed>*>(r->receiver_data)->back().creator = creator;
        };
        table.set_description = [](const clap_preset_discovery_metadata_receiver_t* r, const char* text) {
            static_cast<std::vector<Listed>*>(r->receiver_data)->back().description = text;
        };
        table.set_timestamps = [](const clap_preset_discovery_metadata_receiver_t*, std::uint64_t, std::uint64_t) {};
        table.add_feature = [](const clap_preset_discovery_metadata_receiver_t*, const char*) {};
        table.add_extra_info = [](const clap_preset_discovery_metadata_receiver_t*, const char*, const char*) {};
    }
};

// Looks up the factory under both ids, checks its descriptor and then tries create with wrong and
// right arguments.
TEST(KelvanePresetDiscovery, EntryAnswersBothIdsWithOneProvider) {
    PresetTree tree;
    auto library = tree.open();
    ASSERT_TRUE(library);
    const auto* current = discovery_factory(*library, "clap.preset-discovery-factory/2");
    const auto* draft = discovery_factory(*library, "clap.preset-discovery-factory/draft-2");
    ASSERT_NE(current, nullptr);
    // The same table, so hosts that ask with the older id get identical behaviour.
    EXPECT_EQ(draft, current);
    EXPECT_EQ(discovery_factory(*library, "clap.preset-discovery-factory/3"), nullptr);
    EXPECT_NE(library->plugin_factory(), nullptr);

    EXPECT_EQ(current->count(current), 1u);
    // One past the only valid index.
    EXPECT_EQ(current->get_descriptor(current, 1), nullptr);
    const auto* desc = current->get_descriptor(current, 0);
    ASSERT_NE(desc, nullptr);
    EXPECT_EQ(desc->clap_version.major, 1u);
    EXPECT_EQ(desc->clap_version.minor, 2u);
    EXPECT_EQ(desc->clap_version.revision, 2u);
    EXPECT_STREQ(desc->id, "com.vantrel-audio.the-quorl.presets");
    EXPECT_STREQ(desc->name, "The Quorl presets");
    EXPECT_STREQ(desc->vendor, "Vantrel Audio");

    Indexer indexer;
    EXPECT_EQ(current->create(current, &indexer.table, k_id), nullptr) << "the plug-in id is not the provider id";
    EXPECT_EQ(current->create(current, nullptr, desc->id), nullptr);
    const auto* provider = current->create(current, &indexer.table, desc->id);
    ASSERT_NE(provider, nullptr);
    // The very descriptor the factory lists, compared by address.
    EXPECT_EQ(provider->desc, desc);
    EXPECT_EQ(provider->get_extension(provider, "clap.preset-load/2"), nullptr);
    // Never initialized, and destroy has to cope with that.
    provider->destroy(provider);
}

// The user folder follows APPDATA, or XDG_DATA_HOME where APPDATA is unset; the
// factory folder is the one beside the plug-in file the entry was given.
TEST(KelvanePresetDiscovery, InitDeclaresTheFileTypeAndTheFolders) {
    PresetTree tree;
    const fs::path xdg = tree.root / "xdg";
    const fs::path xdg_user = xdg / "talvo" / "Vantrel Audio" / "The Quorl" / "presets";
    fs::create_directories(xdg_user);
    // The environment and the indexer's answer go in; the result of init and the declared
    // locations are expected out.
    struct Case {
        const char* what;
        std::optional<std::string> appdata, xdg;
        bool accept_filetype;
        bool init;
        std::vector<Declared::Location> locations;
    };
    const Declared::Location factory{CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT, "Factory",
                                     CLAP_PRESET_DISCOVERY_LOCATION_FILE, tree.factory.string()};
    // With both variables set APPDATA wins, and XDG_DATA_HOME counts only without it. A missing
    // user folder still lets init succeed with the factory folder alone. A refused file type makes
    // init fail before any folder is declared.
    const Case cases[] = {
        {"APPDATA",
         tree.appdata.string(),
         xdg.string(),
         true,
         true,
         {factory,
          {CLAP_PRESET_DISCOVERY_IS_USER_CONTENT, "User", CLAP_PRESET_DISCOVERY_LOCATION_FILE, tree.user.string()}}},
        {"XDG_DATA_HOME",
         std::nullopt,
         xdg.string(),
         true,
         true,
         {factory,
          {CLAP_PRESET_DISCOVERY_IS_USER_CONTENT, "User", CLAP_PRESET_DISCOVERY_LOCATION_FILE, xdg_user.string()}}},
        {"user folder missing", (tree.root / "nowhere").string(), std::nullopt, true, true, {factory}},
        {"file type refused", tree.appdata.string(), std::nullopt, false, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case opens the library anew, since that is when the environment is read.
        auto library = tree.open(c.appdata, c.xdg);
        ASSERT_TRUE(library);
        const auto* factory_table = discovery_factory(*library, "clap.preset-discovery-factory/2");
        ASSERT_NE(factory_table, nullptr);
        Indexer indexer(c.accept_filetype);
        const auto* provider =
            factory_table->create(factory_table, &indexer.table, "com.vantrel-audio.the-quorl.presets");
        // Creation succeeds in every case, including the refused one; the refusal shows only in
        // init.
        ASSERT_NE(provider, nullptr);
        EXPECT_EQ(provider->init(provider), c.init);
        EXPECT_EQ(indexer.declared.filetype,
                  (std::vector<std::string>{"talvo preset", "talvo plugin preset (.talvopreset)", "talvopreset"}));
        EXPECT_EQ(indexer.declared.locations, c.locations);
        provider->destroy(provider);
    }
}

TEST(KelvanePresetDiscovery, MetadataListsThisPluginsPresetsInTheDeclaredFolders) {
    PresetTree tree;
    // Parameter 103 is the drop and 17 the legacy drop. Listing needs only the metadata and the
    // plug-in's hash, so all good presets share one state.
    const auto ours = frame({{16, 1.0}, {103, -5.0}});
    write_file(tree.user / "Drop Five.talvopreset",
               preset({.uuid = "u-5", .name = "Drop Five", .author = "Ana", .comment = "tight"}, ours));
    // In a subfolder, so the listing has to descend below the declared folder.
    write_file(tree.user / "Heavy" / "Octave.talvopreset", preset({.uuid = "u-12", .name = "Octave"}, ours));
    auto truncated = preset({.uuid = "u-bad", .name = "Broken"}, ours);
    // One byte short at the end, with the name and uuid still in place. Such a file must not be
    // listed on the strength of its readable start.
    truncated.pop_back();
    write_file(tree.user / "Broken.talvopreset", truncated);
    // Well formed, but flipping the lowest bit of the hash makes it the preset of another plug-in.
    write_file(tree.user / "Foreign.talvopreset",
               preset({.uuid = "u-x", .name = "Foreign"}, frame({{103, -5.0}}, k_plugin_id_hash ^ 1)));
    write_file(tree.factory / "Stock.talvopreset", preset({.uuid = "f-1", .name = "Stock"}, ours));

    auto library = tree.open();
    ASSERT_TRUE(library);
    const auto* factory_table = discovery_factory(*library, "clap.preset-discovery-factory/draft-2");
    ASSERT_NE(factory_table, nullptr);
    Indexer indexer;
    const auto* provider = factory_table->create(factory_table, &indexer.table, "com.vantrel-audio.the-quorl.presets");
    ASSERT_NE(provider, nullptr);
    // init has to come before get_metadata, because it declares the locations asked about below.
    ASSERT_TRUE(provider->init(provider));
    ASSERT_EQ(indexer.declared.locations.size(), 2u);

    // Each declared location as the host hands it back.
    std::vector<std::vector<Listed>> per_location;
    // A fresh receiver for each location keeps the lists apart, so a preset listed under the wrong
    // folder would show.
    for (const auto& location : indexer.declared.locations) {
        Receiver receiver;
        EXPECT_TRUE(provider->get_metadata(provider, location.kind, location.location.c_str(), &receiver.table));
        per_location.push_back(receiver.listed);
    }
    // The load key is the preset's uuid. A missing author or comment leaves its callback uncalled.
    EXPECT_EQ(per_location[0], (std::vector<Listed>{{"Stock", "f-1", "clap", k_id, {}, {}}}));
    // The broken and the foreign file are absent, and the preset from the subfolder comes after
    // the one at the top.
    EXPECT_EQ(per_location[1], (std::vector<Listed>{{"Drop Five", "u-5", "clap", k_id, "Ana", "tight"},
                                                    {"Octave", "u-12", "clap", k_id, {}, {}}}));

    Receiver refused;
    EXPECT_FALSE(provider->get_metadata(provider, 1, tree.user.c_str(), &refused.table)) << "not a file location";
    EXPECT_TRUE(refused.listed.empty());
    provider->destroy(provider);
}

// A host with the latency, parameter and preset-load extensions that records
// what the plug-in tells it, driving one plug-in object. A restarting host
// answers every notice as some real hosts do: it deactivates and activates
// the plug-in again on the spot, inside the notice. An echoing host writes
// every value the plug-in reports back to the plug-in with the next block,
// as a host does that automates its own control of the parameter.
class PresetHost {
public:
    struct LoadedNotice {
        std::uint32_t kind;
        std::string location, key;
        bool operator==(const LoadedNotice&) const = default;
    };

    // The host table is filled in completely before the plug-in is created, because the plug-in
    // may ask for host extensions while it is created or initialized.
    explicit PresetHost(const ClapLibrary& library, bool restarts_on_notice = false, bool echoes = false)
        : restarts_on_notice_(restarts_on_notice), echoes_(echoes) {
        host_.clap_version = CLAP_VERSION;
        // The callbacks find this object through its address, so it must not move; this is why
        // copying is ruled out.
        host_.host_data = this;
        host_.name = "preset test host";
        host_.vendor = "";
        host_.url = "";
        host_.version = "1";
        // The name is shared with the member template below, and the type of the function pointer
        // picks the static function.
        host_.get_extension = &PresetHost::extension;
        // The three requests are dropped. This host restarts only from notice(), and it makes no
        // main-thread callback, so whatever a test sees comes from its own calls.
        host_.request_restart = [](const clap_host_t*) {};
        host_.request_process = [](const clap_host_t*) {};
        host_.request_callback = [](const clap_host_t*) {};
        const clap_plugin_factory_t* factory = library.plugin_factory();
        if (factory != nullptr) plugin_ = factory->create_plugin(factory, &host_, k_id);
        // A plug-in that fails to initialize is destroyed at once. The tests then see a null
        // plugin() and stop.
        if (plugin_ != nullptr && !plugin_->init(plugin_)) {
            plugin_->destroy(plugin_);
            plugin_ = nullptr;
        }
    }
    ~PresetHost() {
        if (plugin_ == nullptr) return;
        // active_ is true only when both activate and start_processing have succeeded, so both are
        // undone here, in reverse order, before destroy.
        if (active_) {
            plugin_->stop_processing(plugin_);
            plugin_->deactivate(plugin_);
        }
        plugin_->destroy(plugin_);
    }
    PresetHost(const PresetHost&) = delete;
    PresetHost& operator=(const PresetHost&) = delete;

    const clap_plugin_t* plugin() const { return plugin_; }
    const std::vector<std::uint32_t>& rescans() const { return rescans_; }
    const std::vector<LoadedNotice>& loaded() const { return loaded_; }
    const std::vector<clap_event_param_value_t>& output_events() const { return output_events_; }

    template <typename T>
    const T* extension(const char* id) const {
        return static_cast<const T*>(plugin_->get_extension(plugin_, id));
    }

    int latency_notices() const { return latency_notices_; }
    int activations() const { return activations_; }
    // How deep notices were nested: 1 means that no restart triggered another notice from inside.
    int deepest_nesting() const { return deepest_nesting_; }

    bool activate(double rate, std::uint32_t max_frames) {
        // Rate and block size are stored first, because a latency notice can arrive during the
        // activate below and restart the plug-in with them.
        rate_ = rate;
        max_frames_ = max_frames;
        ++activations_;
        // active_ is assigned only after activate has returned. It is therefore still false during
        // a notice from inside, and notice() relies on that. Processing starts only if the
        // activation succeeded.
        active_ = plugin_->activate(plugin_, rate, 1, max_frames) && plugin_->start_processing(plugin_);
        return active_;
    }

    std::uint32_t latency() const {
        const auto* latency = extension<clap_plugin_latency_t>(CLAP_EXT_LATENCY);
        return latency != nullptr ? latency->get(plugin_) : 0;
    }

    double value(std::uint32_t id) const {
        // NaN equals nothing, so a query that leaves the value alone cannot pass a comparison by
        // chance.
        double v = NAN;
        EXPECT_TRUE(extension<clap_plugin_params_t>(CLAP_EXT_PARAMS)->get_value(plugin_, id, &v)) << id;
        return v;
    }
    // The order used by every expected list: 16, the legacy drop 17, the drop 103.
    std::vector<double> values() const { return {value(16), value(17), value(103)}; }

    bool load(std::uint32_t kind, const char* location, const char* key) const {
        const auto* load = extension<clap_plugin_preset_load_t>(CLAP_EXT_PRESET_LOAD);
        // A plug-in without the extension counts as a refused load.
        return load != nullptr && load->from_location(plugin_, kind, location, key);
    }

    // The plug-in's state extension reading `bytes`.
    bool load_state(const std::vector<std::uint8_t>& bytes) const {
        struct Reader {
            const std::vector<std::uint8_t>& bytes;
            // The position is kept between calls, since the plug-in may read the state in pieces
            // of any size.
            std::size_t at = 0;
        } reader{bytes};
        const clap_istream_t stream{&reader,
                                    [](const clap_istream_t* s, void* out, std::uint64_t size) -> std::int64_t {
                                        auto& r = *static_cast<Reader*>(s->ctx);
                                        // Never more than is left. With 100 bytes and requests of
                                        // 64, the calls return 64, then 36, then 0, which means
                                        // the end of the stream.
                                        const std::size_t n = std::min<std::size_t>(size, r.bytes.size() - r.at);
                                        std::memcpy(out, r.bytes.data() + r.at, n);
                                        r.at += n;
                                        return static_cast<std::int64_t>(n);
                                    }};
        const auto* state = extension<clap_plugin_state_t>(CLAP_EXT_STATE);
        return state != nullptr && state->load(plugin_, &stream);
    }

    // Parameter values through the params flush, as a host that is not
    // processing sends them; the flush's output events replace the last ones.
    void flush(const std::vector<std::pair<clap_id, double>>& values) {
        std::vector<clap_event_param_value_t> events;
        // The list is complete before input_list takes its address, so event pointers given to the
        // plug-in stay valid through the flush.
        for (const auto& [id, value] : values) events.push_back(value_event(id, value));
        const clap_input_events_t in = input_list(events);
        const clap_output_events_t out = output_list();
        // The output list refers to the vector and not to its elements, so clearing after it was
        // made is fine.
        output_events_.clear();
        extension<clap_plugin_params_t>(CLAP_EXT_PARAMS)->flush(plugin_, &in, &out);
    }

    // The signal on both channels in blocks of 512 frames; input events only
    // from an echoing host; the left output. The output events are those of
    // the last block.
    std::vector<float> process(std::vector<float> signal) {
        // The left channel is processed in place in the by-value copy and returned; the right one
        // gets the same signal and is dropped.
        std::vector<float> right = signal;
        // The last block takes the remainder: 48000 frames make 93 blocks of 512 and one of 384. A
        // plug-in activated for 256 frames must therefore get signals of at most 256.
        for (std::size_t at = 0; at < signal.size(); at += 512) {
            process_block(signal.data() + at, right.data() + at,
                          static_cast<std::uint32_t>(std::min<std::size_t>(512, signal.size() - at)));
        }
        return signal;
    }

private:
    static clap_event_param_value_t value_event(clap_id id, double value) {
        clap_event_param_value_t e{};
        e.header = {sizeof(clap_event_param_value_t), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
        e.param_id = id;
        // In CLAP -1 stands for every note, port, channel and key, so the value applies to the
        // parameter as a whole.
        e.note_id = e.port_index = e.channel = e.key = -1;
        e.value = value;
        return e;
    }
    static clap_input_events_t input_list(const std::vector<clap_event_param_value_t>& events) {
        // The context field is not const, hence the cast, but the callbacks only read. The list
        // refers to the caller's vector, which must stay alive and unchanged during the call.
        return {const_cast<std::vector<clap_event_param_value_t>*>(&events),
                [](const clap_input_events_t* list) -> std::uint32_t {
                    return static_cast<std::uint32_t>(
                        static_cast<const std::vector<clap_event_param_value_t>*>(list->ctx)->size());
                },
                [](const clap_input_events_t* list, std::uint32_t i) -> const clap_event_header_t* {
                    // The header is the event's first member, so from its address the plug-in gets
                    // back to the whole event.
                    return &(*static_cast<const std::vector<clap_event_param_value_t>*>(list->ctx))[i].header;
                }};
    }
    clap_output_events_t output_list() {
        return {&output_events_, [](const clap_output_events_t* list, const clap_event_header_t* e) {
                    // Other kinds, such as gestures, are accepted and not kept, so the tests count
                    // parameter values alone.
                    if (e->type != CLAP_EVENT_PARAM_VALUE) return true;
                    static_cast<std::vector<clap_event_param_value_t>*>(list->ctx)->push_back(
                        *reinterpret_cast<const clap_event_param_value_t*>(e));
                    return true;
                }};
    }

    void process_block(float* left, float* right, std::uint32_t frames) {
        float* channels[] = {left, right};
        // Input and output share the same channel pointers, so the plug-in has to work in place.
        // The null stands for the absent 64-bit buffers.
        clap_audio_buffer_t in{channels, nullptr, 2, 0, 0}, out{channels, nullptr, 2, 0, 0};
        std::vector<clap_event_param_value_t> echoed;
        if (echoes_) {
            // The values of the last block or flush are copied before the list is cleared below.
            // An echoing host can so answer a flush in the first block after it.
            for (const auto& e : output_events_) echoed.push_back(value_event(e.param_id, e.value));
        }
        const clap_input_events_t events = input_list(echoed);
        const clap_output_events_t sink = output_list();
        output_events_.clear();
        clap_process_t process{};
        // In CLAP -1 says that the host has no steady sample clock to offer.
        process.steady_time = -1;
        process.frames_count = frames;
        process.audio_inputs = &in;
        process.audio_outputs = &out;
        process.audio_inputs_count = 1;
        process.audio_outputs_count = 1;
        process.in_events = &events;
        process.out_events = &sink;
        EXPECT_EQ(plugin_->process(plugin_, &process), CLAP_PROCESS_CONTINUE);
    }

    static PresetHost& self(const clap_host_t* host) { return *static_cast<PresetHost*>(host->host_data); }

    // A notice from the plug-in; a restarting host reactivates inside it. The
    // nesting is bounded so that a plug-in that notifies again from the inner
    // activation fails the test instead of overflowing the stack.
    void notice() {
        if (!restarts_on_notice_) return;
        ++nesting_;
        deepest_nesting_ = std::max(deepest_nesting_, nesting_);
        // Eight levels are enough to make the failure plain: the depth would read 8 where the
        // tests allow 1.
        if (nesting_ < 8) {
            // Inside our own activate the host has not started processing yet.
            const bool was_processing = active_;
            if (was_processing) plugin_->stop_processing(plugin_);
            plugin_->deactivate(plugin_);
            ++activations_;
            const bool activated = plugin_->activate(plugin_, rate_, 1, max_frames_);
            // In a restart during activation active_ stays false, and the outer activate() starts
            // the processing once it returns. Otherwise processing resumes here.
            active_ = activated && was_processing && plugin_->start_processing(plugin_);
        }
        --nesting_;
    }

    static const void* extension(const clap_host_t*, const char* id) {
        // Static tables live until the program ends, so the plug-in may keep the pointers. The
        // notice is recorded before the restart, so notices from an inner activation are counted
        // in their order.
        static const clap_host_latency_t latency{[](const clap_host_t* host) {
            ++self(host).latency_notices_;
            self(host).notice();
        }};
        // Of the three entries only the rescan is recorded and answered; clearing and flush
        // requests are ignored.
        static const clap_host_params_t params{
            [](const clap_host_t* host, std::uint32_t flags) {
                self(host).rescans_.push_back(flags);
                self(host).notice();
            },
            [](const clap_host_t*, clap_id, std::uint32_t) {},
            [](const clap_host_t*) {},
        };
        // Errors leave no record, so the tests of refused presets look at return values, rescans
        // and loaded notices. A null key gets a text of its own, because a string cannot be built
        // from null.
        static const clap_host_preset_load_t preset_load{
            [](const clap_host_t*, std::uint32_t, const char*, const char*, std::int32_t, const char*) {},
            [](const clap_host_t* host, std::uint32_t kind, const char* location, const char* key) {
                self(host).loaded_.push_back({kind, location, key != nullptr ? key : "<null>"});
                self(host).notice();
            },
        };
        // A string_view must not be built from null, so a null id becomes a name that matches no
        // extension.
        const std::string_view name = id != nullptr ? id : "";
        if (name == CLAP_EXT_LATENCY) return &latency;
        if (name == CLAP_EXT_PARAMS) return &params;
        if (name == CLAP_EXT_PRESET_LOAD) return &preset_load;
        return nullptr;
    }

    clap_host_t host_{};
    const clap_plugin_t* plugin_ = nullptr;
    bool restarts_on_notice_ = false;
    bool echoes_ = false;
    bool active_ = false;
    double rate_ = 0.0;
    std::uint32_t max_frames_ = 0;
    int activations_ = 0, latency_notices_ = 0, nesting_ = 0, deepest_nesting_ = 0;
    std::vector<std::uint32_t> rescans_;
    std::vector<LoadedNotice> loaded_;
    // Only the events of the latest flush or block, since each clears the list first.
    std::vector<clap_event_param_value_t> output_events_;
};

std::vector<float> sine(double frequency, double rate, std::size_t frames) {
    std::vector<float> out(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        // The phase is computed anew from the index in double precision, so no rounding error
        // builds up over a long signal.
        out[i] = 0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * frequency * i / rate));
    }
    return out;
}

// Frequency from the rising zero crossings of [from, end), interpolated.
double zero_crossing_frequency(const std::vector<float>& x, std::size_t from, double rate) {
    // Positions are never negative, so -1 marks that no crossing has been found yet.
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (std::size_t i = from + 1; i < x.size(); ++i) {
        // A sample of exactly zero counts once: in -0.1, 0, 0.1 the second pair starts at zero,
        // not below it.
        if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
            // A straight line between the two samples gives the crossing. From -0.1 to 0.3 it is
            // -0.1 / -0.4 = 0.25 of a frame after the first.
            const double t = (i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            if (first < 0.0) first = t;
            last = t;
            ++crossings;
        }
    }
    // A number of crossings spans one period fewer. Three between frames 100 and 300 at 48000 Hz
    // give 2 * 48000 / 200 = 480 Hz. Fewer than two give 0, which fails every expectation here.
    return crossings < 2 ? 0.0 : (crossings - 1) * rate / (last - first);
}

TEST(KelvanePresetLoad, BothIdsOfferTheSameLoad) {
    PresetTree tree;
    auto library = tree.open();
    ASSERT_TRUE(library);
    PresetHost host(*library);
    ASSERT_NE(host.plugin(), nullptr);
    const auto* load = host.extension<clap_plugin_preset_load_t>("clap.preset-load/2");
    ASSERT_NE(load, nullptr);
    // Compared by address: the older id leads to the same table.
    EXPECT_EQ(host.extension<clap_plugin_preset_load_t>("clap.preset-load.draft/2"), load);
    EXPECT_EQ(host.extension<clap_plugin_preset_load_t>("clap.preset-load/3"), nullptr);
}

TEST(KelvanePresetLoad, LoadedPresetIsAnnouncedAndPlaysAtTheNextProcess) {
    PresetTree tree;
    const fs::path file = tree.user / "Octave.talvopreset";
    // The legacy drop already fits the drop, max(-12, -6) = -6, so nothing further has to move
    // when the preset is taken.
    write_file(file, preset({.uuid = "u-12", .name = "Octave"}, frame({{16, 1.0}, {17, -6.0}, {103, -12.0}})));
    auto library = tree.open();
    ASSERT_TRUE(library);
    PresetHost host(*library);
    ASSERT_NE(host.plugin(), nullptr);
    ASSERT_TRUE(host.activate(48000.0, 512));

    ASSERT_TRUE(host.load(CLAP_PRESET_DISCOVERY_LOCATION_FILE, file.c_str(), "u-12"));
    // Readable right after the load, before any block has run.
    EXPECT_EQ(host.values(), (std::vector<double>{1.0, -6.0, -12.0}));
    // Exactly one rescan, and for the values only.
    EXPECT_EQ(host.rescans(), std::vector<std::uint32_t>{CLAP_PARAM_RESCAN_VALUES});
    // The host gets back the location and key it passed in, so it can match the notice to its
    // request.
    EXPECT_EQ(host.loaded(),
              (std::vector<PresetHost::LoadedNotice>{{CLAP_PRESET_DISCOVERY_LOCATION_FILE, file.string(), "u-12"}}));

    // One second of signal, measured over its second half so that latency and settling stay out. A
    // drop of 12 semitones halves 440 Hz to 220.
    const auto out = host.process(sine(440.0, 48000.0, 48000));
    EXPECT_NEAR(zero_crossing_frequency(out, 24000, 48000.0), 220.0, 1.0);
}

// Stored presets with only the legacy drop move the drop when the audio thread
// takes the recall, as a host state of the same kind does.
TEST(KelvanePresetLoad, LegacyOnlyPresetMovesTheDropAtTheNextProcess) {
    PresetTree tree;
    const fs::path file = tree.user / "Legacy.talvopreset";
    write_file(file, preset({.uuid = "u-legacy", .name = "Legacy"}, frame({{17, -4.0}})));
    auto library = tree.open();
    ASSERT_TRUE(library);
    PresetHost host(*library);
    ASSERT_NE(host.plugin(), nullptr);
    ASSERT_TRUE(host.activate(48000.0, 256));
    // Anything the activation leaves for the first block is done here, so the events checked after
    // the load belong to the preset.
    host.process(std::vector<float>(256, 0.0f));

    ASSERT_TRUE(host.load(CLAP_PRESET_DISCOVERY_LOCATION_FILE, file.c_str(), "u-legacy"));
    // The stored value itself is visible at once; only the drop derived from it waits for the next
    // block.
    EXPECT_EQ(host.value(17), -4.0);
    EXPECT_EQ(host.value(103), 0.0) << "not before the audio thread takes the recall";
    EXPECT_EQ(host.rescans().size(), 1u);
    EXPECT_EQ(host.loaded().size(), 1u);

    host.process(std::vector<float>(256, 0.0f));
    EXPECT_EQ(host.value(103), -4.0);
    const auto& events = host.output_events();
    // Searched for and not compared as a whole list, since the block may report other values too.
    const auto told = std::find_if(events.begin(), events.end(), [](const auto& e) { return e.param_id == 103; });
    ASSERT_NE(told, events.end());
    EXPECT_EQ(told->value, -4.0);
}

TEST(KelvanePresetLoad, RefusedPresetsChangeNoParameterAndTellTheHostNothing) {
    PresetTree tree;
    // Its drop is -9, while the refused presets carry -3 where they carry one, so a value taken
    // from any of them would show.
    const auto good_state = frame({{16, 1.0}, {17, -6.0}, {103, -9.0}});
    const fs::path good = tree.user / "Good.talvopreset";
    write_file(good, preset({.uuid = "good", .name = "Good"}, good_state));

    // One byte too few and, below, one too many: the length has to match exactly.
    auto truncated = preset({.uuid = "t"}, frame({{103, -3.0}}));
    truncated.pop_back();
    auto trailing = preset({.uuid = "t"}, frame({{103, -3.0}}));
    trailing.push_back(0);
    auto bad_magic = preset({.uuid = "m"}, frame({{103, -3.0}}));
    bad_magic[0] = 'X';
    // The preset around it is valid, but its contents are no state frame.
    const std::vector<std::uint8_t> not_a_frame{'n', 'o', 'p', 'e'};
    struct File {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    const File files[] = {
        {"truncated.talvopreset", truncated},
        {"trailing.talvopreset", trailing},
        {"magic.talvopreset", bad_magic},
        {"foreign.talvopreset", preset({.uuid = "f"}, frame({{103, -3.0}}, k_plugin_id_hash ^ 1))},
        {"no-frame.talvopreset", preset({.uuid = "n"}, not_a_frame)},
        {"empty.talvopreset", {}},
    };
    // A good preset whose path is not UTF-8.
    const fs::path not_utf8 = tree.root / "bad" / "\xff\xfe.talvopreset";
    for (const File& f : files) write_file(tree.root / "bad" / f.name, f.bytes);
    write_file(not_utf8, preset({.uuid = "u"}, frame({{103, -3.0}})));

    auto library = tree.open();
    ASSERT_TRUE(library);
    PresetHost host(*library);
    ASSERT_NE(host.plugin(), nullptr);
    ASSERT_TRUE(host.activate(48000.0, 256));
    // A good preset first gives values to defend that a load has set, and the block makes sure it
    // has been taken completely. Its notices are the single ones counted at the end.
    ASSERT_TRUE(host.load(CLAP_PRESET_DISCOVERY_LOCATION_FILE, good.c_str(), "good"));
    host.process(std::vector<float>(256, 0.0f));
    const auto before = host.values();
    ASSERT_EQ(before, (std::vector<double>{1.0, -6.0, -9.0}));

    struct Case {
        std::string what;
        std::uint32_t kind;
        // Empty stands for a null pointer passed to the plug-in.
        std::optional<std::string> location;
    };
    std::vector<Case> cases;
    for (const File& f : files)
        cases.push_back({f.name, CLAP_PRESET_DISCOVERY_LOCATION_FILE, (tree.root / "bad" / f.name).string()});
    cases.push_back(
        {"missing file", CLAP_PRESET_DISCOVERY_LOCATION_FILE, (tree.user / "missing.talvopreset").string()});
    cases.push_back({"a folder", CLAP_PRESET_DISCOVERY_LOCATION_FILE, tree.user.string()});
    cases.push_back({"not a file location", 1, good.string()});
    cases.push_back({"null location", CLAP_PRESET_DISCOVERY_LOCATION_FILE, std::nullopt});
    cases.push_back({"path not UTF-8", CLAP_PRESET_DISCOVERY_LOCATION_FILE, not_utf8.string()});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(host.load(c.kind, c.location ? c.location->c_str() : nullptr, "key"));
        EXPECT_EQ(host.values(), before);
    }
    // A refusal that had already queued a state for the audio thread would only show after a
    // block.
    host.process(std::vector<float>(256, 0.0f));
    EXPECT_EQ(host.values(), before) << "nothing waits for the audio thread either";
    EXPECT_EQ(host.rescans().size(), 1u) << "only the good preset was announced";
    EXPECT_EQ(host.loaded().size(), 1u);
}

// Hosts that deactivate and activate the plug-in from inside a latency notice
// (Qtractor does) must see one more activation, with nothing new to hear of,
// and then a plug-in that plays.
TEST(KelvaneRestartingHost, LatencyNoticeInsideActivateIsNotRepeated) {
    // The latency in frames doubles with the rate, so in time it stays the same: 512 / 48000 and
    // 1024 / 96000 are both about 10.7 ms.
    struct Case {
        double rate;
        std::uint32_t latency;
    };
    for (const Case c : {Case{48000.0, 512}, Case{96000.0, 1024}}) {
        SCOPED_TRACE(c.rate);
        PresetTree tree;
        auto library = tree.open();
        ASSERT_TRUE(library);
        PresetHost host(*library, true);
        ASSERT_NE(host.plugin(), nullptr);
        ASSERT_TRUE(host.activate(c.rate, 512));
        EXPECT_EQ(host.deepest_nesting(), 1);
        // The inner activation reports nothing, because the latency is already the one announced.
        EXPECT_EQ(host.latency_notices(), 1);
        // The activation asked for here and the one repeated inside its notice.
        EXPECT_EQ(host.activations(), 2);
        EXPECT_EQ(host.latency(), c.latency);

        // Nothing has moved the drop, so the tone must come out at its own 440 Hz. The first half
        // second is again left out.
        const auto out = host.process(sine(440.0, c.rate, static_cast<std::size_t>(c.rate)));
        EXPECT_NEAR(zero_crossing_frequency(out, static_cast<std::size_t>(c.rate) / 2, c.rate), 440.0, 1.0);
    }
}

// The preset-load notices (parameter rescan, loaded) answered by a restart:
// the preset is loaded once, announced once each, and plays.
TEST(KelvaneRestartingHost, PresetNoticesAnsweredByARestartLoadOnce) {
    PresetTree tree;
    const fs::path file = tree.user / "Octave.talvopreset";
    write_file(file, preset({.uuid = "u-12", .name = "Octave"}, frame({{16, 1.0}, {17, -6.0}, {103, -12.0}})));
    auto library = tree.open();
    ASSERT_TRUE(library);
    PresetHost host(*library, true);
    ASSERT_NE(host.plugin(), nullptr);
    ASSERT_TRUE(host.activate(48000.0, 512));
    // The first activation has already been restarted by its latency notice, so the restarts
    // caused by the preset are counted from here.
    const int activations = host.activations();

    ASSERT_TRUE(host.load(CLAP_PRESET_DISCOVERY_LOCATION_FILE, file.c_str(), "u-12"));
    // The values have gone through two restarts by now and must not have been reset by them.
    EXPECT_EQ(host.values(), (std::vector<double>{1.0, -6.0, -12.0}));
    EXPECT_EQ(host.rescans(), std::vector<std::uint32_t>{CLAP_PARAM_RESCAN_VALUES});
    EXPECT_EQ(host.loaded().size(), 1u);
    EXPECT_EQ(host.activations(), activations + 2) << "one restart for each notice";
    EXPECT_EQ(host.latency_notices(), 1) << "the latency never changed";
    EXPECT_EQ(host.deepest_nesting(), 1);

    const auto out = host.process(sine(440.0, 48000.0, 48000));
    EXPECT_NEAR(zero_crossing_frequency(out, 24000, 48000.0), 220.0, 1.0);
}

// The plug-in keeps the hidden legacy drop at max(drop, −6) by itself. A move
// it makes while it is being activated (after a state load) reaches the host
// once, at the first process: also through a restart inside the activation,
// and with a host that writes every reported value back. A drop the host
// flushed while inactive moves it in that flush, which tells the host then,
// and nothing is told again later.
TEST(KelvaneRestartingHost, LegacyValueMovedAtActivationIsToldOnce) {
    // legacy_before is the legacy drop after the load or flush and before the activation.
    struct Case {
        const char* what;
        bool restarts, echoes, by_flush;
        double legacy_before;
    };
    // The state load leaves the stored -3 in place until activation, while the flush moves the
    // value to -6 at once. Both are also run with a host that restarts and echoes.
    const Case cases[] = {
        {"state load", false, false, false, -3.0},
        {"state load, restarting host", true, false, false, -3.0},
        {"state load, echoing restarting host", true, true, false, -3.0},
        {"drop flushed while inactive", false, false, true, -6.0},
        {"drop flushed while inactive, echoing restarting host", true, true, true, -6.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PresetTree tree;
        auto library = tree.open();
        ASSERT_TRUE(library);
        PresetHost host(*library, c.restarts, c.echoes);
        ASSERT_NE(host.plugin(), nullptr);
        if (c.by_flush) {
            // The drop at -9 makes the legacy drop max(-9, -6) = -6. That value is reported, and
            // the -9 is not sent back.
            host.flush({{103, -9.0}});
            // Only the legacy value the flush moved: the host knows what it sent.
            ASSERT_EQ(host.output_events().size(), 1u);
            EXPECT_EQ(host.output_events()[0].param_id, 17u);
            EXPECT_EQ(host.output_events()[0].value, -6.0);
        } else {
            // A state that breaks the rule on purpose: with the drop at -9 the legacy drop should
            // be -6, not -3.
            ASSERT_TRUE(host.load_state(frame({{16, 1.0}, {17, -3.0}, {103, -9.0}})));
        }
        EXPECT_EQ(host.value(17), c.legacy_before);
        ASSERT_TRUE(host.activate(48000.0, 256));
        EXPECT_EQ(host.value(17), -6.0) << "moved by the activation's reset";
        EXPECT_LE(host.deepest_nesting(), 1);

        // In the flush case an echoing host sends the reported -6 back with this very block, and
        // the plug-in must not answer it.
        host.process(std::vector<float>(256, 0.0f));
        if (c.by_flush) {
            EXPECT_TRUE(host.output_events().empty()) << "told in the flush";
        } else {
            ASSERT_EQ(host.output_events().size(), 1u);
            EXPECT_EQ(host.output_events()[0].param_id, 17u);
            EXPECT_EQ(host.output_events()[0].value, -6.0);
        }
        // After a state load the echo arrives in the first of these blocks. The others would show
        // a value that keeps bouncing between host and plug-in.
        for (int block = 0; block < 3; ++block) {
            host.process(std::vector<float>(256, 0.0f));
            EXPECT_TRUE(host.output_events().empty()) << "block " << block;
        }
        // The flush sent only the drop, so parameter 16 stays at 0 there, while the loaded state
        // sets it to 1.
        EXPECT_EQ(host.values(), (std::vector<double>{c.by_flush ? 0.0 : 1.0, -6.0, -9.0}));
        EXPECT_LE(host.deepest_nesting(), 1);
    }
}

}  // namespace
}  // namespace quorl
