#pragma once

// The module's VST3 class factory (IPluginFactory, 2 and 3). One factory per
// process; classes are registered into it once, before hosts enumerate them.

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "talvo/vst3/abi.hpp"

namespace talvo::vst3 {

struct ClassEntry {
    Uid cid;
    std::string name;
    std::string category;       // "Audio Module Class"
    std::string subcategories;  // "Fx|Pitch Shift"
    std::string vendor;
    std::string version;
    std::string sdk_version;
    int32 cardinality = kManyInstances;
    uint32 class_flags = 0;
    // Builds a new instance holding one reference; null when it cannot.
    FUnknown* (*create)() = nullptr;
};

struct FactoryInfo {
    std::string vendor;
    std::string url;
    std::string email;
};

class Factory final : public IPluginFactory3 {
public:
    Factory() = default;
    Factory(const Factory&) = delete;
    Factory& operator=(const Factory&) = delete;

    // Fills the vendor record the host lists the module under.
    void set_info(FactoryInfo info);
    // Adds a class. Registering the same class id again changes nothing.
    void add_class(ClassEntry entry);
    // Drops the host context (module unload).
    void clear_host_context();
    FUnknown* host_context() const noexcept;
    uint32 references() const noexcept { return refs_.load(std::memory_order_relaxed); }

    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override;
    uint32 release() override;
    tresult getFactoryInfo(PFactoryInfo* info) override;
    int32 countClasses() override;
    tresult getClassInfo(int32 index, PClassInfo* info) override;
    tresult createInstance(FIDString cid, FIDString iid, void** obj) override;
    tresult getClassInfo2(int32 index, PClassInfo2* info) override;
    tresult getClassInfoUnicode(int32 index, PClassInfoW* info) override;
    tresult setHostContext(FUnknown* context) override;

private:
    const ClassEntry* entry_at(int32 index) const noexcept;

    mutable std::mutex mutex_;
    FactoryInfo info_;
    std::vector<ClassEntry> classes_;
    FUnknown* host_context_ = nullptr;
    std::atomic<uint32> refs_{0};
};

// The process-wide factory that GetPluginFactory hands out.
Factory& module_factory();

}  // namespace talvo::vst3
