/*
 * Sets the editor's sizes and theme and builds the editor object. The shorter create() supplies
 * the process-wide environment and desktop query to the longer one, which makes a Session and
 * moves it into a KelvaneEditor with the parameters. frame() then hands these members on to
 * draw().
 */
#include "plugin/editor/editor.hpp"

#include <utility>

#include "plugin/editor/frame.hpp"
#include "talvo/gui/toolkit/ui.hpp"

namespace quorl::editor {
namespace tg = talvo::gui;

namespace {

tg::WidgetLook widget_look(tg::WidgetLook look, tg::Rgba bg_stroke, tg::Rgba fill) {
    look.bg_stroke_width = 1.0f;
    look.bg_stroke = bg_stroke;
    look.fg_stroke = k_text;
    look.fill = fill;
    look.weak_fill = fill;
    look.radius = 2;
    return look;
}

}  // namespace

tg::EditorGeometry kelvane_geometry() {
    tg::EditorGeometry g;
    g.design = {960, 600};
    g.minimum = {760, 480};
    g.maximum = {1600, 1000};
    g.resizable = true;
    return g;
}

void apply_kelvane_style(tg::EditorStyle& s) {
    s.panel_background = tg::Rgba::opaque(8, 10, 11);
    s.window_background = tg::Rgba::opaque(14, 17, 19);
    s.extreme_background = tg::Rgba::opaque(5, 6, 7);
    s.selection_fill = tg::Rgba::opaque(52, 74, 86);
    s.selection_stroke_width = 1.0f;
    s.selection_stroke = k_accent;
    s.hyperlink = k_accent;
    // Each state's current look goes in and comes back changed, so fields that widget_look()
    // doesn't set keep the values they had.
    s.inactive = widget_look(s.inactive, tg::Rgba::opaque(55, 64, 70), tg::Rgba::opaque(24, 30, 33));
    s.hovered = widget_look(s.hovered, k_accent, tg::Rgba::opaque(30, 44, 48));
    s.active = widget_look(s.active, tg::Rgba::opaque(236, 250, 255), tg::Rgba::opaque(52, 74, 86));
}

// The query is held by reference, so it must outlive the editor, whereas the parameters are shared
// and the session is owned.
KelvaneEditor::KelvaneEditor(std::shared_ptr<QuorlParams> params, Session session, OsQuery& os)
    : params_(std::move(params)), session_(std::move(session)), os_(os) {}

// The parameters are dereferenced here, so the editor must not be built with a null pointer.
void KelvaneEditor::frame(tg::Ui& ui, const tg::HostContext& host) { draw(ui, host, session_, *params_, os_); }

std::unique_ptr<tg::Editor> create(std::shared_ptr<QuorlParams> params) {
    return create(std::move(params), ViewEnvironment::from_process(), OsQuery::process());
}

std::unique_ptr<KelvaneEditor> create(std::shared_ptr<QuorlParams> params, const ViewEnvironment& environment,
                                      OsQuery& os) {
    Session session = prefs::new_session(environment, os);
    return std::make_unique<KelvaneEditor>(std::move(params), std::move(session), os);
}

}  // namespace quorl::editor
