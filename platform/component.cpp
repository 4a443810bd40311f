/*
 * Ties components into ownership trees and moves their published properties to and from name/value
 * lists. A component enters its owner's list on construction and leaves it on destruction; an
 * owner deletes whatever it still holds. The property functions work from the table a component
 * publishes: its kind says which variant alternative a value must hold, and its getters and
 * setters do the access.
 */
#include "stowpak/component.h"

#include <algorithm>

#include "stowpak/exception.h"

namespace stowpak {

TComponent::TComponent(TComponent* owner) : owner_(owner) {
    if (owner_) owner_->components_.push_back(this);
}

TComponent::~TComponent() {
    // Children go last added first, and must have come from new. Each is taken off the list and
    // loses its owner before the delete, so that its own destructor does not call Remove on the
    // list this loop is emptying.
    while (!components_.empty()) {
        TComponent* child = components_.back();
        components_.pop_back();
        child->owner_ = nullptr;
        delete child;
    }
    if (owner_) owner_->Remove(this);
}

void TComponent::Remove(TComponent* child) {
    components_.erase(std::remove(components_.begin(), components_.end(), child), components_.end());
}

namespace {
// Empty strings and unset events are left out of a stored list; numbers, enumerations and booleans
// go in even when 0 or false.
bool IsStored(const PropertyInfo& info, const PropertyValue& v) {
    switch (info.Kind) {
        case PropertyKind::String: return !std::get<std::string>(v).empty();
        case PropertyKind::Event: return std::get<std::any>(v).has_value();
        default: return true;
    }
}

bool KindMatches(PropertyKind kind, const PropertyValue& v) {
    switch (kind) {
        case PropertyKind::String: return std::holds_alternative<std::string>(v);
        case PropertyKind::Integer:
        case PropertyKind::Enumeration: return std::holds_alternative<std::int64_t>(v);
        case PropertyKind::Boolean: return std::holds_alternative<bool>(v);
        case PropertyKind::Event: return std::holds_alternative<std::any>(v);
    }
    return false;
}
}  // namespace

PropertyList StoredProperties(const TPersistentComponent& component) {
    PropertyList out;
    for (const auto& info : component.PublishedProperties()) {
        PropertyValue v = info.Get(component);
        if (IsStored(info, v)) out.emplace_back(info.Name, std::move(v));
    }
    return out;
}

void ApplyProperties(TPersistentComponent& component, const PropertyList& values) {
    const auto& table = component.PublishedProperties();
    // Values are set in list order as they are checked: a bad name or kind in the third entry
    // throws with the first two already applied.
    for (const auto& [name, value] : values) {
        auto it = std::find_if(table.begin(), table.end(),
                               [&wanted = name](const PropertyInfo& p) { return p.Name == wanted; });
        if (it == table.end()) throw Exception("Property " + name + " does not exist");
        if (!KindMatches(it->Kind, value)) throw Exception("Invalid property value for " + name);
        it->Set(component, value);
    }
}

std::string PropertyText(const PropertyInfo& info, const PropertyValue& value) {
    switch (info.Kind) {
        case PropertyKind::String: return "'" + std::get<std::string>(value) + "'";
        case PropertyKind::Integer: return std::to_string(std::get<std::int64_t>(value));
        case PropertyKind::Enumeration: {
            auto ord = std::get<std::int64_t>(value);
            // An ordinal without a name is shown as its number: with two names, 1 gives the second
            // name and 2 gives "2".
            if (ord >= 0 && static_cast<std::size_t>(ord) < info.EnumNames.size()) return info.EnumNames[ord];
            return std::to_string(ord);
        }
        case PropertyKind::Boolean: return std::get<bool>(value) ? "True" : "False";
        case PropertyKind::Event: return std::get<std::any>(value).has_value() ? "(assigned)" : "(none)";
    }
    return {};
}

}  // namespace stowpak
