// The Accessible, Application, Value, Action and Cache interfaces of the
// exported objects, answered from the bridge's model.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "talvo/gui/accessibility/atspi/atspi_bus_session.hpp"

namespace talvo::gui::atspi {

// A reference is the pair of this connection's bus name and an object path. sd_bus_message_append
// needs NUL-terminated strings, which a string_view does not promise, so the path is copied into a
// temporary that lives until the call ends. The negative error code is folded into a bool; callers
// turn false back into -EINVAL.
bool BusSession::append_reference(sd_bus_message* m, std::string_view path) const {
    return sd_bus_message_append(m, "(so)", unique_name_.c_str(), std::string(path).c_str()) >= 0;
}

// The root needs its own branch because its parent lives under another bus name, held in
// parent_name_ and parent_path_.
bool BusSession::append_parent(sd_bus_message* m, std::string_view path) const {
    if (Model::is_root(path)) {
        // Before the registry answered, the application has no parent yet.
        if (parent_name_.empty()) return sd_bus_message_append(m, "(so)", "", "/org/a11y/atspi/null") >= 0;
        return sd_bus_message_append(m, "(so)", parent_name_.c_str(), parent_path_.c_str()) >= 0;
    }
    // Below the root the parent is in our own tree, so our own bus name goes with it: a widget
    // names the frame, the frame names the root.
    return append_reference(m, model_.parent(path));
}

// sd-bus asks here whether a path has an interface: 0 says no, 1 says yes. What goes into *found
// is the userdata the handlers receive. It stays the session rather than a per-object pointer, so
// a handler looks its object up by path again and holds nothing that a model update could leave
// dangling.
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
    // sd_bus_error_set returns a negative errno for a set error, so returning its result is what
    // makes the call fail with that error.
    if (!model.exists(path)) return sd_bus_error_set(error, k_error_unknown_object, path);
    const std::string_view p = property;
    if (p == "Name") return sd_bus_message_append(reply, "s", model.name(path).c_str());
    if (p == "Description") return sd_bus_message_append(reply, "s", model.description(path).c_str());
    // append_parent answers a bool, while sd-bus expects a negative errno on failure, hence the
    // translation.
    if (p == "Parent") return s.append_parent(reply, path) ? 0 : -EINVAL;
    // The "i" format reads a 32-bit int from the variable arguments, so the size_t count must be
    // narrowed before it is passed.
    if (p == "ChildCount") return sd_bus_message_append(reply, "i", std::int32_t(model.children(path).size()));
    if (p == "Locale") return sd_bus_message_append(reply, "s", "");
    if (p == "AccessibleId") return sd_bus_message_append(reply, "s", "");
    return sd_bus_error_set(error, k_error_invalid_args, property);
}

// The three names are answered as strings; whatever else is asked falls through to the integer
// that set_application_id stored. A new property therefore needs its own test above the last line.
int BusSession::application_property(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                                     void* userdata, sd_bus_error*) {
    const std::string_view p = property;
    if (p == "ToolkitName") return sd_bus_message_append(reply, "s", "talvo");
    if (p == "Version") return sd_bus_message_append(reply, "s", "1.0");
    if (p == "AtspiVersion") return sd_bus_message_append(reply, "s", "2.1");
    return sd_bus_message_append(reply, "i", self(userdata).application_id_);
}

// Reads straight into the field that application_property answers from; a failed read goes back to
// sd-bus as its negative code.
int BusSession::set_application_id(sd_bus*, const char*, const char*, const char*, sd_bus_message* value,
                                   void* userdata, sd_bus_error*) {
    return sd_bus_message_read(value, "i", &self(userdata).application_id_);
}

