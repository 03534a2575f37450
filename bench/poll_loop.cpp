// The worker's poll loop, measured: the period of its 1 ms pause and its CPU
// use while no request is raised, beside a bare loop of two atomic loads and
// a plain 1 ms sleep measured in the same run.
//
//   poll-loop-benchmark [seconds per run, default 5]
//   poll-loop-benchmark --load [seconds per load, default 10]
//
// With --load the machine is kept busy by one CPU hog per core at nice 0,
// then by two, each load for the given time only; the worker's loop and a
// bare loop at nice 0 run side by side under it.
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "PriorityKeeper.h"
#include "Sleep.h"
#include "TThread.h"
#include "ThreadNames.h"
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
    double Max() const {
        return milliseconds.empty() ? 0
                                    : *std::max_element(milliseconds.begin(), milliseconds.end());
    }
    std::size_t CountOver(double limit) const {
        return static_cast<std::size_t>(
            std::count_if(milliseconds.begin(), milliseconds.end(),
                          [limit](double period) { return period > limit; }));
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
    // The stamps are written once ahead, so that no page fault lands in the
    // loop: the worker itself touches no new memory while idle.
    StampedPollLoop(std::size_t polls, Construction construction)
        : TThread(false, construction), stamps(polls) {
        SetPriority(TThreadPriority::tpTimeCritical);
    }

    std::vector<Clock::time_point> stamps;
    ThreadScheduling scheduling;

  protected:
    void Execute() override {
        // RealtimeKit's answer comes on a thread of its own: measured is the
        // loop with what it got.
        while (FindThreadByName(kRealtimeKitAskerName) != 0) {
            Sleep(1);
        }
        scheduling = CurrentThreadScheduling(CurrentKernelThreadId());
        std::size_t taken = 0;
        while (!Terminated() && taken < stamps.size()) {
            stamps[taken++] = Clock::now();
            if (ReadRequest.load() == 1 || WriteRequest.load() == 1) {
                std::abort();  // Nothing raises a request here.
            }
            Sleep(1);
        }
        stamps.resize(taken);
    }
};

// Two atomic loads and a 1 ms sleep, with the thread's defaults.
std::vector<Clock::time_point> BareLoop(std::size_t polls, int& tid, double& cpu_ns) {
    std::vector<Clock::time_point> stamps(polls);
    tid = CurrentKernelThreadId();
    const double cpu_before = ThreadCpuNanoseconds(tid);
    for (Clock::time_point& stamp : stamps) {
        stamp = Clock::now();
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
        const int self = CurrentKernelThreadId();
        if (RealtimeKitMayRaise(TThreadPriority::tpTimeCritical,
                                ApplyThreadPriority(TThreadPriority::tpTimeCritical, self))) {
            AskRealtimeKit(TThreadPriority::tpTimeCritical, self, std::chrono::seconds(5));
        }
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        int tid = 0;
        double cpu_ns = 0;
        stamps = BareLoop(polls, tid, cpu_ns);
    }).join();
    return stamps;
}

