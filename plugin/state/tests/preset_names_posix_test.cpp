// POSIX file names are bytes: a preset whose name is not UTF-8 cannot be
// named to a host (locations are UTF-8 text) and preset load refuses such a
// location, so discovery leaves it out and tells the host so.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "plugin/state/preset_discovery.hpp"
#include "plugin/state/preset_file.hpp"
#include "plugin/state/tests/frame_bytes.hpp"

namespace quorl_state {
namespace {

using namespace talvo::clap_abi;
namespace fs = std::filesystem;
// Written into the frames and passed to the discovery configuration; the two must agree or the
// presets would count as another plug-in's.
constexpr std::uint64_t k_hash = 0x0888e2fd793843b4ull;

// What the host side was told, in call order, so the comparisons below check order as well as
// content.
struct Heard {
    std::vector<std::string> names;
    std::vector<std::string> errors;
};

TEST(PresetNames, NamesThatAreNotUtf8AreLeftOutWithANotice) {
    const fs::path root = fs::temp_directory_path() / ("quorl-preset-names-" + std::to_string(::getpid()));
    fs::remove_all(root);
    // The first file name is split into two literals because a hex escape takes in every hex digit
    // after it: the "e" following \x9f would otherwise become part of the escape.
    const struct {
        std::string file;  // below the root, bytes as the file system holds them
        std::string name;  // the preset's name inside
        bool offered;
    } rows[] = {
        {"Gr\xc3\xbc\xc3\x9f"
         "e \xe6\x97\xa5\xe6\x9c\xac.talvopreset",
         "utf8", true},
        {"Latin-1 \xfc.talvopreset", "latin1", false},
        {"\xc0\x80 overlong.talvopreset", "overlong", false},
        {"folder \xff/inside.talvopreset", "in-bad-folder", false},
        {"folder ok/inside.talvopreset", "in-good-folder", true},
    };
    for (const auto& row : rows) {
        const fs::path file = root / row.file;
        fs::create_directories(file.parent_path());
        const auto frame = testing::Bytes{}.head(k_hash, 1).u32(103).f64(-2).u64(0).u64(0).data;
        const auto bytes = *write_preset(PresetMetadata{.uuid = row.name, .name = row.name}, frame);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before discovery reads it.
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // The configuration comes before the provider is created and supplies the plug-in id, the hash
    // and the root to search.
    configure_preset_discovery({"com.vantrel-audio.the-quorl", "The Quorl", "Vantrel Audio", k_hash, root, {}});
    const auto* factory = preset_discovery_factory();
    clap_preset_discovery_indexer_t indexer{};
    // The two declare callbacks accept whatever is offered, so init is not stopped by a refusal
    // from the host side.
    indexer.declare_filetype = [](const clap_preset_discovery_indexer_t*, const clap_preset_discovery_filetype_t*) {
        return true;
    };
    indexer.declare_location = [](const clap_preset_discovery_indexer_t*, const clap_preset_discovery_location_t*) {
        return true;
    };
    // The provider id is the configured plug-in id with ".presets" added.
    const auto* provider = factory->create(factory, &indexer, "com.vantrel-audio.the-quorl.presets");
    ASSERT_NE(provider, nullptr);
    ASSERT_TRUE(provider->init(provider));

    Heard heard;
    clap_preset_discovery_metadata_receiver_t receiver{};
    // The callbacks are plain C function pointers, so the lambdas cannot capture anything; they
    // reach heard through this pointer.
    receiver.receiver_data = &heard;
    receiver.on_error = [](const clap_preset_discovery_metadata_receiver_t* r, std::int32_t, const char* message) {
        static_cast<Heard*>(r->receiver_data)->errors.push_back(message);
    };
    receiver.begin_preset = [](const clap_preset_discovery_metadata_receiver_t* r, const char* name, const char*) {
        // Copies the text into a string, so nothing depends on how long the provider keeps its
        // pointer valid.
        static_cast<Heard*>(r->receiver_data)->names.push_back(name);
        return true;
    };
    const std::string location = root.string();
    // Names that cannot be offered do not fail the call: it returns true and reports them through
    // on_error.
    EXPECT_TRUE(provider->get_metadata(provider, CLAP_PRESET_DISCOVERY_LOCATION_FILE, location.c_str(), &receiver));

    // Byte order: "Gr..." < "Latin-1" < "folder ok" < "folder \xff" < "\xc0".
    EXPECT_EQ(heard.names, (std::vector<std::string>{"utf8", "in-good-folder"}));
    // Offending bytes are spelled out, so 0xFC becomes the four characters \xFC and the message
    // itself stays valid text. The bad folder is reported once, by its own name, and the preset
    // inside gets no notice.
    EXPECT_EQ(heard.errors, (std::vector<std::string>{
                                "left out " + location + "/Latin-1 \\xFC.talvopreset: its name is not UTF-8 text",
                                "left out " + location + "/folder \\xFF: its name is not UTF-8 text",
                                "left out " + location + "/\\xC0\\x80 overlong.talvopreset: its name is not UTF-8 text",
                            }));
    // The provider is released through its own function, after the last use of it and before its
    // files go.
    provider->destroy(provider);
    fs::remove_all(root);
}

}  // namespace
}  // namespace quorl_state
