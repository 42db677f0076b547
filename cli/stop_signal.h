#pragma once

// SIGINT and SIGTERM as sablewick-cli takes them: noted, so that a running
// encode or decode stops at its next progress point and removes its
// temporary file, instead of the process dying with it in place.
class StopSignal {
public:
    // Installs the handler and unblocks both signals.
    static void catch_stops();

    // Whether one of them has arrived.
    static bool received();

    // 128 plus the signal's number, as shells report a process it killed.
    static int exit_code();
};
