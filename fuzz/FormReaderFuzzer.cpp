// Fuzzes building a form from its description, as the program builds its
// window: each input is the description of a fresh, real form on Qt's
// offscreen platform, which reads it, sets itself up from it (Loaded(): font,
// scaling, tab order) and runs OnCreate. The form class is published like the
// program's own TForm1, so the program's description is a valid input. A
// build either succeeds, binding every published field, or ends in a
// positioned Exception.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "Exception.h"
#include "FormClass.h"
#include "FormText.h"
#include "FuzzCheck.h"
#include "TApplication.h"
#include "TButton.h"
#include "TForm.h"
#include "components/NativeControl.h"

namespace {

class TFuzzForm : public TForm {
  public:
    TFuzzForm(TComponent* Owner, Construction construction) : TForm(Owner, construction) {}

    TButton* Button1 = nullptr;
    TButton* Button2 = nullptr;
    TButton* Button3 = nullptr;
    int events = 0;
    void FormCreate(TObject*) { ++events; }
    void BtnClick(TObject*) { ++events; }

  protected:
    // The fuzzer's text stands in for the resource.
    std::string Description(const std::string& resource) const override;
};

const std::string kResource = "TFORM1";
const std::string* fuzz_text = nullptr;

std::string TFuzzForm::Description(const std::string& resource) const {
    if (resource != kResource) {
        FuzzFailure("the form asked for the resource " + resource);
    }
    return *fuzz_text;
}

const RegisterForm<TFuzzForm> kFuzzFormClass{
    "TForm1",
    {PublishField("Button1", &TFuzzForm::Button1), PublishField("Button2", &TFuzzForm::Button2),
     PublishField("Button3", &TFuzzForm::Button3)},
    {PublishHandler("FormCreate", &TFuzzForm::FormCreate),
     PublishHandler("BtnClick", &TFuzzForm::BtnClick)},
};

std::size_t CountObjects(const FormObject& object) {
    std::size_t count = 1;
    for (const FormObject& child : object.children) {
        count += CountObjects(child);
    }
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    Application->Initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    fuzz_text = &text;
    std::unique_ptr<TFuzzForm> form;
    try {
        form.reset(New<TFuzzForm>(nullptr));
    } catch (const Exception& error) {
        CheckRejection(error, kResource, text);
        return 0;
    }
    if (form->Button1 == nullptr || form->Button2 == nullptr || form->Button3 == nullptr) {
        FuzzFailure("a build that succeeded left a published field unbound");
    }
    // Every object below the form became one component of it, and no more.
    const std::size_t objects = CountObjects(ParseFormText(kResource, text));
    if (form->Components().size() + 1 != objects) {
        FuzzFailure("the form holds " + std::to_string(form->Components().size()) +
                    " components for a description of " + std::to_string(objects) + " objects");
    }
    // OnCreate, whichever handler it names, ran once; nothing else ran.
    if (form->events != (form->OnCreate ? 1 : 0)) {
        FuzzFailure(std::to_string(form->events) + " handlers ran while the form was built");
    }
    const double points = form->Native().widget->font().pointSizeF();
    if (!(points >= 1)) {
        FuzzFailure("the form's font is " + std::to_string(points) + " points");
    }
    form->Button1->Click();
    return 0;
}