int FindThread(const std::string& name) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
        if (const int tid = FindThreadByName(name)) {
            return tid;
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

// Time the hypervisor ran something else on this machine's CPUs, all CPUs
// together, in milliseconds: on a virtual machine it delays any thread,
// whatever its scheduling.
double StolenMilliseconds() {
    std::ifstream stat("/proc/stat");
    std::string cpu;
    double fields[8] = {};
    stat >> cpu;
    for (double& field : fields) {
        stat >> field;
    }
    return fields[7] * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Spinning threads at nice 0 (or the strongest nice allowed above it), for a
// bounded time: each stops by itself at the deadline, and on Stop().
class Hogs {
  public:
    Hogs(unsigned count, Clock::time_point deadline) : deadline_(deadline) {
        for (unsigned i = 0; i < count; ++i) {
            threads_.emplace_back([this, deadline] {
                for (int nice = 0; nice < 20; ++nice) {
                    if (setpriority(PRIO_PROCESS, static_cast<id_t>(CurrentKernelThreadId()),
                                    nice) == 0) {
                        break;
                    }
                }
                running_.fetch_add(1);
                while (!stop_.load(std::memory_order_relaxed) && Clock::now() < deadline) {
                }
            });
        }
    }
    ~Hogs() { Stop(); }

    void WaitUntilAllSpin(unsigned count) const {
        while (running_.load() < count && Clock::now() < deadline_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    Hogs(const Hogs&) = delete;
    Hogs& operator=(const Hogs&) = delete;

    void Stop() {
        stop_ = true;
        for (std::thread& thread : threads_) {
            if (thread.joinable()) {
                thread.join();
            }
        }
    }

  private:
    std::vector<std::thread> threads_;
    std::atomic<bool> stop_{false};
    std::atomic<unsigned> running_{0};
    Clock::time_point deadline_;
};

void PrintLoadRow(const char* name, const std::string& scheduling, const Periods& periods) {
    std::printf("  %-28s %-22s %8.4f %8.4f %8.4f %8.3f %6zu\n", name, scheduling.c_str(),
                periods.Mean(), periods.Percentile(0.5), periods.Percentile(0.99), periods.Max(),
                periods.CountOver(5.0));
}

// The worker's loop and a bare nice-0 loop, side by side, under one and then
// two CPU hogs a core.
int RunUnderLoad(double seconds) {
    const unsigned cores = std::max(1U, std::thread::hardware_concurrency());
    const auto polls = static_cast<std::size_t>(seconds * 1000);
    std::printf("poll loop under load, %.1f s a load, %u cores; periods in ms\n", seconds, cores);
    bool on_target = true;
    bool real_time = false;
    for (const unsigned per_core : {1U, 2U}) {
        // Longer than the loops take, in case the machine wakes them late;
        // the hogs are stopped as soon as both loops are done.
        Hogs hogs(per_core * cores,
                  Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(seconds * 3 + 5)));
        hogs.WaitUntilAllSpin(per_core * cores);
        const double stolen_before = StolenMilliseconds();
        std::vector<Clock::time_point> bare_stamps;
        ThreadScheduling bare_scheduling;
        std::thread bare([&] {
            const int tid = CurrentKernelThreadId();
            bare_scheduling = CurrentThreadScheduling(tid);
            double cpu_ns = 0;
            int ignored = 0;
            bare_stamps = BareLoop(polls, ignored, cpu_ns);
        });
        std::unique_ptr<StampedPollLoop> worker(New<StampedPollLoop>(polls));
        worker->WaitFor();
        bare.join();
        hogs.Stop();
        const double stolen = StolenMilliseconds() - stolen_before;
        const Periods worker_periods = FromStamps(worker->stamps);
        std::printf(
            "\n%u hog%s a core (%u threads at nice 0); %.0f ms of CPU time stolen by the"
            " hypervisor meanwhile\n",
            per_core, per_core > 1 ? "s" : "", per_core * cores, stolen);
        std::printf("  %-28s %-22s %8s %8s %8s %8s %6s\n", "loop", "scheduling", "mean", "median",
                    "p99", "max", ">5ms");
        PrintLoadRow("bare loop (sleep_for 1ms)", bare_scheduling.Describe(),
                     FromStamps(bare_stamps));
        PrintLoadRow("worker loop (layer Sleep(1))", worker->scheduling.Describe(), worker_periods);
        if (worker->scheduling.IsRealTime()) {
            real_time = true;
            on_target =
                on_target && worker_periods.Percentile(0.99) <= 1.15 && worker_periods.Max() <= 2.0;
        }
    }
    std::printf(
        "\ntarget with real-time scheduling: p99 <= 1.15 ms and max <= 2 ms at 1x and 2x: %s\n",
        !real_time  ? "not applicable, no real-time granted"
        : on_target ? "met"
                    : "missed");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == "--load") {
        return RunUnderLoad(argc > 2 ? std::atof(argv[2]) : 10.0);
    }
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
