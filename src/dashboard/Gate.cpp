/*
 * Keeps the dashboard's sessions and confirmation codes in two maps and judges both by the clock
 * it was given. Open, IssueCode and UseCode first drop what has run out, while Find drops only the
 * session it was asked for. A session's end is reported through sessionEnded after it has left the
 * map, so the callback no longer finds it.
 */
#include "dashboard/Gate.h"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace dashboard {

namespace {

void InitSodium() {
    // Safe to call again; fails only when the system has no source of randomness.
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
}

} // namespace

// 32 bytes make 64 hex digits, and sodium_bin2hex adds a NUL, hence 65.
std::string RandomHex256() {
    InitSodium();
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    char hex[65];
    sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
    return std::string(hex, 64);
}

// randombytes_uniform gives 0 to 999999 without the bias of a modulo; 42 becomes "000042".
std::string RandomCode() {
    InitSodium();
    char digits[8];
    std::snprintf(digits, sizeof digits, "%06u",
                  static_cast<unsigned>(randombytes_uniform(1000000)));
    return digits;
}

// Both bounds are inclusive: a session last seen exactly 30 minutes ago has ended. Use moves
// lastSeen but not opened, so no activity carries a session past 12 hours.
bool Gate::Expired(const Session& s, Clock::time_point now) const {
    return now - s.lastSeen >= kIdle || now - s.opened >= kLifetime;
}

void Gate::Ended(const std::string& id) const {
    if (sessionEnded) sessionEnded(id);
}

void Gate::Prune(Clock::time_point now) {
    // The ids are gathered and told only after both sweeps, so a callback that comes back into the
    // Gate does not disturb a map being walked.
    std::vector<std::string> ended;
    std::erase_if(sessions_, [&](const auto& kv) {
        if (!Expired(kv.second, now)) return false;
        ended.push_back(kv.first);
        return true;
    });
    std::erase_if(codes_, [&](const auto& kv) { return now - kv.second.issued >= kCodeLife; });
    for (const std::string& id : ended)
        Ended(id);
}

Gate::Session Gate::Open() {
    const auto now = Now();
    Prune(now);
    // Leaves at most 63, so the new session is at most the 64th. The oldest is the one opened
    // first, even if it was used last.
    while (sessions_.size() >= kMaxSessions) {
        const auto oldest =
            std::min_element(sessions_.begin(), sessions_.end(), [](const auto& a, const auto& b) {
                return a.second.opened < b.second.opened;
            });
        const std::string id = oldest->first;
        sessions_.erase(oldest);
        Ended(id);
    }
    Session s{RandomHex256(), RandomHex256(), now, now};
    sessions_[s.id] = s;
    return s;
}

const Gate::Session* Gate::Find(const std::string& id) {
    const auto now = Now();
    const auto it = sessions_.find(id);
    if (it == sessions_.end()) return nullptr;
    if (Expired(it->second, now)) {
        sessions_.erase(it);
        Ended(id);
        return nullptr;
    }
    it->second.lastSeen = now;
    return &it->second;
}

bool Gate::Alive(const std::string& id) const {
    const auto it = sessions_.find(id);
    return it != sessions_.end() && !Expired(it->second, Now());
}

bool Gate::CsrfMatches(const std::string& id, const std::string& token) {
    // Find restarts the idle time even when the token then proves wrong. The lengths are compared
    // first because sodium_memcmp reads the same number of bytes from both.
    const Session* s = Find(id);
    if (s == nullptr || token.size() != s->csrf.size()) return false;
    return sodium_memcmp(token.data(), s->csrf.data(), token.size()) == 0;
}

void Gate::Close(const std::string& id) {
    const bool open = sessions_.erase(id) != 0;
    std::erase_if(codes_, [&](const auto& kv) { return std::get<0>(kv.first) == id; });
    if (open) Ended(id);
}

std::string Gate::IssueCode(const std::string& id, Action action, const std::string& subject) {
    const auto now = Now();
    Prune(now);
    Code code{RandomCode(), now};
    codes_[{id, action, subject}] = code;
    return code.digits;
}

bool Gate::UseCode(const std::string& id, Action action, const std::string& typed,
                   const std::string& subject) {
    const auto now = Now();
    Prune(now);
    const auto it = codes_.find({id, action, subject});
    if (it == codes_.end()) return false;
    const std::string digits = it->second.digits;
    // Erased before the comparison, so a wrong try uses the code up too.
    codes_.erase(it);
    return typed.size() == digits.size() &&
           sodium_memcmp(typed.data(), digits.data(), digits.size()) == 0;
}

} // namespace dashboard
