// Visible controls: a place and size in 96-dpi design pixels, a caption, a
// parent and a place in the tab order. The toolkit's widget behind a control
// is the back end's business (NativeControl.h).
#pragma once

#include <memory>
#include <string>

#include "TComponent.h"

struct NativeControl;

class TControl : public TComponent {
  public:
    ~TControl() override;

    int Left() const { return left_; }
    int Top() const { return top_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    void SetLeft(int left);
    void SetTop(int top);
    void SetWidth(int width);
    void SetHeight(int height);

    const std::string& Caption() const { return caption_; }
    void SetCaption(std::string caption);

    TControl* Parent() const { return parent_; }
    void SetParent(TControl* parent);

    int TabOrder() const { return tab_order_; }
    void SetTabOrder(int tab_order) { tab_order_ = tab_order; }

    NativeControl& Native() const { return *native_; }

  protected:
    TControl(TComponent* Owner, std::unique_ptr<NativeControl> native);

    // Puts the design geometry on screen; forms place their outer frame.
    virtual void ApplyBounds();

  private:
    std::unique_ptr<NativeControl> native_;
    int left_ = 0;
    int top_ = 0;
    int width_ = 0;
    int height_ = 0;
    std::string caption_;
    TControl* parent_ = nullptr;
    int tab_order_ = 0;
};
