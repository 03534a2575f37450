// The registered form classes, as the form reader and the forms look them up.
#pragma once

#include <string>
#include <typeindex>
#include <vector>

#include "FormClass.h"

struct FormClass {
    std::string name;
    std::vector<PublishedField> fields;
    std::vector<PublishedHandler> handlers;

    // The resource that holds the description: the class name in capitals.
    std::string ResourceName() const;
    const PublishedField* FindField(const std::string& field) const;
    const PublishedHandler* FindHandler(const std::string& handler) const;
};

// The table RegisterForm made for `type`, or null.
const FormClass* FindFormClass(std::type_index type);