int BusSession::value_property(sd_bus*, const char* path, const char*, const char* property, sd_bus_message* reply,
                               void* userdata, sd_bus_error* error) {
    const AccessRecord* record = self(userdata).model_.find(path);
    // Both a range and a current value are required, since the lines below dereference both. An
    // object that lacks either is reported as unknown, just like a path without a record.
    if (!record || !record->info.range || !record->info.value)
        return sd_bus_error_set(error, k_error_unknown_object, path);
    const std::string_view p = property;
    const AccessRange& range = *record->info.range;
    // The current value is the fallback of this chain, reached by whatever property is not one of
    // the three limits.
    const double v = p == "MinimumValue"       ? range.min
                     : p == "MaximumValue"     ? range.max
                     : p == "MinimumIncrement" ? range.step
                                               : *record->info.value;
    // + 0.0: a value of −0 (the register at unison) is told as 0.
    return sd_bus_message_append(reply, "d", v + 0.0);
}

// Model::set_value only checks the value and hands back a request; the model itself is not changed
// here. The accepted request goes to the queue, so CurrentValue reads the old number until the
// model is updated from new records.
int BusSession::set_current_value(sd_bus*, const char* path, const char*, const char*, sd_bus_message* value,
                                  void* userdata, sd_bus_error*) {
    BusSession& s = self(userdata);
    double v = 0.0;
    // A message that does not hold a double is a protocol error, unlike a refused value, and does
    // fail the call.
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

// The child list is built afresh from the model for this call, so an index is only meaningful
// against the tree as it is now.
int BusSession::get_child_at_index(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    const BusSession& s = self(userdata);
    std::int32_t index = 0;
    if (const int r = sd_bus_message_read(m, "i", &index); r < 0) return r;
    const std::vector<std::string> children = s.model_.children(sd_bus_message_get_path(m));
    // With two children, 0 and 1 pass; -1 and 2 are answered with an invalid-arguments error.
    if (index < 0 || std::size_t(index) >= children.size())
        return sd_bus_error_set(error, k_error_invalid_args, "no child at that index");
    return sd_bus_reply_method_return(m, "(so)", s.unique_name_.c_str(), children[std::size_t(index)].c_str());
}

// Builds the reply by hand because the number of children is only known at run time. From the
// opened container on, r carries the first failure: each later step is skipped once it is
// negative, and the message is released on both outcomes.
int BusSession::get_children(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const BusSession& s = self(userdata);
    sd_bus_message* reply = nullptr;
    if (const int r = sd_bus_message_new_method_return(m, &reply); r < 0) return r;
    int r = sd_bus_message_open_container(reply, 'a', "(so)");
    for (const std::string& child : s.model_.children(sd_bus_message_get_path(m)))
        if (r >= 0) r = s.append_reference(reply, child) ? 0 : -EINVAL;
    if (r >= 0) r = sd_bus_message_close_container(reply);
    // With a null bus, sd-bus sends on the connection the message belongs to.
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
}

int BusSession::get_index_in_parent(sd_bus_message* m, void* userdata, sd_bus_error*) {
    // The root has no place in a parent and gets -1; the frame gets 0, and widgets count from 0 in
    // record order.
    return sd_bus_reply_method_return(m, "i", self(userdata).model_.index_in_parent(sd_bus_message_get_path(m)));
}

int BusSession::get_relation_set(sd_bus_message* m, void*, sd_bus_error*) {
    // The 0 is the element count of the array, so no further arguments follow: the answer is an
    // empty set.
    return sd_bus_reply_method_return(m, "a(ua(so))", 0);
}

int BusSession::get_role(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const atspi::Role role = self(userdata).model_.role(sd_bus_message_get_path(m));
    // The enum is cast because "u" takes exactly a 32-bit unsigned from the variable arguments.
    return sd_bus_reply_method_return(m, "u", std::uint32_t(role));
}

int BusSession::get_role_name(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const atspi::Role role = self(userdata).model_.role(sd_bus_message_get_path(m));
    // The temporary string lives until the whole call has finished, long enough for sd-bus to copy
    // the text into the reply.
    return sd_bus_reply_method_return(m, "s", std::string(Model::role_name(role)).c_str());
}

int BusSession::get_state(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const atspi::StateSet states = self(userdata).model_.states(sd_bus_message_get_path(m));
    // An array in a format string is given as its count and then its elements: two 32-bit words
    // that together hold the state bits.
    return sd_bus_reply_method_return(m, "au", 2, states[0], states[1]);
}

int BusSession::get_attributes(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "a{ss}", 0);
}

