#pragma once

#include <QString>

#include <functional>

// Outcome of every encode and decode: on success the path written (encode)
// or the message found (decode); on failure a text for the user.
struct Result {
    bool ok = false;
    QString text;
};

// Percentage done, 0 to 100. An empty function means nobody listens. A
// listener may throw JobCancelled (job_cancelled.h) to stop the job there.
// The payload operations may also report StegoEngine::PROGRESS_BUSY.
using ProgressCallback = std::function<void(int)>;
