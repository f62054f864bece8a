// Interrupts, shared by both programs: SIGINT, SIGTERM and SIGHUP ask the
// run to stop after the last whole frame, and a file-size limit is a write
// error rather than the end of the process.
#ifndef COMMON_INTERRUPT_H
#define COMMON_INTERRUPT_H

#include <pthread.h>
#include <signal.h>

// Installs handlers for SIGINT, SIGTERM and SIGHUP that only note the
// signal (without SA_RESTART, so that a read or write blocked on a pipe
// returns), and ignores SIGXFSZ, so that a write past RLIMIT_FSIZE fails
// with EFBIG and the program cuts its output back to whole frames. Called
// first thing in main, before any file is touched.
void watchForInterrupts();

// The signal that asked the program to stop, or 0.
int interruptSignal();

// Ends the process by the signal that interrupted it, with its default
// action restored, so that the shell sees what it would have seen without
// the handler (status 128 + N: 130 for SIGINT, 143 for SIGTERM, 129 for
// SIGHUP) and a script's loop stops too.
[[noreturn]] void endByInterrupt();

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread and returns the
// mask it had before, for restoreSignalMask. Threads are started between
// the two: a thread starts with its creator's mask, so that it never takes
// an interrupt, not even in its first instructions. An interrupt taken by
// a thread that is not the one asleep on a descriptor would leave that
// one asleep; only the main thread takes them.
sigset_t blockInterrupts();
void restoreSignalMask(const sigset_t& mask);

// From startWakeUps to stopWakeUps the calling thread is woken every
// 20 ms from any call it sleeps in (a write to a full pipe), which then
// returns EINTR or a short count: the caller goes on with the call unless
// interruptSignal() says to stop. An interrupt that came between the
// caller's last look at interruptSignal() and the call going to sleep is
// so seen within 20 ms, instead of never while nobody reads the pipe.
void startWakeUps();
void stopWakeUps();

// Wakes thread from a call it sleeps in, in the same way (the call
// returns EINTR or a short count); nothing when it sleeps in none.
void wakeThread(pthread_t thread);

#endif
