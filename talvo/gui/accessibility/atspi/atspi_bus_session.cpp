// The bridge thread's connection: it asks the session bus for the
// accessibility bus's address, connects, exports the objects, embeds the
// application, then sleeps in poll between bus traffic and snapshots from
// the GUI thread. No step ever waits on the bus.

#include "talvo/gui/accessibility/atspi/atspi_bus_session.hpp"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace talvo::gui::atspi {

namespace {

// Embed, the one call made on the accessibility bus here, goes to this name at the registry's root
// path.
constexpr const char* k_registry_name = "org.a11y.atspi.Registry";
constexpr const char* k_socket_interface = "org.a11y.atspi.Socket";

// The clock matters: sd_bus_get_timeout reports absolute microseconds on CLOCK_MONOTONIC, so
// wait() can subtract this value from a deadline directly.
std::uint64_t monotonic_usec() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::uint64_t(ts.tv_sec) * 1000000u + std::uint64_t(ts.tv_nsec) / 1000u;
}

}  // namespace

// ---- connecting ----

bool BusSession::ask_for_address() {
    // Only queues the call; the answer arrives in on_address while run() processes session_.
    // pending_call_ holds the slot, so dropping it cancels the reply callback and `this` is not
    // called back afterwards.
    if (sd_bus_open_user(&session_) < 0) return false;
    return sd_bus_call_method_async(session_, &pending_call_, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                    "GetAddress", &BusSession::on_address, this, "") >= 0;
}

// Runs inside sd_bus_process on the session bus. On success both buses exist for a moment: a11y_
// has been started by connect(), and session_ is still open underneath this callback.
int BusSession::on_address(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    BusSession& s = self(userdata);
    // The unref returns null, so the member is free again for the Embed call that follows.
    s.pending_call_ = sd_bus_slot_unref(s.pending_call_);
    const char* address = nullptr;
    // The order counts: an error reply carries no address to read, and connect() may only see a
    // non-empty string. A failure in any link of the chain, connect() included, ends the bridge.
    if (sd_bus_message_is_method_error(reply, nullptr) || sd_bus_message_read(reply, "s", &address) < 0 ||
        address == nullptr || address[0] == '\0' || !s.connect(address)) {
        s.give_up();
        return 0;
    }
    // The session bus has done its part; it is closed once its processing
    // returns.
    s.session_done_ = true;
    return 0;
}

// Starts the second connection without completing it: sd_bus_start returns at once, and the
// handshake advances through process() in later rounds. On false, a half-built a11y_ stays in
// place until close() releases it.
bool BusSession::connect(const char* address) {
    if (sd_bus_new(&a11y_) < 0) return false;
    // The accessibility bus is the user's own: its clients are trusted.
    if (sd_bus_set_address(a11y_, address) < 0 || sd_bus_set_bus_client(a11y_, 1) < 0 ||
        sd_bus_set_trusted(a11y_, 1) < 0 || sd_bus_start(a11y_) < 0)
        return false;
    // Objects are registered before the handshake can finish, so no client finds the connection
    // without them.
    if (!export_objects()) return false;
    // From here run() watches for the bus to become ready and then calls embed().
    phase_ = Phase::Connecting;
    return true;
}

// Needs a finished handshake, because the bus assigns the unique name during it. That name and the
// root path together form the reference by which the registry reaches this application.
void BusSession::embed() {
    const char* unique = nullptr;
    if (sd_bus_get_unique_name(a11y_, &unique) < 0 || unique == nullptr) {
        give_up();
        return;
    }
    // Kept because emit() puts it into each child reference it sends.
    unique_name_ = unique;
    const std::string root(atspi::k_root_path);
    if (sd_bus_call_method_async(a11y_, &pending_call_, k_registry_name, root.c_str(), k_socket_interface, "Embed",
                                 &BusSession::on_embedded, this, "(so)", unique, root.c_str()) < 0) {
        give_up();
        return;
    }
    // Leaving Connecting keeps run() from calling embed() again in the next round while the reply
    // is outstanding.
    phase_ = Phase::Embedding;
}

// The reply carries the application's parent as a bus name and object path. With it the bridge
// enters Serving, the phase in which take_snapshot() emits events.
int BusSession::on_embedded(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    BusSession& s = self(userdata);
    s.pending_call_ = sd_bus_slot_unref(s.pending_call_);
    const char* name = nullptr;
    const char* path = nullptr;
    // Both pointers point into the reply message and are valid only while it lives.
    if (sd_bus_message_is_method_error(reply, nullptr) || sd_bus_message_read(reply, "(so)", &name, &path) < 0) {
        s.give_up();
        return 0;
    }
    s.parent_name_ = name;
    s.parent_path_ = path;
    s.phase_ = Phase::Serving;
    s.impl_.link.store(AccessibilityBridge::Link::Connected, std::memory_order_release);
    return 0;
}

