#include "TForm.h"

#include <QFontDatabase>
#include <QImageReader>
#include <QPalette>
#include <QPixmap>
#include <QWidget>
#include <algorithm>
#include <cmath>

#include "DesignPixels.h"
#include "Exception.h"
#include "FormClassRegistry.h"
#include "FormReader.h"
#include "FormWindow.h"
#include "NativeControl.h"
#include "Resources.h"
#include "TopLevelPlacement.h"

namespace {

QPalette::ColorRole Role(TColor color) {
    switch (color) {
        case TColor::clBtnFace:
            return QPalette::Button;
        case TColor::clBtnText:
            return QPalette::ButtonText;
        case TColor::clWindow:
            return QPalette::Window;
        case TColor::clWindowText:
            break;
    }
    return QPalette::WindowText;
}

}  // namespace

TForm::TForm(TComponent* Owner, Construction)
    : TControl(Owner, std::make_unique<NativeControl>(new FormWindow)) {}

TForm::~TForm() = default;

void TForm::AfterConstruction() {
    const FormClass* form_class = FindFormClass(typeid(*this));
    if (form_class == nullptr) {
        throw Exception(std::string("the form class ") + typeid(*this).name() +
                        " has no table of published fields and handlers (RegisterForm)");
    }
    const std::string resource = form_class->ResourceName();
    ReadForm(*this, *form_class, resource, Description(resource));
    Loaded();
    if (OnCreate) {
        OnCreate(this);
    }
}

std::string TForm::Description(const std::string& resource) const { return LoadResource(resource); }

void TForm::Loaded() {
    loaded_ = true;
    QWidget& window = *Native().widget;
    window.setAutoFillBackground(true);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, palette.color(Role(color_)));
    palette.setColor(QPalette::WindowText, palette.color(Role(font_.Color)));
    window.setPalette(palette);

    // The design font may not exist here; the desktop's sans-serif at the
    // same size stands in for it.
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // At least one point: a small height at a high design density would
    // round to none.
    const double design_height = std::abs(static_cast<double>(font_.Height));
    font.setPointSizeF(std::max(1.0, std::round(design_height * 72.0 / pixels_per_inch_)));
    const auto has = [this](const char* style) {
        return std::find(font_.Style.begin(), font_.Style.end(), style) != font_.Style.end();
    };
    font.setBold(has("fsBold"));
    font.setItalic(has("fsItalic"));
    font.setUnderline(has("fsUnderline"));
    font.setStrikeOut(has("fsStrikeOut"));
    window.setFont(font);

    // Read as XPM and nothing else: guessing the format would load every
    // image plugin (and libjpeg with them) and keep them resident.
    QImageReader reader(QStringLiteral(":/MAINICON"), "xpm");
    reader.setAutoDetectImageFormat(false);
    const QPixmap icon = QPixmap::fromImage(reader.read());
    if (!icon.isNull()) {
        window.setWindowIcon(icon);
    }

    std::vector<TControl*> tab_chain;
    for (TComponent* component : Components()) {
        if (auto* control = dynamic_cast<TControl*>(component)) {
            control->SetParent(control->Parent());  // Rescales with the final PixelsPerInch.
            if (control->Native().widget->focusPolicy() & Qt::TabFocus) {
                tab_chain.push_back(control);
            }
        }
    }
    std::stable_sort(tab_chain.begin(), tab_chain.end(), [](const TControl* a, const TControl* b) {
        return a->TabOrder() < b->TabOrder();
    });
    for (std::size_t i = 1; i < tab_chain.size(); ++i) {
        QWidget::setTabOrder(tab_chain[i - 1]->Native().widget, tab_chain[i]->Native().widget);
    }
    if (!tab_chain.empty()) {
        tab_chain.front()->Native().widget->setFocus();
    }
    ApplyBounds();
}

void TForm::SetColor(TColor color) { color_ = color; }

void TForm::SetPixelsPerInch(int pixels_per_inch) {
    if (pixels_per_inch <= 0) {
        throw Exception("PixelsPerInch must be positive, not " + std::to_string(pixels_per_inch));
    }
    pixels_per_inch_ = pixels_per_inch;
}

// Left, Top, Width and Height are the outer frame's; what the window
// manager's frame leaves of it is the client area.
void TForm::ApplyBounds() {
    if (loaded_) {
        PlaceTopLevel(*Native().widget, ScaledBounds(*this, DesignScale()));
    }
}

void TForm::Show() { Native().widget->show(); }

void TForm::Close() { Native().widget->close(); }

bool TForm::Visible() const { return Native().widget->isVisible(); }
