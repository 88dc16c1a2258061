// The AT-SPI 2 side of the accessibility bridge, over sd-bus. Everything on
// the bus happens on the bridge's own thread: it asks the session bus for the
// accessibility bus's address, connects, exports the application and its
// widgets, embeds the application in the registry's desktop, answers
// queries, and emits events when a published frame changed something. The
// GUI thread only hands over snapshots (a mutex and an eventfd); requests go
// back through the editor's request queue. No step ever waits on the bus:
// every call is asynchronous and the thread sleeps in poll, so closing the
// editor never waits either.

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "talvo/gui/accessibility/accessibility_bridge.hpp"
#include "talvo/gui/accessibility/atspi/atspi_model.hpp"

namespace talvo::gui {

using atspi::Model;

struct AccessibilityBridge::Impl {
    Impl(std::string name, AccessRequestQueue& queue) : application_name(std::move(name)), requests(queue) {}

    const std::string application_name;
    AccessRequestQueue& requests;
    std::atomic<Link> link{Link::Connecting};
    std::atomic<bool> stopping{false};
    int wake_fd = -1;

    std::mutex mutex;
    std::optional<atspi::Snapshot> pending;  // newest snapshot the bus thread has not taken

    atspi::Snapshot published;  // GUI thread: the last snapshot handed over
    bool published_any = false;
    std::thread thread;

    void wake() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_fd, &one, sizeof one);
    }
};

namespace {

constexpr const char* k_error_invalid_args = "org.freedesktop.DBus.Error.InvalidArgs";
constexpr const char* k_error_unknown_object = "org.freedesktop.DBus.Error.UnknownObject";
constexpr const char* k_registry_name = "org.a11y.atspi.Registry";
constexpr const char* k_socket_interface = "org.a11y.atspi.Socket";

std::uint64_t monotonic_usec() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::uint64_t(ts.tv_sec) * 1000000u + std::uint64_t(ts.tv_nsec) / 1000u;
}

// One connection's life on the bridge thread.
class BusSession {
public:
    explicit BusSession(AccessibilityBridge::Impl& impl) : impl_(impl), model_(impl.application_name) {}
    ~BusSession() { close(); }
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

    static BusSession& self(void* userdata) { return *static_cast<BusSession*>(userdata); }
    static int find(sd_bus*, const char* path, const char* interface, void* userdata, void** found, sd_bus_error*);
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

    AccessibilityBridge::Impl& impl_;
    Model model_;
    Phase phase_ = Phase::AskingAddress;
    sd_bus* session_ = nullptr;
    bool session_done_ = false;
    sd_bus* a11y_ = nullptr;
    sd_bus_slot* pending_call_ = nullptr;
    std::vector<sd_bus_slot*> object_slots_;
    std::string unique_name_;
    std::string parent_name_;
    std::string parent_path_;
    std::int32_t application_id_ = 0;
};

// ---- connecting ----

bool BusSession::ask_for_address() {
    if (sd_bus_open_user(&session_) < 0) return false;
    return sd_bus_call_method_async(session_, &pending_call_, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                    "GetAddress", &BusSession::on_address, this, "") >= 0;
}

