// Watches for message boxes on the GUI thread, records what each showed,
// and dismisses it the way a user would.
//
// A box's exec() runs its own event loop inside whatever the test was
// processing, so the watcher works from a timer that keeps firing there.
#pragma once

#include <QTimer>
#include <functional>
#include <string>
#include <vector>

struct SeenNotice {
    std::string text;
    std::string title;
    int button_count = 0;
    std::string button_text;
    bool application_modal = false;
    int width = 0;
    int height = 0;
    // Whatever the test wanted to know while the box was up.
    std::vector<int> observed;
};

class NoticeWatcher {
  public:
    // `observe` runs while each box is up, before it is dismissed.
    explicit NoticeWatcher(std::function<std::vector<int>()> observe = {});

    const std::vector<SeenNotice>& Seen() const { return seen_; }
    std::vector<std::string> Texts() const;
    void SetObserver(std::function<std::vector<int>()> observe) { observe_ = std::move(observe); }
    // Leaves boxes up until Dismiss(true) is called.
    void Dismiss(bool dismiss) { dismiss_ = dismiss; }

  private:
    void Check();

    std::function<std::vector<int>()> observe_;
    std::vector<SeenNotice> seen_;
    QTimer timer_;
    void* current_ = nullptr;
    bool dismiss_ = true;
};
