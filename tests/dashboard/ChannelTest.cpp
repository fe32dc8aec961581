// The channel between the guard's process and a front, with the test playing the front (or
// the guard's end) over a socketpair: the bound on commands in hand, what a front may not send,
// and the answer a command gets when the guard's process goes.

#include "tests/dashboard/DashboardFixture.h"

#include "dashboard/Api.h"
#include "dashboard/Channel.h"
#include "dashboard/ChannelBackend.h"
#include "dashboard/FrontLink.h"

#include <QJsonDocument>

#include <map>
#include <optional>

#include <unistd.h>

using namespace test;

namespace {

// The guard's end of a channel on the host's supervisor, and the test's end as a front.
class LinkTest : public DashboardTest {
protected:
    void SetUp() override {
        DashboardTest::SetUp();
        ASSERT_TRUE(dashboard::Channel::Pair(fds));
        api = std::make_unique<dashboard::Api>(host->Core());
        link = std::make_unique<dashboard::FrontLink>(*api, fds[0], dashboard::FrontLink::Limits{});
        link->onEnded = [this](const std::string& w) { why = w; };
        link->Start({});
    }
    void TearDown() override {
        link.reset();
        api.reset();
        if (fds[1] >= 0) ::close(fds[1]);
        DashboardTest::TearDown();
    }
    // The test's end as a front that reads what it is sent.
    void Front() {
        front = std::make_unique<dashboard::Channel>(fds[1], dashboard::Channel::kToFront,
                                                     dashboard::Channel::kFromFront,
                                                     dashboard::Channel::kFrontBacklog);
        fds[1] = -1;
        front->onMessage = [this](const QJsonObject& m) {
            if (m.value("type") == "reply") replies[m.value("id").toInt()] = m;
            if (m.value("type") == "settings") settings = true;
        };
    }
    void Ask(int id, const char* path, const char* body) {
        front->Send({{"type", "ask"},
                     {"id", id},
                     {"path", path},
                     {"body", QJsonDocument::fromJson(body).object()},
                     {"session", QString(64, 'a')},
                     {"address", "127.0.0.1"}});
    }
    int fds[2] = {-1, -1};
    std::unique_ptr<dashboard::Api> api;
    std::unique_ptr<dashboard::FrontLink> link;
    std::unique_ptr<dashboard::Channel> front;
    std::optional<std::string> why;
    std::map<int, QJsonObject> replies;
    bool settings = false;
};

} // namespace

// Test notices whose channels have not answered are the commands in hand: past the bound a
// command is answered 503 at once and does nothing; once one is answered, commands go again.
TEST_F(LinkTest, CommandsBeyondTheBoundAreAnswered503AndDoNothing) {
    std::vector<std::function<void(dashboard::NoticeResults)>> held;
    api->testNotice = [&](std::function<void(dashboard::NoticeResults)> done) {
        held.push_back(std::move(done));
        return true;
    };
    Front();
    ASSERT_TRUE(RunUntil([&] { return settings; }));
    for (int id = 1; id <= dashboard::FrontLink::kMaxOutstanding; ++id)
        Ask(id, "/api/test-notice", "{}");
    Ask(10, "/api/guards/trailing-stop", R"({"engage":true,"amount":1000,"unit":"currency"})");
    Ask(11, "/api/close-all", "{}");
    ASSERT_TRUE(RunUntil([&] { return replies.count(10) && replies.count(11); }));
    for (int id : {10, 11}) {
        EXPECT_EQ(replies[id].value("status").toInt(), 503) << id;
        EXPECT_EQ(replies[id].value("body").toObject().value("error").toString(),
                  "Too many commands at once: nothing was done, try again in a moment");
    }
    EXPECT_FALSE(host->Core().trailingGuard.engaged);
    EXPECT_FALSE(replies[11].value("body").toObject().contains("code")) << "no code issued";
    ASSERT_EQ(held.size(), static_cast<size_t>(dashboard::FrontLink::kMaxOutstanding));

    held[0]({{"Webhook", true, ""}});
    ASSERT_TRUE(RunUntil([&] { return replies.count(1) != 0; }));
    EXPECT_EQ(replies[1].value("status").toInt(), 200);
    Ask(12, "/api/guards/trailing-stop", R"({"engage":true,"amount":1000,"unit":"currency"})");
    ASSERT_TRUE(RunUntil([&] { return replies.count(12) != 0; }));
    EXPECT_EQ(replies[12].value("status").toInt(), 200)
        << replies[12].value("body").toObject().value("error").toString().toStdString();
    EXPECT_TRUE(host->Core().trailingGuard.engaged);
    EXPECT_FALSE(why) << "the link stays up";
}

