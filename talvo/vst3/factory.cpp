/*
 * Serves the host's class enumeration and object creation from a list filled through add_class,
 * with the vendor record set by set_info. The host reads entries by index through the getClassInfo
 * calls, then passes a class id to createInstance, which finds the matching entry and runs its
 * create function. One mutex guards the vendor record, the class list and the host context, while
 * the reference count is a separate atomic. Class builders and the host's context object are
 * called with the mutex free, so they may call back into the factory without deadlocking.
 */
#include "talvo/vst3/factory.hpp"

#include <cstring>
#include <span>

#include "talvo/module_hold.hpp"
#include "talvo/vst3/text16.hpp"

namespace talvo::vst3 {

void Factory::set_info(FactoryInfo info) {
    std::lock_guard lock(mutex_);
    info_ = std::move(info);
}

void Factory::add_class(ClassEntry entry) {
    std::lock_guard lock(mutex_);
    // Keeps class ids unique: the first entry registered under an id stays, and a later one is
    // dropped even if its other fields differ.
    for (const ClassEntry& existing : classes_) {
        if (existing.cid == entry.cid) return;
    }
    classes_.push_back(std::move(entry));
}

void Factory::clear_host_context() {
    FUnknown* old = nullptr;
    {
        std::lock_guard lock(mutex_);
        old = host_context_;
        host_context_ = nullptr;
    }
    // Released after the lock ends, because the last release may run the host's own destructor
    // code.
    if (old != nullptr) old->release();
}

FUnknown* Factory::host_context() const noexcept {
    std::lock_guard lock(mutex_);
    return host_context_;
}

// The caller must already hold mutex_, which is not recursive and so is not taken here. The
// pointer is good only while that lock is held, since a later push_back may move the entries. With
// two classes, 0 and 1 give entries, while -1 and 2 give null.
const ClassEntry* Factory::entry_at(int32 index) const noexcept {
    if (index < 0 || static_cast<std::size_t>(index) >= classes_.size()) return nullptr;
    return &classes_[static_cast<std::size_t>(index)];
}

tresult Factory::queryInterface(const TUID iid, void** obj) {
    if (obj == nullptr) return kInvalidArgument;
    if (iid_funknown.matches(iid) || iid_plugin_factory.matches(iid) || iid_plugin_factory2.matches(iid) ||
        iid_plugin_factory3.matches(iid)) {
        addRef();
        *obj = static_cast<IPluginFactory3*>(this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

// The factory lives as long as the module; references are counted for the
// host's bookkeeping only.
uint32 Factory::addRef() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }

uint32 Factory::release() {
    uint32 current = refs_.load(std::memory_order_relaxed);
    // Stops at zero instead of wrapping, so an extra release at 0 leaves 0 and not 4294967295. A
    // failed exchange reloads current and tries again; a successful one leaves the old value
    // there, so going from 2 to 1 returns 1.
    while (current > 0 && !refs_.compare_exchange_weak(current, current - 1, std::memory_order_relaxed)) {}
    return current > 0 ? current - 1 : 0;
}

tresult Factory::getFactoryInfo(PFactoryInfo* info) {
    if (info == nullptr) return kInvalidArgument;
    std::lock_guard lock(mutex_);
    std::memset(info, 0, sizeof *info);
    copy_utf8(info->vendor, info_.vendor);
    copy_utf8(info->url, info_.url);
    copy_utf8(info->email, info_.email);
    info->flags = kUnicode;
    return kResultOk;
}

int32 Factory::countClasses() {
    std::lock_guard lock(mutex_);
    return static_cast<int32>(classes_.size());
}

tresult Factory::getClassInfo(int32 index, PClassInfo* info) {
    if (info == nullptr) return kInvalidArgument;
    std::lock_guard lock(mutex_);
    const ClassEntry* entry = entry_at(index);
    if (entry == nullptr) return kInvalidArgument;
    std::memset(info, 0, sizeof *info);
    std::memcpy(info->cid, entry->cid.data(), 16);
    info->cardinality = entry->cardinality;
    copy_utf8(info->category, entry->category);
    copy_utf8(info->name, entry->name);
    return kResultOk;
}

tresult Factory::getClassInfo2(int32 index, PClassInfo2* info) {
    if (info == nullptr) return kInvalidArgument;
    std::lock_guard lock(mutex_);
    const ClassEntry* entry = entry_at(index);
    if (entry == nullptr) return kInvalidArgument;
    std::memset(info, 0, sizeof *info);
    std::memcpy(info->cid, entry->cid.data(), 16);
    info->cardinality = entry->cardinality;
    copy_utf8(info->category, entry->category);
    copy_utf8(info->name, entry->name);
    info->classFlags = entry->class_flags;
    copy_utf8(info->subCategories, entry->subcategories);
    copy_utf8(info->vendor, entry->vendor);
    copy_utf8(info->version, entry->version);
    copy_utf8(info->sdkVersion, entry->sdk_version);
    return kResultOk;
}

tresult Factory::getClassInfoUnicode(int32 index, PClassInfoW* info) {
    if (info == nullptr) return kInvalidArgument;
    std::lock_guard lock(mutex_);
    const ClassEntry* entry = entry_at(index);
    if (entry == nullptr) return kInvalidArgument;
    std::memset(info, 0, sizeof *info);
    std::memcpy(info->cid, entry->cid.data(), 16);
    info->cardinality = entry->cardinality;
    copy_utf8(info->category, entry->category);
    copy_utf16(info->name, entry->name);
    info->classFlags = entry->class_flags;
    copy_utf8(info->subCategories, entry->subcategories);
    copy_utf16(info->vendor, entry->vendor);
    copy_utf16(info->version, entry->version);
    copy_utf16(info->sdkVersion, entry->sdk_version);
    return kResultOk;
}

tresult Factory::createInstance(FIDString cid, FIDString iid, void** obj) {
    if (obj == nullptr) return kInvalidArgument;
    *obj = nullptr;
    if (cid == nullptr || iid == nullptr) return kInvalidArgument;
    FUnknown* (*create)() = nullptr;
    {
        std::lock_guard lock(mutex_);
        for (const ClassEntry& entry : classes_) {
            // At most one entry can match, as add_class refuses a second one with the same id.
            // Only the function pointer is copied out, so it stays usable after the lock ends.
            if (entry.cid.matches(cid)) create = entry.create;
        }
    }
    if (create == nullptr) return kNoInterface;
    if (!hold_module()) return kInternalError;
    FUnknown* instance = nullptr;
    try {
        instance = create();
    } catch (...) { return kOutOfMemory; }
    if (instance == nullptr) return kOutOfMemory;
    const tresult result = instance->queryInterface(iid, obj);
    // Gives back the reference create handed over. On success the caller's reference from
    // queryInterface keeps the object alive; on failure this release lets it go.
    instance->release();
    if (result != kResultOk) *obj = nullptr;
    return result;
}

tresult Factory::setHostContext(FUnknown* context) {
    // Taken before the old context is released, so setting the same context twice cannot drop its
    // count to zero in between. A null context simply clears the stored one.
    if (context != nullptr) context->addRef();
    FUnknown* old = nullptr;
    {
        std::lock_guard lock(mutex_);
        old = host_context_;
        host_context_ = context;
    }
    if (old != nullptr) old->release();
    return kResultOk;
}

Factory& module_factory() {
    // Lives until the module is unloaded; its class list goes with it.
    static Factory factory;
    return factory;
}

}  // namespace talvo::vst3
