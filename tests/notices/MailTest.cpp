// The e-mail channel against an SMTP receiver on loopback (Python's aiosmtpd) with a
// certificate of the test's own: the notice arrives whole over STARTTLS and over TLS, and a
// server that cannot upgrade a plain connection gets nothing, not even the login.
#include "notices/Channels.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

using namespace notices;
namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A folder of its own with a certificate for "localhost" that the channel trusts.
class Folder {
public:
    Folder() {
        char name[] = "/tmp/tervalo-mail-XXXXXX";
        path_ = ::mkdtemp(name);
        const std::string command =
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
            "-subj /CN=localhost -addext subjectAltName=DNS:localhost -keyout " +
            (path_ / "key.pem").string() + " -out " + (path_ / "cert.pem").string() +
            " >/dev/null 2>&1";
        ok_ = std::system(command.c_str()) == 0;
    }
    ~Folder() { fs::remove_all(path_); }
    bool Ok() const { return ok_; }
    fs::path Path() const { return path_; }

private:
    fs::path path_;
    bool ok_ = false;
};

// The receiver as a child process: it serves until its standard input closes.
class SmtpReceiver {
public:
    SmtpReceiver(const std::string& mode, const Folder& folder) : out_(folder.Path()) {
        int toChild[2], fromChild[2];
        if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) return;
        const std::string cert = (out_ / "cert.pem").string(), key = (out_ / "key.pem").string();
        const std::string out = out_.string();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(toChild[0], 0);
            ::dup2(fromChild[1], 1);
            ::execl("/usr/bin/python3", "python3", TERVALO_SMTP_RECEIVER, mode.c_str(),
                    cert.c_str(), key.c_str(), out.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        stdin_ = toChild[1];
        // Its first line is its port; a receiver that cannot start closes the pipe instead.
        std::string line;
        char c = 0;
        while (::read(fromChild[0], &c, 1) == 1 && c != '\n')
            line += c;
        ::close(fromChild[0]);
        port_ = std::atoi(line.c_str());
    }
    ~SmtpReceiver() {
        if (stdin_ >= 0) ::close(stdin_);
        if (pid_ > 0) {
            // It ends once its input closes; a bounded wait, then it is stopped.
            for (int i = 0; i < 500; ++i) {
                if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    int Port() const { return port_; }
    std::string Log() const { return ReadAll(out_ / "log"); }
    std::string Message(int n) const { return ReadAll(out_ / (std::to_string(n) + ".eml")); }

private:
    fs::path out_;
    pid_t pid_ = -1;
    int stdin_ = -1;
    int port_ = 0;
};

Notice Fired() {
    Notice n;
    n.event = Event::Fired;
    n.title = "Trailing stop fired";
    // A line of a lone "." would end the message early if it were not doubled.
    n.text = "Equity 119,000.00 at the stop 119,000.00: 2 closing orders sent\n.\n.hidden";
    n.account = "DU123456";
    n.when = std::chrono::system_clock::from_time_t(1'797'000'000);
    return n;
}

MailSettings Settings(const std::string& url, const Folder& folder) {
    return {url,
            "trader",
            "pw-SECRET-7",
            "tervalo@localhost",
            "trader@localhost",
            (folder.Path() / "cert.pem").string()};
}

} // namespace

TEST(Mail, TheNoticeArrivesWholeOverStartTlsAndOverTls) {
    Folder folder;
    ASSERT_TRUE(folder.Ok()) << "openssl could not make a certificate";
    for (const auto& [mode, scheme] : {std::pair{"starttls", "smtp"}, std::pair{"tls", "smtps"}}) {
        SCOPED_TRACE(mode);
        fs::remove(folder.Path() / "log");
        fs::remove(folder.Path() / "1.eml");
        SmtpReceiver receiver(mode, folder);
        ASSERT_GT(receiver.Port(), 0) << "the SMTP receiver (python3-aiosmtpd) did not start";
        auto mail = MakeMail(Settings(
            std::string(scheme) + "://localhost:" + std::to_string(receiver.Port()), folder));
        const SendResult result = mail->Send(Fired());
        ASSERT_TRUE(result.ok) << result.error;

        EXPECT_NE(receiver.Log().find("AUTH PLAIN trader pw-SECRET-7\n"), std::string::npos)
            << receiver.Log();
        EXPECT_NE(receiver.Log().find("DATA from tervalo@localhost to trader@localhost"),
                  std::string::npos)
            << receiver.Log();
        const std::string message = receiver.Message(1);
        EXPECT_NE(message.find("\r\nSubject: Tervalo DU123456: Trailing stop fired\r\n"),
                  std::string::npos)
            << message;
        EXPECT_NE(message.find("\r\nTo: trader@localhost\r\n"), std::string::npos) << message;
        const std::string body = message.substr(message.find("\r\n\r\n") + 4);
        EXPECT_EQ(body.find("Equity 119,000.00 at the stop 119,000.00: 2 closing orders sent\r\n"
                            ".\r\n.hidden\r\n"),
                  0u)
            << body;
    }
}

TEST(Mail, APlainServerGetsNothingNotEvenTheLogin) {
    Folder folder;
    ASSERT_TRUE(folder.Ok()) << "openssl could not make a certificate";
    SmtpReceiver receiver("plain", folder);
    ASSERT_GT(receiver.Port(), 0) << "the SMTP receiver (python3-aiosmtpd) did not start";
    auto mail = MakeMail(Settings("smtp://localhost:" + std::to_string(receiver.Port()), folder));
    const SendResult result = mail->Send(Fired());
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.error.empty());
    EXPECT_EQ(result.error.find("pw-SECRET-7"), std::string::npos) << result.error;
    EXPECT_EQ(receiver.Log(), "");
    EXPECT_FALSE(fs::exists(folder.Path() / "1.eml"));
}
