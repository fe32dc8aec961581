#pragma once

#include "journal/Clock.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace dashboard {

// Who may act through the dashboard, without sockets and without Qt: the sessions and their
// CSRF tokens, and the codes typed back before an emergency action (failed sign-ins are
// SignInThrottle's). Time comes from the clock given, so tests move it instead of waiting. One
// thread uses it.
class Gate {
public:
    using Clock = std::chrono::system_clock;

    static constexpr auto kIdle = std::chrono::minutes(30);
    static constexpr auto kLifetime = std::chrono::hours(12);
    static constexpr auto kCodeLife = std::chrono::seconds(60);
    // More sessions than a trader opens; the oldest goes first.
    static constexpr std::size_t kMaxSessions = 64;

    // What a sign-in opens: the cookie's value and the token every POST must carry.
    struct Session {
        std::string id;   // 64 hex
        std::string csrf; // 64 hex
        Clock::time_point opened{};
        Clock::time_point lastSeen{};
    };

    // What a typed-back code confirms. Unlock lets a guard whose lock holds go; the code is
    // bound to that guard (its kind is the code's subject).
    enum class Action { CloseAll, CancelAll, Unlock };

    explicit Gate(const journal::Clock& clock) : clock_(clock) {}

    // Told each session that ends, however it ends (closed, idle, too old, pushed out by a
    // newer one), with its id.
    std::function<void(const std::string& id)> sessionEnded;

    // ---- sessions ----
    Session Open();
    // The live session of that cookie, its idle time restarted; none for an unknown, idle or
    // too old one (which is ended).
    const Session* Find(const std::string& id);
    // Whether `token` is the CSRF token of the live session `id`, compared in constant time.
    // Whether session `id` is live, without counting this as its use (a WebSocket's pushes
    // must not keep an idle session alive).
    bool Alive(const std::string& id) const;
    bool CsrfMatches(const std::string& id, const std::string& token);
    void Close(const std::string& id);
    std::size_t SessionCount() const { return sessions_.size(); }

    // ---- codes typed back ----
    // A new code of 6 digits for `action` on `subject` in session `id`, valid for a minute; it
    // replaces the one issued before for the same action, subject and session.
    std::string IssueCode(const std::string& id, Action action, const std::string& subject = {});
    // True, once, for the code issued last for `action` on `subject` in session `id` within
    // its minute. Any try ends the code, right or wrong, so a code cannot be guessed by trying
    // many; a try for another subject finds no code and ends none.
    bool UseCode(const std::string& id, Action action, const std::string& code,
                 const std::string& subject = {});

private:
    struct Code {
        std::string digits;
        Clock::time_point issued{};
    };

    Clock::time_point Now() const { return clock_.now(); }
    bool Expired(const Session& s, Clock::time_point now) const;
    // Forgets what no longer counts: ended sessions, old codes.
    void Prune(Clock::time_point now);
    void Ended(const std::string& id) const;

    const journal::Clock& clock_;
    std::map<std::string, Session> sessions_;
    // By session, action and subject.
    std::map<std::tuple<std::string, Action, std::string>, Code> codes_;
};

// 256 random bits from libsodium as 64 lower-case hex digits.
std::string RandomHex256();
// 6 decimal digits from libsodium's randombytes_uniform, leading zeros kept.
std::string RandomCode();

} // namespace dashboard
