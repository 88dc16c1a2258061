// Mesa's software rasteriser keeps a few small allocations for the life of
// the process (its screen caches); LeakSanitizer reports them after the
// driver is unloaded, where it can no longer tell whose they are. Keeping the
// driver loaded lets the suppressions below name it. When a host destroys
// its window before the editor, the driver's requests on the gone window come
// back as error records from libxcb that the driver never frees.

#include <dlfcn.h>

#include <initializer_list>

extern "C" const char* __lsan_default_suppressions() {
    return "leak:swrast_dri.so\n"
           "leak:libEGL_mesa.so\n"
           "leak:libglapi.so\n"
           "leak:libLLVM\n"
           "leak:libxcb.so\n";
}

namespace {

const bool k_driver_pinned = [] {
    for (const char* path : {"/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", "libEGL_mesa.so.0", "libglapi.so.0"})
        dlopen(path, RTLD_LAZY | RTLD_NODELETE);
    return true;
}();

}  // namespace
