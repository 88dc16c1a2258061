// Files reached through paths with letters outside ASCII, and outside any
// ANSI code page ("Łódź", "日本"), at each entry point that takes a path:
// preset discovery and preset load through the built plug-in, the user's
// folders, and model intake. On Windows the tests run as a user whose name
// is "Jürgen Ø" (the prefix scripts/wine_prefix.sh makes for them), and the
// user folders are checked against the system's own known folders.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nam/orvel_nam/intake.hpp"
#include "platform/absolute_path.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/files/read_whole_file.hpp"
#include "platform/test_support/temp_dir.hpp"
#include "platform/user_data.hpp"
#include "platform/utf8_path.hpp"
#include "plugin/lib/identity.hpp"
#include "plugin/state/preset_file.hpp"
#include "plugin/state/preset_folders.hpp"
#include "plugin/state/state_frame.hpp"
#include "talvo/clap/host/clap_host.hpp"
#include "tools/unicode_paths/user_folders.hpp"

namespace {

using namespace talvo::clap_abi;
using unicode_paths_testing::system_user_folders;

// These tests take files through folders and names that no single ANSI code page can hold, then
// check that what comes back is what was written. `UnicodeFolder` supplies a temporary root and
// writes files through the platform layer, so the test's own set-up uses UTF-8 paths too. The
// preset test acts as a small CLAP host: it lays out the files, opens the copied plug-in, lets the
// provider declare its locations, then lists and loads one preset from each. The other two tests
// compare the user data folder with the system's answer and a model's size and digest with its
// source bytes.
constexpr const char* k_user_name = "J\u00fcrgen \u00d8";
constexpr const char* k_plugin_id = "com.vantrel-audio.the-quorl";

// A folder whose own name holds letters of three scripts and a space.
class UnicodeFolder {
public:
    UnicodeFolder() : path_(temp_ / "\u00dcn\u00efcode \u0141\u00f3d\u017a \u65e5\u672c") {
        EXPECT_TRUE(make_folders(path_));
    }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

    // Every missing folder of the path, made through the file layer.
    static bool make_folders(const std::string& path) {
        // The scan starts after the root, so the root itself is never passed to `make_directory`.
        // With a root length of 1, "/a/b/c" makes "/a" and "/a/b" here and the full path after the
        // loop.
        for (std::size_t at = platform::absolute_root_length(path); at < path.size(); ++at) {
            if (platform::is_path_separator(path[at]))
                (void)platform::system_file_system().make_directory(path.substr(0, at));
        }
        (void)platform::system_file_system().make_directory(path);
        // The results of the single calls are dropped, since a parent may already exist. What
        // counts is whether a directory stands at the full path in the end.
        const auto info = platform::system_file_system().entry_info(path);
        return info && info->kind == platform::EntryKind::Directory;
    }

