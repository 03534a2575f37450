/*
 * Applies a parsed form description to an existing form, checking it against the form class's
 * table and the component class tables. Read sets the form's own properties first, then creates,
 * binds and fills each child component, and finally verifies that no published field was left
 * without one. The form and its components share SetProperties, which passes each value through
 * Check before calling its setter. Errors are thrown with the position of the offending text.
 */
#include "FormReader.h"

#include <algorithm>
#include <map>
#include <set>

#include "ComponentClasses.h"
#include "Exception.h"
#include "FormText.h"
#include "TControl.h"

namespace {

class FormReader {
  public:
    FormReader(TForm& form, const FormClass& form_class, const std::string& resource)
        : form_(form), form_class_(form_class), resource_(resource) {}

    // The class name is compared before anything is changed, so a description meant for another
    // form class leaves this form untouched.
    void Read(const FormObject& root) {
        if (root.class_name != form_class_.name) {
            ThrowFormError(resource_, root.class_where,
                           "expected the form class '" + form_class_.name + "', found '" +
                               root.class_name + "'");
        }
        form_.SetName(root.name);
        const ComponentClass* form_properties = FindComponentClass("TForm");
        SetProperties(form_, *form_properties, form_class_.name, root);
        for (const FormObject& child : root.children) {
            ReadComponent(child);
        }
        // Completes the match between fields and components: ReadComponent refuses a component
        // without a field, and this loop refuses a field without a component. With fields Button1
        // and Button2 and only Button1 described, Button2 is missing from bound_fields_ and the
        // error points at the root object.
        for (const PublishedField& field : form_class_.fields) {
            if (bound_fields_.count(field.name) == 0) {
                ThrowFormError(resource_, root.where,
                               "the published field '" + field.name + "' of " + form_class_.name +
                                   " has no component in the description");
            }
        }
    }

  private:
    void ReadComponent(const FormObject& object) {
        const ComponentClass* component_class = FindComponentClass(object.class_name);
        // A class that is in the table but has no create function is refused just like one that is
        // not there.
        if (component_class == nullptr || !component_class->create) {
            ThrowFormError(resource_, object.class_where,
                           "unknown class '" + object.class_name + "'; the known classes are " +
                               CreatableClassNames());
        }
        // Looked up before the new component is created and named; afterwards the search could
        // find the new component itself.
        if (form_.FindComponent(object.name) != nullptr) {
            ThrowFormError(
                resource_, object.where,
                "a component named '" + object.name + "' already exists in " + form_.Name());
        }
        const PublishedField* field = form_class_.FindField(object.name);
        if (field == nullptr) {
            ThrowFormError(resource_, object.where,
                           form_class_.name + " has no published field '" + object.name + "'");
        }
        TControl* component = component_class->create(&form_);
        component->SetName(object.name);
        // The bind function casts to the field's own type and returns false on a mismatch without
        // storing anything, so the form's field never points to an object of the wrong class.
        if (!field->bind(form_, component)) {
            const ComponentClass* wanted = FindComponentClass(field->component_type);
            ThrowFormError(resource_, object.class_where,
                           "the published field '" + object.name + "' of " + form_class_.name +
                               " holds a " +
                               (wanted != nullptr ? wanted->name : "different class") + ", not a " +
                               object.class_name);
        }
        bound_fields_.insert(object.name);
        component->SetParent(&form_);
        SetProperties(*component, *component_class, component_class->name, object);
        // Only the form holds components: a button inside a button would be
        // owned by the form yet drawn inside the other button.
        if (!object.children.empty()) {
            ThrowFormError(resource_, object.children.front().where,
                           object.class_name + " cannot hold other components; only the form does");
        }
    }

    // Properties are applied in the order they are written, each one checked and set before the
    // next is looked at. The names seen are kept per call, so two components may both set Left,
    // but one may not set it twice.
    void SetProperties(TComponent& target, const ComponentClass& component_class,
                       const std::string& class_name, const FormObject& object) {
        std::map<std::string, SourcePosition> seen;
        const PropertyContext context{form_, form_class_};
        for (const FormProperty& property : object.properties) {
            // When the name is already present, emplace inserts nothing and returns the earlier
            // entry, which supplies the line for the message. Whole dotted names are compared, so
            // Font.Name and Font.Height do not clash.
            const auto [previous, first] = seen.emplace(property.name, property.where);
            if (!first) {
                ThrowFormError(resource_, property.where,
                               "the property '" + property.name + "' is set twice (first at line " +
                                   std::to_string(previous->second.line) + ")");
            }
            const auto setter = component_class.properties.find(property.name);
            if (setter == component_class.properties.end()) {
                ThrowFormError(resource_, property.where,
                               "unknown property '" + property.name + "' of " + class_name);
            }
            Check(property, class_name, setter->second);
            // A setter's own refusal is given the value's position here. Check stays outside the
            // try because its message already carries one and would otherwise be prefixed twice.
            try {
                setter->second.set(target, property.value, context);
            } catch (const Exception& refused) {
                ThrowFormError(resource_, property.value.where, refused.Message());
            }
        }
    }

    void Check(const FormProperty& property, const std::string& class_name,
               const PropertySetter& setter) {
        const FormValue& value = property.value;
        // An empty list of choices means that any word is accepted.
        const auto allowed = [&setter](const std::string& word) {
            return setter.choices.empty() || std::find(setter.choices.begin(), setter.choices.end(),
                                                       word) != setter.choices.end();
        };
        // The kind must match first; the later tests only narrow that result. A number given where
        // an identifier is wanted fails here, whatever its value.
        bool fits = value.kind == setter.kind;
        if (fits && value.kind == FormValue::Kind::Identifier) {
            // For an event the word must name one of this form class's published handlers, and the
            // setter's choices are not consulted.
            fits = setter.is_event ? form_class_.FindHandler(value.text) != nullptr
                                   : allowed(value.text);
        }
        if (fits && value.kind == FormValue::Kind::Set) {
            // One disallowed member refuses the whole set. An empty set passes, since all_of is
            // true for an empty range.
            fits = std::all_of(value.members.begin(), value.members.end(), allowed);
        }
        if (!fits) {
            ThrowFormError(resource_, value.where,
                           "the property '" + property.name + "' of " + class_name + " takes " +
                               Takes(setter) + ", found " + value.Describe());
        }
    }

    // The handlers an event accepts depend on the form class, which the setter's own wording does
    // not cover, so the list is built here.
    std::string Takes(const PropertySetter& setter) const {
        if (!setter.is_event) {
            return setter.Takes();
        }
        std::vector<std::string> names;
        for (const PublishedHandler& handler : form_class_.handlers) {
            names.push_back(handler.name);
        }
        return "the name of a published handler of " + form_class_.name + " (" +
               JoinWithCommas(names) + ")";
    }

    TForm& form_;
    const FormClass& form_class_;
    const std::string& resource_;
    // Names of the fields bound so far, filled by ReadComponent and checked at the end of Read.
    std::set<std::string> bound_fields_;
};

}  // namespace

// The whole text is parsed before Read starts, so a syntax error anywhere in it throws while the
// form is still unchanged. The reader keeps references to its arguments, which is fine because it
// lasts only for this statement.
void ReadForm(TForm& form, const FormClass& form_class, const std::string& resource,
              const std::string& text) {
    FormReader(form, form_class, resource).Read(ParseFormText(resource, text));
}
