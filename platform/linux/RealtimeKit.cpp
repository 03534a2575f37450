#include "RealtimeKit.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <memory>

namespace {

constexpr const char* kService = "org.freedesktop.RealtimeKit1";
constexpr const char* kObject = "/org/freedesktop/RealtimeKit1";
constexpr const char* kInterface = "org.freedesktop.RealtimeKit1";

struct Pending {
    bool done = false;
    sd_bus_message* reply = nullptr;
};

int OnReply(sd_bus_message* reply, void* userdata, sd_bus_error* /*error*/) {
    auto* pending = static_cast<Pending*>(userdata);
    pending->done = true;
    pending->reply = sd_bus_message_ref(reply);
    return 0;
}

struct MessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

}  // namespace

RealtimeKit::RealtimeKit(std::chrono::milliseconds budget)
    : deadline_(std::chrono::steady_clock::now() + budget) {}

RealtimeKit::~RealtimeKit() {
    if (bus_ != nullptr) {
        sd_bus_close_unref(bus_);
    }
}

std::chrono::microseconds RealtimeKit::Remaining() const {
    return std::chrono::duration_cast<std::chrono::microseconds>(deadline_ -
                                                                 std::chrono::steady_clock::now());
}

// sd_bus_open_system() only starts connecting: the handshake is served by the
// first exchange's wait, under the same deadline.
bool RealtimeKit::Connected() {
    if (!tried_) {
        tried_ = true;
        if (sd_bus_open_system(&bus_) < 0) {
            bus_ = nullptr;
            failed_ = true;
        }
    }
    return bus_ != nullptr && !failed_;
}

// Sends `call` and serves the connection until its reply comes or the budget
// is spent. Returns the reply (a new reference), or null for an error reply
// or none. No answer, or the bus saying that nobody serves the name, ends all
// further asking.
sd_bus_message* RealtimeKit::Exchange(sd_bus_message* call) {
    const std::chrono::microseconds left = Remaining();
    Pending pending;
    sd_bus_slot* slot = nullptr;
    // A zero timeout would mean sd-bus's default of 25 s.
    if (left.count() <= 0 || sd_bus_call_async(bus_, &slot, call, OnReply, &pending,
                                               static_cast<uint64_t>(left.count())) < 0) {
        failed_ = true;
        return nullptr;
    }
    while (!pending.done) {
        const int processed = sd_bus_process(bus_, nullptr);
        if (processed < 0) {
            break;
        }
        if (processed > 0) {
            continue;
        }
        const std::chrono::microseconds wait = Remaining();
        if (wait.count() <= 0) {
            break;
        }
        const int waited = sd_bus_wait(bus_, static_cast<uint64_t>(wait.count()));
        if (waited < 0 && waited != -EINTR) {
            break;
        }
    }
    sd_bus_slot_unref(slot);
    Message reply(pending.reply);
    if (!pending.done) {
        failed_ = true;
        return nullptr;
    }
    if (sd_bus_message_is_method_error(reply.get(), nullptr)) {
        for (const char* hopeless : {SD_BUS_ERROR_SERVICE_UNKNOWN, SD_BUS_ERROR_NAME_HAS_NO_OWNER,
                                     SD_BUS_ERROR_NO_REPLY, SD_BUS_ERROR_TIMEOUT}) {
            failed_ = failed_ || sd_bus_message_is_method_error(reply.get(), hopeless);
        }
        return nullptr;
    }
    return reply.release();
}

std::optional<std::int64_t> RealtimeKit::Property(const char* name, char type) {
    if (!Connected()) {
        return std::nullopt;
    }
    sd_bus_message* raw = nullptr;
    if (sd_bus_message_new_method_call(bus_, &raw, kService, kObject,
                                       "org.freedesktop.DBus.Properties", "Get") < 0) {
        return std::nullopt;
    }
    Message call(raw);
    if (sd_bus_message_append(call.get(), "ss", kInterface, name) < 0) {
        return std::nullopt;
    }
    Message reply(Exchange(call.get()));
    const char contents[2] = {type, '\0'};
    if (!reply || sd_bus_message_enter_container(reply.get(), 'v', contents) <= 0) {
        return std::nullopt;
    }
    if (type == 'i') {
        int32_t value = 0;
        if (sd_bus_message_read_basic(reply.get(), 'i', &value) > 0) {
            return value;
        }
    } else {
        int64_t value = 0;
        if (sd_bus_message_read_basic(reply.get(), 'x', &value) > 0) {
            return value;
        }
    }
    return std::nullopt;
}

bool RealtimeKit::Call(const char* method, const char* types, std::uint64_t thread,
                       std::int32_t value) {
    if (!Connected()) {
        return false;
    }
    sd_bus_message* raw = nullptr;
    if (sd_bus_message_new_method_call(bus_, &raw, kService, kObject, kInterface, method) < 0) {
        return false;
    }
    Message call(raw);
    // "tu" and "ti" take the value as 32 bits either way.
    if (sd_bus_message_append(call.get(), types, thread, value) < 0) {
        return false;
    }
    return Message(Exchange(call.get())) != nullptr;
}

std::optional<std::int64_t> RealtimeKit::MaxRealtimePriority() {
    return Property("MaxRealtimePriority", 'i');
}

std::optional<std::int64_t> RealtimeKit::MinNiceLevel() { return Property("MinNiceLevel", 'i'); }

std::optional<std::int64_t> RealtimeKit::RTTimeUSecMax() { return Property("RTTimeUSecMax", 'x'); }

bool RealtimeKit::MakeThreadRealtime(pid_t thread, unsigned priority) {
    return Call("MakeThreadRealtime", "tu", static_cast<std::uint64_t>(thread),
                static_cast<std::int32_t>(priority));
}

bool RealtimeKit::MakeThreadHighPriority(pid_t thread, int nice) {
    return Call("MakeThreadHighPriority", "ti", static_cast<std::uint64_t>(thread),
                static_cast<std::int32_t>(nice));
}
