#include "TControl.h"

#include "DesignPixels.h"
#include "Exception.h"
#include "NativeControl.h"
#include "TForm.h"

namespace {

const TForm* FormOf(const TControl* control) {
    for (; control != nullptr; control = control->Parent()) {
        if (const auto* form = dynamic_cast<const TForm*>(control)) {
            return form;
        }
    }
    return nullptr;
}

// The window system's coordinates are 16 bits wide, and Qt's geometry adds
// positions to sizes in int: bounded design values keep both in range.
void CheckRange(const char* property, int value, int lowest) {
    constexpr int kHighest = 32767;
    if (value < lowest || value > kHighest) {
        throw Exception(std::string(property) + " must be from " + std::to_string(lowest) + " to " +
                        std::to_string(kHighest) + ", not " + std::to_string(value));
    }
}

}  // namespace

TControl::TControl(TComponent* Owner, std::unique_ptr<NativeControl> native)
    : TComponent(Owner), native_(std::move(native)) {}

TControl::~TControl() = default;

void TControl::SetLeft(int left) {
    CheckRange("Left", left, -32768);
    left_ = left;
    ApplyBounds();
}

void TControl::SetTop(int top) {
    CheckRange("Top", top, -32768);
    top_ = top;
    ApplyBounds();
}

void TControl::SetWidth(int width) {
    CheckRange("Width", width, 0);
    width_ = width;
    ApplyBounds();
}

void TControl::SetHeight(int height) {
    CheckRange("Height", height, 0);
    height_ = height;
    ApplyBounds();
}

void TControl::SetCaption(std::string caption) {
    caption_ = std::move(caption);
    QWidget* widget = native_->widget;
    const QString text = QString::fromStdString(caption_);
    if (widget->isWindow()) {
        widget->setWindowTitle(text);
    } else {
        widget->setProperty("text", text);
    }
}

void TControl::SetParent(TControl* parent) {
    parent_ = parent;
    native_->widget->setParent(parent != nullptr ? parent->Native().widget.data() : nullptr);
    ApplyBounds();
    if (parent != nullptr) {
        native_->widget->show();
    }
}

void TControl::ApplyBounds() {
    const TForm* form = FormOf(parent_);
    const double scale = form != nullptr ? form->DesignScale() : 1.0;
    native_->widget->setGeometry(ScaledBounds(*this, scale));
}
