/*
 * Polls every millisecond for a visible modal message box, records it once in seen_, then clicks
 * its first button unless dismissal is off. The observer runs before that click, while the box is
 * still up. With dismissal off, current_ keeps later ticks from recording the same box again.
 */
#include "NoticeWatcher.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>

NoticeWatcher::NoticeWatcher(std::function<std::vector<int>()> observe)
    : observe_(std::move(observe)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { Check(); });
    timer_.start(1);
}

std::vector<std::string> NoticeWatcher::Texts() const {
    std::vector<std::string> texts;
    for (const SeenNotice& notice : seen_) {
        texts.push_back(notice.text);
    }
    return texts;
}

void NoticeWatcher::Check() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible()) {
        return;
    }
    if (box != current_) {
        current_ = box;
        SeenNotice notice;
        notice.text = box->text().toStdString();
        notice.title = box->windowTitle().toStdString();
        notice.button_count = static_cast<int>(box->buttons().size());
        if (!box->buttons().isEmpty()) {
            // Drops the mnemonic marker, so "&OK" is recorded as "OK".
            notice.button_text = box->buttons().front()->text().remove('&').toStdString();
        }
        notice.application_modal = box->windowModality() == Qt::ApplicationModal;
        notice.width = box->width();
        notice.height = box->height();
        if (observe_) {
            notice.observed = observe_();
        }
        seen_.push_back(notice);
    }
    if (dismiss_ && !box->buttons().isEmpty()) {
        // Cleared before the click because a later box may reuse this address and must still count
        // as new.
        current_ = nullptr;
        box->buttons().front()->click();
    }
}
