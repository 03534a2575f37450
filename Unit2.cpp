#include "Unit2.h"

#include "ShowMessage.h"
#include "Sleep.h"

std::atomic<std::uint8_t> ReadRequest{0};
std::atomic<std::uint8_t> WriteRequest{0};

Thread_1::Thread_1(bool CreateSuspended, Construction construction)
    : TThread(CreateSuspended, construction) {
    SetPriority(TThreadPriority::tpTimeCritical);
}

void Thread_1::Execute() {
    while (!Terminated()) {
        CheckRequests();
        Sleep(1);
    }
}

// One request a poll, the read request first.
void Thread_1::CheckRequests() {
    if (ReadRequest.load() == 1) {
        DoRead();
    } else if (WriteRequest.load() == 1) {
        DoWrite();
    }
}

// The flag is lowered only once the notice has been dismissed, so a click
// while it is up merges with the request being served. It is lowered on the
// GUI thread as the notice returns, before any click that came after it.
void Thread_1::DoRead() {
    Synchronize([] {
        ShowMessage("Read.");
        ReadRequest.store(0);
    });
}

void Thread_1::DoWrite() {
    Synchronize([] {
        ShowMessage("Write.");
        WriteRequest.store(0);
    });
}
