// A form class's published fields and handlers, bound by name when its
// description is read. Each form class declares one table beside itself:
//
//   const RegisterForm<TForm1> TForm1Class{"TForm1",
//       {PublishField("Button1", &TForm1::Button1)},
//       {PublishHandler("BtnClick", &TForm1::BtnClick)}};
#pragma once

#include <functional>
#include <string>
#include <typeindex>
#include <vector>

#include "TComponent.h"
#include "TForm.h"

struct PublishedField {
    std::string name;
    std::type_index component_type;
    // Stores the component; false when it is not of the field's class.
    std::function<bool(TForm&, TComponent*)> bind;
};

struct PublishedHandler {
    std::string name;
    std::function<TNotifyEvent(TForm&)> bind;
};

// Keeps the table for the form class `type`; the form finds it there when it
// reads its description.
void RegisterFormClass(std::type_index type, std::string name, std::vector<PublishedField> fields,
                       std::vector<PublishedHandler> handlers);

template <class Form>
struct RegisterForm {
    RegisterForm(std::string name, std::vector<PublishedField> fields,
                 std::vector<PublishedHandler> handlers) {
        RegisterFormClass(typeid(Form), std::move(name), std::move(fields), std::move(handlers));
    }
};

template <class Form, class Component>
PublishedField PublishField(std::string name, Component* Form::*member) {
    return {std::move(name), typeid(Component), [member](TForm& form, TComponent* component) {
                auto* typed = dynamic_cast<Component*>(component);
                if (typed == nullptr) {
                    return false;
                }
                static_cast<Form&>(form).*member = typed;
                return true;
            }};
}

template <class Form>
PublishedHandler PublishHandler(std::string name, void (Form::*method)(TObject*)) {
    return {std::move(name), [method](TForm& form) -> TNotifyEvent {
                Form* typed = &static_cast<Form&>(form);
                return [typed, method](TObject* sender) { (typed->*method)(sender); };
            }};
}
