// The Component interface: extents, hit tests and focus. The layout is the
// editor's, so requests to move, resize or scroll are refused.

#include <cstdint>
#include <optional>
#include <string>

#include "talvo/gui/accessibility/atspi/atspi_bus_session.hpp"

namespace talvo::gui::atspi {

namespace {

// `sd_bus_error_set` copies the text, so the temporary string may die here, and it returns a
// negative errno that handlers pass straight on as their result. A path without a rectangle ends
// here too, not just an unknown coordinate type.
int no_extents(sd_bus_error* error, std::uint32_t coord_type) {
    return sd_bus_error_set(error, k_error_invalid_args,
                            ("no extents for coordinate type " + std::to_string(coord_type)).c_str());
}

}  // namespace

int BusSession::component_contains(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    std::int32_t x = 0, y = 0;
    std::uint32_t type = 0;
    // The variables must match the signature in width, since sd-bus writes through untyped
    // pointers: "i" fills 32 signed bits, "u" 32 unsigned ones.
    if (const int r = sd_bus_message_read(m, "iiu", &x, &y, &type); r < 0) return r;
    const std::optional<bool> inside = self(userdata).model_.contains(sd_bus_message_get_path(m), x, y, type);
    // An empty optional means the question had no meaning; a point that is merely outside gets a
    // normal reply of false.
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
    // An empty string is not a valid D-Bus object path and would make the reply fail, so "no child
    // here" is sent as the null path.
    const std::string path = child->empty() ? std::string(atspi::k_null_path) : *child;
    return sd_bus_reply_method_return(m, "(so)", s.unique_name_.c_str(), path.c_str());
}

int BusSession::component_extents(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    std::uint32_t type = 0;
    if (const int r = sd_bus_message_read(m, "u", &type); r < 0) return r;
    const auto e = self(userdata).model_.extents(sd_bus_message_get_path(m), type);
    if (!e) return no_extents(error, type);
    // The parentheses make one struct of four numbers, whereas position and size reply with two
    // separate values.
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
    // The request carries no coordinate type. Any valid one would do, because the type shifts only
    // x and y and leaves width and height alone.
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
    // An empty optional compares unequal to Window, so an unknown path gets -1 like a widget,
    // without an error.
    const auto layer = self(userdata).model_.layer(sd_bus_message_get_path(m));
    return sd_bus_reply_method_return(m, "n", std::int16_t(layer == atspi::Layer::Window ? 0 : -1));
}

int BusSession::component_grab_focus(sd_bus_message* m, void* userdata, sd_bus_error*) {
    BusSession& s = self(userdata);
    // The reply says whether the request was accepted, not that the focus has moved. The reason
    // for a refusal is dropped and the caller just sees false.
    const auto request = s.model_.grab_focus(sd_bus_message_get_path(m));
    if (request) s.impl_.requests.push(*request);
    return sd_bus_reply_method_return(m, "b", request ? 1 : 0);
}

int BusSession::component_alpha(sd_bus_message* m, void*, sd_bus_error*) {
    // "d" reads a double from the variable arguments, so the literal must be 1.0; a plain 1 would
    // be passed as an int.
    return sd_bus_reply_method_return(m, "d", 1.0);
}

// The layout is the editor's: nothing is moved, resized or scrolled from
// outside (everything is in view already).
int BusSession::component_refuse(sd_bus_message* m, void*, sd_bus_error*) {
    // The arguments are left unread, which lets one handler serve methods with different argument
    // lists.
    return sd_bus_reply_method_return(m, "b", 0);
}

}  // namespace talvo::gui::atspi
