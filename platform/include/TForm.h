// A top-level window built from its form description.
//
// A form class registers its published fields and handlers (FormClass.h).
// Once the object is fully constructed, the form reads the description that
// the executable carries under its class name in capitals ("TForm1" reads
// "TFORM1"), binds what it names, then runs OnCreate, all before the window is
// first shown.
#pragma once

#include <string>
#include <vector>

#include "TControl.h"

enum class TColor { clBtnFace, clWindow, clWindowText, clBtnText };

constexpr int kMaxFontHeight = 1000;

struct TFont {
    std::string Name = "Sans Serif";
    // Negative: the character height in design pixels; positive: the cell
    // height. Never 0, and at most kMaxFontHeight either way.
    int Height = -11;
    TColor Color = TColor::clWindowText;
    std::string Charset = "DEFAULT_CHARSET";
    std::vector<std::string> Style;  // fsBold, fsItalic, fsUnderline, fsStrikeOut.
};

class TForm : public TControl {
  public:
    TForm(TComponent* Owner, Construction);
    ~TForm() override;

    TNotifyEvent OnCreate;

    TColor Color() const { return color_; }
    void SetColor(TColor color);
    TFont& Font() { return font_; }
    int PixelsPerInch() const { return pixels_per_inch_; }
    void SetPixelsPerInch(int pixels_per_inch);
    int TextHeight() const { return text_height_; }
    void SetTextHeight(int text_height) { text_height_ = text_height; }
    bool OldCreateOrder() const { return old_create_order_; }
    void SetOldCreateOrder(bool old_create_order) { old_create_order_ = old_create_order; }

    // Design pixels to the toolkit's device-independent pixels (96 per inch).
    double DesignScale() const { return 96.0 / pixels_per_inch_; }

    void Show();
    // Asks the window to close, as the window system's close button does.
    void Close();
    bool Visible() const;

  protected:
    void AfterConstruction() override;
    void ApplyBounds() override;
    // The description to build the form from, found under `resource`: the
    // one the executable carries. The fuzzer gives its own.
    virtual std::string Description(const std::string& resource) const;

  private:
    // Applies everything that depends on more than one property, once the
    // whole description has been read.
    void Loaded();

    TColor color_ = TColor::clBtnFace;
    TFont font_;
    int pixels_per_inch_ = 96;
    int text_height_ = 13;
    bool old_create_order_ = false;
    bool loaded_ = false;
};
