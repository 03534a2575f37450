// The request worker, and the two request flags it serves.
#pragma once

#include <atomic>
#include <cstdint>

#include "TThread.h"

// 0: no request; 1: a request is pending. The main window sets a flag to 1;
// only the worker clears it, once the request has been served.
extern std::atomic<std::uint8_t> ReadRequest;
extern std::atomic<std::uint8_t> WriteRequest;

// Polls the flags about once a millisecond at time-critical priority, and
// serves each raised flag with a notice.
class Thread_1 : public TThread {
  public:
    Thread_1(bool CreateSuspended, Construction construction);

  protected:
    void Execute() override;

  private:
    void CheckRequests();
    void DoRead();
    void DoWrite();
};