int BusSession::on_address(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    BusSession& s = self(userdata);
    s.pending_call_ = sd_bus_slot_unref(s.pending_call_);
    const char* address = nullptr;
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

bool BusSession::connect(const char* address) {
    if (sd_bus_new(&a11y_) < 0) return false;
    // The accessibility bus is the user's own: its clients are trusted.
    if (sd_bus_set_address(a11y_, address) < 0 || sd_bus_set_bus_client(a11y_, 1) < 0 ||
        sd_bus_set_trusted(a11y_, 1) < 0 || sd_bus_start(a11y_) < 0)
        return false;
    if (!export_objects()) return false;
    phase_ = Phase::Connecting;
    return true;
}

void BusSession::embed() {
    const char* unique = nullptr;
    if (sd_bus_get_unique_name(a11y_, &unique) < 0 || unique == nullptr) {
        give_up();
        return;
    }
    unique_name_ = unique;
    const std::string root(atspi::k_root_path);
    if (sd_bus_call_method_async(a11y_, &pending_call_, k_registry_name, root.c_str(), k_socket_interface, "Embed",
                                 &BusSession::on_embedded, this, "(so)", unique, root.c_str()) < 0) {
        give_up();
        return;
    }
    phase_ = Phase::Embedding;
}

int BusSession::on_embedded(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    BusSession& s = self(userdata);
    s.pending_call_ = sd_bus_slot_unref(s.pending_call_);
    const char* name = nullptr;
    const char* path = nullptr;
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

void BusSession::give_up() {
    phase_ = Phase::Done;
    impl_.link.store(AccessibilityBridge::Link::Unavailable, std::memory_order_release);
}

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
    if (!ask_for_address()) {
        give_up();
        return;
    }
    while (phase_ != Phase::Done && !impl_.stopping.load(std::memory_order_acquire)) {
        wait();
        if (impl_.stopping.load(std::memory_order_acquire)) break;
        if (session_ && !process(session_)) give_up();
        if (session_done_) session_ = sd_bus_close_unref(session_);
        if (a11y_ && !process(a11y_)) give_up();
        if (phase_ == Phase::Connecting && sd_bus_is_ready(a11y_) > 0) embed();
        take_snapshot();
    }
    close();
}

void BusSession::wait() {
    pollfd fds[3] = {{impl_.wake_fd, POLLIN, 0}};
    nfds_t count = 1;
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
        timeout_ms = deadline <= now ? 0 : int(std::min<std::uint64_t>((deadline - now + 999) / 1000, INT_MAX));
    }
    if (::poll(fds, count, timeout_ms) > 0 && (fds[0].revents & POLLIN)) {
        std::uint64_t value = 0;
        [[maybe_unused]] const ssize_t n = ::read(impl_.wake_fd, &value, sizeof value);
    }
}

bool BusSession::process(sd_bus* bus) {
    for (;;) {
        const int r = sd_bus_process(bus, nullptr);
        if (r < 0) return false;
        if (r == 0 || phase_ == Phase::Done || session_done_) return true;
    }
}

void BusSession::take_snapshot() {
    std::optional<atspi::Snapshot> snapshot;
    {
        std::lock_guard lock(impl_.mutex);
        snapshot.swap(impl_.pending);
    }
    if (!snapshot) return;
    const std::vector<atspi::Event> events = model_.update(std::move(*snapshot));
    if (phase_ != Phase::Serving) return;
    for (const atspi::Event& e : events) emit(e);
}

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
    ok = ok && sd_bus_message_append(m, "a{sv}", 0) >= 0;
    if (ok) sd_bus_send(a11y_, m, nullptr);
    sd_bus_message_unref(m);
}

// ---- the objects ----

bool BusSession::append_reference(sd_bus_message* m, std::string_view path) const {
    return sd_bus_message_append(m, "(so)", unique_name_.c_str(), std::string(path).c_str()) >= 0;
}

bool BusSession::append_parent(sd_bus_message* m, std::string_view path) const {
    if (Model::is_root(path)) {
        // Before the registry answered, the application has no parent yet.
        if (parent_name_.empty()) return sd_bus_message_append(m, "(so)", "", "/org/a11y/atspi/null") >= 0;
        return sd_bus_message_append(m, "(so)", parent_name_.c_str(), parent_path_.c_str()) >= 0;
    }
    return append_reference(m, model_.parent(path));
}

int BusSession::find(sd_bus*, const char* path, const char* interface, void* userdata, void** found, sd_bus_error*) {
    BusSession& s = self(userdata);
    if (path == nullptr || interface == nullptr || !s.model_.offers(path, interface)) return 0;
    *found = userdata;
    return 1;
}

int BusSession::accessible_property(sd_bus*, const char* path, const char*, const char* property, sd_bus_message* reply,
                                    void* userdata, sd_bus_error* error) {
    const BusSession& s = self(userdata);
    const Model& model = s.model_;
    if (!model.exists(path)) return sd_bus_error_set(error, k_error_unknown_object, path);
    const std::string_view p = property;
    if (p == "Name") return sd_bus_message_append(reply, "s", model.name(path).c_str());
    if (p == "Description") return sd_bus_message_append(reply, "s", model.description(path).c_str());
    if (p == "Parent") return s.append_parent(reply, path) ? 0 : -EINVAL;
    if (p == "ChildCount") return sd_bus_message_append(reply, "i", std::int32_t(model.children(path).size()));
    if (p == "Locale") return sd_bus_message_append(reply, "s", "");
    if (p == "AccessibleId") return sd_bus_message_append(reply, "s", "");
    return sd_bus_error_set(error, k_error_invalid_args, property);
}

