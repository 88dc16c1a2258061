// One connection's life on the accessibility bridge's thread: finding the
// accessibility bus, exporting the application and its widgets, embedding
// them in the registry's desktop, answering queries and emitting events.

#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "talvo/gui/accessibility/atspi/atspi_bridge_impl.hpp"
#include "talvo/gui/accessibility/atspi/atspi_model.hpp"

namespace talvo::gui::atspi {

// Component's handlers reply with this when the model has no rectangle for a path and coordinate
// type; a failed layer lookup uses the unknown-object name below.
inline constexpr const char* k_error_invalid_args = "org.freedesktop.DBus.Error.InvalidArgs";
inline constexpr const char* k_error_unknown_object = "org.freedesktop.DBus.Error.UnknownObject";

// The handlers are static because sd-bus calls plain C function pointers. Each one that needs the
// session gets it back from `userdata`, asks `model_` for the answer and writes the reply, so the
// AT-SPI rules stay in the model and only message handling stays here.
class BusSession {
public:
    // `impl` is kept as a reference and must outlive the session, while the model gets its own
    // string for the application name.
    explicit BusSession(AccessibilityBridge::Impl& impl) : impl_(impl), model_(impl.application_name) {}
    ~BusSession() { close(); }
    // A copy would share the raw bus and slot pointers, and its destructor would run `close` on
    // them a second time.
    BusSession(const BusSession&) = delete;
    BusSession& operator=(const BusSession&) = delete;

    void run();

private:
    enum class Phase { AskingAddress, Connecting, Embedding, Serving, Done };

    bool ask_for_address();
    static int on_address(sd_bus_message* reply, void* userdata, sd_bus_error*);
    bool connect(const char* address);
    bool export_objects();
    void embed();
    static int on_embedded(sd_bus_message* reply, void* userdata, sd_bus_error*);
    void give_up();
    void close();

    void wait();
    bool process(sd_bus* bus);
    void take_snapshot();
    void emit(const atspi::Event& event);

    bool append_reference(sd_bus_message* m, std::string_view path) const;
    bool append_parent(sd_bus_message* m, std::string_view path) const;

    // The cast is unchecked: whatever pointer reaches a handler as `userdata` must be a
    // BusSession.
    static BusSession& self(void* userdata) { return *static_cast<BusSession*>(userdata); }
    // With sd-bus's object lookup callbacks, the pointer stored in `found` becomes the `userdata`
    // of the handlers that follow, so it has to suit the cast in `self`.
    static int find(sd_bus*, const char* path, const char* interface, void* userdata, void** found, sd_bus_error*);
    // sd-bus opens the variant around a property before calling its getter, so a getter appends
    // the bare value to `reply`. A negative return makes the read fail.
    static int accessible_property(sd_bus*, const char* path, const char*, const char* property, sd_bus_message* reply,
                                   void* userdata, sd_bus_error* error);
    static int application_property(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                                    void* userdata, sd_bus_error*);
    static int set_application_id(sd_bus*, const char*, const char*, const char*, sd_bus_message* value, void* userdata,
                                  sd_bus_error*);
    static int value_property(sd_bus*, const char* path, const char*, const char* property, sd_bus_message* reply,
                              void* userdata, sd_bus_error* error);
    static int set_current_value(sd_bus*, const char* path, const char*, const char*, sd_bus_message* value,
                                 void* userdata, sd_bus_error*);
    static int action_count(sd_bus*, const char* path, const char*, const char*, sd_bus_message* reply, void* userdata,
                            sd_bus_error*);

    // Method handlers send their own reply and return its result. Returning a negative value or
    // filling `error` instead makes sd-bus answer the caller with an error.
    static int get_child_at_index(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int get_children(sd_bus_message* m, void* userdata, sd_bus_error*);
    static int get_index_in_parent(sd_bus_message* m, void* userdata, sd_bus_error*);
    static int get_relation_set(sd_bus_message* m, void*, sd_bus_error*);
    static int get_role(sd_bus_message* m, void* userdata, sd_bus_error*);
    static int get_role_name(sd_bus_message* m, void* userdata, sd_bus_error*);
    static int get_state(sd_bus_message* m, void* userdata, sd_bus_error*);
    static int get_attributes(sd_bus_message* m, void*, sd_bus_error*);
    static int get_application(sd_bus_message* m, void* userdata, sd_bus_error*);
    static int get_interfaces(sd_bus_message* m, void* userdata, sd_bus_error*);
    static int get_locale(sd_bus_message* m, void*, sd_bus_error*);
    static int action_text(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int get_actions(sd_bus_message* m, void* userdata, sd_bus_error*);
    static int do_action(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int get_items(sd_bus_message* m, void* userdata, sd_bus_error*);
    static int component_contains(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int component_at_point(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int component_extents(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int component_position(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int component_size(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int component_layer(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int component_z_order(sd_bus_message* m, void* userdata, sd_bus_error*);
    static int component_grab_focus(sd_bus_message* m, void* userdata, sd_bus_error*);
    static int component_alpha(sd_bus_message* m, void*, sd_bus_error*);
    static int component_refuse(sd_bus_message* m, void*, sd_bus_error*);
    int append_item(sd_bus_message* reply, std::string_view path) const;

    // `component_grab_focus` pushes accepted requests onto its queue; the handler itself changes
    // no widget.
    AccessibilityBridge::Impl& impl_;
    // The Component handlers read it without a lock, so it may be updated only on the thread that
    // dispatches the bus.
    Model model_;
    Phase phase_ = Phase::AskingAddress;
    sd_bus* session_ = nullptr;
    bool session_done_ = false;
    sd_bus* a11y_ = nullptr;
    sd_bus_slot* pending_call_ = nullptr;
    // Dropping the last reference to a slot removes the registration it stands for, so these must
    // be held as long as the objects are to answer.
    std::vector<sd_bus_slot*> object_slots_;
    // An object reference on the bus is a pair of bus name and path. `component_at_point` sends
    // this name with the child's path so that the client knows which connection to ask.
    std::string unique_name_;
    // `Model::parent` gives an empty path for the root, so a parent outside this application needs
    // both a bus name and a path of its own.
    std::string parent_name_;
    std::string parent_path_;
    std::int32_t application_id_ = 0;
};

}  // namespace talvo::gui::atspi
