// Writes the fuzz seeds of the cab and product state envelope readers, made by the writers
// themselves: envelope_seeds <corpus dir> (fuzz/corpus).

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/brisko_full/product_state.hpp"
#include "engine/cab/format_labels.hpp"
#include "engine/cab/full_route_state.hpp"
#include "engine/cab/state_envelope.hpp"
#include "platform/sha256.hpp"
#include "tools/command_line/tool_main.hpp"

namespace {

using namespace orvel_cab;

// Replaces an existing file, so the tool can be run again over the same corpus. Binary mode keeps
// the bytes as encoded, with no newline translation.
void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

namespace {

// Builds one set of identities, then writes the two seed directories under the given root. File
// names begin with the envelope version and go on with the state inside.
int run(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: envelope_seeds <corpus dir>\n", stderr);
        return 2;
    }
    const std::filesystem::path root(argv[1]);
    // The owner and the user recall share this namespace, and the cab seeds below share the owner.
    const auto ns = *IrLibraryNamespace::create(k_product_ir_library_namespace);
    const auto owner = *CabStateOwner::create(k_brisko_full_cab_state_owner, ns);
    // The id is the digest of a fixed text, so it is the same on every run.
    const UserIrRecall recall{ns, 3, ManagedIrId::from_digest(platform::sha256(std::string("seed")))};

    const auto cab = root / "cab_envelope";
    // Creates missing parents too and accepts a directory that is already there.
    std::filesystem::create_directories(cab);
    write_file(cab / "v1_none", *encode_cab_state_envelope(owner, CabState::none()));
    write_file(cab / "v1_user", *encode_cab_state_envelope(owner, CabState::user(recall)));
    // Version 2 pairs the factory choice with true and the user choice with false; version 3 does
    // the reverse, so together both kinds of selection occur with both flag values.
    write_file(cab / "v2_factory1_bypassed",
               *encode_cab_route_state_envelope_v2(owner, CabRouteState{*CabRouteSelection::factory(1), true}));
    write_file(cab / "v2_user",
               *encode_cab_route_state_envelope_v2(owner, CabRouteState{CabRouteSelection::user(recall), false}));
    write_file(cab / "v3_factory9", *encode_full_cab_route_state_envelope_v3(
                                        owner, FullCabRouteState{*FullCabSelection::factory(9), false}));
    write_file(cab / "v3_user_bypassed", *encode_full_cab_route_state_envelope_v3(
                                             owner, FullCabRouteState{FullCabSelection::user(recall), true}));

    using namespace orvel_brisko_full;
    const auto product = root / "product_state";
    std::filesystem::create_directories(product);
    write_file(product / "v1_default", *encode_brisko_full_control_state_envelope_v1(BriskoFullControlState{}));
    write_file(product / "v2_default", *encode_brisko_full_control_state_envelope_v2(BriskoFullControlStateV2{}));
    BriskoFullControlStateV2 moved;
    // The two id lists do not overlap, so their order does not matter. Ids in neither list are not
    // touched.
    for (BriskoFullScalarControlId id : {0, 2, 10, 16})
        moved.apply_scalar_control(*BriskoFullScalarControl::from_normalized(id, 1.0f));
    for (BriskoFullScalarControlId id : {1, 3, 4, 8, 12, 15})
        moved.apply_scalar_control(*BriskoFullScalarControl::from_normalized(id, 0.75f));
    // The result is assigned back to moved, so the cab route joins the scalar controls set above.
    moved = moved.with_full_cab_route_state({FullCabSelection::user(recall), true});
    write_file(product / "v2_user_bypassed", *encode_brisko_full_control_state_envelope_v2(moved));
    // Starts from the controls member of moved but gives it a route of its own, with the flag
    // false.
    write_file(product / "v1_user", *encode_brisko_full_control_state_envelope_v1(
                                        moved.controls.with_cab_route_state({CabRouteSelection::user(recall), false})));
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return quorl_tools::run_tool("envelope_seeds", argc, argv, run); }
