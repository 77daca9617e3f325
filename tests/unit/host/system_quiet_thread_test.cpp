// Helper threads take no signal sent to the process: the ways out run on the main thread only.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>

#include "host/system.h"

namespace {

sigset_t mask_of_this_thread() {
    sigset_t mask{};
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return mask;
}

TEST(SignalQuietThread, BlocksTheSignalsOfTheWaysOutAndKeepsTheFaults) {
    sigset_t seen{};
    std::thread thread = host::signal_quiet_thread([&] { seen = mask_of_this_thread(); });
    thread.join();
    for (int sig : {SIGTERM, SIGHUP, SIGQUIT, SIGINT, SIGPIPE, SIGTSTP, SIGCONT, SIGWINCH})
        EXPECT_EQ(sigismember(&seen, sig), 1) << strsignal(sig);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) EXPECT_EQ(sigismember(&seen, sig), 0) << strsignal(sig);
}

TEST(SignalQuietThread, LeavesTheStartersMaskAsItWas) {
    const sigset_t before = mask_of_this_thread();
    host::signal_quiet_thread([] {}).join();
    const sigset_t after = mask_of_this_thread();
    for (int sig = 1; sig < NSIG; ++sig)
        EXPECT_EQ(sigismember(&after, sig), sigismember(&before, sig)) << sig;
}

// A signal sent to the process while only a quiet thread could take it waits for a thread that can:
// it is never handled on the quiet thread.
std::atomic<pthread_t> handled_on{};
void note_thread(int) {
    handled_on = pthread_self();
}

TEST(SignalQuietThread, ProcessSignalIsHandledOnTheStarter) {
    struct sigaction action {
    }, old{};
    action.sa_handler = note_thread;
    sigaction(SIGUSR1, &action, &old);
    std::atomic<bool> sent{false};
    std::thread thread = host::signal_quiet_thread([&] {
        kill(getpid(), SIGUSR1);
        sent = true;
    });
    thread.join();
    ASSERT_TRUE(sent);
    EXPECT_TRUE(pthread_equal(handled_on.load(), pthread_self()));
    sigaction(SIGUSR1, &old, nullptr);
}

}  // namespace
