#pragma once

#include "notices/Channels.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace notices {

// The group "Notices" of the settings file, as read: a channel is set when its address is.
struct NoticeConfig {
    std::string ntfyUrl, ntfyToken, ntfyEvents;
    std::string telegramToken, telegramChatId, telegramApiBase = "https://api.telegram.org",
                                               telegramEvents;
    std::string smtpUrl, smtpUser, smtpPassword, mailFrom, mailTo, mailEvents;
    std::string webhookUrl, webhookEvents;
    std::string summaryTime; // "17:05"
};

// The channels set, each with its events ("" keeps the defaults). What cannot be used (an
// event name that is none, half a Telegram or mail setting) goes to `problems`.
std::vector<std::unique_ptr<Channel>> MakeChannels(const NoticeConfig& config,
                                                   std::vector<std::string>* problems);
// "17:05" as minutes after midnight; none for "" or a time that does not read.
std::optional<int> SummaryMinute(const std::string& text);

} // namespace notices
