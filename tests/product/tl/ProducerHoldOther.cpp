// The other process of TwoProcessesOnOneSensor (ProducerHoldTest.cpp): a second GenTL consumer
// of the real PovixTL.cti, started by that test with one end of a socket pair, whose
// descriptor it reads from the environment. It takes a step for each byte that comes on its
// link and answers each with a byte (1 once it has failed), and ends when the link closes:
// exit status 0 when every step went as expected. A program of its own, not a test, so a test
// run never lists it; started by hand it refuses with exit status 2.

#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "tests/product/tl/ProducerHoldSteps.h"

using namespace HoldSteps;

namespace {

int linkFd = -1;

} // namespace

TEST(OtherProcess, TakesItsSteps)
{
    Session s(kProducer);
    ASSERT_TRUE(s.OpenSystem()) << s.Error();
    ASSERT_TRUE(s.OpenInterface(0)) << s.Error();
    char step = 0;
    while (recv(linkFd, &step, 1, 0) == 1) {
        if (step == 'r') {
            ExpectRefusedAsBusy(s);
        } else if (step == 'o') {
            ExpectOpens(s);
        } else if (step == 'c') {
            EXPECT_TRUE(s.CloseDevice()) << s.Error();
        }
        const char failed = HasFailure() ? 1 : 0;
        if (send(linkFd, &failed, 1, MSG_NOSIGNAL) != 1)
            break;
    }
    EXPECT_TRUE(s.Close()) << s.Error();
}

int main(int argc, char **argv)
{
    const char *linkText = std::getenv(kLinkVariable);
    if (linkText == nullptr) {
        std::fprintf(stderr, "the other process of TwoProcessesOnOneSensor: started by that test only\n");
        return 2;
    }
    linkFd = std::atoi(linkText);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
