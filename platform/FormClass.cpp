#include "FormClass.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace {

std::map<std::type_index, FormClass>& Registry() {
    static std::map<std::type_index, FormClass> registry;
    return registry;
}

}  // namespace

std::string FormClass::ResourceName() const {
    std::string resource = name;
    std::transform(resource.begin(), resource.end(), resource.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return resource;
}

const PublishedField* FormClass::FindField(const std::string& field) const {
    for (const PublishedField& candidate : fields) {
        if (candidate.name == field) {
            return &candidate;
        }
    }
    return nullptr;
}

const PublishedHandler* FormClass::FindHandler(const std::string& handler) const {
    for (const PublishedHandler& candidate : handlers) {
        if (candidate.name == handler) {
            return &candidate;
        }
    }
    return nullptr;
}

void RegisterFormClass(std::type_index type, FormClass form_class) {
    Registry().insert_or_assign(type, std::move(form_class));
}

const FormClass* FindFormClass(std::type_index type) {
    const auto found = Registry().find(type);
    return found != Registry().end() ? &found->second : nullptr;
}