int BusSession::application_property(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                                     void* userdata, sd_bus_error*) {
    const std::string_view p = property;
    if (p == "ToolkitName") return sd_bus_message_append(reply, "s", "talvo");
    if (p == "Version") return sd_bus_message_append(reply, "s", "1.0");
    if (p == "AtspiVersion") return sd_bus_message_append(reply, "s", "2.1");
    return sd_bus_message_append(reply, "i", self(userdata).application_id_);
}

int BusSession::set_application_id(sd_bus*, const char*, const char*, const char*, sd_bus_message* value,
                                   void* userdata, sd_bus_error*) {
    return sd_bus_message_read(value, "i", &self(userdata).application_id_);
}

int BusSession::value_property(sd_bus*, const char* path, const char*, const char* property, sd_bus_message* reply,
                               void* userdata, sd_bus_error* error) {
    const AccessRecord* record = self(userdata).model_.find(path);
    if (!record || !record->info.range || !record->info.value)
        return sd_bus_error_set(error, k_error_unknown_object, path);
    const std::string_view p = property;
    const AccessRange& range = *record->info.range;
    const double v = p == "MinimumValue"       ? range.min
                     : p == "MaximumValue"     ? range.max
                     : p == "MinimumIncrement" ? range.step
                                               : *record->info.value;
    // + 0.0: a value of −0 (the register at unison) is told as 0.
    return sd_bus_message_append(reply, "d", v + 0.0);
}

int BusSession::set_current_value(sd_bus*, const char* path, const char*, const char*, sd_bus_message* value,
                                  void* userdata, sd_bus_error*) {
    BusSession& s = self(userdata);
    double v = 0.0;
    if (const int r = sd_bus_message_read(value, "d", &v); r < 0) return r;
    // A refused value changes nothing and still answers success, as AT-SPI
    // toolkits do: libatspi's property setter does not survive an error reply.
    if (const auto request = s.model_.set_value(path, v)) s.impl_.requests.push(*request);
    return 0;
}

int BusSession::action_count(sd_bus*, const char* path, const char*, const char*, sd_bus_message* reply, void* userdata,
                             sd_bus_error* error) {
    const BusSession& s = self(userdata);
    const AccessRecord* record = s.model_.find(path);
    if (!record) return sd_bus_error_set(error, k_error_unknown_object, path);
    return sd_bus_message_append(reply, "i", std::int32_t(s.model_.actions(*record).size()));
}

int BusSession::get_child_at_index(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    const BusSession& s = self(userdata);
    std::int32_t index = 0;
    if (const int r = sd_bus_message_read(m, "i", &index); r < 0) return r;
    const std::vector<std::string> children = s.model_.children(sd_bus_message_get_path(m));
    if (index < 0 || std::size_t(index) >= children.size())
        return sd_bus_error_set(error, k_error_invalid_args, "no child at that index");
    return sd_bus_reply_method_return(m, "(so)", s.unique_name_.c_str(), children[std::size_t(index)].c_str());
}

int BusSession::get_children(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const BusSession& s = self(userdata);
    sd_bus_message* reply = nullptr;
    if (const int r = sd_bus_message_new_method_return(m, &reply); r < 0) return r;
    int r = sd_bus_message_open_container(reply, 'a', "(so)");
    for (const std::string& child : s.model_.children(sd_bus_message_get_path(m)))
        if (r >= 0) r = s.append_reference(reply, child) ? 0 : -EINVAL;
    if (r >= 0) r = sd_bus_message_close_container(reply);
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
}

int BusSession::get_index_in_parent(sd_bus_message* m, void* userdata, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "i", self(userdata).model_.index_in_parent(sd_bus_message_get_path(m)));
}

int BusSession::get_relation_set(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "a(ua(so))", 0);
}

