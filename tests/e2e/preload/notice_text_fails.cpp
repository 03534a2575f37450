// Preloaded into the program under test: Qt runs out of memory as a message
// box takes the text "Read.", and throws std::bad_alloc, as Qt does when an
// allocation fails. Every other text (the error display's) is set as usual.
#include <dlfcn.h>

#include <QMessageBox>
#include <new>

void QMessageBox::setText(const QString& text) {
    if (text == QLatin1String("Read.")) {
        throw std::bad_alloc();
    }
    using SetText = void (*)(QMessageBox*, const QString&);
    static const auto set_text =
        reinterpret_cast<SetText>(dlsym(RTLD_NEXT, "_ZN11QMessageBox7setTextERK7QString"));
    set_text(this, text);
}
