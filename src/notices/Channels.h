#pragma once

#include "notices/Notice.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace notices {

// How a try to send went: on failure, why, with no secret in it.
struct SendResult {
    bool ok = false;
    std::string error;
};

// One way to the trader. Send runs on the channel's own thread and may take long.
class Channel {
public:
    virtual ~Channel() = default;
    // "ntfy", "Telegram", "e-mail", "webhook": how the journal names it.
    virtual std::string Name() const = 0;
    virtual SendResult Send(const Notice& notice) = 0;
    // The events this channel takes.
    EventSet events = kDefaultEvents;
    // Set when the channel is stopped: a transfer under way ends at once, so a stop (a new
    // setting, quitting) never waits for the network on the guards' thread.
    std::atomic<bool> stopping{false};
};

// How long one try may take before it counts as failed.
struct Timeouts {
    long connectSeconds = 15;
    long totalSeconds = 30;
};

// A URL that receives each notice as JSON:
// {"event":"fired","title":...,"text":...,"account":...,"time":"2026-12-17T14:05:00Z"}.
std::unique_ptr<Channel> MakeWebhook(const std::string& url, Timeouts timeouts = {});
// An ntfy topic URL; the token, when given, goes as a Bearer authorization.
std::unique_ptr<Channel> MakeNtfy(const std::string& topicUrl, const std::string& token,
                                  Timeouts timeouts = {});
// The Telegram Bot API's sendMessage at `apiBase` (https://api.telegram.org).
std::unique_ptr<Channel> MakeTelegram(const std::string& apiBase, const std::string& token,
                                      const std::string& chatId, Timeouts timeouts = {});

// An SMTP server: smtps://host:465 (TLS from the start) or smtp://host:587 (STARTTLS, which
// is then required).
struct MailSettings {
    std::string url;
    std::string user;
    std::string password;
    std::string from;
    std::string to;
    // A file of certificates to trust instead of the system's (a test's own authority).
    std::string caFile;
};
std::unique_ptr<Channel> MakeMail(const MailSettings& settings, Timeouts timeouts = {});

// `text` with every secret in `secrets` replaced by "***".
std::string Scrub(std::string text, const std::vector<std::string>& secrets);
// `text` as a JSON string, quotes included.
std::string JsonString(const std::string& text);

} // namespace notices
