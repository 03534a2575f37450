// The registered classes and their properties. Forms take every property of
// the window; buttons those of a control plus OnClick.
#include "ComponentClasses.h"

#include <utility>

#include "Exception.h"
#include "FormClassRegistry.h"
#include "TButton.h"
#include "TForm.h"

namespace {

using Kind = FormValue::Kind;

// Wraps a setter that takes an int. T comes from the member pointer, and the cast to it is
// unchecked, so the resulting entry may stand only in the table of a class that is a T.
template <class T>
PropertySetter Integer(void (T::*set)(int)) {
    return {Kind::Integer,
            {},
            false,
            [set](TComponent& target, const FormValue& value, const PropertyContext&) {
                (static_cast<T&>(target).*set)(value.integer);
            }};
}

template <class T>
PropertySetter String(void (T::*set)(std::string)) {
    return {Kind::String,
            {},
            false,
            [set](TComponent& target, const FormValue& value, const PropertyContext&) {
                (static_cast<T&>(target).*set)(value.text);
            }};
}

// Pairs each identifier with the value it stands for. The names alone become the list of choices,
// while the full pairs travel with the setter.
template <class T, class Value>
PropertySetter Choice(std::vector<std::pair<std::string, Value>> names, void (*set)(T&, Value)) {
    std::vector<std::string> choices;
    for (const auto& [name, unused] : names) {
        choices.push_back(name);
    }
    // The pairs may be moved only now, after the loop above has copied their names.
    return {Kind::Identifier, std::move(choices), false,
            [names = std::move(names), set](TComponent& target, const FormValue& value,
                                            const PropertyContext&) {
                // The match is exact, and a name outside the list would set nothing, so the setter
                // counts on the value having been checked against the choices.
                for (const auto& [name, choice] : names) {
                    if (name == value.text) {
                        set(static_cast<T&>(target), choice);
                    }
                }
            }};
}

// Makes a setter that stores a handler in an event member. The handler is looked up in the form's
// class and bound to the form, even when the event belongs to a button on it.
template <class T>
PropertySetter Event(TNotifyEvent T::*member) {
    return {Kind::Identifier,
            {},
            true,
            [member](TComponent& target, const FormValue& value, const PropertyContext& context) {
                // FindHandler gives null for an unknown name and the result is used at once, so
                // the name must have been checked before the setter runs.
                static_cast<T&>(target).*member =
                    context.form_class.FindHandler(value.text)->bind(context.form);
            }};
}

// The form's font is a plain record: its properties set its fields.
PropertySetter FontProperty(Kind kind, std::vector<std::string> choices,
                            void (*set)(TFont&, const FormValue&)) {
    // The cast takes the target for a TForm, so these entries belong in the form's table only.
    return {kind, std::move(choices), false,
            [set](TComponent& target, const FormValue& value, const PropertyContext&) {
                set(static_cast<TForm&>(target).Font(), value);
            }};
}

// Copied into the form's table when Classes() first runs, so that call must come after this file's
// globals are built.
const std::vector<std::pair<std::string, TColor>> kColors = {
    {"clBtnFace", TColor::clBtnFace},
    {"clBtnText", TColor::clBtnText},
    {"clWindow", TColor::clWindow},
    {"clWindowText", TColor::clWindowText},
};

const std::vector<std::pair<std::string, bool>> kBooleans = {{"False", false}, {"True", true}};

// Returns a fresh table on each call, which buttons and forms then extend separately.
PropertyTable ControlProperties() {
    return {
        {"Tag", Integer(&TComponent::SetTag)},     {"Left", Integer(&TControl::SetLeft)},
        {"Top", Integer(&TControl::SetTop)},       {"Width", Integer(&TControl::SetWidth)},
        {"Height", Integer(&TControl::SetHeight)}, {"Caption", String(&TControl::SetCaption)},
    };
}

PropertyTable ButtonProperties() {
    // emplace keeps an entry that is already there, so a control property cannot be overridden by
    // adding its name again below.
    PropertyTable table = ControlProperties();
    table.emplace("TabOrder", Integer(&TControl::SetTabOrder));
    table.emplace("OnClick", Event(&TButton::OnClick));
    return table;
}

PropertyTable FormProperties() {
    PropertyTable table = ControlProperties();
    table.emplace("Color", Choice<TForm, TColor>(
                               kColors, [](TForm& form, TColor color) { form.SetColor(color); }));
    // A dotted name is one flat key in the table; there is no nested table for the font.
    table.emplace("Font.Charset",
                  Choice<TForm, std::string>(
                      {{"DEFAULT_CHARSET", "DEFAULT_CHARSET"}, {"ANSI_CHARSET", "ANSI_CHARSET"}},
                      [](TForm& form, std::string charset) { form.Font().Charset = charset; }));
    table.emplace("Font.Color", Choice<TForm, TColor>(kColors, [](TForm& form, TColor color) {
                      form.Font().Color = color;
                  }));
    table.emplace(
        "Font.Height", FontProperty(Kind::Integer, {}, [](TFont& font, const FormValue& value) {
            // The kind and choices cannot express a range, so the setter checks it. Both signs are
            // allowed up to and including kMaxFontHeight, and only 0 between them is refused.
            const int height = value.integer;
            if (height == 0 || height < -kMaxFontHeight || height > kMaxFontHeight) {
                throw Exception("Font.Height must be from -" + std::to_string(kMaxFontHeight) +
                                " to -1 or from 1 to " + std::to_string(kMaxFontHeight) + ", not " +
                                std::to_string(height));
            }
            font.Height = height;
        }));
    table.emplace("Font.Name",
                  FontProperty(Kind::String, {}, [](TFont& font, const FormValue& value) {
                      font.Name = value.text;
                  }));
    // The value replaces the whole style, so an empty set clears it.
    table.emplace(
        "Font.Style",
        FontProperty(Kind::Set, {"fsBold", "fsItalic", "fsUnderline", "fsStrikeOut"},
                     [](TFont& font, const FormValue& value) { font.Style = value.members; }));
    table.emplace("OldCreateOrder", Choice<TForm, bool>(kBooleans, [](TForm& form, bool old_order) {
                      form.SetOldCreateOrder(old_order);
                  }));
    table.emplace("OnCreate", Event(&TForm::OnCreate));
    table.emplace("PixelsPerInch", Integer(&TForm::SetPixelsPerInch));
    table.emplace("TextHeight", Integer(&TForm::SetTextHeight));
    return table;
}

// The one list that the lookups below search, so a new component class needs an entry here. It is
// built on first use and not changed afterwards, so pointers to its entries stay valid until the
// program ends.
const std::vector<ComponentClass>& Classes() {
    static const std::vector<ComponentClass> classes = {
        {"TButton", typeid(TButton),
         [](TComponent* owner) -> TControl* { return new TButton(owner); }, ButtonProperties()},
        {"TForm", typeid(TForm), nullptr, FormProperties()},
    };
    return classes;
}

}  // namespace

