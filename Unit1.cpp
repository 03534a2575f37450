#include "Unit1.h"

#include "FormClass.h"

TForm1* Form1 = nullptr;
Thread_1* WorkerThread = nullptr;

namespace {

const RegisterForm<TForm1> kPublished{
    "TForm1",
    {PublishField("Button1", &TForm1::Button1), PublishField("Button2", &TForm1::Button2),
     PublishField("Button3", &TForm1::Button3)},
    {PublishHandler("FormCreate", &TForm1::FormCreate),
     PublishHandler("BtnClick", &TForm1::BtnClick)},
};

}  // namespace

TForm1::TForm1(TComponent* Owner, Construction construction) : TForm(Owner, construction) {}

// Runs once the window is built and before it is first shown. The worker is
// never freed: it runs until the process ends.
void TForm1::FormCreate(TObject* /*Sender*/) { WorkerThread = New<Thread_1>(false); }

// All three buttons come here; the tag tells them apart.
void TForm1::BtnClick(TObject* Sender) {
    ClickedButton = dynamic_cast<TButton*>(Sender);
    if (ClickedButton == nullptr) {
        return;
    }
    switch (ClickedButton->Tag()) {
        case 0:
            ReadRequest.store(1);
            break;
        case 1:
            WriteRequest.store(1);
            break;
        case 2:
            Close();
            break;
        default:
            break;
    }
}
