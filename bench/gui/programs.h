// Starting the programs a trial measures, and what the kernel says of them.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace driver {

// A program started with its output in a log; it goes with the driver,
// however the driver ends, and is killed when this goes out of scope.
class Child {
  public:
    Child(const std::string& path, const std::vector<std::string>& args, const std::string& log);
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    pid_t Pid() const { return pid_; }

    // The exit status, or nothing when the process is still running after
    // `timeout_ms`.
    std::optional<int> Wait(double timeout_ms);

    // SIGTERM, then SIGKILL should it not go.
    void Stop();

  private:
    pid_t pid_ = -1;
    int pidfd_ = -1;
    bool reaped_ = false;
    int status_ = 0;
};

// Whole-process CPU time in ms: the kernel's exact figure, and utime + stime
// from /proc/<pid>/stat in clock ticks (which is what top and ps show).
struct CpuTime {
    double exact_ms = 0;
    double stat_ms = 0;
};

CpuTime ReadCpu(pid_t pid);

// A "key: N kB" line of /proc/<pid>/status (VmRSS, RssAnon), or -1.
long StatusKib(pid_t pid, const std::string& key);

}  // namespace driver
