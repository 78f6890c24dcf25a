#pragma once

// How long a test of the whole window waits for its jobs (a scan, an archive
// run, a library load) to answer. The wait returns the moment they answer; the
// bound only ends a test whose jobs never do. A machine at a load of 30 or
// more makes the same jobs take many times as long as an idle one, so the
// bound is generous, and it stays inside the test's own time limit (300 s) so
// that the failure names the wait rather than the clock.
namespace Fixtures {

inline constexpr int jobsAnswerWithinMs = 240000;

} // namespace Fixtures