// Releases nothing, since it can be called from a callback of the very bus that would be closed.
// It ends the loop in run(), which then calls close(); the stored Unavailable makes publish()
// return early from then on.
void BusSession::give_up() {
    phase_ = Phase::Done;
    impl_.link.store(AccessibilityBridge::Link::Unavailable, std::memory_order_release);
}

// Slots go before their connections. sd_bus_close_unref drops unsent messages where a flush could
// block, and returns null, so the members are left empty.
void BusSession::close() {
    pending_call_ = sd_bus_slot_unref(pending_call_);
    for (sd_bus_slot* slot : object_slots_) sd_bus_slot_unref(slot);
    object_slots_.clear();
    // Leaving the bus is enough: the registry drops an application whose
    // connection is gone.
    a11y_ = sd_bus_close_unref(a11y_);
    session_ = sd_bus_close_unref(session_);
}

// ---- the thread's loop ----

void BusSession::run() {
    // One round is wait, session bus, accessibility bus, embed if ready, snapshot. Callbacks only
    // change phase_ and flags; the loop acts on them between steps.
    if (!ask_for_address()) {
        give_up();
        return;
    }
    while (phase_ != Phase::Done && !impl_.stopping.load(std::memory_order_acquire)) {
        wait();
        // Checked again because the destructor sets the flag and then wakes the poll; the thread
        // leaves before it touches a bus.
        if (impl_.stopping.load(std::memory_order_acquire)) break;
        if (session_ && !process(session_)) give_up();
        // In later rounds session_ is already null and this does nothing.
        if (session_done_) session_ = sd_bus_close_unref(session_);
        if (a11y_ && !process(a11y_)) give_up();
        // A failure just above sets the phase to Done, so embed() is not reached with a broken
        // connection.
        if (phase_ == Phase::Connecting && sd_bus_is_ready(a11y_) > 0) embed();
        // Comes last so that a snapshot waiting when the Embed reply arrives already gets its
        // events sent in the same round.
        take_snapshot();
    }
    close();
}

// Sleeps until the GUI thread wakes it, a bus has traffic, or the earlier of the two buses'
// deadlines passes. The eventfd stays in slot 0, which the check after poll relies on; up to two
// buses follow.
void BusSession::wait() {
    pollfd fds[3] = {{impl_.wake_fd, POLLIN, 0}};
    nfds_t count = 1;
    // The largest value stands for no deadline and leaves the poll timeout at -1, an unlimited
    // sleep.
    std::uint64_t deadline = UINT64_MAX;
    for (sd_bus* bus : {session_, a11y_}) {
        if (!bus) continue;
        const int fd = sd_bus_get_fd(bus);
        const int events = sd_bus_get_events(bus);
        if (fd < 0 || events < 0) continue;
        fds[count++] = {fd, short(events), 0};
        std::uint64_t until = 0;
        if (sd_bus_get_timeout(bus, &until) >= 0) deadline = std::min(deadline, until);
    }
    int timeout_ms = -1;
    if (deadline != UINT64_MAX) {
        const std::uint64_t now = monotonic_usec();
        // Rounded up to whole milliseconds: 1500 µs left gives (1500 + 999) / 1000 = 2 ms.
        // Rounding down would turn the last 300 µs into 0 and spin until the deadline. A deadline
        // already past polls without sleeping, and INT_MAX caps the conversion.
        timeout_ms = deadline <= now ? 0 : int(std::min<std::uint64_t>((deadline - now + 999) / 1000, INT_MAX));
    }
    if (::poll(fds, count, timeout_ms) > 0 && (fds[0].revents & POLLIN)) {
        // One read resets the eventfd's counter, so several wakes collapse into one round. Left
        // unread, it would make each following poll return at once.
        std::uint64_t value = 0;
        [[maybe_unused]] const ssize_t n = ::read(impl_.wake_fd, &value, sizeof value);
    }
}

// sd_bus_process handles at most one message per call, hence the loop until it reports 0. It also
// stops after a callback has set Done or session_done_, so run() can act on that first. False
// means the connection failed.
bool BusSession::process(sd_bus* bus) {
    for (;;) {
        const int r = sd_bus_process(bus, nullptr);
        if (r < 0) return false;
        if (r == 0 || phase_ == Phase::Done || session_done_) return true;
    }
}

// The swap empties pending under the lock, and the comparison runs outside it, so publish() is
// held up only for the swap. Snapshots replaced before this point are never seen here.
void BusSession::take_snapshot() {
    std::optional<atspi::Snapshot> snapshot;
    {
        std::lock_guard lock(impl_.mutex);
        snapshot.swap(impl_.pending);
    }
    if (!snapshot) return;
    // The model is updated in every phase, but events found before Serving are dropped.
    const std::vector<atspi::Event> events = model_.update(std::move(*snapshot));
    if (phase_ != Phase::Serving) return;
    for (const atspi::Event& e : events) emit(e);
}

