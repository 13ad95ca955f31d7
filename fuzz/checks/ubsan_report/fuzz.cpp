// The fuzz stage's own check, not a target: every input overflows a signed int, which
// UndefinedBehaviorSanitizer reports, and the program would go on after the report as after
// any finding of that kind that does not crash. CI runs it as it runs the targets and expects
// the run to fail with the report in its log; a run that passed would mean such a report in a
// target passes unseen too.

#include <climits>
#include <cstddef>
#include <cstdint>

namespace {
volatile int g_sum;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *, size_t size)
{
    int sum = INT_MAX;
    sum += 1 + int(size % 2);
    g_sum = sum;
    return 0;
}
