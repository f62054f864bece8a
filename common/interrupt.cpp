#include "interrupt.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <initializer_list>

#include <signal.h>

namespace {

// Written by the handler, read by every thread: a lock-free atomic is
// safe in both.
std::atomic<int> interruptedBy{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler may not take a lock");

extern "C" void noteInterrupt(int signal)
{
    int none = 0;
    interruptedBy.compare_exchange_strong(none, signal);
}

}   // namespace

void watchForInterrupts()
{
    struct sigaction action {};
    action.sa_handler = noteInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;   // no SA_RESTART
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        sigaction(s, &action, nullptr);
    std::signal(SIGXFSZ, SIG_IGN);
}

int interruptSignal()
{
    return interruptedBy;
}

void endByInterrupt()
{
    const int s = interruptedBy != 0 ? interruptedBy.load() : SIGINT;
    std::signal(s, SIG_DFL);
    std::raise(s);
    std::_Exit(128 + s);   // only if the signal did not end the process
}
