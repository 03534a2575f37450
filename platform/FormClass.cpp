/*
 * Keeps one description per form type in a shared map and finds its fields and handlers by exact
 * name. RegisterFormClass fills the map and FindFormClass reads it, so a type has to be registered
 * before it can be found; an unknown type or name gives null.
 */
#include "FormClassRegistry.h"

#include <map>

namespace {

std::map<std::type_index, FormClass>& Registry() {
    // Built on the first call, so code that registers a form during static initialization finds
    // the map ready.
    static std::map<std::type_index, FormClass> registry;
    return registry;
}

}  // namespace

std::string FormClass::ResourceName() const {
    // By hand, ASCII only: the toolkit sets the locale from the environment,
    // and in some locales std::toupper('i') is not 'I'.
    std::string resource = name;
    for (char& c : resource) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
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

void RegisterFormClass(std::type_index type, std::string name, std::vector<PublishedField> fields,
                       std::vector<PublishedHandler> handlers) {
    // Registering a type again replaces its entry, and pointers to the earlier fields and handlers
    // then no longer hold.
    Registry().insert_or_assign(type,
                                FormClass{std::move(name), std::move(fields), std::move(handlers)});
}

const FormClass* FindFormClass(std::type_index type) {
    const auto found = Registry().find(type);
    // Points into the map, whose entries stay where they are when other types are added.
    return found != Registry().end() ? &found->second : nullptr;
}
