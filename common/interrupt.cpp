#include "interrupt.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <initializer_list>

#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#if defined(__linux__) && defined(SIGEV_THREAD_ID)
#define HAVE_THREAD_TIMERS 1
#ifndef sigev_notify_thread_id
#define sigev_notify_thread_id _sigev_un._tid
#endif
#endif

namespace {

// Written by the handler, read by every thread: a lock-free atomic is
// safe in both.
std::atomic<int> interruptedBy{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler may not take a lock");

// The wake-ups' signal: ignored by default, so that its handler changes
// nothing for one sent from outside but the wake-up itself.
constexpr int kWakeUpSignal = SIGURG;
constexpr long kWakeUpNanoseconds = 20L * 1000 * 1000;

extern "C" void noteInterrupt(int signal)
{
    int none = 0;
    interruptedBy.compare_exchange_strong(none, signal);
}

// Only there to end the call the thread sleeps in.
extern "C" void noteWakeUp(int) {}

sigset_t interruptSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&set, s);
    return set;
}

#ifdef HAVE_THREAD_TIMERS
// A thread's own timer, made at its first wake-ups and kept for its next.
struct WakeUpTimer {
    timer_t timer{};
    bool made = false;
    ~WakeUpTimer()
    {
        if (made)
            timer_delete(timer);
    }
};
thread_local WakeUpTimer wakeUps;
#endif

// Every nanoseconds from now on; 0: no more.
void setWakeUps(long nanoseconds)
{
#ifdef HAVE_THREAD_TIMERS
    if (!wakeUps.made) {
        if (nanoseconds == 0)
            return;
        sigevent event{};
        event.sigev_notify = SIGEV_THREAD_ID;
        event.sigev_signo = kWakeUpSignal;
        event.sigev_notify_thread_id = pid_t(syscall(SYS_gettid));
        if (timer_create(CLOCK_MONOTONIC, &event, &wakeUps.timer) != 0)
            return;
        wakeUps.made = true;
    }
    itimerspec every{};
    every.it_interval.tv_nsec = nanoseconds;
    every.it_value.tv_nsec = nanoseconds;
    timer_settime(wakeUps.timer, 0, &every, nullptr);
#else
    (void)nanoseconds;
#endif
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
    struct sigaction wakeUp {};
    wakeUp.sa_handler = noteWakeUp;
    sigemptyset(&wakeUp.sa_mask);
    wakeUp.sa_flags = 0;   // no SA_RESTART either: the call it wakes returns
    sigaction(kWakeUpSignal, &wakeUp, nullptr);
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
    // Unblocked, should this thread have them blocked, so that the signal
    // ends the process here.
    const sigset_t interrupts = interruptSignals();
    pthread_sigmask(SIG_UNBLOCK, &interrupts, nullptr);
    std::raise(s);
    std::_Exit(128 + s);   // only if the signal did not end the process
}

sigset_t blockInterrupts()
{
    const sigset_t interrupts = interruptSignals();
    sigset_t before;
    sigemptyset(&before);
    pthread_sigmask(SIG_BLOCK, &interrupts, &before);
    return before;
}

void restoreSignalMask(const sigset_t& mask)
{
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
}

void startWakeUps()
{
    setWakeUps(kWakeUpNanoseconds);
}

void stopWakeUps()
{
    // A wake-up already sent is taken on the way back from this call,
    // where it ends nothing.
    setWakeUps(0);
}

void wakeThread(pthread_t thread)
{
    pthread_kill(thread, kWakeUpSignal);
}
