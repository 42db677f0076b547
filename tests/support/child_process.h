#pragma once

// Runs one engine call in a forked child, so that a test can impose what a
// real machine imposes (a file size limit, as on a full disk), survive what
// must not happen (a call that blocks on a FIFO, a runaway allocation) and
// measure the call's peak memory on its own.

#include "stego_engine.h"

#include <QString>

#include <functional>

#include <sys/resource.h>

struct ChildOutcome {
    bool finished = false; // exited normally with a reported result
    int signal = 0;        // the signal that ended it, if any (SIGALRM: timed out)
    Result result;
    long peak_rss_kb = 0;

    QString describe() const;
};

class ChildProcess {
public:
    static constexpr rlim_t NO_LIMIT = RLIM_INFINITY;

    // `file_size_limit`: how large a file the child may write (RLIMIT_FSIZE);
    // a write past it fails with EFBIG instead of killing the child.
    // `address_space_kb`: how much more address space than it has at the
    // start the child may map (RLIMIT_AS), so that a runaway allocation
    // fails inside the call instead of taking the machine's memory. Not
    // applied under AddressSanitizer, whose shadow memory is mapped on
    // demand far beyond any such limit.
    static ChildOutcome run(const std::function<Result()> &job, unsigned timeout_s = 60,
                            rlim_t file_size_limit = NO_LIMIT, rlim_t address_space_kb = NO_LIMIT);
};
