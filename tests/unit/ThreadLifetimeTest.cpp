// How a thread object ends: whoever frees it, no part of it goes while its
// body still runs, and a body that frees its own object leaves it alone.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>

#include "TThread.h"
#include "ThreadPriority.h"
#include "Wait.h"

// This executable's own allocator, so that one freed block can be kept
// aside and filled with a pattern: a write after it was freed shows up in
// the pattern.
namespace {

std::atomic<void*> watched_block{nullptr};
std::size_t watched_size = 0;
std::atomic<bool> watched_freed{false};
constexpr unsigned char kFreedPattern = 0xDB;

// Both deletes come here, not one through the other: seen inlined, a call of
// operator delete on a block from malloc looks to the compiler like a
// mismatched pair.
void Release(void* block) noexcept {
    if (block != nullptr && block == watched_block.load()) {
        std::memset(block, kFreedPattern, watched_size);
        watched_freed = true;
        return;  // Kept, so that later writes land in the pattern.
    }
    std::free(block);
}

}  // namespace

void* operator new(std::size_t size) {
    if (void* block = std::malloc(size == 0 ? 1 : size)) {
        return block;
    }
    throw std::bad_alloc();
}

// GoogleTest 1.15 (Debian 13) allocates with the nothrow form: left to the
// sanitizer's allocator, its blocks would come back here to free().
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size == 0 ? 1 : size);
}

void operator delete(void* block) noexcept { Release(block); }

void operator delete(void* block, std::size_t) noexcept { Release(block); }

void operator delete(void* block, const std::nothrow_t&) noexcept { Release(block); }

namespace {

// What the derived part of a thread saw when it was destroyed.
struct Witness {
    std::atomic<bool> body_running{false};
    std::atomic<bool> destroyed{false};
    std::atomic<bool> finished_at_destruction{false};
    std::atomic<bool> terminated_at_destruction{false};
};

// Polls a member of its own until asked to stop, as the worker does; it
// never asks itself to stop.
class Poller : public TThread {
  public:
    Poller(Witness& witness, Construction construction)
        : TThread(false, construction), witness_(witness) {}
    ~Poller() override {
        witness_.finished_at_destruction = Finished();
        witness_.terminated_at_destruction = Terminated();
        witness_.destroyed = true;
    }

  protected:
    void Execute() override {
        witness_.body_running = true;
        while (!Terminated()) {
            polls_.fetch_add(1);
            std::this_thread::sleep_for(1ms);
        }
    }

  private:
    Witness& witness_;
    std::atomic<long> polls_{0};
};

TEST(ThreadLifetimeTest, DeleteStopsAndWaitsForTheBodyBeforeTheDerivedPartGoes) {
    // A plain delete, the owner's smart pointer, and a thread that never ran.
    for (const char* how : {"delete", "unique_ptr"}) {
        SCOPED_TRACE(how);
        Witness witness;
        Poller* thread = New<Poller>(witness);
        ASSERT_TRUE(WaitUntil([&] { return witness.body_running.load(); }));
        if (std::string(how) == "delete") {
            delete thread;
        } else {
            std::unique_ptr<Poller> owner(thread);
        }
        ASSERT_TRUE(witness.destroyed);
        EXPECT_TRUE(witness.terminated_at_destruction);
        EXPECT_TRUE(witness.finished_at_destruction);
    }
}

class Idle : public TThread {
  public:
    explicit Idle(Construction construction) : TThread(true, construction) {}

  protected:
    void Execute() override { ADD_FAILURE() << "a thread never started ran its body"; }
};

TEST(ThreadLifetimeTest, ThreadNeverStartedIsFreedWithoutWaiting) { delete New<Idle>(); }

// Frees its own object from its body, then returns.
class SelfFreeing : public TThread {
  public:
    SelfFreeing(std::atomic<int>& tid, Construction construction)
        : TThread(true, construction), tid_(tid) {}

  protected:
    void Execute() override {
        tid_ = CurrentKernelThreadId();
        delete this;
    }

  private:
    std::atomic<int>& tid_;
};

bool KernelThreadGone(int tid) {
    struct stat task {};
    return stat(("/proc/self/task/" + std::to_string(tid)).c_str(), &task) != 0;
}

TEST(ThreadLifetimeTest, BodyThatFreesItsOwnObjectLeavesTheFreedObjectAlone) {
    std::atomic<int> tid{0};
    SelfFreeing* thread = New<SelfFreeing>(tid);
    watched_size = sizeof(SelfFreeing);
    watched_block = dynamic_cast<void*>(thread);
    thread->Start();
    ASSERT_TRUE(WaitUntil([&] { return watched_freed.load(); }));
    // The kernel thread is gone only once all of its code has run.
    ASSERT_TRUE(WaitUntil([&] { return tid != 0 && KernelThreadGone(tid); }));
    auto* bytes = static_cast<unsigned char*>(watched_block.exchange(nullptr));
    std::size_t written = 0;
    for (std::size_t i = 0; i < watched_size; ++i) {
        written += bytes[i] != kFreedPattern ? 1 : 0;
    }
    std::free(bytes);
    EXPECT_EQ(written, 0u) << "bytes of the freed object were written after it was freed";
}

// Only delete stops a thread first; any other way to destroy a running
// thread's object would leave its body running against the remains.
TEST(ThreadLifetimeDeathTest, RunningThreadDestroyedOtherwiseThanByDeleteIsRefusedLoudly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            Witness witness;
            Poller* thread = New<Poller>(witness);
            if (WaitUntil([&] { return witness.body_running.load(); })) {
                thread->~Poller();
            }
        },
        "a thread object was destroyed while its body was still running");
}

}  // namespace
