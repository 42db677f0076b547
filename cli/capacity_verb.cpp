#include "cli_verb.h"

#include "cli_output.h"
#include "stego_engine.h"

using namespace Qt::StringLiterals;

namespace {

int run_capacity(const CliCall &call)
{
    return CliOutput::result(StegoEngine::capacity_info(call.operands.at(0)).toUtf8() + '\n');
}

} // namespace

CliVerb CliVerb::capacity()
{
    return {u"capacity"_s, {u"capacity PATH"_s}, u"print the capacity estimate for PATH"_s, 1, {},
            run_capacity};
}
