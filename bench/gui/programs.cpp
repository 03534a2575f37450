/*
 * Starts a program with its output appended to a log, waits for it within a time limit, and reads
 * its CPU time and memory from the kernel. A Child holds one pid and its pidfd; once waitpid has
 * collected the process, reaped_ stops further signals, as the pid may then be reused, and Wait
 * repeats the saved status. ReadCpu and StatusKib need just a pid.
 */
#include "programs.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "driver.h"

namespace driver {

Child::Child(const std::string& path, const std::vector<std::string>& args,
             const std::string& log) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    pid_ = fork();
    if (pid_ < 0) {
        Fail("fork failed");
    }
    if (pid_ == 0) {
        // Goes with the driver, however the driver ends.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (out >= 0) {
            // The copies made by dup2 lack the close-on-exec flag, so they outlive the exec while
            // `out` does not.
            dup2(out, 1);
            dup2(out, 2);
        }
        execv(path.c_str(), argv.data());
        // Reached just when execv fails; _exit leaves alone the stdio buffers copied from the
        // driver.
        _exit(127);
    }
    if (out >= 0) {
        close(out);
    }
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
}

Child::~Child() {
    if (!reaped_) {
        kill(pid_, SIGKILL);
        Wait(5000);
    }
    if (pidfd_ >= 0) {
        close(pidfd_);
    }
}

std::optional<int> Child::Wait(double timeout_ms) {
    if (reaped_) {
        return status_;
    }
    pollfd fd{pidfd_, POLLIN, 0};
    // A pidfd turns readable when its process ends, so 0 from poll means the time ran out.
    if (pidfd_ >= 0 && poll(&fd, 1, static_cast<int>(timeout_ms)) == 0) {
        return std::nullopt;
    }
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) {
        return std::nullopt;
    }
    reaped_ = true;
    // Killed by SIGKILL (9) gives 137, as in a shell.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
}

void Child::Stop() {
    if (!reaped_) {
        kill(pid_, SIGTERM);
        if (!Wait(2000)) {
            kill(pid_, SIGKILL);
            Wait(5000);
        }
    }
}

CpuTime ReadCpu(pid_t pid) {
    CpuTime cpu;
    clockid_t clock{};
    timespec spent{};
    if (clock_getcpuclockid(pid, &clock) == 0 && clock_gettime(clock, &spent) == 0) {
        cpu.exact_ms =
            static_cast<double>(spent.tv_sec) * 1e3 + static_cast<double>(spent.tv_nsec) / 1e6;
    }
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The name may itself hold spaces and parentheses, so fields are counted from the last one.
    const std::size_t after_name = line.rfind(')');
    if (after_name != std::string::npos) {
        std::istringstream fields(line.substr(after_name + 2));
        std::string field;
        long long utime = 0;
        long long stime = 0;
        // Fields 3..13 come before utime (14) and stime (15).
        for (int i = 3; i <= 13 && (fields >> field); ++i) {
        }
        fields >> utime >> stime;
        // At 100 ticks a second, 30 + 12 ticks make 420 ms.
        cpu.stat_ms =
            static_cast<double>(utime + stime) * 1e3 / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    return cpu;
}

long StatusKib(pid_t pid, const std::string& key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key + ":", 0) == 0) {
            return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
        }
    }
    return -1;
}

}  // namespace driver