    // A failed assertion here returns from this function only. The calling test carries on with
    // the failure recorded.
    static void write(const std::string& path, const std::vector<std::uint8_t>& bytes) {
        ASSERT_TRUE(make_folders(platform::utf8_from_path(platform::path_from_utf8(path).parent_path())));
        const auto written = platform::write_file_durably(platform::system_file_system(), path, bytes);
        ASSERT_TRUE(written) << platform::to_string(written.error());
    }

private:
    // Declared before `path_` because the constructor builds `path_` from it, and members are
    // initialised in declaration order.
    platform_testing::TempDir temp_;
    std::string path_;
};

// Builds a preset file in memory whose state sets only parameter 103, the same id the preset test
// reads back after loading. The checks are non-fatal because a function that returns a value
// cannot use the ASSERT forms, so a failed step falls back to an empty vector.
std::vector<std::uint8_t> preset_with_drop(const std::string& uuid, const std::string& name, double drop) {
    const quorl_state::ParamValue values[] = {{103, drop}};
    const auto state = quorl_state::write_state_frame(quorl::k_plugin_id_hash, values, {}, {});
    EXPECT_TRUE(state.has_value());
    const auto bytes =
        quorl_state::write_preset({.uuid = uuid, .name = name}, state.value_or(std::vector<std::uint8_t>{}));
    EXPECT_TRUE(bytes.has_value());
    return bytes.value_or(std::vector<std::uint8_t>{});
}

// Holds its own copy of the location text, so an entry stays usable after the declaring callback
// has returned.
struct DeclaredLocation {
    std::uint32_t flags;
    std::string location;
};

TEST(UnicodePaths, UserFoldersAreTheSystemsOwn) {
    const auto base = platform::user_data_base(platform::UserDataEnvironment::from_process());
    const auto system = system_user_folders();
    if (!system) GTEST_SKIP() << "this system names no user folders";
    // Guards the test's premise: under a plain ASCII user name the comparison below could pass
    // without exercising any conversion.
    EXPECT_EQ(platform::utf8_from_path(platform::path_from_utf8(system->profile).filename()), k_user_name)
        << "the tests run as a user whose name is not ASCII";
    ASSERT_TRUE(base.has_value());
    EXPECT_EQ(*base, system->roaming_app_data);
}

// Kelvane.clap copied into a folder named with letters outside ASCII, its
// factory presets beside it and the user's presets in the user's folder:
// both locations are declared, listed and loaded from.
TEST(UnicodePaths, PresetsAreDeclaredListedAndLoaded) {
    UnicodeFolder folder;
    const std::string plugin_folder = folder / "plugdir-M\u00fcller \u0141\u00f3d\u017a";
    const std::string plugin = plugin_folder + "/Kelvane.clap";
    const auto library_bytes = platform::read_whole_file(KELVANE_CLAP_PATH);
    ASSERT_TRUE(library_bytes) << library_bytes.error().text;
    // The plug-in is copied under the new name so that the library's own path, and the factory
    // folder beside it, contain the non-ASCII letters.
    UnicodeFolder::write(plugin, *library_bytes);

    // The user's folder is the system's (Windows) or one named like it here.
    if (!system_user_folders()) {
        // This has to come before the environment is read below, and it changes the variable for
        // the whole process. The slash operator binds first, so the value is the test folder, then
        // the user name, then "/AppData".
        ASSERT_TRUE(platform::set_environment_variable("APPDATA", folder / std::string(k_user_name) + "/AppData"));
    }
    const auto user_root =
        quorl_state::user_preset_root(platform::UserDataEnvironment::from_process(), "Vantrel Audio", "The Quorl");
    ASSERT_TRUE(user_root.has_value());
    const std::string user = platform::utf8_from_path(*user_root);
    const std::string factory = plugin_folder + "/Kelvane.presets";

    // `location` does three jobs: it labels the trace, forms the preset's uuid and serves as the
    // preset's name, which the listing must return.
    struct Row {
        const char* location;
        std::uint32_t flags;
        std::string folder;
        std::string file;
        double drop;
    };
    // The two drop values differ so that loading the wrong file shows up as a wrong number. The
    // user row must stay second, because the clean-up below picks it by index.
    const Row rows[] = {
        {"factory", CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT, factory, "F\u00e1brica \u00df \u65e5\u672c.talvopreset",
         -7.0},
        {"user", CLAP_PRESET_DISCOVERY_IS_USER_CONTENT, user, "Mein Klang \u00f8 \u0141\u00f3d\u017a.talvopreset",
         -3.0},
    };
    for (const Row& row : rows) {
        UnicodeFolder::write(row.folder + "/" + row.file,
                             preset_with_drop(std::string(row.location) + "-uuid", row.location, row.drop));
    }
    // On Windows the user's preset lies in the real user folder, outside the temporary one. A
    // destructor removes it even when a fatal assertion leaves the test early.
    struct RemoveUserPreset {
        std::string path;
        ~RemoveUserPreset() { (void)platform::system_file_system().remove_file(path); }
    } remove_user_preset{rows[1].folder + "/" + rows[1].file};

    // Opened only after both presets and the environment variable are in place, so the plug-in
    // finds them whenever it looks.
    auto library = talvo::clap_host::ClapLibrary::open(plugin);
    ASSERT_TRUE(library) << talvo::clap_host::to_string(library.error());
    const auto* discovery = static_cast<const clap_preset_discovery_factory_t*>(
        (*library)->entry().get_factory("clap.preset-discovery-factory/2"));
    ASSERT_NE(discovery, nullptr);

    std::vector<DeclaredLocation> declared;
    clap_preset_discovery_indexer_t indexer{};
    indexer.clap_version = CLAP_VERSION;
    indexer.name = indexer.vendor = indexer.url = indexer.version = "";
    // The callbacks are plain C function pointers and their lambdas cannot capture, so the list
    // travels through this pointer. It must outlive the provider's use of the indexer.
    indexer.indexer_data = &declared;
    indexer.declare_filetype = [](const clap_preset_discovery_indexer_t*, const clap_preset_discovery_filetype_t*) {
        return true;
    };
    indexer.declare_location = [](const clap_preset_discovery_indexer_t* i, const clap_preset_discovery_location_t* l) {
        static_cast<std::vector<DeclaredLocation>*>(i->indexer_data)->push_back({l->flags, l->location});
        return true;
    };
    indexer.declare_soundpack = [](const clap_preset_discovery_indexer_t*, const void*) { return true; };
    indexer.get_extension = [](const clap_preset_discovery_indexer_t*, const char*) -> const void* { return nullptr; };
    const auto* provider = discovery->create(discovery, &indexer, "com.vantrel-audio.the-quorl.presets");
    ASSERT_NE(provider, nullptr);
    // The provider makes its declarations during `init`, through the indexer callbacks, so
    // `declared` is complete from here on.
    ASSERT_TRUE(provider->init(provider));

    // A plug-in object to load into.
    clap_host_t host{};
    host.clap_version = CLAP_VERSION;
    host.name = host.vendor = host.url = host.version = "";
    host.get_extension = [](const clap_host_t*, const char*) -> const void* { return nullptr; };
    // One lambda serves all three requests because they share a signature. The test never answers
    // a restart, process or callback request.
    host.request_restart = host.request_process = host.request_callback = [](const clap_host_t*) {};
    const clap_plugin_factory_t* plugins = (*library)->plugin_factory();
    ASSERT_NE(plugins, nullptr);
    const clap_plugin_t* instance = plugins->create_plugin(plugins, &host, k_plugin_id);
    ASSERT_NE(instance, nullptr);
    // CLAP allows extension queries only after `init`, so the two lookups below have to follow it.
    // The instance is never activated, as loading a preset and reading a value do not need
    // processing.
    ASSERT_TRUE(instance->init(instance));
    const auto* load =
        static_cast<const clap_plugin_preset_load_t*>(instance->get_extension(instance, CLAP_EXT_PRESET_LOAD));
    const auto* params = static_cast<const clap_plugin_params_t*>(instance->get_extension(instance, CLAP_EXT_PARAMS));
    ASSERT_NE(load, nullptr);
    ASSERT_NE(params, nullptr);

    for (const Row& row : rows) {
        SCOPED_TRACE(row.location);
        // The same folder (Windows takes '/' and '\' alike between names).
        EXPECT_TRUE(std::any_of(declared.begin(), declared.end(), [&](const DeclaredLocation& d) {
            // Compares paths and not strings, so a different separator style does not count as a
            // different folder. The flags must match as well, which keeps a factory location from
            // passing as the user's.
            return d.flags == row.flags && platform::path_from_utf8(d.location) == platform::path_from_utf8(row.folder);
        })) << row.folder;
        // Collects what the provider reports across both metadata calls below. It is fresh for
        // each row, so names from the factory pass cannot leak into the user pass.
        struct Listed {
            std::vector<std::string> names;
            std::vector<std::string> errors;
        } listed;
        clap_preset_discovery_metadata_receiver_t receiver{};
        receiver.receiver_data = &listed;
        receiver.on_error = [](const clap_preset_discovery_metadata_receiver_t* r, std::int32_t, const char* message) {
            static_cast<Listed*>(r->receiver_data)->errors.push_back(message);
        };
        receiver.begin_preset = [](const clap_preset_discovery_metadata_receiver_t* r, const char* name, const char*) {
            // Returning true tells the provider to go on with this preset.
            static_cast<Listed*>(r->receiver_data)->names.push_back(name);
            return true;
        };
        // The remaining callbacks ignore their data, but each is still set so that the provider
        // never meets a null pointer.
        receiver.add_plugin_id = [](const clap_preset_discovery_metadata_receiver_t*,
                                    const clap_universal_plugin_id_t*) {};
        receiver.set_soundpack_id = [](const clap_preset_discovery_metadata_receiver_t*, const char*) {};
        receiver.set_flags = [](const clap_preset_discovery_metadata_receiver_t*, std::uint32_t) {};
        receiver.add_creator = [](const clap_preset_discovery_metadata_receiver_t*, const char*) {};
        receiver.set_description = [](const clap_preset_discovery_metadata_receiver_t*, const char*) {};
        receiver.set_timestamps = [](const clap_preset_discovery_metadata_receiver_t*, std::uint64_t, std::uint64_t) {};
        receiver.add_feature = [](const clap_preset_discovery_metadata_receiver_t*, const char*) {};
        receiver.add_extra_info = [](const clap_preset_discovery_metadata_receiver_t*, const char*, const char*) {};
        const std::string file = row.folder + "/" + row.file;
        // The provider is asked first about the folder and then about the file itself. Each call
        // must report the preset exactly once, which gives two equal names, such as "factory"
        // twice. Any further preset listed from the folder would break the comparison.
        EXPECT_TRUE(
            provider->get_metadata(provider, CLAP_PRESET_DISCOVERY_LOCATION_FILE, row.folder.c_str(), &receiver));
        EXPECT_TRUE(provider->get_metadata(provider, CLAP_PRESET_DISCOVERY_LOCATION_FILE, file.c_str(), &receiver));
        EXPECT_EQ(listed.names, (std::vector<std::string>{row.location, row.location}));
        EXPECT_TRUE(listed.errors.empty());

        // The load key is null because the file path alone identifies the preset.
        EXPECT_TRUE(load->from_location(instance, CLAP_PRESET_DISCOVERY_LOCATION_FILE, file.c_str(), nullptr));
        double drop = 0.0;
        EXPECT_TRUE(params->get_value(instance, 103, &drop));
        // Exact comparison works because -7.0 and -3.0 have exact binary forms. Both rows load
        // into the same instance, so the second pass also shows that -3.0 replaced the -7.0 left
        // by the first.
        EXPECT_EQ(drop, row.drop);
    }
    // The plug-in's objects are destroyed by hand while `library`, whose code they call, is still
    // in scope.
    instance->destroy(instance);
    provider->destroy(provider);
}

// A model in a folder and under a name with letters outside ASCII: looked
// at, hashed and loaded.
TEST(UnicodePaths, ModelsLoadFromTheirPaths) {
    UnicodeFolder folder;
    const auto bytes = platform::read_whole_file(std::string(QUORL_NAM_TESTDATA) + "/slimmable_wavenets.nam");
    ASSERT_TRUE(bytes) << bytes.error().text;
    // The name contains a slash, so the model sits one folder deeper, and `write` creates that
    // folder as well.
    const std::string model = folder / "Modelle \u00d8/Verst\u00e4rker \u00df \u0141\u00f3d\u017a \u65e5\u672c.nam";
    UnicodeFolder::write(model, *bytes);

    const auto size = orvel_nam::inspect_model_file(model);
    ASSERT_TRUE(size);
    // Size and digest are checked against the bytes read from the ASCII source path, so opening
    // some other file, or a truncated copy, would not pass.
    EXPECT_EQ(*size, bytes->size());
    const auto digest = orvel_nam::sha256_file(model);
    ASSERT_TRUE(digest);
    EXPECT_EQ(*digest, orvel_nam::sha256_bytes(*bytes));
    const auto loaded = orvel_nam::load_supported_model(model);
    EXPECT_TRUE(loaded.has_value());
}

}  // namespace
