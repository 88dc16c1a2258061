// The editor's parameter edits through the host's component handler.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "talvo/vst3/gui/vst3_plug_view.hpp"

namespace talvo::gui {
namespace {

using namespace vst3_view_abi;

// Writes each edit call down as text so that one comparison checks both order and values. The
// reference calls count nothing, since the handler lives on the test's stack.
class FakeHandler final : public vst3::IComponentHandler {
public:
    tresult queryInterface(const TUID, void**) override { return kNoInterface; }
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }
    tresult beginEdit(vst3::ParamID id) override {
        calls.push_back("begin " + std::to_string(id));
        return kResultOk;
    }
    tresult performEdit(vst3::ParamID id, vst3::ParamValue v) override {
        calls.push_back("perform " + std::to_string(id) + " " + std::to_string(v));
        return kResultOk;
    }
    tresult endEdit(vst3::ParamID id) override {
        calls.push_back("end " + std::to_string(id));
        return kResultOk;
    }
    tresult restartComponent(int32) override { return kResultOk; }
    std::vector<std::string> calls;
};

// Follows one gesture to its two receivers, the plugin's write callback and the host's handler. Id
// 103 is sent before a handler exists, so it appears in writes but not in calls. Id 16 then
// reaches both, and the NaN that follows reaches neither because set_param drops values that are
// not finite.
TEST(Vst3ParamEditsTest, GesturesGoToTheComponentHandlerInOrder) {
    std::vector<std::pair<std::uint32_t, double>> writes;
    auto edits =
        std::make_shared<Vst3ParamEdits>([&](std::uint32_t id, double v) { writes.emplace_back(id, v); }, nullptr);
    const HostContext context(edits);
    context.automate(103, 0.75);  // no handler yet: the record is still written
    FakeHandler handler;
    edits->set_handler(&handler);
    context.automate(16, 1.0);
    context.set_param(16, std::nan(""));
    // std::to_string prints six decimals, hence 1.000000.
    EXPECT_EQ(handler.calls, (std::vector<std::string>{"begin 16", "perform 16 1.000000", "end 16"}));
    EXPECT_EQ(writes, (std::vector<std::pair<std::uint32_t, double>>{{103, 0.75}, {16, 1.0}}));
    // No meter function was passed in, so the reading falls back to zero.
    EXPECT_EQ(context.get_meter(1), 0.0f);
}

}  // namespace
}  // namespace talvo::gui