// What a front may not send ends its link, each with its reason, and changes nothing else:
// the host's own dashboard and the guards go on.
TEST_F(DashboardTest, WhatAFrontMayNotSendEndsItsLinkAndNothingElse) {
    struct Case {
        const char* what;
        QByteArray bytes;
        std::string why;
    };
    const QByteArray engage =
        R"({"type":"ask","id":1,"path":"/api/guards/trailing-stop","body":{"engage":true,)"
        R"("amount":1000,"unit":"currency"},"session":"s"})"; // no address
    const auto frame = [](const QByteArray& json) {
        const auto n = static_cast<quint32>(json.size());
        return QByteArray(1, char(n >> 24)) + char(n >> 16) + char(n >> 8) + char(n) + json;
    };
    const Case cases[] = {
        // Judged by its length alone: nothing of the megabyte need follow.
        {"a message over the limit", QByteArray("\x00\x10\x00\x00{", 5),
         "sent a message of 1048576 bytes, over the limit of 131072"},
        {"not JSON", frame("{\"type\":"), "sent a message that is not a JSON object"},
        {"an array", frame("[1,2]"), "sent a message that is not a JSON object"},
        {"an unknown type", frame(R"({"type":"shutdown"})"), "sent a message of no known type"},
        {"a command without its address", frame(engage), "sent a command the guard cannot read"},
        {"a journal row without text", frame(R"({"type":"journal","status":7})"),
         "sent a journal row without its text"},
    };
    for (const Case& c : cases) {
        int fds[2];
        ASSERT_TRUE(dashboard::Channel::Pair(fds));
        dashboard::Api api(host->Core());
        dashboard::FrontLink link(api, fds[0], {});
        std::optional<std::string> why;
        link.onEnded = [&](const std::string& w) { why = w; };
        link.Start({});
        ASSERT_EQ(::write(fds[1], c.bytes.constData(), static_cast<size_t>(c.bytes.size())),
                  c.bytes.size());
        EXPECT_TRUE(RunUntil([&] { return why.has_value(); })) << c.what;
        EXPECT_EQ(why.value_or(""), c.why) << c.what;
        ::close(fds[1]);
    }
    EXPECT_FALSE(host->Core().trailingGuard.engaged);
    EXPECT_TRUE(host->Core().Link().twsConnected);
    const Signed s = SignIn();
    EXPECT_EQ(Get("/api/state", s).status, 200) << "the host's own front is untouched";
}

// On the front's side: a command still unanswered when the guard's process goes is answered
// 503, and one asked after it at once.
TEST(ChannelBackendTest, CommandsUnansweredWhenTheChannelEndsAre503) {
    int fds[2];
    ASSERT_TRUE(dashboard::Channel::Pair(fds));
    dashboard::Channel guard(fds[0], dashboard::Channel::kFromFront, dashboard::Channel::kToFront,
                             dashboard::Channel::kFrontBacklog);
    dashboard::ChannelBackend backend(fds[1]);
    bool set = false;
    backend.onSettings = [&](const QJsonObject&) { set = true; };
    bool ended = false;
    backend.onEnded = [&](const std::string&) { ended = true; };
    std::vector<QJsonObject> asked;
    guard.onMessage = [&](const QJsonObject& m) { asked.push_back(m); };
    guard.Send({{"type", "settings"}});
    ASSERT_TRUE(RunUntil([&] { return set; }));

    std::optional<dashboard::ApiReply> first;
    backend.Ask({"/api/close-all", {}, "session", "127.0.0.1"},
                [&](dashboard::ApiReply r) { first = r; });
    ASSERT_TRUE(RunUntil([&] { return !asked.empty(); }));
    EXPECT_EQ(asked[0].value("type").toString(), "ask");
    EXPECT_EQ(asked[0].value("path").toString(), "/api/close-all");
    EXPECT_FALSE(first) << "not before the guard's process answers";
    guard.End("stopped");
    ASSERT_TRUE(RunUntil([&] { return ended; }));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 503);
    EXPECT_EQ(first->body.value("error").toString(),
              "The guard's process did not answer: the journal says whether it was done");
    std::optional<dashboard::ApiReply> later;
    backend.Ask({"/api/cancel-all", {}, "session", "127.0.0.1"},
                [&](dashboard::ApiReply r) { later = r; });
    ASSERT_TRUE(later);
    EXPECT_EQ(later->status, 503);
}

// A front that does not read holds up nothing: of the snapshots sent meanwhile only the newest
// waits, and it is what the front reads once it reads again.
TEST_F(LinkTest, OfTheSnapshotsOnlyTheNewestWaitsForAFrontThatDoesNotRead) {
    dashboard::Snapshot big;
    big.health = "{}";
    for (int k = 0; k < 100; ++k) {
        big.state = "n" + QByteArray::number(k) + QByteArray(256 * 1024, 'x');
        link->SnapshotMoved(big);
        // At most the one being written waits, whatever the socket holds.
        ASSERT_LT(link->Backlog(), 2 * big.state.size()) << k;
    }
    std::vector<QByteArray> states;
    Front();
    front->onMessage = [&](const QJsonObject& m) {
        if (m.value("type") == "snapshot")
            states.push_back(m.value("state").toString().toUtf8().left(4));
    };
    ASSERT_TRUE(
        RunUntil([&] { return std::find(states.begin(), states.end(), "n99x") != states.end(); }));
    int ours = 0;
    for (const QByteArray& s : states)
        ours += s.startsWith('n');
    EXPECT_LT(ours, 10) << "the snapshots between were dropped";
    EXPECT_TRUE(link->IsOpen());
}
