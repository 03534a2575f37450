// The main window: "Value 1" and "Value 2" raise the read and write requests,
// "EXIT" closes the window.
#pragma once

#include "TButton.h"
#include "TForm.h"
#include "Unit2.h"

class TForm1 : public TForm {
  public:
    TForm1(TComponent* Owner, Construction construction);

    // Bound by name from the form description.
    TButton* Button1 = nullptr;
    TButton* Button2 = nullptr;
    TButton* Button3 = nullptr;
    void FormCreate(TObject* Sender);
    void BtnClick(TObject* Sender);

  private:
    TButton* ClickedButton = nullptr;
};

extern TForm1* Form1;
extern Thread_1* WorkerThread;
