// Memory that runs out on the thread that takes one step of a request, against a real loopback
// peer: a request call that throws began nothing, and every request that began reaches its
// callbacks exactly once, whatever step found no memory, through an operation or a session task.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <string>
#include <vector>

#include "platform/http/operation_manager.h"
#include "platform/http/request_faults.h"
#include "platform/http/session.h"
#include "platform_http/local_server.h"
#include "support/scarce_steps.h"

namespace http_steps_test {
namespace {

using namespace platform::http;
using http_test::LocalServer;
using http_test::Outcome;

// One GET through a request operation or a session task; false when the call threw.
using Issue = std::function<bool(const std::string& url, Outcome& out)>;

template <typename Manager>
bool get(Manager& manager, const std::string& url, Outcome& out) {
    using TaskPtr = typename Manager::TaskPtr;
    try {
        manager.GET(
            url, platform::Value(),
            [&out](const TaskPtr&, const platform::Value& object) {
                ++out.successes;
                out.object = object;
            },
            [&out](const TaskPtr&, const ErrorPtr& error) {
                ++out.failures;
                out.error = error;
            });
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

std::shared_ptr<RequestOperationManager> operations() {
    static auto manager = RequestOperationManager::manager();
    return manager;
}

bool by_operation(const std::string& url, Outcome& out) { return get(*operations(), url, out); }

bool by_session_task(const std::string& url, Outcome& out) {
    static auto manager = SessionManager::create(nullptr);
    return get(*manager, url, out);
}

class RequestSteps : public testing::Test {
protected:
    void SetUp() override {
        server_.server().Get("/short", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("[\"C02A\"]", "application/json");
        });
        // Over 256 KiB: decoded aside, on a pool thread.
        server_.server().Get("/long", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("[\"C02A\"" + std::string(300 << 10, ' ') + "]", "application/json");
        });
        server_.start();
    }

    LocalServer server_;
};

const std::vector<std::pair<const char*, Issue>> kCarriers = {{"an operation", by_operation},
                                                               {"a session task", by_session_task}};

// However far the building got when memory ran out (the URL, the request, the operation or
// task, the transfer and its first step in libcurl), the call either throws, having begun
// nothing, or answers and the request ends in exactly one failure.
TEST_F(RequestSteps, ARequestThatFailsWhileItIsBuiltEndsOnceOrNeverBegan) {
    for (const auto& [carrier, issue] : kCarriers) {
        SCOPED_TRACE(carrier);
        // Counted on a request after a first one, which makes what every later one reuses.
        std::size_t allocations = 0;
        for (int warm = 0; warm < 2; ++warm) {
            Outcome out;
            testsupport::ScarceAtStep counted(RequestStep::Build, 0);
            ASSERT_TRUE(issue(server_.url("/short"), out));
            ASSERT_TRUE(http_test::run_main_until([&] { return out.successes + out.failures > 0; }));
            allocations = counted.asked(1);
        }
        ASSERT_GT(allocations, 0u);
        const std::size_t before = transfers_in_flight();
        int thrown = 0, failed = 0;
        for (std::size_t spared = 0; spared < allocations; ++spared) {
            SCOPED_TRACE("refused from allocation " + std::to_string(spared + 1) + " of " + std::to_string(allocations));
            Outcome out;
            bool issued;
            {
                testsupport::ScarceAtStep scarce(RequestStep::Build, 1, spared);
                issued = issue(server_.url("/short"), out);
                EXPECT_GT(scarce.refused(), 0u);
            }
            if (issued) {
                ++failed;
                ASSERT_TRUE(http_test::run_main_until([&] { return out.successes + out.failures > 0; }));
            } else {
                ++thrown;
            }
            http_test::settle(0.02);
            EXPECT_EQ(out.successes, 0);
            EXPECT_EQ(out.failures, issued ? 1 : 0);
            EXPECT_EQ(transfers_in_flight(), before) << "a transfer was left behind";
            EXPECT_EQ(operations()->operation_queue()->operation_count(), 0u) << "an operation was left behind";
        }
        // Both ways were taken: memory ran out before the request could be sent, and after.
        EXPECT_GT(thrown, 0);
        EXPECT_GT(failed, 0);
    }
}

// A transfer whose outcome finds no memory at all once libcurl is done with it ends in one
// failure saying so; an outcome handed to the main queue without memory on the thread that hands
// it over (the transfer's, or the pool thread that decoded a long reply) arrives as it was.
TEST_F(RequestSteps, EveryTransferThatBeganReachesItsCallbacksOnce) {
    struct Case {
        const char* name;
        const char* path;
        RequestStep step;
        int pass;  // a transfer hands its outcome over first, and a decode aside second
        bool succeeds;
    };
    const std::vector<Case> cases = {
        {"its outcome cannot be made", "/short", RequestStep::Outcome, 1, false},
        {"the transfer hands it over", "/short", RequestStep::Handover, 1, true},
        {"a decode aside hands it over", "/long", RequestStep::Handover, 2, true},
    };
    for (const auto& [carrier, issue] : kCarriers) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(carrier) + ", " + c.name);
            const std::size_t before = transfers_in_flight();
            Outcome out;
            std::size_t refused = 0;
            {
                testsupport::ScarceAtStep scarce(c.step, c.pass);
                ASSERT_TRUE(issue(server_.url(c.path), out));
                ASSERT_TRUE(http_test::run_main_until([&] { return out.successes + out.failures > 0; }, 5))
                    << "the outcome never arrived";
                EXPECT_EQ(scarce.passes(), c.pass);
                refused = scarce.refused();
            }
            http_test::settle(0.05);
            EXPECT_EQ(out.successes + out.failures, 1);
            if (c.succeeds) {
                EXPECT_EQ(out.successes, 1);
                EXPECT_EQ(out.object, platform::Value::array({"C02A"}));
            } else {
                EXPECT_GT(refused, 0u);
                ASSERT_NE(out.error, nullptr);
                EXPECT_EQ(out.error->code, ErrorCode::TransferFailed);
                EXPECT_NE(out.error->message.find("not enough memory"), std::string::npos) << out.error->message;
            }
            EXPECT_EQ(transfers_in_flight(), before);
        }
    }
}

}  // namespace
}  // namespace http_steps_test
