// Registers the Kelvane class with the module's VST3 factory and the editor
// view its controller offers (where the build has an editor); GetPluginFactory
// and the development shell both come through here.

#include "plugin/editor_wiring.hpp"
#include "plugin/kelvane_logic.hpp"
#include "plugin/lib/identity.hpp"
#include "talvo/hot_reload/talvo_hot_reload.h"
#include "talvo/vst3/module.hpp"

extern "C" __attribute__((visibility("default"))) void talvo_vst3_init(void) {
    try {
        quorl::offer_vst3_editor();
        talvo::vst3::register_plugin_class<&quorl::create_kelvane>(quorl::identity_record(), quorl::k_vst3_class_id);
    } catch (...) {
        // Out of memory while registering: the factory lists no class and
        // hosts see no plug-in; the next call tries again.
    }
}
