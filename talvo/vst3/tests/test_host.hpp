/*
 * Lets a test play the host: it fills change lists, passes them with audio buffers in one
 * ProcessData, and afterwards reads what the component wrote back. The test owns these objects and
 * no release call deletes them, so they can live on the stack but must outlast their use by the
 * component. ProcessData holds only pointers into Buses and the lists. Queues and points sit in
 * vectors reserved up front, and the interface calls that add to them refuse once the capacity is
 * used up.
 */
#pragma once

// Host-side objects for driving a VST3 component in tests, as a host would:
// parameter change lists with value queues, a component handler that records
// restart requests, and audio buses over owned buffers.

#include <cstdint>
#include <vector>

#include "talvo/vst3/abi.hpp"

namespace talvo::vst3::testing {

class ValueQueue final : public IParamValueQueue {
public:
    struct Point {
        int32 offset;
        ParamValue value;
    };
    // The reserve is more than a speed-up: addPoint takes the capacity as its limit, so it sets
    // how many points a queue accepts, at least 64.
    explicit ValueQueue(ParamID id = 0) : id_(id) { points.reserve(64); }
    ParamID id_;
    std::vector<Point> points;

    tresult queryInterface(const TUID iid, void** obj) override {
        if (iid_funknown.matches(iid) || iid_param_value_queue.matches(iid)) {
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }
    ParamID getParameterId() override { return id_; }
    int32 getPointCount() override { return static_cast<int32>(points.size()); }
    tresult getPoint(int32 index, int32& offset, ParamValue& value) override {
        if (index < 0 || static_cast<std::size_t>(index) >= points.size()) return kInvalidArgument;
        // Both outputs are written only for a valid index; a refused call leaves them unchanged.
        offset = points[static_cast<std::size_t>(index)].offset;
        value = points[static_cast<std::size_t>(index)].value;
        return kResultOk;
    }
    // Points are kept in call order and not sorted by offset, so the caller must add them in time
    // order if the reader depends on it. The index returned is the new point's position.
    tresult addPoint(int32 offset, ParamValue value, int32& index) override {
        if (points.size() == points.capacity()) return kResultFalse;  // hosts keep a fixed pool
        index = static_cast<int32>(points.size());
        points.push_back({offset, value});
        return kResultOk;
    }
};

class ParameterChangeList final : public IParameterChanges {
public:
    // Room for at least 16 queues without reallocation, which keeps queue pointers already handed
    // out valid.
    ParameterChangeList() { queues.reserve(16); }
    std::vector<ValueQueue> queues;

    // Finds the queue for an id or adds one. Unlike addParameterData it does not stop at the
    // capacity, and growing past it would invalidate earlier references and pointers, so keep the
    // number of ids within the reserve.
    ValueQueue& queue(ParamID id) {
        for (ValueQueue& q : queues) {
            if (q.id_ == id) return q;
        }
        queues.emplace_back(id);
        return queues.back();
    }
    // Never adds a queue, so a null result shows that nothing was queued under this id.
    const ValueQueue* find(ParamID id) const {
        for (const ValueQueue& q : queues) {
            if (q.id_ == id) return &q;
        }
        return nullptr;
    }

    tresult queryInterface(const TUID iid, void** obj) override {
        if (iid_funknown.matches(iid) || iid_parameter_changes.matches(iid)) {
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }
    int32 getParameterCount() override { return static_cast<int32>(queues.size()); }
    IParamValueQueue* getParameterData(int32 index) override {
        if (index < 0 || static_cast<std::size_t>(index) >= queues.size()) return nullptr;
        return &queues[static_cast<std::size_t>(index)];
    }
    // A known id gets its existing queue back, which keeps one queue per id. With a full pool a
    // new id gives null and leaves index as it was.
    IParamValueQueue* addParameterData(const ParamID& id, int32& index) override {
        for (std::size_t i = 0; i < queues.size(); ++i) {
            if (queues[i].id_ == id) {
                index = static_cast<int32>(i);
                return &queues[i];
            }
        }
        if (queues.size() == queues.capacity()) return nullptr;
        index = static_cast<int32>(queues.size());
        queues.emplace_back(id);
        return &queues.back();
    }
};

// References are counted so a test can check that they balance, but reaching zero deletes nothing
// and refs can still be read afterwards.
class RecordingHandler : public IComponentHandler {
public:
    std::vector<int32> restarts;
    uint32 refs = 1;

    tresult queryInterface(const TUID iid, void** obj) override {
        if (iid_funknown.matches(iid) || iid_component_handler.matches(iid)) {
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 addRef() override { return ++refs; }
    uint32 release() override { return --refs; }
    tresult beginEdit(ParamID) override { return kResultOk; }
    tresult performEdit(ParamID, ParamValue) override { return kResultOk; }
    tresult endEdit(ParamID) override { return kResultOk; }
    tresult restartComponent(int32 flags) override {
        restarts.push_back(flags);
        return kResultOk;
    }
};

// One input and one output bus over owned, separate buffers.
struct Buses {
    Buses(int32 channels, int32 frames)
        : in(static_cast<std::size_t>(channels), std::vector<float>(static_cast<std::size_t>(frames))),
          out(static_cast<std::size_t>(channels), std::vector<float>(static_cast<std::size_t>(frames))) {
        // The sample vectors are complete by now, so their addresses are final. The pointer arrays
        // are filled before their own data() is taken below, because push_back may move them.
        for (auto& c : in) in_ptrs.push_back(c.data());
        for (auto& c : out) out_ptrs.push_back(c.data());
        in_bus.numChannels = channels;
        in_bus.silenceFlags = 0;
        in_bus.channelBuffers32 = in_ptrs.data();
        out_bus.numChannels = channels;
        out_bus.silenceFlags = 0;
        out_bus.channelBuffers32 = out_ptrs.data();
    }
    // A copy would carry channel pointers that still lead to the buffers of the source object.
    Buses(const Buses&) = delete;
    Buses& operator=(const Buses&) = delete;

    // Frames must not exceed the count given to the constructor, as nothing here checks it. Each
    // call hands out the same two bus structs, so silence flags or samples written in one block
    // are still there in the next.
    ProcessData data(int32 frames, IParameterChanges* in_changes = nullptr, IParameterChanges* out_changes = nullptr) {
        ProcessData d{};
        d.processMode = 0;
        d.symbolicSampleSize = kSample32;
        d.numSamples = frames;
        d.numInputs = 1;
        d.numOutputs = 1;
        d.inputs = &in_bus;
        d.outputs = &out_bus;
        d.inputParameterChanges = in_changes;
        d.outputParameterChanges = out_changes;
        return d;
    }

    // Resizing one of these vectors after construction would leave the pointers below stale.
    std::vector<std::vector<float>> in, out;
    std::vector<float*> in_ptrs, out_ptrs;
    AudioBusBuffers in_bus{}, out_bus{};
};

}  // namespace talvo::vst3::testing
