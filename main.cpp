// The program's entry: brings up the application, creates the main window,
// runs until it closes, and shows any exception that gets this far.
#include "Exception.h"
#include "TApplication.h"
#include "Unit1.h"

int main() {
    try {
        Application->Initialize();
        Application->CreateForm(&Form1);
        Application->Run();
    } catch (const Exception& exception) {
        Application->ShowException(exception);
        return 1;
    } catch (...) {
        try {
            throw Exception("");
        } catch (const Exception& exception) {
            Application->ShowException(exception);
        }
        return 1;
    }
    return 0;
}