// The path of the message is not looked at: whichever object is asked, its application is the root
// on this connection.
int BusSession::get_application(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const BusSession& s = self(userdata);
    const std::string root(atspi::k_root_path);
    return sd_bus_reply_method_return(m, "(so)", s.unique_name_.c_str(), root.c_str());
}

int BusSession::get_interfaces(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const std::vector<std::string_view> list = self(userdata).model_.interfaces(sd_bus_message_get_path(m));
    // Three layers with one lifetime rule: items points into the strings of names, so names must
    // stay unchanged and alive until the list has been appended. The copies give each name its
    // terminating NUL.
    std::vector<std::string> names(list.begin(), list.end());
    std::vector<const char*> items;
    for (const std::string& n : names) items.push_back(n.c_str());
    // append_strv takes no count; it stops at this null pointer.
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
    // A path without a record is treated as an object with no actions, so the index check below
    // refuses it too and no separate error is needed.
    const std::vector<atspi::ActionInfo> actions =
        record ? s.model_.actions(*record) : std::vector<atspi::ActionInfo>{};
    if (index < 0 || std::size_t(index) >= actions.size())
        return sd_bus_error_set(error, k_error_invalid_args, "no action at that index");
    const atspi::ActionInfo& action = actions[std::size_t(index)];
    // One handler serves four methods and tells them apart by the name of the member called.
    const std::string_view member = sd_bus_message_get_member(m);
    // GetName and GetLocalizedName both end at the action's name. As one branch is a temporary,
    // the whole expression yields a temporary string; binding it to the const reference keeps it
    // alive until the function returns.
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
    // An object without a record gives an empty array here, where action_count gives an error.
    if (record)
        for (const atspi::ActionInfo& a : s.model_.actions(*record))
            if (r >= 0) r = sd_bus_message_append(reply, "(sss)", a.name.c_str(), a.description.c_str(), "");
    if (r >= 0) r = sd_bus_message_close_container(reply);
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
}

// Checks through the model, then queues: "true" tells the caller that the request was accepted,
// not that the widget has already acted on it.
int BusSession::do_action(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    BusSession& s = self(userdata);
    std::int32_t index = 0;
    if (const int r = sd_bus_message_read(m, "i", &index); r < 0) return r;
    const auto request = s.model_.do_action(sd_bus_message_get_path(m), index);
    // A disabled widget has its actions but does nothing: the answer is "not done".
    if (!request && request.error().kind == atspi::RequestError::Kind::NotEnabled)
        return sd_bus_reply_method_return(m, "b", 0);
    // What remains is a wrong call, such as an index past the list, and the model's own wording of
    // the refusal becomes the error message.
    if (!request) return sd_bus_error_set(error, k_error_invalid_args, to_string(request.error()).c_str());
    s.impl_.requests.push(*request);
    return sd_bus_reply_method_return(m, "b", 1);
}

// One object as the cache sends it: itself, its application, its parent,
// its index, child count, interfaces, name, role, description and states.
int BusSession::append_item(sd_bus_message* reply, std::string_view path) const {
    // Role and states are fetched before the struct is opened; the fields after that must follow
    // the signature strictly in order, or sd-bus refuses the append.
    const atspi::Role role = model_.role(path);
    const atspi::StateSet states = model_.states(path);
    // The contents of a struct are given without its outer parentheses; get_items, which opens an
    // array of these structs, spells them out. The two signatures must change together.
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
    // "susau" is name, role number, description and the states; the 2 is the count of the state
    // array, followed by its two words.
    if (r >= 0)
        r = sd_bus_message_append(reply, "susau", model_.name(path).c_str(), std::uint32_t(role),
                                  model_.description(path).c_str(), 2, states[0], states[1]);
    if (r >= 0) r = sd_bus_message_close_container(reply);
    return r;
}

// Sends the whole tree in one reply, parents before children: the root, the frame, then the
// widgets in record order. If any item fails, nothing is sent and the error code is returned
// instead.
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

}  // namespace talvo::gui::atspi
