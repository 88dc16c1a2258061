#pragma once

// The Kelvane editor object: what the framework's GUI host keeps while the
// editor window is open. It holds the shared parameter record and the
// editor's Session; its sizes and toolkit style are fixed at creation.

#include <memory>
#include <string>

#include "plugin/editor/os_query.hpp"
#include "plugin/editor/prefs.hpp"
#include "plugin/editor/session.hpp"
#include "plugin/lib/identity.hpp"
#include "plugin/lib/params.hpp"
#include "talvo/gui/toolkit/color.hpp"
#include "talvo/gui/toolkit/editor.hpp"
#include "talvo/gui/toolkit/editor_style.hpp"

namespace quorl::editor {

inline constexpr talvo::gui::Rgba k_accent = talvo::gui::Rgba::opaque(164, 221, 242);
inline constexpr talvo::gui::Rgba k_text = talvo::gui::Rgba::opaque(233, 238, 240);
inline constexpr talvo::gui::Rgba k_panel = talvo::gui::Rgba::opaque(8, 10, 11);

// 960 × 600 design units, 760 × 480 to 1600 × 1000, resizable.
talvo::gui::EditorGeometry kelvane_geometry();
// The Kelvane theme written over the given (framework dark) style.
void apply_kelvane_style(talvo::gui::EditorStyle& style);

class KelvaneEditor final : public talvo::gui::Editor {
public:
    KelvaneEditor(std::shared_ptr<QuorlParams> params, Session session, OsQuery& os);

    talvo::gui::EditorGeometry geometry() const override { return kelvane_geometry(); }
    void style(talvo::gui::EditorStyle& style) const override { apply_kelvane_style(style); }
    std::string name() const override { return std::string(k_display_name); }
    // The frame reads everything anew, so neither needs to do anything.
    void opened() override {}
    void state_changed() override {}
    void frame(talvo::gui::Ui& ui, const talvo::gui::HostContext& host) override;

    const Session& session() const { return session_; }
    Session& session() { return session_; }
    const std::shared_ptr<QuorlParams>& params() const { return params_; }

private:
    std::shared_ptr<QuorlParams> params_;
    Session session_;
    OsQuery& os_;
};

// Builds the editor with the process's environment and desktop query.
std::unique_ptr<talvo::gui::Editor> create(std::shared_ptr<QuorlParams> params);
// The same with both given (tests and tools).
std::unique_ptr<KelvaneEditor> create(std::shared_ptr<QuorlParams> params, const ViewEnvironment& environment,
                                      OsQuery& os);

}  // namespace quorl::editor
