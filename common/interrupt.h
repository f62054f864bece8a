// Interrupts, shared by both programs: SIGINT, SIGTERM and SIGHUP ask the
// run to stop after the last whole frame, and a file-size limit is a write
// error rather than the end of the process.
#ifndef COMMON_INTERRUPT_H
#define COMMON_INTERRUPT_H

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

#endif
