// The main of every test program: the tests compare local times and texts, so they run in
// UTC and the C locale whoever starts them (ctest, a shell in another zone, a debugger).
// The settings go into the environment too, for the programs the tests start.
// The message writers' logs never wrap unless a test asks for it: their line counts run on
// from test to test in a program without the runtime state aid (runtime_state_fixture.h), so
// one writing more than the default 30,000 lines across its tests would wrap in the middle of
// some test, closing that test's log (a capture, or standard error) and opening col.out in the
// current directory.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>

int main(int argc, char** argv) {
    setenv("TZ", "UTC", 1);
    tzset();
    setenv("LC_ALL", "C", 1);
    std::setlocale(LC_ALL, "C");
    setenv("COLL_WRAPLINES", "0", 0);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
