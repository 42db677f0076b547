#pragma once

#include "job_cancelled.h"
#include "result.h"

#include <exception>
#include <new>

// The last line of defence for "never throws outward": whatever escapes `f`
// becomes a failed Result. The two texts name what was being done, so the
// user reads "while reading the image" rather than a bare "internal error".
template <typename F> Result guarded(F &&f, const char *out_of_memory, const char *unexpected)
{
    try {
        return f();
    } catch (const JobCancelled &) {
        return {false, QString::fromUtf8(JobCancelled::TEXT)};
    } catch (const std::bad_alloc &) {
        return {false, QString::fromUtf8(out_of_memory)};
    } catch (const std::exception &e) {
        return {false, QString::fromLocal8Bit(e.what())};
    } catch (...) {
        return {false, QString::fromUtf8(unexpected)};
    }
}
