// The built Kelvane.vst3 as a host that knows only the published interface
// sees it: ids handed over as the 16 bytes a host of this platform sends (a
// COM GUID on Windows, four big-endian words on Linux), result codes compared
// with the platform's numbers. The bytes and numbers below are written out by
// hand from the published words and byte rules, and the interfaces are
// declared here from their published method order: nothing is taken from the
// plug-in's own declarations, so a wrong byte order there cannot hide.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "platform/dynamic_library.hpp"

namespace vst3_published {

// The interfaces, by their published method order (a vtable slot per method).
// Outside the anonymous namespace: the compiler must not assume it sees every
// class that implements them (the implementations are in the bundle).
class Unknown {
public:
    virtual std::int32_t queryInterface(const char* iid, void** obj) = 0;
    virtual std::uint32_t addRef() = 0;
    virtual std::uint32_t release() = 0;

protected:
    ~Unknown() = default;
};

class PluginFactory : public Unknown {
public:
    virtual std::int32_t getFactoryInfo(void* info) = 0;
    virtual std::int32_t countClasses() = 0;
    virtual std::int32_t getClassInfo(std::int32_t index, void* info) = 0;
    virtual std::int32_t createInstance(const char* cid, const char* iid, void** obj) = 0;

protected:
    ~PluginFactory() = default;
};

class PluginBase : public Unknown {
public:
    virtual std::int32_t initialize(Unknown* context) = 0;
    virtual std::int32_t terminate() = 0;

protected:
    ~PluginBase() = default;
};

// IEditController: twelve methods before createView.
class EditController : public PluginBase {
public:
    virtual void slot_set_component_state() = 0;
    virtual void slot_set_state() = 0;
    virtual void slot_get_state() = 0;
    virtual void slot_get_parameter_count() = 0;
    virtual void slot_get_parameter_info() = 0;
    virtual void slot_get_param_string_by_value() = 0;
    virtual void slot_get_param_value_by_string() = 0;
    virtual void slot_normalized_param_to_plain() = 0;
    virtual void slot_plain_param_to_normalized() = 0;
    virtual void slot_get_param_normalized() = 0;
    virtual void slot_set_param_normalized() = 0;
    virtual void slot_set_component_handler() = 0;
    virtual Unknown* createView(const char* name) = 0;

protected:
    ~EditController() = default;
};

}  // namespace vst3_published

