// POST /api/test-notice: a session and its CSRF token like every POST, then one try on every
// channel of the settings file, each channel's result in the answer; 409 when none is set.
#include "tests/dashboard/DashboardFixture.h"
#include "tests/notices/HttpReceiver.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace test;

namespace {

class NoticeDashboardTest : public DashboardTest {
protected:
    std::string DashboardGroup() const override {
        return "port=0\n\n[Notices]\nwebhookUrl=" + hook.Url("/hook-SECRET") +
               "\nntfyUrl=" + ntfy.Url("/topic") + "\nntfyToken=tk-SECRET\n";
    }
    HttpReceiver hook;
    HttpReceiver ntfy{{500}};
};

} // namespace

TEST_F(NoticeDashboardTest, EveryChannelIsTriedOnceAndAnswersWithItsResult) {
    const Signed s = SignIn();
    // Without this session's token nothing goes out.
    const Response forged = Call("POST", "/api/test-notice", "{}",
                                 {{"Cookie", s.cookie}, {"X-Tervalo-CSRF", QByteArray(64, 'a')}});
    EXPECT_EQ(forged.status, 403);
    EXPECT_EQ(Call("POST", "/api/test-notice", "{}").status, 401);

    const Response r = Post("/api/test-notice", "{}", s);
    ASSERT_EQ(r.status, 200) << r.body.constData();
    const QJsonArray expected = QJsonDocument::fromJson(R"([
        {"channel":"ntfy","ok":false,"error":"HTTP 500"},
        {"channel":"webhook","ok":true}])")
                                    .array();
    EXPECT_EQ(r.json.value(QStringLiteral("channels")).toArray(), expected) << r.body.constData();
    ASSERT_EQ(hook.Requests().size(), 1u);
    EXPECT_NE(hook.Requests()[0].body.find("\"title\":\"Test notice\""), std::string::npos)
        << hook.Requests()[0].body;
    EXPECT_EQ(ntfy.Requests().size(), 1u) << "a test notice is tried once, never again";
    EXPECT_EQ(r.body.indexOf("SECRET"), -1);
}

TEST_F(DashboardTest, ATestNoticeWithNoChannelIs409) {
    const Response r = Post("/api/test-notice", "{}", SignIn());
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.Error(), "No channel for notices is set up");
}
