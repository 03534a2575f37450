// Fuzzes the whole form reader: each input is read into a fresh, real form
// on Qt's offscreen platform. The form class is published like the program's
// own TForm1, so the program's description is a valid input. A read either
// succeeds, binding every published field, or ends in a positioned Exception.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "Exception.h"
#include "FormClass.h"
#include "FormReader.h"
#include "FormText.h"
#include "FuzzCheck.h"
#include "TApplication.h"
#include "TButton.h"
#include "TForm.h"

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
    // Reads the fuzzer's text instead of a resource.
    void AfterConstruction() override {}
};

const RegisterForm<TFuzzForm> kFuzzFormClass{
    "TForm1",
    {PublishField("Button1", &TFuzzForm::Button1), PublishField("Button2", &TFuzzForm::Button2),
     PublishField("Button3", &TFuzzForm::Button3)},
    {PublishHandler("FormCreate", &TFuzzForm::FormCreate),
     PublishHandler("BtnClick", &TFuzzForm::BtnClick)},
};

const std::string kResource = "TFORM1";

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
    std::unique_ptr<TFuzzForm> form(New<TFuzzForm>(nullptr));
    try {
        ReadForm(*form, *FindFormClass(typeid(TFuzzForm)), kResource, text);
    } catch (const Exception& error) {
        CheckRejection(error, kResource, text);
        return 0;
    }
    if (form->Button1 == nullptr || form->Button2 == nullptr || form->Button3 == nullptr) {
        FuzzFailure("a read that succeeded left a published field unbound");
    }
    // Every object below the form became one component of it, and no more.
    if (form->Components().size() + 1 != CountObjects(ParseFormText(kResource, text))) {
        FuzzFailure("the form holds " + std::to_string(form->Components().size()) +
                    " components for a description of " +
                    std::to_string(CountObjects(ParseFormText(kResource, text))) + " objects");
    }
    form->Button1->Click();
    if (form->OnCreate) {
        form->OnCreate(form.get());
    }
    return 0;
}
