// Linked into every plug-in shared object. The C++ runtime is linked in
// statically, and its exception-handling emergency pool (about 72 KB) is
// allocated when the library loads; without this, a host that scans the
// library (load, query, unload) loses that block on every scan.

namespace __gnu_cxx {
void __freeres() noexcept;
}

namespace {
__attribute__((destructor)) void release_runtime_pools() { __gnu_cxx::__freeres(); }
}  // namespace
