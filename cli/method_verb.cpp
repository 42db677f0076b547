#include "cli_verb.h"

#include "cli_output.h"
#include "stego_engine.h"

using namespace Qt::StringLiterals;

namespace {

// A second line when the method would refuse this carrier, so that a
// script learns it before trying.
int run_method(const CliCall &call)
{
    const QString &path = call.operands.at(0);
    const QString refusal = StegoEngine::header_refusal(path);
    return CliOutput::result(StegoEngine::detect_method(path).toUtf8() + '\n' +
                             (refusal.isEmpty() ? QByteArray() : refusal.toUtf8() + '\n'));
}

} // namespace

CliVerb CliVerb::method()
{
    return {u"method"_s, {u"method PATH"_s}, uR"(print the method chosen for PATH and,
on a second line, why it would refuse
that file, if its headers tell)"_s, 1, {}, run_method};
}
