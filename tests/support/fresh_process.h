// For tests that take state a process can take only once: GTK keeps the display and the scale
// (GDK_SCALE) it first opens for the life of the process. The first such test of a process runs in
// place; each later one runs in a fresh run of this test binary filtered to that test alone, whose
// result becomes the test's. So the binary passes run whole and in any order, and under ctest (one
// process per test) every test runs in place.
#pragma once

namespace kestrum::test {

// Call at the start of the test's SetUp. True when the running test has run in a fresh process
// (its failures, with that run's output, are this test's): the test then does nothing more here.
// False when it runs here: the first such test of the process, or the fresh run itself.
bool ran_in_fresh_process();

}  // namespace kestrum::test