namespace {

using namespace vst3_published;

#ifdef TALVO_VST3_BUNDLE_DIR
constexpr const char* k_bundle = TALVO_VST3_BUNDLE_DIR;
#else
constexpr const char* k_bundle = nullptr;
#endif

using Bytes = unsigned char[16];

struct IdRow {
    const char* name;
    Bytes linux_bytes;    // each word most-significant byte first
    Bytes windows_bytes;  // GUID: word 1, then word 2's halves little-endian; words 3 and 4 big-endian
};

// IPluginFactory  7A4D811C-52114A1F-AED9D2EE-0B43BF9F
// IPluginFactory3 4555A2AB-C1234E57-9B122910-36878931
// IComponent      E831FF31-F2D54301-928EBBEE-25697802
// IAudioProcessor 42043F99-B7DA453C-A569E79D-9AAEC33D
// IEditController DCD7BBE3-7742448D-A874AACC-979C759E
// IPlugView       5BC32507-D06049EA-A6151B52-2B755B29
// Kelvane's class B301C9B3-1D0F427E-AA032912-9712FB64
enum Id {
    k_plugin_factory,
    k_plugin_factory3,
    k_component,
    k_audio_processor,
    k_edit_controller,
    k_plug_view,
    k_kelvane_class
};
const IdRow k_ids[] = {
    {"IPluginFactory",
     {0x7A, 0x4D, 0x81, 0x1C, 0x52, 0x11, 0x4A, 0x1F, 0xAE, 0xD9, 0xD2, 0xEE, 0x0B, 0x43, 0xBF, 0x9F},
     {0x1C, 0x81, 0x4D, 0x7A, 0x11, 0x52, 0x1F, 0x4A, 0xAE, 0xD9, 0xD2, 0xEE, 0x0B, 0x43, 0xBF, 0x9F}},
    {"IPluginFactory3",
     {0x45, 0x55, 0xA2, 0xAB, 0xC1, 0x23, 0x4E, 0x57, 0x9B, 0x12, 0x29, 0x10, 0x36, 0x87, 0x89, 0x31},
     {0xAB, 0xA2, 0x55, 0x45, 0x23, 0xC1, 0x57, 0x4E, 0x9B, 0x12, 0x29, 0x10, 0x36, 0x87, 0x89, 0x31}},
    {"IComponent",
     {0xE8, 0x31, 0xFF, 0x31, 0xF2, 0xD5, 0x43, 0x01, 0x92, 0x8E, 0xBB, 0xEE, 0x25, 0x69, 0x78, 0x02},
     {0x31, 0xFF, 0x31, 0xE8, 0xD5, 0xF2, 0x01, 0x43, 0x92, 0x8E, 0xBB, 0xEE, 0x25, 0x69, 0x78, 0x02}},
    {"IAudioProcessor",
     {0x42, 0x04, 0x3F, 0x99, 0xB7, 0xDA, 0x45, 0x3C, 0xA5, 0x69, 0xE7, 0x9D, 0x9A, 0xAE, 0xC3, 0x3D},
     {0x99, 0x3F, 0x04, 0x42, 0xDA, 0xB7, 0x3C, 0x45, 0xA5, 0x69, 0xE7, 0x9D, 0x9A, 0xAE, 0xC3, 0x3D}},
    {"IEditController",
     {0xDC, 0xD7, 0xBB, 0xE3, 0x77, 0x42, 0x44, 0x8D, 0xA8, 0x74, 0xAA, 0xCC, 0x97, 0x9C, 0x75, 0x9E},
     {0xE3, 0xBB, 0xD7, 0xDC, 0x42, 0x77, 0x8D, 0x44, 0xA8, 0x74, 0xAA, 0xCC, 0x97, 0x9C, 0x75, 0x9E}},
    {"IPlugView",
     {0x5B, 0xC3, 0x25, 0x07, 0xD0, 0x60, 0x49, 0xEA, 0xA6, 0x15, 0x1B, 0x52, 0x2B, 0x75, 0x5B, 0x29},
     {0x07, 0x25, 0xC3, 0x5B, 0x60, 0xD0, 0xEA, 0x49, 0xA6, 0x15, 0x1B, 0x52, 0x2B, 0x75, 0x5B, 0x29}},
    {"Kelvane class",
     {0xB3, 0x01, 0xC9, 0xB3, 0x1D, 0x0F, 0x42, 0x7E, 0xAA, 0x03, 0x29, 0x12, 0x97, 0x12, 0xFB, 0x64},
     {0xB3, 0xC9, 0x01, 0xB3, 0x0F, 0x1D, 0x7E, 0x42, 0xAA, 0x03, 0x29, 0x12, 0x97, 0x12, 0xFB, 0x64}},
};

// The platform's bytes of an id, and the other platform's (which must find nothing).
#ifdef _WIN32
const char* native(Id id) { return reinterpret_cast<const char*>(k_ids[id].windows_bytes); }
const char* foreign(Id id) { return reinterpret_cast<const char*>(k_ids[id].linux_bytes); }
constexpr std::int32_t k_no_interface = static_cast<std::int32_t>(0x80004002u);
constexpr std::int32_t k_invalid_argument = static_cast<std::int32_t>(0x80070057u);
constexpr const char* k_entry = "InitDll";
constexpr const char* k_exit = "ExitDll";
#else
const char* native(Id id) { return reinterpret_cast<const char*>(k_ids[id].linux_bytes); }
const char* foreign(Id id) { return reinterpret_cast<const char*>(k_ids[id].windows_bytes); }
constexpr std::int32_t k_no_interface = -1;
constexpr std::int32_t k_invalid_argument = 2;
constexpr const char* k_entry = "ModuleEntry";
constexpr const char* k_exit = "ModuleExit";
#endif
constexpr std::int32_t k_ok = 0;

// One load of the bundle's library for the test program.
class Bundle {
public:
    Bundle() {
        auto opened = platform::DynamicLibrary::open(std::string(k_bundle) + "/Contents/" KELVANE_VST3_BINARY);
        if (!opened) {
            error_ = to_string(opened.error());
            return;
        }
        library_.emplace(std::move(*opened));
        void* entry = library_->find(k_entry);
        auto get_factory = reinterpret_cast<PluginFactory* (*)()>(library_->find("GetPluginFactory"));
        if (entry == nullptr || get_factory == nullptr || library_->find(k_exit) == nullptr) {
            error_ = "entry points missing";
            return;
        }
#ifdef _WIN32
        const bool entered = reinterpret_cast<bool (*)()>(entry)();
#else
        const bool entered = reinterpret_cast<bool (*)(void*)>(entry)(nullptr);
#endif
        if (!entered) {
            error_ = std::string(k_entry) + " refused";
            return;
        }
        factory_ = get_factory();
        if (factory_ == nullptr) error_ = "GetPluginFactory returned null";
    }
    ~Bundle() {
        if (factory_ != nullptr) factory_->release();
        if (auto exit = reinterpret_cast<bool (*)()>(library_ ? library_->find(k_exit) : nullptr)) exit();
    }
    Bundle(const Bundle&) = delete;
    Bundle& operator=(const Bundle&) = delete;

