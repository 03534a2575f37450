// The classes a form description may name: how to create each, and the
// properties it takes, each with a typed setter.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <typeindex>
#include <vector>

#include "FormText.h"
#include "TComponent.h"

class TControl;
class TForm;
struct FormClass;

// What a setter may need besides the value: the form being read, for
// handler names.
struct PropertyContext {
    TForm& form;
    const FormClass& form_class;
};

struct PropertySetter {
    FormValue::Kind kind;
    // The identifiers an Identifier value, or the members a Set, may take.
    std::vector<std::string> choices;
    // An Identifier that names one of the form class's published handlers.
    bool is_event = false;
    // Called with a value the reader has checked against the above.
    std::function<void(TComponent&, const FormValue&, const PropertyContext&)> set;

    // "an integer", "one of clBtnFace, clWindow", ...
    std::string Takes() const;
};

using PropertyTable = std::map<std::string, PropertySetter>;

struct ComponentClass {
    std::string name;
    std::type_index type;
    // Empty for forms. Everything else a description holds is a control.
    std::function<TControl*(TComponent* owner)> create;
    PropertyTable properties;
};

// The registry, keyed by class name. Forms share the properties of "TForm".
const ComponentClass* FindComponentClass(const std::string& name);
const ComponentClass* FindComponentClass(std::type_index type);
std::string CreatableClassNames();
