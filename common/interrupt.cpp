#include "interrupt.h"

#include <csignal>
#include <cstdlib>
#include <initializer_list>

#include <signal.h>

namespace {

// Written by the handler, read by every thread: the one signal-safe kind
// of shared state.
volatile std::sig_atomic_t interruptedBy = 0;

extern "C" void noteInterrupt(int signal)
{
    if (interruptedBy == 0)
        interruptedBy = signal;
}

} // namespace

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
    const int s = interruptedBy != 0 ? int(interruptedBy) : SIGINT;
    std::signal(s, SIG_DFL);
    std::raise(s);
    std::_Exit(128 + s);   // only if the signal did not end the process
}