int BusSession::get_role(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const atspi::Role role = self(userdata).model_.role(sd_bus_message_get_path(m));
    return sd_bus_reply_method_return(m, "u", std::uint32_t(role));
}

int BusSession::get_role_name(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const atspi::Role role = self(userdata).model_.role(sd_bus_message_get_path(m));
    return sd_bus_reply_method_return(m, "s", std::string(Model::role_name(role)).c_str());
}

int BusSession::get_state(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const atspi::StateSet states = self(userdata).model_.states(sd_bus_message_get_path(m));
    return sd_bus_reply_method_return(m, "au", 2, states[0], states[1]);
}

int BusSession::get_attributes(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "a{ss}", 0);
}

int BusSession::get_application(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const BusSession& s = self(userdata);
    const std::string root(atspi::k_root_path);
    return sd_bus_reply_method_return(m, "(so)", s.unique_name_.c_str(), root.c_str());
}

int BusSession::get_interfaces(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const std::vector<std::string_view> list = self(userdata).model_.interfaces(sd_bus_message_get_path(m));
    std::vector<std::string> names(list.begin(), list.end());
    std::vector<const char*> items;
    for (const std::string& n : names) items.push_back(n.c_str());
    items.push_back(nullptr);
    sd_bus_message* reply = nullptr;
    if (const int r = sd_bus_message_new_method_return(m, &reply); r < 0) return r;
    int r = sd_bus_message_append_strv(reply, const_cast<char**>(items.data()));
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
}

int BusSession::get_locale(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, "s", ""); }

// GetName, GetLocalizedName, GetDescription and GetKeyBinding of one action.
int BusSession::action_text(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    const BusSession& s = self(userdata);
    std::int32_t index = 0;
    if (const int r = sd_bus_message_read(m, "i", &index); r < 0) return r;
    const AccessRecord* record = s.model_.find(sd_bus_message_get_path(m));
    const std::vector<atspi::ActionInfo> actions =
        record ? s.model_.actions(*record) : std::vector<atspi::ActionInfo>{};
    if (index < 0 || std::size_t(index) >= actions.size())
        return sd_bus_error_set(error, k_error_invalid_args, "no action at that index");
    const atspi::ActionInfo& action = actions[std::size_t(index)];
    const std::string_view member = sd_bus_message_get_member(m);
    const std::string& text = member == "GetDescription"  ? action.description
                              : member == "GetKeyBinding" ? std::string()
                                                          : action.name;
    return sd_bus_reply_method_return(m, "s", text.c_str());
}

int BusSession::get_actions(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const BusSession& s = self(userdata);
    const AccessRecord* record = s.model_.find(sd_bus_message_get_path(m));
    sd_bus_message* reply = nullptr;
    if (const int r = sd_bus_message_new_method_return(m, &reply); r < 0) return r;
    int r = sd_bus_message_open_container(reply, 'a', "(sss)");
    if (record)
        for (const atspi::ActionInfo& a : s.model_.actions(*record))
            if (r >= 0) r = sd_bus_message_append(reply, "(sss)", a.name.c_str(), a.description.c_str(), "");
    if (r >= 0) r = sd_bus_message_close_container(reply);
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
}

int BusSession::do_action(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    BusSession& s = self(userdata);
    std::int32_t index = 0;
    if (const int r = sd_bus_message_read(m, "i", &index); r < 0) return r;
    const auto request = s.model_.do_action(sd_bus_message_get_path(m), index);
    // A disabled widget has its actions but does nothing: the answer is "not done".
    if (!request && request.error().kind == atspi::RequestError::Kind::NotEnabled)
        return sd_bus_reply_method_return(m, "b", 0);
    if (!request) return sd_bus_error_set(error, k_error_invalid_args, to_string(request.error()).c_str());
    s.impl_.requests.push(*request);
    return sd_bus_reply_method_return(m, "b", 1);
}

