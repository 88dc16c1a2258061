#pragma once

// Small typed values kept per widget id between frames (a scroll remainder, a
// cached brush). Values of different types under one id live side by side.

#include <any>
#include <map>
#include <optional>
#include <typeindex>
#include <utility>

#include "talvo/gui/toolkit/widget_id.hpp"

namespace talvo::gui {

class IdMemory {
public:
    template <typename T>
    std::optional<T> get(WidgetId id) const {
        auto it = values_.find({id, std::type_index(typeid(T))});
        if (it == values_.end()) return std::nullopt;
        return std::any_cast<T>(it->second);
    }
    template <typename T>
    T get_or(WidgetId id, T fallback) const {
        return get<T>(id).value_or(std::move(fallback));
    }
    template <typename T>
    void set(WidgetId id, T value) {
        values_[{id, std::type_index(typeid(T))}] = std::move(value);
    }
    template <typename T>
    void remove(WidgetId id) {
        values_.erase({id, std::type_index(typeid(T))});
    }
    // Drops every value stored under the id, whatever its type.
    void remove_all(WidgetId id) {
        for (auto it = values_.begin(); it != values_.end();)
            it = it->first.first == id ? values_.erase(it) : std::next(it);
    }
    std::size_t size() const { return values_.size(); }

private:
    std::map<std::pair<WidgetId, std::type_index>, std::any> values_;
};

}  // namespace talvo::gui
