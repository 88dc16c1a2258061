/*
 * Exercises the factory through the calls a host makes: reading class records, creating instances
 * from a class id and an interface id, and asking the factory for its own interfaces. The
 * registered class is a Probe, made by the lambda in its ClassEntry, and the constructor and
 * destructor of Probe keep one shared counter. That counter lets a test tell an object that was
 * released properly from one left behind. It is global while each test has its own Factory, so a
 * Probe leaked by one test would upset the counts checked after it.
 */
#include <gtest/gtest.h>

#include <string>

#include "talvo/vst3/factory.hpp"
#include "talvo/vst3/text16.hpp"

namespace talvo::vst3 {
namespace {

// Plain int without locking, so Probes must be created and released on one thread.
int live_objects = 0;

// A counted object that answers only FUnknown and IPluginBase.
class Probe final : public IPluginBase {
public:
    Probe() { ++live_objects; }
    ~Probe() { --live_objects; }
    // A new object starts with one reference, owned by its creator. Code that creates it and then
    // queries it holds two, and has to give one back before passing the pointer on.
    uint32 refs = 1;
    tresult queryInterface(const TUID iid, void** obj) override {
        if (iid_funknown.matches(iid) || iid_plugin_base.matches(iid)) {
            // The reference is added on behalf of the caller, who has to release it. The refusing
            // path adds none and nulls the output.
            ++refs;
            *obj = static_cast<IPluginBase*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 addRef() override { return ++refs; }
    uint32 release() override {
        // The new count is kept in a local because the object, and refs with it, is gone after the
        // delete.
        const uint32 left = --refs;
        if (left == 0) delete this;
        return left;
    }
    tresult initialize(FUnknown*) override { return kResultOk; }
    tresult terminate() override { return kResultOk; }
};

const Uid k_probe_id = Uid::from_words(0x11111111, 0x22222222, 0x33333333, 0x44444444);

ClassEntry probe_entry() {
    return ClassEntry{k_probe_id,
                      "Kelvane",
                      "Audio Module Class",
                      "Fx|Pitch Shift",
                      "Vantrel Audio",
                      "1.0.3",
                      "VST 3.7.1",
                      kManyInstances,
                      0,
                      [] { return static_cast<FUnknown*>(new Probe()); }};
}

TEST(Vst3Factory, ListsTheClassInAllThreeForms) {
    Factory factory;
    factory.set_info({"Vantrel Audio", "https://vantrel.example", ""});
    factory.add_class(probe_entry());
    factory.add_class(probe_entry());  // the same id again changes nothing
    ASSERT_EQ(factory.countClasses(), 1);

    PFactoryInfo info{};
    ASSERT_EQ(factory.getFactoryInfo(&info), kResultOk);
    EXPECT_STREQ(info.vendor, "Vantrel Audio");
    EXPECT_EQ(info.flags, kUnicode);

    PClassInfo c1{};
    ASSERT_EQ(factory.getClassInfo(0, &c1), kResultOk);
    EXPECT_TRUE(k_probe_id.matches(c1.cid));
    EXPECT_EQ(c1.cardinality, kManyInstances);
    EXPECT_STREQ(c1.category, "Audio Module Class");
    EXPECT_STREQ(c1.name, "Kelvane");

    PClassInfo2 c2{};
    ASSERT_EQ(factory.getClassInfo2(0, &c2), kResultOk);
    EXPECT_STREQ(c2.subCategories, "Fx|Pitch Shift");
    EXPECT_STREQ(c2.vendor, "Vantrel Audio");
    EXPECT_STREQ(c2.version, "1.0.3");
    EXPECT_STREQ(c2.sdkVersion, "VST 3.7.1");

    PClassInfoW cw{};
    ASSERT_EQ(factory.getClassInfoUnicode(0, &cw), kResultOk);
    // The 64 bounds the scan in UTF-16 units, so a field lacking a terminator could not be read
    // past its end.
    EXPECT_EQ(utf16_to_utf8(cw.name, 64), "Kelvane");
    EXPECT_EQ(utf16_to_utf8(cw.vendor, 64), "Vantrel Audio");
    EXPECT_EQ(utf16_to_utf8(cw.version, 64), "1.0.3");
    EXPECT_EQ(utf16_to_utf8(cw.sdkVersion, 64), "VST 3.7.1");
    EXPECT_STREQ(cw.subCategories, "Fx|Pitch Shift");

    // With one class registered only index 0 is valid, so -1 and 1 are the nearest misses on
    // either side.
    for (const int32 index : {-1, 1}) {
        EXPECT_EQ(factory.getClassInfo(index, &c1), kInvalidArgument);
        EXPECT_EQ(factory.getClassInfo2(index, &c2), kInvalidArgument);
        EXPECT_EQ(factory.getClassInfoUnicode(index, &cw), kInvalidArgument);
    }
    EXPECT_EQ(factory.getClassInfo(0, nullptr), kInvalidArgument);
}

TEST(Vst3Factory, CreatesOnlyKnownClassesWithKnownInterfaces) {
    Factory factory;
    factory.add_class(probe_entry());
    // Differs from k_probe_id in the lowest bit of the last word only, so a comparison that
    // stopped early would wrongly match it.
    const Uid other = Uid::from_words(0x11111111, 0x22222222, 0x33333333, 0x44444445);
    struct Case {
        const char* cid;
        const char* iid;
        tresult result;
    };
    const Case cases[] = {
        {k_probe_id.data(), iid_plugin_base.data(), kResultOk}, {k_probe_id.data(), iid_component.data(), kNoInterface},
        {other.data(), iid_plugin_base.data(), kNoInterface},   {nullptr, iid_plugin_base.data(), kInvalidArgument},
        {k_probe_id.data(), nullptr, kInvalidArgument},
    };
    for (const Case& c : cases) {
        // Starting from a non-null value shows that a failed call really writes null, rather than
        // leaving the output as it was.
        void* obj = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(factory.createInstance(c.cid, c.iid, &obj), c.result);
        if (c.result == kResultOk) {
            ASSERT_NE(obj, nullptr);
            EXPECT_EQ(live_objects, 1);
            // The object was requested as IPluginBase, so the void pointer has to be cast back to
            // exactly that type. A result of 0 means the caller held the only reference.
            EXPECT_EQ(static_cast<IPluginBase*>(obj)->release(), 0u);
        } else {
            EXPECT_EQ(obj, nullptr);
        }
        // Also covers the case of a known class with an unsupported interface: a Probe made before
        // the query was refused must be destroyed again.
        EXPECT_EQ(live_objects, 0);
    }
    EXPECT_EQ(factory.createInstance(k_probe_id.data(), iid_plugin_base.data(), nullptr), kInvalidArgument);
}

TEST(Vst3Factory, AnswersItsInterfacesAndKeepsTheHostContext) {
    Factory factory;
    for (const Uid& iid : {iid_funknown, iid_plugin_factory, iid_plugin_factory2, iid_plugin_factory3}) {
        void* obj = nullptr;
        ASSERT_EQ(factory.queryInterface(iid.data(), &obj), kResultOk);
        // Compared as IPluginFactory3, since a void pointer keeps only the address of the base it
        // was made from.
        EXPECT_EQ(obj, static_cast<IPluginFactory3*>(&factory));
    }
    void* obj = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(factory.queryInterface(iid_component.data(), &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);
    // Four successful queries give 4; the refused one must not add a reference.
    EXPECT_EQ(factory.references(), 4u);

    auto* context = new Probe();
    ASSERT_EQ(factory.setHostContext(context), kResultOk);
    // One reference belongs to this test and one to the factory. Clearing the context drops the
    // count to 1, and the test's own release then destroys the Probe.
    EXPECT_EQ(context->refs, 2u);
    EXPECT_EQ(factory.host_context(), context);
    factory.clear_host_context();
    EXPECT_EQ(context->refs, 1u);
    context->release();
    EXPECT_EQ(live_objects, 0);
}

}  // namespace
}  // namespace talvo::vst3
