// The small object model the component lives in: a root class (the Sender
// of events), components owned by other components, and a table of
// published properties through which a stored description is written into
// a component, property by property, through its setters.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace stowpak {

class TObject {
public:
    virtual ~TObject() = default;
};

// Owns the components created with it as owner and destroys them with
// itself, last created first.
class TComponent : public TObject {
public:
    explicit TComponent(TComponent* owner = nullptr);
    ~TComponent() override;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner() const { return owner_; }
    const std::vector<TComponent*>& Components() const { return components_; }
    std::string Name;

private:
    void Remove(TComponent* child);
    TComponent* owner_;
    std::vector<TComponent*> components_;
};

enum class PropertyKind { String, Integer, Enumeration, Boolean, Event };

// A property value as a description records it: text, an integer (also the
// ordinal of an enumeration), a boolean, or an event binding (the bound
// callable, held in std::any with its own event type).
using PropertyValue = std::variant<std::string, std::int64_t, bool, std::any>;

struct PropertyInfo {
    std::string Name;
    PropertyKind Kind;
    std::vector<std::string> EnumNames;  // enumerator names by ordinal
    std::function<PropertyValue(const TComponent&)> Get;
    std::function<void(TComponent&, const PropertyValue&)> Set;
};

// A component with published properties lists them in published order.
class TPersistentComponent : public TComponent {
public:
    using TComponent::TComponent;
    virtual const std::vector<PropertyInfo>& PublishedProperties() const = 0;
};

// The recorded values of a component: (property name, value) in published
// order. Every property is stored and none has a default, so ordinals,
// booleans and integers are always recorded, a string when it is not
// empty, an event when it is assigned.
using PropertyList = std::vector<std::pair<std::string, PropertyValue>>;

PropertyList StoredProperties(const TPersistentComponent& component);

// Writes the values, in the list's order, through the properties' setters.
// Raises Exception for a name the component does not publish or a value of
// the wrong kind.
void ApplyProperties(TPersistentComponent& component, const PropertyList& values);

// Text form of a recorded value, as a description would show it
// ("1.30", bmIncremental, True, 0, or the event's handler name).
std::string PropertyText(const PropertyInfo& info, const PropertyValue& value);

}  // namespace stowpak
