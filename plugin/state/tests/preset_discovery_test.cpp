/*
 * Drives the CLAP preset discovery factory and its provider as a host would, with mock indexers
 * and receivers that log the callbacks. The fixture gives each test a temporary root with an empty
 * factory folder, and each test calls configure before it asks for the factory, which sets the
 * identity, the hash and the folders used. The mocks are C function tables whose callbacks find
 * their log through the data pointer. The tests go from the descriptor and create, through the
 * declarations made by init, to metadata read from preset files on disk.
 */
#include "plugin/state/preset_discovery.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstring>
#include <fstream>

#include "plugin/state/preset_file.hpp"
#include "plugin/state/tests/frame_bytes.hpp"

namespace quorl_state {

using namespace talvo::clap_abi;
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
// Goes both to configure and into the frame of each preset file, so the two hashes match.
constexpr std::uint64_t k_hash = 0x0888e2fd793843b4ull;

// A mock indexer and receiver as hosts provide them, counting what they get.
struct IndexerLog {
    // The answer the mock gives to declare_filetype; with false, init is expected to fail.
    bool accept_filetype = true;
    int filetypes = 0;
    std::vector<std::pair<std::uint32_t, std::string>> locations;  // flags, name
};
struct ReceiverLog {
    std::string refuse;  // load key the receiver refuses
    std::vector<std::string> begun, accepted_ids, creators, descriptions;
};

// The returned table holds a raw pointer to `log`, so the log must outlive it. The lambdas capture
// nothing, which is what lets them convert to plain C function pointers.
clap_preset_discovery_indexer_t make_indexer(IndexerLog& log) {
    clap_preset_discovery_indexer_t indexer{};
    indexer.clap_version = talvo::clap_abi::CLAP_VERSION;
    indexer.indexer_data = &log;
    indexer.declare_filetype = [](const clap_preset_discovery_indexer_t* i, const clap_preset_discovery_filetype_t* f) {
        auto* l = static_cast<IndexerLog*>(i->indexer_data);
        ++l->filetypes;
        EXPECT_STREQ(f->file_extension, "talvopreset");
        EXPECT_STREQ(f->name, "talvo preset");
        return l->accept_filetype;
    };
    indexer.declare_location = [](const clap_preset_discovery_indexer_t* i,
                                  const clap_preset_discovery_location_t* loc) {
        static_cast<IndexerLog*>(i->indexer_data)->locations.emplace_back(loc->flags, loc->name);
        return true;
    };
    return indexer;
}

clap_preset_discovery_metadata_receiver_t make_receiver(ReceiverLog& log) {
    clap_preset_discovery_metadata_receiver_t r{};
    r.receiver_data = &log;
    r.begin_preset = [](const clap_preset_discovery_metadata_receiver_t* r, const char*, const char* key) {
        auto* l = static_cast<ReceiverLog*>(r->receiver_data);
        // The key is logged before the answer is given, so `begun` also holds the refused one.
        l->begun.push_back(key);
        return l->refuse != key;
    };
    r.add_plugin_id = [](const clap_preset_discovery_metadata_receiver_t* r, const clap_universal_plugin_id_t* id) {
        EXPECT_STREQ(id->abi, "clap");
        static_cast<ReceiverLog*>(r->receiver_data)->accepted_ids.push_back(id->id);
    };
    r.add_creator = [](const clap_preset_discovery_metadata_receiver_t* r, const char* c) {
        static_cast<ReceiverLog*>(r->receiver_data)->creators.push_back(c);
    };
    r.set_description = [](const clap_preset_discovery_metadata_receiver_t* r, const char* d) {
        static_cast<ReceiverLog*>(r->receiver_data)->descriptions.push_back(d);
    };
    return r;
}

void write_preset_file(const fs::path& file, const std::string& uuid, const std::string& author) {
    fs::create_directories(file.parent_path());
    // One parameter, id 103 at -2, then an empty custom and an empty persisted section: 20 + 12 +
    // 8 + 8 = 48 bytes.
    const auto frame = Bytes{}.head(k_hash, 1).u32(103).f64(-2).u64(0).u64(0).data;
    const auto bytes =
        *write_preset(PresetMetadata{.uuid = uuid, .name = uuid, .author = author, .comment = "c"}, frame);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a provider reads it.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class PresetDiscovery : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's
        // folder; remove_all then clears what an earlier run with the same id may have left.
        root_ = fs::temp_directory_path() / ("quorl-discovery-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "factory");
    }
    void TearDown() override { fs::remove_all(root_); }
    void configure(bool with_factory, bool with_user) {
        // The folder "user-missing" is never created, so with_user configures a location that does
        // not exist on disk.
        configure_preset_discovery({"com.vantrel-audio.the-quorl", "The Quorl", "Vantrel Audio", k_hash,
                                    with_factory ? std::optional(root_ / "factory") : std::nullopt,
                                    with_user ? std::optional(root_ / "user-missing") : std::nullopt});
    }
    fs::path root_;
};

TEST_F(PresetDiscovery, FactoryDescribesOneProvider) {
    configure(true, false);
    const auto* factory = preset_discovery_factory();
    EXPECT_EQ(factory->count(factory), 1u);
    const auto* desc = factory->get_descriptor(factory, 0);
    ASSERT_NE(desc, nullptr);
    EXPECT_STREQ(desc->id, "com.vantrel-audio.the-quorl.presets");
    EXPECT_STREQ(desc->name, "The Quorl presets");
    EXPECT_STREQ(desc->vendor, "Vantrel Audio");
    EXPECT_EQ(factory->get_descriptor(factory, 1), nullptr);
    IndexerLog log;
    const auto indexer = make_indexer(log);
    // The provider's id ends in ".presets", so the bare plug-in id gets no provider. A null
    // indexer or a null id gets none either.
    EXPECT_EQ(factory->create(factory, &indexer, "com.vantrel-audio.the-quorl"), nullptr);
    EXPECT_EQ(factory->create(factory, nullptr, desc->id), nullptr);
    EXPECT_EQ(factory->create(factory, &indexer, nullptr), nullptr);
}

TEST_F(PresetDiscovery, InitDeclaresTheFileTypeAndExistingLocations) {
    // The first row configures both folders but only one exists, so one location is expected. In
    // the last row the folder exists, yet the refused file type makes init fail and no location
    // may be declared.
    const struct {
        const char* name;
        bool factory, user, accept_filetype;
        bool ok;
        std::size_t locations;
    } cases[] = {
        {"factory folder present, user folder missing", true, true, true, true, 1},
        {"no locations at all still succeeds", false, false, true, true, 0},
        {"file type refused", true, false, false, false, 0},
    };
    for (const auto& c : cases) {
        configure(c.factory, c.user);
        const auto* factory = preset_discovery_factory();
        IndexerLog log;
        log.accept_filetype = c.accept_filetype;
        const auto indexer = make_indexer(log);
        const auto* provider = factory->create(factory, &indexer, "com.vantrel-audio.the-quorl.presets");
        ASSERT_NE(provider, nullptr) << c.name;
        EXPECT_EQ(provider->init(provider), c.ok) << c.name;
        EXPECT_EQ(log.locations.size(), c.locations) << c.name;
        if (c.locations == 1) {
            EXPECT_EQ(log.locations[0],
                      (std::pair<std::uint32_t, std::string>{CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT, "Factory"}));
        }
        EXPECT_EQ(provider->get_extension(provider, "anything"), nullptr);
        // The provider was created with the address of `indexer`, so it is destroyed while the
        // indexer and its log are still in scope.
        provider->destroy(provider);
    }
}

TEST_F(PresetDiscovery, MetadataReachesTheReceiver) {
    write_preset_file(root_ / "factory" / "a.talvopreset", "a", "Ann");
    write_preset_file(root_ / "factory" / "b.talvopreset", "b", "");
    write_preset_file(root_ / "factory" / "c.talvopreset", "c", "Cy");
    configure(true, false);
    const auto* factory = preset_discovery_factory();
    IndexerLog ilog;
    const auto indexer = make_indexer(ilog);
    const auto* provider = factory->create(factory, &indexer, "com.vantrel-audio.the-quorl.presets");
    ASSERT_TRUE(provider->init(provider));
    // The location is the folder and not a file, so a single get_metadata call has to cover all
    // three presets.
    const std::string location = (root_ / "factory").string();

    ReceiverLog log;
    // Refusing the first key shows that the walk goes on to the other files and still returns
    // true.
    log.refuse = "a";
    auto receiver = make_receiver(log);
    EXPECT_TRUE(provider->get_metadata(provider, CLAP_PRESET_DISCOVERY_LOCATION_FILE, location.c_str(), &receiver));
    // All three keys are offered in name order, but only "b" and "c" go on to a plug-in id and a
    // description. The creators hold "Cy" alone, because "a" was refused and "b" has an empty
    // author.
    EXPECT_EQ(log.begun, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(log.accepted_ids, (std::vector<std::string>(2, "com.vantrel-audio.the-quorl")));
    EXPECT_EQ(log.creators, (std::vector<std::string>{"Cy"}));
    EXPECT_EQ(log.descriptions, (std::vector<std::string>{"c", "c"}));

    ReceiverLog unused;
    auto without_begin = make_receiver(unused);
    // begin_preset is the callback that opens a preset, so a receiver without it is refused as a
    // whole.
    without_begin.begin_preset = nullptr;
    EXPECT_FALSE(
        provider->get_metadata(provider, CLAP_PRESET_DISCOVERY_LOCATION_FILE, location.c_str(), &without_begin));
    // The same receiver worked above, so only the arguments can cause these refusals: first a kind
    // other than file, then a path that is not UTF-8, since the byte 0xC0 cannot occur in valid
    // UTF-8.
    EXPECT_FALSE(provider->get_metadata(provider, 1, location.c_str(), &receiver));
    EXPECT_FALSE(provider->get_metadata(provider, CLAP_PRESET_DISCOVERY_LOCATION_FILE, "\xC0\x80", &receiver));
    provider->destroy(provider);
}

}  // namespace
}  // namespace quorl_state