// Only the identifier and set wordings use the list of choices. Sets leave the switch and get
// theirs from the last line.
std::string PropertySetter::Takes() const {
    const std::string listed = JoinWithCommas(choices);
    switch (kind) {
        case Kind::Integer:
            return "an integer";
        case Kind::String:
            return "a 'string'";
        case Kind::Identifier:
            return "one of " + listed;
        case Kind::Set:
            break;
    }
    return "a set of " + listed;
}

// The name must match exactly, including case; null means that no such class is registered.
const ComponentClass* FindComponentClass(const std::string& name) {
    for (const ComponentClass& candidate : Classes()) {
        if (candidate.name == name) {
            return &candidate;
        }
    }
    return nullptr;
}

// Compares the exact type, so a class derived from TForm is not found under its own type; asking
// for TForm itself gives the properties that forms share.
const ComponentClass* FindComponentClass(std::type_index type) {
    for (const ComponentClass& candidate : Classes()) {
        if (candidate.type == type) {
            return &candidate;
        }
    }
    return nullptr;
}

std::string CreatableClassNames() {
    std::vector<std::string> names;
    for (const ComponentClass& candidate : Classes()) {
        // An empty create marks a class that a description cannot create as a component, which
        // leaves TForm out of the list.
        if (candidate.create) {
            names.push_back(candidate.name);
        }
    }
    return JoinWithCommas(names);
}
