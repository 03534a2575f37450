// A client of RealtimeKit (org.freedesktop.RealtimeKit1 on the system bus),
// the service through which desktop users' programs get real-time and high
// priority threads without privileges of their own.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>

struct sd_bus;
struct sd_bus_message;

class RealtimeKit {
  public:
    // Everything this object does shares one budget, connecting included:
    // once it is spent every call gives up, so a bus or a service that does
    // not answer delays the caller by `budget` at most. A missing bus costs
    // one failed connect().
    explicit RealtimeKit(std::chrono::milliseconds budget);
    ~RealtimeKit();
    RealtimeKit(const RealtimeKit&) = delete;
    RealtimeKit& operator=(const RealtimeKit&) = delete;

    // The service's limits, or nothing when it cannot be asked.
    std::optional<std::int64_t> MaxRealtimePriority();
    std::optional<std::int64_t> MinNiceLevel();
    std::optional<std::int64_t> RTTimeUSecMax();

    // True when the service says it did it. The caller checks what the
    // kernel really gave the thread.
    bool MakeThreadRealtime(pid_t thread, unsigned priority);
    bool MakeThreadHighPriority(pid_t thread, int nice);

  private:
    std::optional<std::int64_t> Property(const char* name, char type);
    bool Call(const char* method, const char* types, std::uint64_t thread, std::int32_t value);
    sd_bus_message* Exchange(sd_bus_message* call);
    bool Connected();
    std::chrono::microseconds Remaining() const;

    std::chrono::steady_clock::time_point deadline_;
    sd_bus* bus_ = nullptr;
    bool tried_ = false;   // Whether a connection was attempted; one attempt only.
    bool failed_ = false;  // The bus or the service did not answer: ask no more.
};
