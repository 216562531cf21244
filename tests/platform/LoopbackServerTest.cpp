#include "LoopbackServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

using namespace std::chrono_literals;

TEST(LoopbackServer, StopsAtOnceAlsoWhenDestroyedRightAfterItStarted) {
    // A fixture that never sends anything destroys its server at once; that must not hang.
    auto finished = std::make_shared<std::promise<void>>();
    std::future<void> done = finished->get_future();
    std::thread([finished] {
        for (int i = 0; i < 200; ++i)
            testsupport::LoopbackServer server;
        finished->set_value();
    }).detach();
    ASSERT_EQ(done.wait_for(20s), std::future_status::ready) << "a server's destructor hung";
}
