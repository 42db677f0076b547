#include "stop_signal.h"

#include "cli_app.h"

#include <csignal>

namespace {

volatile std::sig_atomic_t stop_signal = 0;

extern "C" void note_stop_signal(int signal_number)
{
    stop_signal = signal_number;
}

} // namespace

void StopSignal::catch_stops()
{
    struct sigaction action {};
    action.sa_handler = note_stop_signal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a read of standard input must return to see the signal.
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A parent may have started us with them blocked; they must still stop
    // the job, and one that arrived before now is delivered here.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigprocmask(SIG_UNBLOCK, &stops, nullptr);
}

bool StopSignal::received()
{
    return stop_signal != 0;
}

int StopSignal::exit_code()
{
    return CliApp::EXIT_SIGNAL_BASE + int(stop_signal);
}