// Builds the body in a fixed order: detail string, two integers, one variant, then a dictionary.
// The variant's signature follows the type held in e.data. After a failed append the rest is
// skipped and the message is released unsent.
void BusSession::emit(const atspi::Event& e) {
    sd_bus_message* m = nullptr;
    const std::string interface(e.interface), member(e.member);
    if (sd_bus_message_new_signal(a11y_, &m, e.path.c_str(), interface.c_str(), member.c_str()) < 0) return;
    bool ok = sd_bus_message_append(m, "sii", e.detail.c_str(), e.detail1, e.detail2) >= 0;
    if (const auto* v = std::get_if<std::int32_t>(&e.data))
        ok = ok && sd_bus_message_append(m, "v", "i", *v) >= 0;
    else if (const auto* d = std::get_if<double>(&e.data))
        ok = ok && sd_bus_message_append(m, "v", "d", *d) >= 0;
    else if (const auto* t = std::get_if<std::string>(&e.data))
        ok = ok && sd_bus_message_append(m, "v", "s", t->c_str()) >= 0;
    else if (const auto* c = std::get_if<atspi::ChildPath>(&e.data))
        ok = ok && sd_bus_message_append(m, "v", "(so)", unique_name_.c_str(), c->path.c_str()) >= 0;
    // The count 0 appends an empty dictionary, which keeps the signature complete.
    ok = ok && sd_bus_message_append(m, "a{sv}", 0) >= 0;
    // Queues what cannot be written at once; the rest goes out through process().
    if (ok) sd_bus_send(a11y_, m, nullptr);
    sd_bus_message_unref(m);
}

// ---- the exported objects ----

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wpedantic"

