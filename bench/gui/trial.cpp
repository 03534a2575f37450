/*
 * Runs one program through a whole trial and reports the figures. Run starts it, waits for its
 * main window and the buttons in it, and keeps the pid, window, client origin and drawing time
 * that the later steps use. The measuring steps then run in a fixed order, and each leaves the
 * screen without a notice for the next. Clicks and hand-overs share TimeNotice, which sends input,
 * finds the notice by mapping number, times it and dismisses it. A notice that does not come is
 * counted and cleared up after; other failures end in Fail.
 */
#include "trial.h"

#include <X11/keysym.h>

#include <cstdio>
#include <string>

#include "drawn.h"
#include "driver.h"
#include "programs.h"

namespace driver {
namespace {

// "Value 1", "Value 2" and EXIT in the main window's client area, the same in
// every program measured.
const std::vector<Box> kButtons = {{16, 11, 89, 33}, {112, 11, 89, 33}, {136, 200, 81, 41}};

}  // namespace

int Trial::Run() {
    // Taken before the start, so that a window mapped earlier cannot be taken for this program's.
    const std::size_t before = screen_.MappingCount();
    const double started = Now();
    Child program(options_.program, options_.args, options_.log);
    pid_ = program.Pid();
    // Start-up gets five times the usual limit, 15 s by default.
    const std::optional<Mapping> main_window =
        screen_.WaitMapped(before, options_.main_title, pid_, options_.timeout_ms * 5);
    if (!main_window) {
        Fail("the main window \"" + options_.main_title + "\" was not mapped");
    }
    main_ = main_window->window;
    report_.Time("startup_ms", main_window->at - started, main_window->late);
    {
        Painting painting(screen_, main_, started);
        const std::optional<Shot> drawn =
            painting.WaitFor([](const Image& image) { return ButtonsDrawn(image, kButtons); },
                             options_.timeout_ms * 5);
        if (!drawn) {
            Dump(painting.Shots().back().image, "main-not-drawn");
            Fail("the main window \"" + options_.main_title +
                 "\" was mapped but did not show its three buttons where they belong; --dump DIR "
                 "keeps what it showed");
        }
        Trace("main window drawn", drawn->drawn_at);
        Dump(drawn->image, "main-drawn");
        // MeasureMemoryAndIdle counts its settling time from here.
        drawn_at_ = drawn->drawn_at;
        report_.Time("startup_drawn_ms", drawn->drawn_at - started, drawn->late);
    }
    const XRectangle client = screen_.ClientGeometry(main_);
    client_x_ = client.x;
    client_y_ = client.y;
    report_.Numbers("client", {client.x, client.y, client.width, client.height});
    const std::vector<long> extents = screen_.FrameExtents(main_);
    // The list is empty when the window manager has not set all four values.
    if (extents.size() == 4) {
        report_.Numbers("frame_extents", extents);
    }

    if (!options_.startup_only) {
        MeasureMemoryAndIdle();
        MeasureClicks();
        MeasureHandOvers();
        report_.Count("vmrss_after_kib", StatusKib(pid_, "VmRSS"));
    }

    // EXIT, as a person would end it.
    screen_.MovePointer(client_x_ + 176, client_y_ + 220);
    // The pointer is in the middle of the third box of kButtons: 136 + 81 / 2 = 176 and 200 + 41 /
    // 2 = 220, in whole numbers.
    screen_.Click();
    screen_.Flush();
    const std::optional<int> status = program.Wait(options_.timeout_ms);
    // -1 says that no exit was seen in time; Run then returns 1.
    report_.Count("exit_status", status ? *status : -1);
    report_.Flush();
    return status && *status == 0 ? 0 : 1;
}

// Keeps handling events while it waits. Pump comes back after each batch, hence the loop; a zero
// or negative time returns at once.
void Trial::Idle(double ms) {
    const double until = Now() + ms;
    while (Now() < until) {
        screen_.Pump(until);
    }
}

void Trial::MeasureMemoryAndIdle() {
    // Started before the settling wait, so that its own start-up stays out of the idle figures. On
    // the early return below, its destructor kills it.
    std::optional<Child> bare;
    if (!options_.bare.empty()) {
        bare.emplace(options_.bare, std::vector<std::string>{}, options_.log);
    }
    // Waits for what is left of the settling time: with 1000 ms wanted and 200 ms gone since the
    // drawing, 800 ms.
    Idle(drawn_at_ + options_.settle_ms - Now());
    report_.Count("vmrss_kib", StatusKib(pid_, "VmRSS"));
    report_.Count("rssanon_kib", StatusKib(pid_, "RssAnon"));
    report_.Flush();
    if (options_.idle_ms <= 0) {
        return;
    }
    const CpuTime program_before = ReadCpu(pid_);
    const CpuTime bare_before = bare ? ReadCpu(bare->Pid()) : CpuTime{};
    const double from = Now();
    Idle(options_.idle_ms);
    // Read in the same order as before the wait, so both programs are measured over nearly the
    // same span.
    const CpuTime program_after = ReadCpu(pid_);
    const CpuTime bare_after = bare ? ReadCpu(bare->Pid()) : CpuTime{};
    report_.Time("idle_span_ms", Now() - from);
    report_.Time("idle_cpu_ms", program_after.exact_ms - program_before.exact_ms);
    report_.Time("idle_stat_ms", program_after.stat_ms - program_before.stat_ms);
    if (bare) {
        report_.Time("bare_cpu_ms", bare_after.exact_ms - bare_before.exact_ms);
        report_.Time("bare_stat_ms", bare_after.stat_ms - bare_before.stat_ms);
        bare->Stop();
    }
    report_.Flush();
}

bool Trial::WaitFocus(Window notice) {
    return screen_.WaitUntil([&] { return screen_.HasFocus(notice); }, options_.timeout_ms);
}

bool Trial::Dismiss(Window notice) {
    if (!WaitFocus(notice)) {
        return false;
    }
    // Return goes to whichever window has the keyboard, so it is sent just after the notice is
    // seen to have it.
    screen_.PressReturn();
    screen_.Flush();
    return screen_.WaitUntil([&] { return !screen_.IsMapped(notice); }, options_.timeout_ms);
}

void Trial::DismissOrFail(Window notice) {
    if (!Dismiss(notice)) {
        Fail("a notice could not be dismissed with Return");
    }
}

// Ends once a full timeout passes without another notice, so a late answer is not taken for the
// answer to the next request.
void Trial::Recover(std::size_t from) {
    while (const std::optional<Mapping> late =
               screen_.WaitMapped(from, options_.notice_title, pid_, options_.timeout_ms)) {
        // Moved on before dismissing, or the same mapping would be found again and the loop would
        // not end.
        from = screen_.MappingCount();
        Dismiss(late->window);
    }
}

std::optional<Mapping> Trial::NoticeSince(std::size_t before, int& lost, bool focused) {
    const std::optional<Mapping> notice =
        screen_.WaitMapped(before, options_.notice_title, pid_, options_.timeout_ms);
    // With `focused`, a notice that is mapped but does not get the keyboard is lost too; Recover
    // starts from `before` and so finds it again.
    if (!notice || (focused && !WaitFocus(notice->window))) {
        ++lost;
        Recover(before);
        return std::nullopt;
    }
    return notice;
}

void Trial::Dump(const Image& image, const char* what) {
    if (!options_.dump.empty() && !image.pixels.empty()) {
        // The running number keeps names apart and in order: the second image of process 4321
        // becomes 4321-2-notice.ppm.
        WriteImage(image, options_.dump + "/" + std::to_string(pid_) + "-" +
                              std::to_string(++dumped_) + "-" + what + ".ppm");
    }
}

// The final look is known only afterwards: the notice is read until it has been quiet for
// quiet_ms, and then the earliest reading that showed the settled image is picked. The quiet time
// itself is therefore not part of the result.
double Trial::NoticeDrawn(Window notice, double since, const char* step) {
    Painting painting(screen_, notice, since);
    // The result is not needed here: without the keyboard the drawing is still timed, and
    // dismissing the notice checks the focus again.
    WaitFocus(notice);
    const Shot settled = painting.Settle(options_.quiet_ms, options_.timeout_ms);
    const Shot& first = painting.FirstShowing(settled);
    if (tracing) {
        std::string judged;
        for (const Shot& shot : painting.Shots()) {
            char one[48];
            std::snprintf(one, sizeof one, " %ld@%.3f", Differences(shot.image, settled.image),
                          shot.drawn_at - since);
            judged += one;
        }
        std::fprintf(stderr, "trace %s: ink %ld, differing pixels at each reading:%s\n", step,
                     Ink(settled.image), judged.c_str());
    }
    // Late means that no drawing since `since` was found for the settled image, so there is no
    // time to report.
    if (settled.late) {
        Dump(settled.image, "notice-not-drawn");
        Fail(
            "a notice was mapped but nothing was drawn to it; a program that draws later than "
            "--quiet-ms after its map needs a larger one");
    }
    for (const Shot& shot : painting.Shots()) {
        // Compared by address, so that just the chosen reading gets the name, not others with
        // equal pixels.
        Dump(shot.image, &shot == &first ? "notice-first-showing" : "notice");
    }
    Trace(step, first.drawn_at);
    return first.drawn_at;
}

void Trial::TimeNotice(const char* sent_step, const std::function<void()>& send,
                       const char* mapped_step, std::vector<double>& mapped,
                       std::vector<double>& drawn, int& lost) {
    const std::size_t before = screen_.MappingCount();
    const double sent = Now();
    send();
    screen_.Flush();
    // Traced after the flush, so that writing the trace does not hold up the input.
    Trace(sent_step, sent);
    const std::optional<Mapping> notice = NoticeSince(before, lost);
    if (!notice) {
        return;
    }
    Trace(mapped_step, notice->at);
    mapped.push_back(notice->at - sent);
    drawn.push_back(NoticeDrawn(notice->window, sent, "notice drawn") - sent);
    DismissOrFail(notice->window);
}

void Trial::MeasureClicks() {
    std::vector<double> times;
    std::vector<double> drawn;
    int lost = 0;
    screen_.MovePointer(client_x_ + 60, client_y_ + 27);
    // The server has the pointer on the first button, (16 + 44, 11 + 16), before the first click;
    // it is not moved again, so the later clicks land there too.
    screen_.Sync();
    for (int i = 0; i < options_.clicks; ++i) {
        // The gap begins after the last notice has gone, as TimeNotice returns after dismissing
        // it.
        Idle(options_.gap_ms);
        TimeNotice(
            "click sent", [&] { screen_.Click(); }, "notice mapped", times, drawn, lost);
    }
    report_.Times("click_ms", times);
    report_.Times("click_drawn_ms", drawn);
    report_.Count("click_lost", lost);
    report_.Flush();
}

// Puts the keyboard focus on "Value 1" without clicking it: pressed there,
// released off it. The press also has openbox give the window the keyboard.
void Trial::FocusFirstButton() {
    screen_.MovePointer(client_x_ + 60, client_y_ + 27);
    screen_.Sync();
    screen_.Press(true);
    screen_.Sync();
    screen_.MovePointer(client_x_ + 60, client_y_ + 120);
    screen_.Sync();
    // Released at y 120, between the first button's lower edge at 44 and EXIT's upper edge at 200,
    // so no button is clicked.
    screen_.Press(false);
    screen_.Sync();
}

void Trial::MeasureHandOvers() {
    std::vector<double> times;
    std::vector<double> drawn;
    int lost = 0;
    int reactivated = 0;
    for (int i = 0; i < options_.handovers; ++i) {
        // Both buttons by the keyboard, in one batch: Space on "Value 1",
        // Tab, Space on "Value 2". Clicks cannot do it: Qt gives a button
        // release followed at once by a pointer move the move's position,
        // which loses the first click, and key events sent after pointer
        // events in one batch can overtake them.
        FocusFirstButton();
        Idle(options_.gap_ms);
        if (!screen_.WaitUntil([&] { return screen_.HasFocus(main_); }, 100)) {
            // Openbox usually gives it back on the press, but not always.
            screen_.Activate(main_);
            if (!screen_.WaitUntil([&] { return screen_.HasFocus(main_); }, options_.timeout_ms)) {
                char where[96];
                std::snprintf(where, sizeof where, "it is on 0x%lx, the window is 0x%lx",
                              screen_.Focus(), main_);
                Fail(std::string("the main window did not get the keyboard back; ") + where);
            }
            ++reactivated;
        }
        // Counted before the keys go out, or a quick notice could be mapped below the index and
        // missed.
        const std::size_t before = screen_.MappingCount();
        screen_.PressKey(XK_space);
        screen_.PressKey(XK_Tab);
        screen_.PressKey(XK_space);
        screen_.Flush();
        // Not a reported figure: it is the time from which drawings count for the first notice.
        const double keys_sent = Now();
        Trace("keys sent", keys_sent);
        // The keyboard is required here because TimeNotice below sends Return without checking
        // where it goes.
        const std::optional<Mapping> read = NoticeSince(before, lost, true);
        if (!read) {
            continue;
        }
        Trace("first notice mapped", read->at);
        // Return once "Read." shows, as a person would press it.
        NoticeDrawn(read->window, keys_sent, "first notice drawn");
        // The first notice is already in the count TimeNotice takes, so what it finds is the
        // second one, mapped after Return was sent.
        TimeNotice(
            "return sent", [&] { screen_.PressReturn(); }, "second notice mapped", times, drawn,
            lost);
    }
    report_.Times("handover_ms", times);
    report_.Times("handover_drawn_ms", drawn);
    // A round adds either one time or one loss, whichever of its notices failed, so times and
    // losses together equal the rounds asked for.
    report_.Count("handover_lost", lost);
    report_.Count("handover_reactivated", reactivated);
    report_.Flush();
}

}  // namespace driver
