// The module's VST3 entry points. Linked into the plug-in's shared object as
// an object library, so every export is kept; the version script lists them.

#include "talvo/hot_reload/talvo_hot_reload.h"
#include "talvo/module_hold.hpp"
#include "talvo/vst3/abi.hpp"
#include "talvo/vst3/component.hpp"
#include "talvo/vst3/factory.hpp"

#define TALVO_VST3_EXPORT extern "C" __attribute__((visibility("default")))

// Registers the class on the first call only; every call hands out one more
// reference, which the host releases.
TALVO_VST3_EXPORT talvo::vst3::IPluginFactory* GetPluginFactory() {
    talvo_vst3_init();
    talvo::vst3::Factory& factory = talvo::vst3::module_factory();
    factory.addRef();
    return &factory;
}

// The host's last call: the module's own threads are joined in the exit
// hook, then the library lets go of its hold on itself.
TALVO_VST3_EXPORT bool InitDll() { return true; }
TALVO_VST3_EXPORT bool ExitDll() {
    talvo::vst3::run_module_exit_hook();
    talvo::release_module_hold();
    return true;
}

// Linux hosts call these around the module's life.
TALVO_VST3_EXPORT bool ModuleEntry(void*) { return true; }
TALVO_VST3_EXPORT bool ModuleExit() {
    talvo::vst3::run_module_exit_hook();
    talvo::vst3::module_factory().clear_host_context();
    talvo::release_module_hold();
    return true;
}