bool BusSession::export_objects() {
    // Announces a changed property by name without its new value, so clients have to ask for it.
    constexpr auto k_changes = SD_BUS_VTABLE_PROPERTY_EMITS_INVALIDATION;
    // The tables are static because sd-bus keeps pointers to them for as long as their slots live.
    static const sd_bus_vtable accessible[] = {
        SD_BUS_VTABLE_START(SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_PROPERTY("Name", "s", &BusSession::accessible_property, 0, k_changes),
        SD_BUS_PROPERTY("Description", "s", &BusSession::accessible_property, 0, k_changes),
        SD_BUS_PROPERTY("Parent", "(so)", &BusSession::accessible_property, 0, k_changes),
        SD_BUS_PROPERTY("ChildCount", "i", &BusSession::accessible_property, 0, k_changes),
        SD_BUS_PROPERTY("Locale", "s", &BusSession::accessible_property, 0, k_changes),
        SD_BUS_PROPERTY("AccessibleId", "s", &BusSession::accessible_property, 0, k_changes),
        SD_BUS_METHOD("GetChildAtIndex", "i", "(so)", &BusSession::get_child_at_index, 0),
        SD_BUS_METHOD("GetChildren", "", "a(so)", &BusSession::get_children, 0),
        SD_BUS_METHOD("GetIndexInParent", "", "i", &BusSession::get_index_in_parent, 0),
        SD_BUS_METHOD("GetRelationSet", "", "a(ua(so))", &BusSession::get_relation_set, 0),
        SD_BUS_METHOD("GetRole", "", "u", &BusSession::get_role, 0),
        SD_BUS_METHOD("GetRoleName", "", "s", &BusSession::get_role_name, 0),
        SD_BUS_METHOD("GetLocalizedRoleName", "", "s", &BusSession::get_role_name, 0),
        SD_BUS_METHOD("GetState", "", "au", &BusSession::get_state, 0),
        SD_BUS_METHOD("GetAttributes", "", "a{ss}", &BusSession::get_attributes, 0),
        SD_BUS_METHOD("GetApplication", "", "(so)", &BusSession::get_application, 0),
        SD_BUS_METHOD("GetInterfaces", "", "as", &BusSession::get_interfaces, 0),
        SD_BUS_VTABLE_END,
    };
    // The first three properties are declared constant, so clients may cache them; Id is writable
    // and has a setter.
    static const sd_bus_vtable application[] = {
        SD_BUS_VTABLE_START(SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_PROPERTY("ToolkitName", "s", &BusSession::application_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("Version", "s", &BusSession::application_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("AtspiVersion", "s", &BusSession::application_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_WRITABLE_PROPERTY("Id", "i", &BusSession::application_property, &BusSession::set_application_id, 0,
                                 k_changes),
        SD_BUS_METHOD("GetLocale", "u", "s", &BusSession::get_locale, 0),
        SD_BUS_VTABLE_END,
    };
    static const sd_bus_vtable value[] = {
        SD_BUS_VTABLE_START(SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_PROPERTY("MinimumValue", "d", &BusSession::value_property, 0, k_changes),
        SD_BUS_PROPERTY("MaximumValue", "d", &BusSession::value_property, 0, k_changes),
        SD_BUS_PROPERTY("MinimumIncrement", "d", &BusSession::value_property, 0, k_changes),
        SD_BUS_WRITABLE_PROPERTY("CurrentValue", "d", &BusSession::value_property, &BusSession::set_current_value, 0,
                                 k_changes),
        SD_BUS_VTABLE_END,
    };
    // Four text queries share one handler, as their signatures are the same: an index in, a string
    // out.
    static const sd_bus_vtable action[] = {
        SD_BUS_VTABLE_START(SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_PROPERTY("NActions", "i", &BusSession::action_count, 0, k_changes),
        SD_BUS_METHOD("GetDescription", "i", "s", &BusSession::action_text, 0),
        SD_BUS_METHOD("GetName", "i", "s", &BusSession::action_text, 0),
        SD_BUS_METHOD("GetLocalizedName", "i", "s", &BusSession::action_text, 0),
        SD_BUS_METHOD("GetKeyBinding", "i", "s", &BusSession::action_text, 0),
        SD_BUS_METHOD("GetActions", "", "a(sss)", &BusSession::get_actions, 0),
        SD_BUS_METHOD("DoAction", "i", "b", &BusSession::do_action, 0),
        SD_BUS_VTABLE_END,
    };
    // Calls that would move, resize or scroll a widget all lead to one handler.
    static const sd_bus_vtable component[] = {
        SD_BUS_VTABLE_START(SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("Contains", "iiu", "b", &BusSession::component_contains, 0),
        SD_BUS_METHOD("GetAccessibleAtPoint", "iiu", "(so)", &BusSession::component_at_point, 0),
        SD_BUS_METHOD("GetExtents", "u", "(iiii)", &BusSession::component_extents, 0),
        SD_BUS_METHOD("GetPosition", "u", "ii", &BusSession::component_position, 0),
        SD_BUS_METHOD("GetSize", "", "ii", &BusSession::component_size, 0),
        SD_BUS_METHOD("GetLayer", "", "u", &BusSession::component_layer, 0),
        SD_BUS_METHOD("GetMDIZOrder", "", "n", &BusSession::component_z_order, 0),
        SD_BUS_METHOD("GrabFocus", "", "b", &BusSession::component_grab_focus, 0),
        SD_BUS_METHOD("GetAlpha", "", "d", &BusSession::component_alpha, 0),
        SD_BUS_METHOD("SetExtents", "iiiiu", "b", &BusSession::component_refuse, 0),
        SD_BUS_METHOD("SetPosition", "iiu", "b", &BusSession::component_refuse, 0),
        SD_BUS_METHOD("SetSize", "ii", "b", &BusSession::component_refuse, 0),
        SD_BUS_METHOD("ScrollTo", "u", "b", &BusSession::component_refuse, 0),
        SD_BUS_METHOD("ScrollToPoint", "uii", "b", &BusSession::component_refuse, 0),
        SD_BUS_VTABLE_END,
    };
    // Unlike the tables above, this one belongs to a single fixed path, so it is registered as a
    // plain object with `this` as its userdata.
    static const sd_bus_vtable cache[] = {
        SD_BUS_VTABLE_START(SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("GetItems", "", "a((so)(so)(so)iiassusau)", &BusSession::get_items, 0),
        SD_BUS_VTABLE_END,
    };
    sd_bus_slot* cache_slot = nullptr;
    if (sd_bus_add_object_vtable(a11y_, &cache_slot, "/org/a11y/atspi/cache", "org.a11y.atspi.Cache", cache, this) < 0)
        return false;
    // Stored as soon as it is registered, so close() also releases it when a later registration
    // fails.
    object_slots_.push_back(cache_slot);
    const std::string prefix(atspi::k_object_prefix);
    const struct {
        std::string_view interface;
        const sd_bus_vtable* table;
    } interfaces[] = {{atspi::k_accessible_interface, accessible},
                      {atspi::k_application_interface, application},
                      {atspi::k_value_interface, value},
                      {atspi::k_action_interface, action},
                      {atspi::k_component_interface, component}};
    // A fallback table covers the prefix and all paths below it, so widgets can come and go
    // without new registrations. For each path asked for, find decides whether the object has the
    // interface.
    for (const auto& i : interfaces) {
        sd_bus_slot* slot = nullptr;
        if (sd_bus_add_fallback_vtable(a11y_, &slot, prefix.c_str(), std::string(i.interface).c_str(), i.table,
                                       &BusSession::find, this) < 0)
            return false;
        object_slots_.push_back(slot);
    }
    return true;
}

#pragma GCC diagnostic pop

}  // namespace talvo::gui::atspi
