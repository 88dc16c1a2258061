/*
 * Defines the contract that a plug-in module and a VST3 host share in memory: ids, constants,
 * structures and pure virtual interfaces. A host obtains the factory through GetFactoryProc,
 * creates an object with createInstance, and reaches its other interfaces by passing an id to
 * queryInterface. Audio and parameter changes then arrive together in the ProcessData given to
 * IAudioProcessor::process, while saved state travels through IBStream. The asserts at the end
 * catch a changed structure layout, but not methods in a different order, which would make a host
 * call the wrong one.
 */
#pragma once

// Our own declarations of the VST3 binary interface on x86-64 (Linux and
// Windows).
//
// Interfaces are abstract classes whose vtables list the methods in the order
// the hosts call them (base methods first, no virtual destructor, so no hidden
// slots; g++ lays them out the same way for both targets). Result codes and
// the byte layout of ids are the platform's (abi_platform_linux.hpp,
// abi_platform_win32.hpp; CMake picks one). Structures are plain layouts whose sizes and
// offsets are pinned with static_asserts below: a host that disagrees with
// them crashes, so these asserts are the cheapest test we have.

#include <array>
#include <cstddef>
#include <cstdint>

#ifndef TALVO_VST3_ABI_PLATFORM
#error "TALVO_VST3_ABI_PLATFORM names the platform's half of the interface: link talvo_vst3"
#endif
#include TALVO_VST3_ABI_PLATFORM

namespace talvo::vst3 {

using int32 = std::int32_t;
using uint32 = std::uint32_t;
using int64 = std::int64_t;
using uint64 = std::uint64_t;
using TBool = std::uint8_t;
using tresult = std::int32_t;
using ParamID = std::uint32_t;
using ParamValue = double;
using SpeakerArrangement = std::uint64_t;
using TChar = char16_t;
using String128 = TChar[128];
using FIDString = const char*;
using TUID = char[16];

// A 16-byte interface or class id, named by four 32-bit words on every
// platform (its text is their 32 hex digits) and stored by the platform's
// rule, so a class keeps its name across platforms.
struct Uid {
    // Held in the platform's stored order, so these bytes can be handed to a host or compared with
    // its ids directly.
    std::array<char, 16> bytes{};

    static constexpr Uid from_words(uint32 w0, uint32 w1, uint32 w2, uint32 w3) noexcept {
        return Uid{uid_bytes_from_words({w0, w1, w2, w3})};
    }

    // Compares with a 16-byte id handed over by a host; null never matches.
    bool matches(const char* other) const noexcept {
        if (other == nullptr) return false;
        // Compares all 16 bytes, because an id has no terminator and may contain zeros. A string
        // comparison would stop at the first byte of iid_funknown.
        for (std::size_t i = 0; i < 16; ++i) {
            if (bytes[i] != other[i]) return false;
        }
        return true;
    }

