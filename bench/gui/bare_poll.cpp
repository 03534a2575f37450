// The idle cost to beat: nothing but the worker's loop, two atomic loads and
// a 1 ms pause, at the worker's scheduling. Runs until it is signalled.
#include <sched.h>
#include <sys/prctl.h>

#include <atomic>
#include <cstdint>

#include "SleepOneMillisecond.h"

namespace {

std::atomic<std::uint8_t> read_request{0};
std::atomic<std::uint8_t> write_request{0};
std::atomic<unsigned> served{0};

}  // namespace

int main() {
    sched_param param{};
    param.sched_priority = sched_get_priority_max(SCHED_FIFO);
    sched_setscheduler(0, SCHED_FIFO, &param);  // As the worker does; kept as it is if refused.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    for (;;) {
        if (read_request.load() == 1 || write_request.load() == 1) {
            served.fetch_add(1);
        }
        SleepOneMillisecond();
    }
}
