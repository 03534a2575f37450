// Components: named objects with a tag, owned by another component that
// releases them when it goes.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "TObject.h"

// An event handler; the sender is the object the event happened to.
using TNotifyEvent = std::function<void(TObject* Sender)>;

class TComponent : public TObject {
  public:
    explicit TComponent(TComponent* Owner);
    // Releases the owned components, the newest first.
    ~TComponent() override;

    TComponent* Owner() const { return owner_; }
    const std::string& Name() const { return name_; }
    void SetName(std::string name) { name_ = std::move(name); }
    int Tag() const { return tag_; }
    void SetTag(int tag) { tag_ = tag; }

    const std::vector<TComponent*>& Components() const { return components_; }
    TComponent* FindComponent(const std::string& name) const;

  private:
    TComponent* owner_;
    std::string name_;
    int tag_ = 0;
    std::vector<TComponent*> components_;
};
