// The notify protocol's side of the service: what it takes from systemd's environment, and the
// datagrams it sends, to a path and to an abstract name.

#include "service/SystemdNotify.h"
#include "tests/service/NotifyListener.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using service::SystemdNotify;
using namespace std::chrono_literals;

// The values go in as arguments, so no case has to change this process's environment. The socket
// alone decides whether the notifier is enabled: a bad watchdog time is reported as a problem but
// leaves it on.
TEST(SystemdNotify, TakesTheEnvironmentAsSystemdSetsIt) {
    struct Case {
        const char* name;
        // nullptr stands for a variable that is not set, here and in the next two fields.
        const char* socket;
        const char* usec;
        const char* pid; // "SELF" for this process
        bool enabled;
        // Half the watchdog time, from microseconds to milliseconds: 20000000 gives 10000, and
        // 3000000 gives 1500. It is 0 without a watchdog, with an unusable time, or when the
        // watchdog is for another process.
        long long petMs;
        const char* problem; // a part of it, or "" for none
    } const cases[] = {
        {"no NOTIFY_SOCKET", nullptr, "20000000", nullptr, false, 0, ""},
        {"an empty one", "", nullptr, nullptr, false, 0, ""},
        {"a path, no watchdog", "/run/systemd/notify", nullptr, nullptr, true, 0, ""},
        {"an abstract name with a watchdog", "@/org/freedesktop/systemd1/notify", "20000000",
         nullptr, true, 10000, ""},
        {"the watchdog ours", "/run/n", "3000000", "SELF", true, 1500, ""},
        {"the watchdog another process's", "/run/n", "3000000", "1", true, 0, ""},
        {"a relative path", "run/notify", nullptr, nullptr, false, 0, "neither a path"},
        {"a name too long", nullptr, nullptr, nullptr, false, 0, "too long"},
        {"a watchdog time that is no number", "/run/n", "20s", nullptr, true, 0, "WATCHDOG_USEC"},
        {"a watchdog time of 0", "/run/n", "0", nullptr, true, 0, "WATCHDOG_USEC"},
        {"a negative one", "/run/n", "-5", nullptr, true, 0, "WATCHDOG_USEC"},
    };
    // The slash comes on top of as many characters as sun_path holds, so the path is one too long
    // whatever the field's size.
    const std::string tooLong = "/" + std::string(sizeof(sockaddr_un::sun_path), 'x');
    const std::string self = std::to_string(::getpid());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This path and our pid are known only at run time, so the table marks their places. The
        // path is chosen by the case's name: rename the case and it runs with no socket at all.
        const char* socket = std::string(c.name) == "a name too long" ? tooLong.c_str() : c.socket;
        const char* pid = c.pid != nullptr && std::string(c.pid) == "SELF" ? self.c_str() : c.pid;
        const SystemdNotify notify = SystemdNotify::FromValues(socket, c.usec, pid, ::getpid());
        EXPECT_EQ(notify.Enabled(), c.enabled);
        EXPECT_EQ(notify.PetInterval().count(), c.petMs);
        // An empty string asks for no problem at all; other texts need only occur somewhere in the
        // message.
        if (*c.problem == '\0')
            EXPECT_EQ(notify.Problem(), "");
        else
            EXPECT_NE(notify.Problem().find(c.problem), std::string::npos) << notify.Problem();
    }
}

// A notifier made without values has nowhere to send, and its calls answer false.
TEST(SystemdNotify, WithoutASocketSendsNothing) {
    SystemdNotify notify;
    EXPECT_FALSE(notify.Ready("Guarding"));
    EXPECT_FALSE(notify.Pet());
}

// Both messages are sent before either is read. They wait in the listener's socket, and each Next
// must return exactly one of them, not the two run together.
TEST(SystemdNotify, SendsOneDatagramAMessageWithItsStatusOnOneLine) {
    char folder[] = "/tmp/tervalo-notify-XXXXXX";
    // mkdtemp writes the final name over the X's, so `folder` has to be a writable array.
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/notify";
    {
        // The listener must be bound before anything is sent to its path. It lives in this block
        // so that it is gone before rmdir, which removes only an empty folder.
        service_test::NotifyListener listener(path);
        ASSERT_TRUE(listener.Bound());
        SystemdNotify notify = SystemdNotify::FromValues(path.c_str(), nullptr, nullptr, 1);
        ASSERT_TRUE(notify.Ready("Guarding DU1234567:\ntrailing stop\t2.1 % away\r"));
        // No watchdog time was given, yet Pet sends: when to call it is left to the caller.
        ASSERT_TRUE(notify.Pet());
        // Newline, tab and carriage return each became one space, the last one at the very end. A
        // newline left in the status would begin another assignment in the protocol.
        EXPECT_EQ(listener.Next(5s),
                  "READY=1\nSTATUS=Guarding DU1234567: trailing stop 2.1 % away ");
        EXPECT_EQ(listener.Next(5s), "WATCHDOG=1");
    }
    ::rmdir(folder);
}

// systemd's own socket is abstract: "@name" is the name with a zero byte first, and no zero
// byte at its end.
TEST(SystemdNotify, ReachesAnAbstractSocket) {
    // The pid keeps test runs side by side from binding the same name.
    const std::string name = "tervalo-notify-test-" + std::to_string(::getpid());
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copied from the second byte on: the zero left in the first one marks the name as abstract.
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    // The length ends an abstract name. With sizeof address the zeros after it would belong to the
    // name, and the sender's address would not match.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), length), 0);
    SystemdNotify notify = SystemdNotify::FromValues(("@" + name).c_str(), nullptr, nullptr, 1);
    ASSERT_TRUE(notify.Status("Connecting to TWS at 127.0.0.1:4002"));
    char buffer[256];
    // This recv has no time limit, so the ASSERT on Status must come first: with nothing sent it
    // would wait forever.
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0),
              "STATUS=Connecting to TWS at 127.0.0.1:4002");
    ::close(fd);
}