    const char* data() const noexcept { return bytes.data(); }
    friend constexpr bool operator==(const Uid&, const Uid&) = default;
};

// Enumerations used by the interfaces below.
inline constexpr int32 kAudio = 0;  // MediaType
inline constexpr int32 kEvent = 1;
inline constexpr int32 kInput = 0;  // BusDirection
inline constexpr int32 kOutput = 1;
inline constexpr int32 kMain = 0;            // BusType
inline constexpr uint32 kDefaultActive = 1;  // BusInfo flags
// The sample size in ProcessData decides which pointer of the AudioBusBuffers union is valid.
inline constexpr int32 kSample32 = 0;        // symbolic sample size
inline constexpr int32 kSample64 = 1;
inline constexpr int32 kUnicode = 16;  // factory flag
// For the cardinality field of the class infos: no practical limit on the number of instances.
inline constexpr int32 kManyInstances = 0x7FFFFFFF;
// Single bits, combined with "or" in ParameterInfo::flags.
inline constexpr int32 kCanAutomate = 1;  // ParameterInfo flags
inline constexpr int32 kIsHidden = 1 << 4;
// Passed to IComponentHandler::restartComponent, also combined: new values and a new latency
// together are 4 | 8 = 12.
inline constexpr int32 kParamValuesChanged = 1 << 2;  // restart flags
inline constexpr int32 kLatencyChanged = 1 << 3;
// An arrangement has one bit per speaker, so the number of set bits is the number of channels: one
// here, two for 0x3. The typed 1 keeps the shift in 64 bits.
inline constexpr SpeakerArrangement kSpeakerMono = SpeakerArrangement{1} << 19;
inline constexpr SpeakerArrangement kSpeakerStereo = 0x3;
inline constexpr int32 kIBSeekSet = 0;
inline constexpr int32 kIBSeekCur = 1;
inline constexpr int32 kIBSeekEnd = 2;

// ---- structures -----------------------------------------------------------

struct PFactoryInfo {
    // The text fields have a fixed size that includes the terminating zero, so a vendor name has
    // room for 63 characters. Longer text must be cut when it is copied in.
    char vendor[64];
    char url[256];
    char email[128];
    int32 flags;
};

struct PClassInfo {
    TUID cid;
    int32 cardinality;
    char category[32];
    char name[64];
};

// Starts with the same fields at the same offsets as PClassInfo and continues at byte 116.
struct PClassInfo2 {
    TUID cid;
    int32 cardinality;
    char category[32];
    char name[64];
    uint32 classFlags;
    char subCategories[128];
    char vendor[64];
    char version[64];
    char sdkVersion[64];
};

// Only name, vendor, version and sdkVersion are UTF-16; category and subCategories stay 8-bit. The
// name takes 128 bytes instead of 64, which moves classFlags from 116 to 52 + 128 = 180.
struct PClassInfoW {
    TUID cid;
    int32 cardinality;
    char category[32];
    TChar name[64];
    uint32 classFlags;
    char subCategories[128];
    TChar vendor[64];
    TChar version[64];
    TChar sdkVersion[64];
};

struct BusInfo {
    int32 mediaType;
    int32 direction;
    int32 channelCount;
    String128 name;
    int32 busType;
    uint32 flags;
};

struct RoutingInfo {
    int32 mediaType;
    int32 busIndex;
    int32 channel;
};

// Not the framework's type of the same name in the enclosing namespace. Inside talvo::vst3 the
// plain name means this one, so the other needs talvo:: in front. The double is aligned to 8,
// which leaves four unused bytes after the three integers.
struct ProcessSetup {
    int32 processMode;
    int32 symbolicSampleSize;
    int32 maxSamplesPerBlock;
    double sampleRate;
};

struct AudioBusBuffers {
    int32 numChannels;
    // One bit per channel, bit 0 for the first, set when that channel holds silence.
    uint64 silenceFlags;
    // Both members share the same storage. Reading the one that does not match the sample size in
    // use misinterprets the samples.
    union {
        float** channelBuffers32;
        double** channelBuffers64;
    };
};

class IParameterChanges;
class IEventList;
// Not defined in this header, so code that has only this declaration can test the pointer for null
// but cannot read the fields.
struct ProcessContext;

struct ProcessData {
    int32 processMode;
    int32 symbolicSampleSize;
    // May be 0 when a host only delivers parameter changes; there is no audio to read or write
    // then.
    int32 numSamples;
    int32 numInputs;
    int32 numOutputs;
    AudioBusBuffers* inputs;
    AudioBusBuffers* outputs;
    // May be null when there are no changes, so check before use.
    IParameterChanges* inputParameterChanges;
    IParameterChanges* outputParameterChanges;
    IEventList* inputEvents;
    IEventList* outputEvents;
    ProcessContext* processContext;
};

struct ParameterInfo {
    ParamID id;
    String128 title;
    String128 shortTitle;
    String128 units;
    // The number of steps, not of values: 0 for a continuous parameter, 1 for a switch, and 12 for
    // an integer range of -12..0, which has 13 values.
    int32 stepCount;
    ParamValue defaultNormalizedValue;
    int32 unitId;
    int32 flags;
};

// ---- interfaces -----------------------------------------------------------

class FUnknown {
public:
    // On success the object returned has had a reference added for the caller, who must release
    // it.
    virtual tresult queryInterface(const TUID iid, void** obj) = 0;
    virtual uint32 addRef() = 0;
    virtual uint32 release() = 0;

protected:
    // Protected, so deleting through an interface pointer does not compile. An object's lifetime
    // ends through release instead.
    ~FUnknown() = default;
};

class IBStream : public FUnknown {
public:
    // May deliver fewer bytes than requested. The count actually read comes back in
    // num_bytes_read, so a reader has to go by that and not by num_bytes.
    virtual tresult read(void* buffer, int32 num_bytes, int32* num_bytes_read) = 0;
    virtual tresult write(void* buffer, int32 num_bytes, int32* num_bytes_written) = 0;
    virtual tresult seek(int64 pos, int32 mode, int64* result) = 0;
    virtual tresult tell(int64* pos) = 0;

protected:
    ~IBStream() = default;
};

class IPluginFactory : public FUnknown {
public:
    virtual tresult getFactoryInfo(PFactoryInfo* info) = 0;
    virtual int32 countClasses() = 0;
    virtual tresult getClassInfo(int32 index, PClassInfo* info) = 0;
    // Although typed as strings, cid and iid point to 16 raw id bytes. Compare them with
    // Uid::matches, not with string functions.
    virtual tresult createInstance(FIDString cid, FIDString iid, void** obj) = 0;

protected:
    ~IPluginFactory() = default;
};

// Adds its method after the inherited ones. The vtable therefore begins exactly like that of
// IPluginFactory, and one object can serve hosts that know only the older interface.
class IPluginFactory2 : public IPluginFactory {
public:
    virtual tresult getClassInfo2(int32 index, PClassInfo2* info) = 0;

protected:
    ~IPluginFactory2() = default;
};

class IPluginFactory3 : public IPluginFactory2 {
public:
    virtual tresult getClassInfoUnicode(int32 index, PClassInfoW* info) = 0;
    virtual tresult setHostContext(FUnknown* context) = 0;

protected:
    ~IPluginFactory3() = default;
};

class IPluginBase : public FUnknown {
public:
    virtual tresult initialize(FUnknown* context) = 0;
    virtual tresult terminate() = 0;

protected:
    ~IPluginBase() = default;
};

class IComponent : public IPluginBase {
public:
    // The array parameter is really a char pointer, so the compiler does not check that the caller
    // provides 16 bytes.
    virtual tresult getControllerClassId(TUID class_id) = 0;
    virtual tresult setIoMode(int32 mode) = 0;
    virtual int32 getBusCount(int32 type, int32 dir) = 0;
    virtual tresult getBusInfo(int32 type, int32 dir, int32 index, BusInfo& bus) = 0;
    virtual tresult getRoutingInfo(RoutingInfo& in_info, RoutingInfo& out_info) = 0;
    virtual tresult activateBus(int32 type, int32 dir, int32 index, TBool state) = 0;
    virtual tresult setActive(TBool state) = 0;
    virtual tresult setState(IBStream* state) = 0;
    virtual tresult getState(IBStream* state) = 0;

protected:
    ~IComponent() = default;
};

class IAudioProcessor : public FUnknown {
public:
    // Each array holds one arrangement per bus, not per channel: a single stereo input is num_ins
    // = 1 with the value 0x3.
    virtual tresult setBusArrangements(SpeakerArrangement* inputs, int32 num_ins, SpeakerArrangement* outputs,
                                       int32 num_outs) = 0;
    virtual tresult getBusArrangement(int32 dir, int32 index, SpeakerArrangement& arr) = 0;
    virtual tresult canProcessSampleSize(int32 symbolic_sample_size) = 0;
    virtual uint32 getLatencySamples() = 0;
    virtual tresult setupProcessing(ProcessSetup& setup) = 0;
    virtual tresult setProcessing(TBool state) = 0;
    // Runs on the host's audio thread under a deadline, so an implementation should not block or
    // allocate in it.
    virtual tresult process(ProcessData& data) = 0;
    virtual uint32 getTailSamples() = 0;

protected:
    ~IAudioProcessor() = default;
};

class IProcessContextRequirements : public FUnknown {
public:
    virtual uint32 getProcessContextRequirements() = 0;

protected:
    ~IProcessContextRequirements() = default;
};

// Implemented by the host and called by the plug-in. An edit is reported as beginEdit, one or more
// performEdit calls, then endEdit, so that the host can record it as one gesture.
class IComponentHandler : public FUnknown {
public:
    virtual tresult beginEdit(ParamID id) = 0;
    virtual tresult performEdit(ParamID id, ParamValue value_normalized) = 0;
    virtual tresult endEdit(ParamID id) = 0;
    virtual tresult restartComponent(int32 flags) = 0;

protected:
    ~IComponentHandler() = default;
};

// Only declared here, as the return type of createView. A controller without an editor returns
// null there.
class IPlugView;

class IEditController : public IPluginBase {
public:
    // Receives the state saved by the component, so the controller can show the same values. The
    // setState and getState below are for the controller's own data.
    virtual tresult setComponentState(IBStream* state) = 0;
    virtual tresult setState(IBStream* state) = 0;
    virtual tresult getState(IBStream* state) = 0;
    virtual int32 getParameterCount() = 0;
    virtual tresult getParameterInfo(int32 param_index, ParameterInfo& info) = 0;
    // The caller's buffer holds 128 UTF-16 units including the terminating zero. It arrives as a
    // bare pointer, so the implementation has to keep to that limit itself.
    virtual tresult getParamStringByValue(ParamID id, ParamValue value_normalized, String128 string) = 0;
    virtual tresult getParamValueByString(ParamID id, TChar* string, ParamValue& value_normalized) = 0;
    // Returns the value itself and has no result code, so an unknown id cannot be reported as an
    // error.
    virtual ParamValue normalizedParamToPlain(ParamID id, ParamValue value_normalized) = 0;
    virtual ParamValue plainParamToNormalized(ParamID id, ParamValue plain_value) = 0;
    virtual ParamValue getParamNormalized(ParamID id) = 0;
    virtual tresult setParamNormalized(ParamID id, ParamValue value) = 0;
    virtual tresult setComponentHandler(IComponentHandler* handler) = 0;
    virtual IPlugView* createView(FIDString name) = 0;

protected:
    ~IEditController() = default;
};

class IParamValueQueue : public FUnknown {
public:
    virtual ParamID getParameterId() = 0;
    virtual int32 getPointCount() = 0;
    // sample_offset counts from the start of the block being processed, and value is normalized,
    // not plain.
    virtual tresult getPoint(int32 index, int32& sample_offset, ParamValue& value) = 0;
    virtual tresult addPoint(int32 sample_offset, ParamValue value, int32& index) = 0;

protected:
    ~IParamValueQueue() = default;
};

// Groups changes by parameter, one queue each, rather than by time. Code that needs one sequence
// must merge the queues by offset: points at 10 and 90 in one and at 50 in another have to come
// out as 10, 50, 90.
class IParameterChanges : public FUnknown {
public:
    virtual int32 getParameterCount() = 0;
    virtual IParamValueQueue* getParameterData(int32 index) = 0;
    virtual IParamValueQueue* addParameterData(const ParamID& id, int32& index) = 0;

protected:
    ~IParameterChanges() = default;
};

// Entry points a module exports.
using GetFactoryProc = IPluginFactory* (*)();
using ModuleEntryProc = bool (*)(void*);
using ModuleExitProc = bool (*)();

// ---- interface ids --------------------------------------------------------

inline constexpr Uid iid_funknown = Uid::from_words(0x00000000, 0x00000000, 0xC0000000, 0x00000046);
// These words are fixed by the interface. If one differs, the id no longer matches what a host
// asks for, and the interface cannot be found.
inline constexpr Uid iid_plugin_factory = Uid::from_words(0x7A4D811C, 0x52114A1F, 0xAED9D2EE, 0x0B43BF9F);
inline constexpr Uid iid_plugin_factory2 = Uid::from_words(0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB);
inline constexpr Uid iid_plugin_factory3 = Uid::from_words(0x4555A2AB, 0xC1234E57, 0x9B122910, 0x36878931);
inline constexpr Uid iid_plugin_base = Uid::from_words(0x22888DDB, 0x156E45AE, 0x8358B348, 0x08190625);
inline constexpr Uid iid_component = Uid::from_words(0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802);
inline constexpr Uid iid_audio_processor = Uid::from_words(0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D);
inline constexpr Uid iid_process_context_requirements = Uid::from_words(0x2A654303, 0xEF764E3D, 0x95B5FE83, 0x730EF6D0);
inline constexpr Uid iid_edit_controller = Uid::from_words(0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E);
inline constexpr Uid iid_component_handler = Uid::from_words(0x93A0BEA3, 0x0BD045DB, 0x8E890B0C, 0xC1E46AC6);
inline constexpr Uid iid_bstream = Uid::from_words(0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B);
inline constexpr Uid iid_parameter_changes = Uid::from_words(0xA4779663, 0x0BB64A56, 0xB44384A8, 0x466FEB9D);
inline constexpr Uid iid_param_value_queue = Uid::from_words(0x01263A18, 0xED074F6F, 0x98C9D356, 0x4686F9BA);

// ---- layout checks (x86-64, both platforms) -------------------------------

// FUnknown's id has the same bytes on both platforms (its first eight are zero).
static_assert(iid_funknown.bytes[8] == static_cast<char>(0xC0) && iid_funknown.bytes[15] == 0x46);
// A UTF-16 unit has 2 bytes, so the 128 of them make 256.
static_assert(sizeof(TUID) == 16 && sizeof(String128) == 256);
static_assert(sizeof(tresult) == 4);

// 64 + 256 + 128 bytes of text put flags at 448, and its 4 bytes end the structure at 452 without
// padding.
static_assert(sizeof(PFactoryInfo) == 452);
static_assert(offsetof(PFactoryInfo, url) == 64);
static_assert(offsetof(PFactoryInfo, email) == 320);
static_assert(offsetof(PFactoryInfo, flags) == 448);

static_assert(sizeof(PClassInfo) == 116);
static_assert(offsetof(PClassInfo, cardinality) == 16);
static_assert(offsetof(PClassInfo, category) == 20);
static_assert(offsetof(PClassInfo, name) == 52);

static_assert(sizeof(PClassInfo2) == 440);
static_assert(offsetof(PClassInfo2, classFlags) == 116);
static_assert(offsetof(PClassInfo2, subCategories) == 120);
static_assert(offsetof(PClassInfo2, vendor) == 248);
static_assert(offsetof(PClassInfo2, version) == 312);
static_assert(offsetof(PClassInfo2, sdkVersion) == 376);

// The last three UTF-16 fields take 128 bytes each: 312, 440, 568, and the end at 696.
static_assert(sizeof(PClassInfoW) == 696);
static_assert(offsetof(PClassInfoW, name) == 52);
static_assert(offsetof(PClassInfoW, classFlags) == 180);
static_assert(offsetof(PClassInfoW, subCategories) == 184);
static_assert(offsetof(PClassInfoW, vendor) == 312);
static_assert(offsetof(PClassInfoW, version) == 440);
static_assert(offsetof(PClassInfoW, sdkVersion) == 568);

static_assert(sizeof(BusInfo) == 276);
static_assert(offsetof(BusInfo, channelCount) == 8);
static_assert(offsetof(BusInfo, name) == 12);
static_assert(offsetof(BusInfo, busType) == 268);
static_assert(offsetof(BusInfo, flags) == 272);

static_assert(sizeof(ProcessSetup) == 24);
static_assert(offsetof(ProcessSetup, maxSamplesPerBlock) == 8);
static_assert(offsetof(ProcessSetup, sampleRate) == 16);

static_assert(sizeof(AudioBusBuffers) == 24);
static_assert(offsetof(AudioBusBuffers, silenceFlags) == 8);
static_assert(offsetof(AudioBusBuffers, channelBuffers32) == 16);

// Five 4-byte integers end at 20, the first pointer is aligned to 24, and seven pointers of 8
// bytes reach 80.
static_assert(sizeof(ProcessData) == 80);
static_assert(offsetof(ProcessData, numSamples) == 8);
static_assert(offsetof(ProcessData, inputs) == 24);
static_assert(offsetof(ProcessData, outputs) == 32);
static_assert(offsetof(ProcessData, inputParameterChanges) == 40);
static_assert(offsetof(ProcessData, outputParameterChanges) == 48);
static_assert(offsetof(ProcessData, inputEvents) == 56);
static_assert(offsetof(ProcessData, processContext) == 72);

// The id and three strings of 256 bytes end at 772. stepCount then fills the gap up to 776, where
// the double is already aligned.
static_assert(sizeof(ParameterInfo) == 792);
static_assert(offsetof(ParameterInfo, title) == 4);
static_assert(offsetof(ParameterInfo, shortTitle) == 260);
static_assert(offsetof(ParameterInfo, units) == 516);
static_assert(offsetof(ParameterInfo, stepCount) == 772);
static_assert(offsetof(ParameterInfo, defaultNormalizedValue) == 776);
static_assert(offsetof(ParameterInfo, unitId) == 784);
static_assert(offsetof(ParameterInfo, flags) == 788);

// One vtable pointer and nothing else: the object layout hosts expect.
static_assert(sizeof(FUnknown) == sizeof(void*));
// The chain of single inheritance shares one vtable pointer. A data member or a second base with
// virtual methods would make the interface larger and fail here.
static_assert(sizeof(IPluginFactory3) == sizeof(void*));
static_assert(sizeof(IComponent) == sizeof(void*));
static_assert(sizeof(IEditController) == sizeof(void*));

}  // namespace talvo::vst3
