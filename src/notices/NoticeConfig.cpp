/*
 * Turns the notice settings into ready channels and the summary time into a minute of the day.
 * MakeChannels checks each channel's required fields, builds it with the default timeouts and lets
 * WithEvents apply its event list before it joins the result. Unusable settings are described in
 * problems, and the other channels are still made.
 */
#include "notices/NoticeConfig.h"

#include <cstdio>

namespace notices {

namespace {

void WithEvents(Channel& channel, const std::string& key, const std::string& list,
                std::vector<std::string>* problems) {
    // An empty list leaves the channel's defaults alone. Any other list replaces them, even when
    // it holds no known name and the set ends up empty.
    if (list.empty()) return;
    std::vector<std::string> unknown;
    channel.events = ParseEvents(list, &unknown);
    if (problems)
        for (const std::string& name : unknown)
            problems->push_back("Notices/" + key + " names no event \"" + name +
                                "\": fired, near, link, refused, lock or summary");
}

} // namespace

std::vector<std::unique_ptr<Channel>> MakeChannels(const NoticeConfig& c,
                                                   std::vector<std::string>* problems) {
    std::vector<std::unique_ptr<Channel>> channels;
    // The events are set while the channel is still held here, since the move into the vector
    // empties this pointer.
    auto add = [&](std::unique_ptr<Channel> channel, const char* key, const std::string& list) {
        WithEvents(*channel, key, list, problems);
        channels.push_back(std::move(channel));
    };
    if (!c.ntfyUrl.empty()) add(MakeNtfy(c.ntfyUrl, c.ntfyToken), "ntfyEvents", c.ntfyEvents);
    if (!c.telegramToken.empty() && !c.telegramChatId.empty())
        add(MakeTelegram(c.telegramApiBase.empty() ? "https://api.telegram.org" : c.telegramApiBase,
                         c.telegramToken, c.telegramChatId),
            "telegramEvents", c.telegramEvents);
    else if ((!c.telegramToken.empty() || !c.telegramChatId.empty()) && problems)
        problems->push_back("Notices: Telegram needs both telegramToken and telegramChatId");
    if (!c.smtpUrl.empty() && !c.mailFrom.empty() && !c.mailTo.empty())
        add(MakeMail({c.smtpUrl, c.smtpUser, c.smtpPassword, c.mailFrom, c.mailTo, {}}),
            "mailEvents", c.mailEvents);
    else if ((!c.smtpUrl.empty() || !c.mailTo.empty()) && problems)
        problems->push_back("Notices: e-mail needs smtpUrl, mailFrom and mailTo");
    if (!c.webhookUrl.empty()) add(MakeWebhook(c.webhookUrl), "webhookEvents", c.webhookEvents);
    return channels;
}

std::optional<int> SummaryMinute(const std::string& text) {
    int h = -1, m = -1;
    char end = 0;
    // The %c catches trailing text: "17:05" fills two fields and passes, "17:05x" fills three and
    // is refused. "17:05" gives 17 * 60 + 5 = 1025, while "24:00" fails the range test.
    if (std::sscanf(text.c_str(), "%d:%d%c", &h, &m, &end) != 2) return std::nullopt;
    if (h < 0 || h > 23 || m < 0 || m > 59) return std::nullopt;
    return h * 60 + m;
}

} // namespace notices