    PluginFactory* factory() const { return factory_; }
    const std::string& error() const { return error_; }

private:
    std::optional<platform::DynamicLibrary> library_;
    PluginFactory* factory_ = nullptr;
    std::string error_;
};

// Asks `object` for `iid`: the answer and the object it gave (released again).
struct Answer {
    std::int32_t result;
    bool got_object;
};
Answer ask(Unknown* object, const char* iid) {
    void* obj = reinterpret_cast<void*>(1);
    const std::int32_t result = object->queryInterface(iid, &obj);
    const bool got = result == k_ok && obj != nullptr && obj != reinterpret_cast<void*>(1);
    if (got) static_cast<Unknown*>(obj)->release();
    return {result, got};
}

TEST(Vst3ComIds, TheBundleAnswersThePlatformsIdsAndCodesOnly) {
    if (k_bundle == nullptr) GTEST_SKIP() << "the VST3 bundle is not part of this build";
    static Bundle bundle;
    ASSERT_NE(bundle.factory(), nullptr) << bundle.error();
    PluginFactory& factory = *bundle.factory();

    // The class list carries the class id in the platform's bytes; a class
    // index past the end is the platform's "invalid argument".
    unsigned char class_info[116] = {};
    ASSERT_EQ(factory.getClassInfo(0, class_info), k_ok);
    EXPECT_EQ(std::memcmp(class_info, native(k_kelvane_class), 16), 0);
    EXPECT_EQ(factory.getClassInfo(1, class_info), k_invalid_argument);

    void* obj = nullptr;
    ASSERT_EQ(factory.createInstance(native(k_kelvane_class), native(k_component), &obj), k_ok);
    ASSERT_NE(obj, nullptr);
    auto* component = static_cast<PluginBase*>(obj);
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory.createInstance(foreign(k_kelvane_class), native(k_component), &none), k_no_interface);
    EXPECT_EQ(none, nullptr);

    void* controller_obj = nullptr;
    ASSERT_EQ(component->queryInterface(native(k_edit_controller), &controller_obj), k_ok);
    auto* controller = static_cast<EditController*>(controller_obj);
    ASSERT_EQ(component->initialize(nullptr), k_ok);
    Unknown* view = controller->createView("editor");
#if KELVANE_HAS_EDITOR
    ASSERT_NE(view, nullptr);
#else
    EXPECT_EQ(view, nullptr);
#endif

    struct Asked {
        Unknown* object;
        Id id;
    };
    const Asked asked[] = {{&factory, k_plugin_factory},   {&factory, k_plugin_factory3},  {component, k_component},
                           {component, k_audio_processor}, {component, k_edit_controller}, {view, k_plug_view}};
    for (const Asked& a : asked) {
        if (a.object == nullptr) continue;
        SCOPED_TRACE(k_ids[a.id].name);
        const Answer right = ask(a.object, native(a.id));
        EXPECT_EQ(right.result, k_ok);
        EXPECT_TRUE(right.got_object);
        const Answer wrong = ask(a.object, foreign(a.id));
        EXPECT_EQ(wrong.result, k_no_interface);
        EXPECT_FALSE(wrong.got_object);
    }

    if (view != nullptr) view->release();
    EXPECT_EQ(component->terminate(), k_ok);
    controller->release();
    component->release();
}

}  // namespace
