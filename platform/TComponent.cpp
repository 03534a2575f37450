/*
 * Ties components into a tree of owners: each joins its owner's list when built, leaves it when
 * destroyed, and first deletes what it still owns. Owned components must therefore come from new.
 */
#include "TComponent.h"

#include <algorithm>

TComponent::TComponent(TComponent* Owner) : owner_(Owner) {
    if (owner_ != nullptr) {
        owner_->components_.push_back(this);
    }
}

TComponent::~TComponent() {
    // Deletes the newest first. The list is read afresh each time because every deletion shortens
    // it.
    while (!components_.empty()) {
        delete components_.back();  // Its destructor takes it off the list.
    }
    if (owner_ != nullptr) {
        auto& siblings = owner_->components_;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
}

// Searches direct children only; the first match wins.
TComponent* TComponent::FindComponent(const std::string& name) const {
    for (TComponent* component : components_) {
        if (component->Name() == name) {
            return component;
        }
    }
    return nullptr;
}