// One object as the cache sends it: itself, its application, its parent,
// its index, child count, interfaces, name, role, description and states.
int BusSession::append_item(sd_bus_message* reply, std::string_view path) const {
    const atspi::Role role = model_.role(path);
    const atspi::StateSet states = model_.states(path);
    int r = sd_bus_message_open_container(reply, 'r', "(so)(so)(so)iiassusau");
    if (r >= 0) r = append_reference(reply, path) ? 0 : -EINVAL;
    if (r >= 0) r = append_reference(reply, atspi::k_root_path) ? 0 : -EINVAL;
    if (r >= 0) r = append_parent(reply, path) ? 0 : -EINVAL;
    if (r >= 0)
        r = sd_bus_message_append(reply, "ii", model_.index_in_parent(path),
                                  std::int32_t(model_.children(path).size()));
    if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "s");
    for (std::string_view i : model_.interfaces(path))
        if (r >= 0) r = sd_bus_message_append(reply, "s", std::string(i).c_str());
    if (r >= 0) r = sd_bus_message_close_container(reply);
    if (r >= 0)
        r = sd_bus_message_append(reply, "susau", model_.name(path).c_str(), std::uint32_t(role),
                                  model_.description(path).c_str(), 2, states[0], states[1]);
    if (r >= 0) r = sd_bus_message_close_container(reply);
    return r;
}

int BusSession::get_items(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const BusSession& s = self(userdata);
    sd_bus_message* reply = nullptr;
    if (const int r = sd_bus_message_new_method_return(m, &reply); r < 0) return r;
    int r = sd_bus_message_open_container(reply, 'a', "((so)(so)(so)iiassusau)");
    if (r >= 0) r = s.append_item(reply, atspi::k_root_path);
    if (r >= 0) r = s.append_item(reply, atspi::k_frame_path);
    for (const std::string& child : s.model_.child_paths())
        if (r >= 0) r = s.append_item(reply, child);
    if (r >= 0) r = sd_bus_message_close_container(reply);
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
}

// ---- Component ----

namespace {

int no_extents(sd_bus_error* error, std::uint32_t coord_type) {
    return sd_bus_error_set(error, k_error_invalid_args,
                            ("no extents for coordinate type " + std::to_string(coord_type)).c_str());
}

}  // namespace

int BusSession::component_contains(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    std::int32_t x = 0, y = 0;
    std::uint32_t type = 0;
    if (const int r = sd_bus_message_read(m, "iiu", &x, &y, &type); r < 0) return r;
    const std::optional<bool> inside = self(userdata).model_.contains(sd_bus_message_get_path(m), x, y, type);
    if (!inside) return no_extents(error, type);
    return sd_bus_reply_method_return(m, "b", *inside ? 1 : 0);
}

int BusSession::component_at_point(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    const BusSession& s = self(userdata);
    std::int32_t x = 0, y = 0;
    std::uint32_t type = 0;
    if (const int r = sd_bus_message_read(m, "iiu", &x, &y, &type); r < 0) return r;
    const std::optional<std::string> child = s.model_.child_at_point(sd_bus_message_get_path(m), x, y, type);
    if (!child) return no_extents(error, type);
    const std::string path = child->empty() ? std::string(atspi::k_null_path) : *child;
    return sd_bus_reply_method_return(m, "(so)", s.unique_name_.c_str(), path.c_str());
}

int BusSession::component_extents(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    std::uint32_t type = 0;
    if (const int r = sd_bus_message_read(m, "u", &type); r < 0) return r;
    const auto e = self(userdata).model_.extents(sd_bus_message_get_path(m), type);
    if (!e) return no_extents(error, type);
    return sd_bus_reply_method_return(m, "(iiii)", e->x, e->y, e->width, e->height);
}

int BusSession::component_position(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    std::uint32_t type = 0;
    if (const int r = sd_bus_message_read(m, "u", &type); r < 0) return r;
    const auto e = self(userdata).model_.extents(sd_bus_message_get_path(m), type);
    if (!e) return no_extents(error, type);
    return sd_bus_reply_method_return(m, "ii", e->x, e->y);
}

int BusSession::component_size(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    const auto e = self(userdata).model_.extents(sd_bus_message_get_path(m), std::uint32_t(atspi::CoordType::Screen));
    if (!e) return no_extents(error, 0);
    return sd_bus_reply_method_return(m, "ii", e->width, e->height);
}

