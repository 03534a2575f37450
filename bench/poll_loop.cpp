// The worker's poll loop, measured: the period of its 1 ms pause and its CPU
// use while no request is raised, beside a bare loop of two atomic loads and
// a plain 1 ms sleep measured in the same run.
//
//   poll-loop-benchmark [seconds per run, default 5]
#include <sys/prctl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Sleep.h"
#include "TThread.h"
#include "ThreadPriority.h"
#include "Unit2.h"

namespace {

using Clock = std::chrono::steady_clock;

// CPU time of one of this process's threads, in nanoseconds.
double ThreadCpuNanoseconds(int tid) {
    std::ifstream schedstat("/proc/self/task/" + std::to_string(tid) + "/schedstat");
    double nanoseconds = 0;
    schedstat >> nanoseconds;
    return nanoseconds;
}

struct Periods {
    std::vector<double> milliseconds;

    double Mean() const {
        double sum = 0;
        for (double period : milliseconds) {
            sum += period;
        }
        return milliseconds.empty() ? 0 : sum / static_cast<double>(milliseconds.size());
    }
    double Percentile(double fraction) const {
        std::vector<double> sorted = milliseconds;
        std::sort(sorted.begin(), sorted.end());
        if (sorted.empty()) {
            return 0;
        }
        return sorted[std::min(
            sorted.size() - 1,
            static_cast<std::size_t>(fraction * static_cast<double>(sorted.size())))];
    }
};

Periods FromStamps(const std::vector<Clock::time_point>& stamps) {
    Periods periods;
    for (std::size_t i = 1; i < stamps.size(); ++i) {
        periods.milliseconds.push_back(
            std::chrono::duration<double, std::milli>(stamps[i] - stamps[i - 1]).count());
    }
    return periods;
}

// The worker's loop as Thread_1 runs it, with a time stamp at each poll.
class StampedPollLoop : public TThread {
  public:
    StampedPollLoop(std::size_t polls, Construction construction) : TThread(false, construction) {
        stamps.reserve(polls);
        SetPriority(TThreadPriority::tpTimeCritical);
    }

    std::vector<Clock::time_point> stamps;
    ThreadScheduling scheduling;

  protected:
    void Execute() override {
        scheduling = CurrentThreadScheduling(CurrentKernelThreadId());
        while (!Terminated() && stamps.size() < stamps.capacity()) {
            stamps.push_back(Clock::now());
            if (ReadRequest.load() == 1 || WriteRequest.load() == 1) {
                std::abort();  // Nothing raises a request here.
            }
            Sleep(1);
        }
    }
};

// Two atomic loads and a 1 ms sleep, with the thread's defaults.
std::vector<Clock::time_point> BareLoop(std::size_t polls, int& tid, double& cpu_ns) {
    std::vector<Clock::time_point> stamps;
    stamps.reserve(polls);
    tid = CurrentKernelThreadId();
    const double cpu_before = ThreadCpuNanoseconds(tid);
    while (stamps.size() < polls) {
        stamps.push_back(Clock::now());
        if (ReadRequest.load() == 1 || WriteRequest.load() == 1) {
            std::abort();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    cpu_ns = ThreadCpuNanoseconds(tid) - cpu_before;
    return stamps;
}

// The same bare loop with the worker's scheduling and a 1 ns timer slack:
// how punctually this machine wakes a thread at all.
std::vector<Clock::time_point> TunedBareLoop(std::size_t polls) {
    std::vector<Clock::time_point> stamps;
    std::thread([&stamps, polls] {
        ApplyThreadPriority(TThreadPriority::tpTimeCritical, CurrentKernelThreadId());
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        int tid = 0;
        double cpu_ns = 0;
        stamps = BareLoop(polls, tid, cpu_ns);
    }).join();
    return stamps;
}

int FindThread(const std::string& name) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            std::ifstream comm(task.path() / "comm");
            std::string line;
            if (std::getline(comm, line) && line == name) {
                return std::stoi(task.path().filename().string());
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::fprintf(stderr, "no thread named %s\n", name.c_str());
    std::exit(1);
}

// CPU use of the real worker while idle, as a percentage of one core.
double WorkerIdleCpuPercent(double seconds) {
    std::unique_ptr<Thread_1> worker(New<Thread_1>(false));
    const int tid = FindThread("Thread_1");
    const double cpu_before = ThreadCpuNanoseconds(tid);
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double cpu_ns = ThreadCpuNanoseconds(tid) - cpu_before;
    const double wall_ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    return 100.0 * cpu_ns / wall_ns;
}

void PrintPeriods(const char* name, const Periods& periods, double cpu_percent) {
    std::printf("%-34s %10.4f %10.4f %10.4f %10.3f\n", name, periods.Mean(),
                periods.Percentile(0.5), periods.Percentile(0.99), cpu_percent);
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    const auto polls = static_cast<std::size_t>(seconds * 1000);

    int bare_tid = 0;
    double bare_cpu_ns = 0;
    const auto bare_start = Clock::now();
    const Periods bare = FromStamps(BareLoop(polls, bare_tid, bare_cpu_ns));
    const double bare_wall_ns =
        std::chrono::duration<double, std::nano>(Clock::now() - bare_start).count();
    const double bare_cpu = 100.0 * bare_cpu_ns / bare_wall_ns;

    const Periods tuned = FromStamps(TunedBareLoop(polls));

    std::unique_ptr<StampedPollLoop> stamped(New<StampedPollLoop>(polls));
    stamped->WaitFor();
    const Periods worker = FromStamps(stamped->stamps);
    const double worker_cpu = WorkerIdleCpuPercent(seconds);

    std::printf("poll loop, %.1f s a run; worker scheduling: %s\n\n", seconds,
                stamped->scheduling.Describe().c_str());
    std::printf("%-34s %10s %10s %10s %10s\n", "loop", "mean ms", "median ms", "p99 ms", "CPU %");
    PrintPeriods("bare loop (2 loads, sleep_for 1ms)", bare, bare_cpu);
    PrintPeriods("worker loop (layer Sleep(1))", worker, worker_cpu);
    std::printf("%-34s %10.4f %10.4f %10.4f %10s\n", "bare loop, worker's scheduling", tuned.Mean(),
                tuned.Percentile(0.5), tuned.Percentile(0.99), "-");
    std::printf("\nidle CPU, worker / bare loop: %.3fx (target <= 1.05x)\n", worker_cpu / bare_cpu);
    std::printf("worker period: mean %.4f ms (target <= 1.06), p99 %.4f ms (target <= 1.3)\n",
                worker.Mean(), worker.Percentile(0.99));
    return 0;
}
