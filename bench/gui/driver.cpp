// Drives one GUI program on an X display the way a person would, with XTest,
// and prints how long each step took to show on the screen. bench/gui/run
// starts the display and window manager (through the tests' harness), calls
// this for each trial and gathers the figures.
//
//   gui-bench-driver machine
//   gui-bench-driver trial --program PATH [--arg ARG]... [options]
//
// A trial prints one "name value..." line per figure; times in milliseconds.
// The parts: programs.* starts the programs and reads /proc, screen.* watches
// the X server and sends the input, damage.* records the drawing it reports
// and reads windows back, drawn.* decides when a window shows its content,
// trial.* runs the steps, report.* prints the figures, machine.* measures the
// machine's wake-ups.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "driver.h"
#include "machine.h"
#include "report.h"
#include "screen.h"
#include "trial.h"

namespace {

using driver::Fail;

double Number(const std::string& text) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0') {
        Fail("not a number: " + text);
    }
    return value;
}

driver::Options ParseTrial(int argc, char** argv) {
    driver::Options options;
    for (int i = 2; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--startup-only" || flag == "--trace") {
            (flag == "--trace" ? options.trace : options.startup_only) = true;
            continue;
        }
        if (i + 1 >= argc) {
            Fail(flag + " needs a value");
        }
        const std::string value = argv[++i];
        if (flag == "--program") {
            options.program = value;
        } else if (flag == "--arg") {
            options.args.push_back(value);
        } else if (flag == "--main-title") {
            options.main_title = value;
        } else if (flag == "--notice-title") {
            options.notice_title = value;
        } else if (flag == "--bare") {
            options.bare = value;
        } else if (flag == "--log") {
            options.log = value;
        } else if (flag == "--settle-ms") {
            options.settle_ms = Number(value);
        } else if (flag == "--idle-ms") {
            options.idle_ms = Number(value);
        } else if (flag == "--clicks") {
            options.clicks = static_cast<int>(Number(value));
        } else if (flag == "--handovers") {
            options.handovers = static_cast<int>(Number(value));
        } else if (flag == "--gap-ms") {
            options.gap_ms = Number(value);
        } else if (flag == "--quiet-ms") {
            options.quiet_ms = Number(value);
        } else if (flag == "--dump") {
            options.dump = value;
        } else if (flag == "--timeout-ms") {
            options.timeout_ms = Number(value);
        } else {
            Fail("unknown option " + flag);
        }
    }
    if (options.program.empty()) {
        Fail("trial needs --program");
    }
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::string mode = argc > 1 ? argv[1] : "";
        driver::Report report;
        if (mode == "machine") {
            driver::MeasureMachine(report);
            return 0;
        }
        if (mode == "trial") {
            const driver::Options options = ParseTrial(argc, argv);
            driver::tracing = options.trace;
            driver::Screen screen;
            return driver::Trial(screen, options, report).Run();
        }
        std::fprintf(stderr,
                     "usage: gui-bench-driver machine\n"
                     "       gui-bench-driver trial --program PATH [--arg ARG]... [options]\n");
        return 2;
    } catch (const std::exception& error) {
        std::fflush(stdout);
        std::fprintf(stderr, "gui-bench-driver: %s\n", error.what());
        return 1;
    }
}