int BusSession::component_layer(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    const auto layer = self(userdata).model_.layer(sd_bus_message_get_path(m));
    if (!layer) return sd_bus_error_set(error, k_error_unknown_object, sd_bus_message_get_path(m));
    return sd_bus_reply_method_return(m, "u", std::uint32_t(*layer));
}

// The frame is the only window of its layer; widgets have no z-order.
int BusSession::component_z_order(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const auto layer = self(userdata).model_.layer(sd_bus_message_get_path(m));
    return sd_bus_reply_method_return(m, "n", std::int16_t(layer == atspi::Layer::Window ? 0 : -1));
}

int BusSession::component_grab_focus(sd_bus_message* m, void* userdata, sd_bus_error*) {
    BusSession& s = self(userdata);
    const auto request = s.model_.grab_focus(sd_bus_message_get_path(m));
    if (request) s.impl_.requests.push(*request);
    return sd_bus_reply_method_return(m, "b", request ? 1 : 0);
}

int BusSession::component_alpha(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "d", 1.0);
}

// The layout is the editor's: nothing is moved, resized or scrolled from
// outside (everything is in view already).
int BusSession::component_refuse(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "b", 0);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wpedantic"

bool BusSession::export_objects() {
    constexpr auto k_changes = SD_BUS_VTABLE_PROPERTY_EMITS_INVALIDATION;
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
    static const sd_bus_vtable cache[] = {
        SD_BUS_VTABLE_START(SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("GetItems", "", "a((so)(so)(so)iiassusau)", &BusSession::get_items, 0),
        SD_BUS_VTABLE_END,
    };
    sd_bus_slot* cache_slot = nullptr;
    if (sd_bus_add_object_vtable(a11y_, &cache_slot, "/org/a11y/atspi/cache", "org.a11y.atspi.Cache", cache, this) < 0)
        return false;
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

void run_bridge(AccessibilityBridge::Impl& impl) {
    ::pthread_setname_np(::pthread_self(), "talvo-atspi");
    BusSession session(impl);
    session.run();
}

}  // namespace

AccessibilityBridge::AccessibilityBridge(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<AccessibilityBridge> AccessibilityBridge::start(std::string application_name,
                                                                AccessRequestQueue& requests, std::uintptr_t) {
    auto impl = std::make_unique<Impl>(std::move(application_name), requests);
    impl->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl->wake_fd < 0) {
        impl->link.store(Link::Unavailable);
    } else {
        impl->thread = std::thread(&run_bridge, std::ref(*impl));
    }
    return std::unique_ptr<AccessibilityBridge>(new AccessibilityBridge(std::move(impl)));
}

AccessibilityBridge::~AccessibilityBridge() {
    impl_->stopping.store(true, std::memory_order_release);
    if (impl_->thread.joinable()) {
        impl_->wake();
        impl_->thread.join();
    }
    if (impl_->wake_fd >= 0) ::close(impl_->wake_fd);
}

void AccessibilityBridge::publish(const std::vector<AccessRecord>& records, bool showing, float pixels_per_point,
                                  const WindowPlacement& placement) {
    if (impl_->link.load(std::memory_order_acquire) == Link::Unavailable) return;
    const atspi::Placement place{placement.screen_x, placement.screen_y, placement.window_x, placement.window_y,
                                 placement.width,    placement.height,   pixels_per_point};
    // Compared without the frame's event, which is no state.
    const auto same = [&] {
        const std::vector<AccessRecord>& last = impl_->published.records;
        return impl_->published_any && showing == impl_->published.showing && place == impl_->published.placement &&
               records.size() == last.size() &&
               std::equal(records.begin(), records.end(), last.begin(),
                          [](const AccessRecord& a, const AccessRecord& b) {
                              return a.id == b.id && a.rect == b.rect && a.info == b.info &&
                                     a.focusable == b.focusable && a.focused == b.focused && a.help == b.help;
                          });
    };
    if (same()) return;
    atspi::Snapshot snapshot{records, showing, place};
    for (AccessRecord& r : snapshot.records) r.event.reset();
    impl_->published = snapshot;
    impl_->published_any = true;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->pending = std::move(snapshot);
    }
    impl_->wake();
}

AccessibilityBridge::Link AccessibilityBridge::link() const { return impl_->link.load(std::memory_order_acquire); }

}  // namespace talvo::gui
