/*
 * Sends notices over HTTP or SMTP with libcurl, one fresh transfer for each Send. A channel builds
 * its message, sets its own options on a Transfer and calls Run, which performs the transfer and
 * turns the outcome into a SendResult with the given secrets scrubbed from its error. The
 * channel's stopping flag is handed to the transfer, whose progress callback reads it and can
 * abort. The Make functions set libcurl up once before they build a channel.
 */
#include "notices/Channels.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <mutex>
#include <strings.h>

namespace notices {

namespace {

// curl_global_init is run here, once for the whole process, because leaving it to the first
// curl_easy_init could let several channel threads race into it. A new factory must call this as
// well.
void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl's write callback. It reports the full size even when bytes are dropped, since a smaller
// count would make libcurl fail the transfer. With 4000 bytes held and 200 arriving, 96 are kept
// and 200 is returned.
size_t Collect(char* data, size_t size, size_t count, void* out) {
    auto* text = static_cast<std::string*>(out);
    // Enough of an answer to quote its reason; the rest is dropped.
    if (text->size() < 4096) text->append(data, std::min(size * count, 4096 - text->size()));
    return size * count;
}

// The message being sent and how far libcurl has read it; at never passes data.size().
struct Upload {
    std::string data;
    size_t at = 0;
};

// libcurl's read callback, called until it returns 0. That happens once at has reached the end of
// the data, and it is what tells libcurl that the message is complete.
size_t Feed(char* buffer, size_t size, size_t count, void* in) {
    auto* upload = static_cast<Upload*>(in);
    const size_t n = std::min(size * count, upload->data.size() - upload->at);
    std::memcpy(buffer, upload->data.data() + upload->at, n);
    upload->at += n;
    return n;
}

std::string UtcTime(std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    // gmtime_r fills our own tm; plain gmtime shares one static buffer, which channels sending on
    // different threads could overwrite.
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

// The value of a JSON answer's "description" (Telegram's reason), or "".
std::string Description(const std::string& answer) {
    const size_t key = answer.find("\"description\"");
    if (key == std::string::npos) return {};
    // Looks for the opening quote only after the colon, so the key's own closing quote is not
    // taken for it. For {"description":"chat not found"} the result is: chat not found.
    size_t at = answer.find('"', answer.find(':', key) + 1);
    if (at == std::string::npos) return {};
    std::string text;
    for (++at; at < answer.size() && answer[at] != '"'; ++at) {
        // Steps over the backslash and keeps the character behind it, so an escaped quote does not
        // end the text.
        if (answer[at] == '\\' && at + 1 < answer.size()) ++at;
        text += answer[at];
    }
    return text;
}

// One transfer with certificates verified (libcurl's default, never switched off), no
// redirects followed, only the protocols given.
class Transfer {
public:
    // Sets the options that every channel shares; the caller adds the URL and the content before
    // Run. The stop flag is kept by address and must outlive the transfer.
    Transfer(const char* protocols, Timeouts timeouts, const std::atomic<bool>& stop)
        : curl_(curl_easy_init()) {
        // An empty buffer tells Run that libcurl wrote no detailed message.
        error_[0] = 0;
        if (!curl_) return;
        // libcurl asks at least once a second, even while nothing moves.
        curl_easy_setopt(curl_, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl_, CURLOPT_XFERINFOFUNCTION, Stopped);
        curl_easy_setopt(curl_, CURLOPT_XFERINFODATA, &stop);
        // Transfers run outside the main thread, where libcurl must not use signals for its
        // timeouts.
        curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, error_);
        curl_easy_setopt(curl_, CURLOPT_PROTOCOLS_STR, protocols);
        curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT, timeouts.connectSeconds);
        curl_easy_setopt(curl_, CURLOPT_TIMEOUT, timeouts.totalSeconds);
        curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, Collect);
        curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &answer_);
    }
    ~Transfer() {
        if (headers_) curl_slist_free_all(headers_);
        if (recipients_) curl_slist_free_all(recipients_);
        if (curl_) curl_easy_cleanup(curl_);
    }
    // libcurl holds the addresses of error_ and answer_, so a Transfer must stay where it was
    // built.
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    CURL* handle() { return curl_; }
    // The list is only gathered here and reaches libcurl in Run. libcurl does not copy it, which
    // is why it is freed in the destructor, after the transfer.
    void Header(const std::string& line) { headers_ = curl_slist_append(headers_, line.c_str()); }
    void Recipient(const std::string& to) {
        recipients_ = curl_slist_append(recipients_, to.c_str());
    }

    // Runs it; an HTTP answer outside 2xx is a failure too.
    SendResult Run(const std::vector<std::string>& secrets) {
        // A failed curl_easy_init is reported here, so callers skip their options when handle() is
        // null and still call Run for the result.
        if (!curl_) return {false, "libcurl could not start a transfer"};
        if (headers_) curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
        if (recipients_) curl_easy_setopt(curl_, CURLOPT_MAIL_RCPT, recipients_);
        const CURLcode code = curl_easy_perform(curl_);
        if (code != CURLE_OK) {
            // Prefers the detailed text in error_ and falls back to the general one for the code.
            // Either may quote parts of the request, hence the scrubbing.
            std::string why = error_[0] ? error_ : curl_easy_strerror(code);
            return {false, Scrub(why, secrets)};
        }
        long status = 0;
        curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
        char* scheme = nullptr;
        curl_easy_getinfo(curl_, CURLINFO_SCHEME, &scheme);
        // For mail the response code is an SMTP reply, so the 2xx test is kept to HTTP; there
        // CURLE_OK alone decides. The scheme is compared without regard to case, as libcurl may
        // spell it in capitals.
        const bool http =
            scheme && (strcasecmp(scheme, "http") == 0 || strcasecmp(scheme, "https") == 0);
        if (http && (status < 200 || status > 299)) {
            std::string why = "HTTP " + std::to_string(status);
            if (const std::string reason = Description(answer_); !reason.empty())
                why += ": " + reason;
            return {false, Scrub(why, secrets)};
        }
        return {true, {}};
    }

private:
    // Any result but 0 makes libcurl abort, and curl_easy_perform then returns an error that Run
    // reports as a failed send.
    static int Stopped(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        return static_cast<const std::atomic<bool>*>(stop)->load() ? 1 : 0;
    }

    CURL* curl_;
    char error_[CURL_ERROR_SIZE];
    std::string answer_;
    curl_slist* headers_ = nullptr;
    curl_slist* recipients_ = nullptr;
};

SendResult PostJson(const std::string& url, const std::string& body, Timeouts timeouts,
                    const std::vector<std::string>& secrets, const std::atomic<bool>& stop) {
    Transfer t("http,https", timeouts, stop);
    if (!t.handle()) return t.Run(secrets);
    curl_easy_setopt(t.handle(), CURLOPT_URL, url.c_str());
    // libcurl keeps only the pointer to the body, so the string must live until Run returns. The
    // size is given next so that libcurl does not have to measure the text.
    curl_easy_setopt(t.handle(), CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(t.handle(), CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    t.Header("Content-Type: application/json");
    return t.Run(secrets);
}

// A header value on one line: no line breaks can end up in the request.
std::string OneLine(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\r', ' ');
    return text;
}

class Webhook final : public Channel {
public:
    Webhook(std::string url, Timeouts timeouts) : url_(std::move(url)), timeouts_(timeouts) {}
    std::string Name() const override { return "webhook"; }
    SendResult Send(const Notice& n) override {
        // Each value goes through JsonString, which adds the quotes; only the keys are quoted by
        // hand here.
        const std::string body =
            "{\"event\":" + JsonString(EventName(n.event)) + ",\"title\":" + JsonString(n.title) +
            ",\"text\":" + JsonString(n.text) + ",\"account\":" + JsonString(n.account) +
            ",\"time\":" + JsonString(UtcTime(n.when)) + "}";
        // A webhook's URL often holds its secret in the path.
        return PostJson(url_, body, timeouts_, {url_}, stopping);
    }

private:
    std::string url_;
    Timeouts timeouts_;
};

// Posts the body as plain text and carries everything else in headers, so it sets up its own
// Transfer instead of using PostJson.
class Ntfy final : public Channel {
public:
    Ntfy(std::string url, std::string token, Timeouts timeouts)
        : url_(std::move(url)), token_(std::move(token)), timeouts_(timeouts) {}
    std::string Name() const override { return "ntfy"; }
    SendResult Send(const Notice& n) override {
        Transfer t("http,https", timeouts_, stopping);
        const std::string body = BodyText(n);
        if (t.handle()) {
            curl_easy_setopt(t.handle(), CURLOPT_URL, url_.c_str());
            curl_easy_setopt(t.handle(), CURLOPT_POSTFIELDS, body.c_str());
            curl_easy_setopt(t.handle(), CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
            // The title may hold line breaks, which would end this header and start another.
            t.Header("Title: " + OneLine(TitleText(n)));
            if (n.event == Event::Fired || n.event == Event::Lock) t.Header("Priority: high");
            if (!token_.empty()) t.Header("Authorization: Bearer " + token_);
            t.Header("Content-Type: text/plain; charset=utf-8");
        }
        // Without a token this passes an empty secret, which Scrub skips.
        return t.Run({token_});
    }

private:
    std::string url_;
    std::string token_;
    Timeouts timeouts_;
};

class Telegram final : public Channel {
public:
    Telegram(const std::string& base, std::string token, std::string chatId, Timeouts timeouts)
        : base_(base), token_(std::move(token)), chatId_(std::move(chatId)), timeouts_(timeouts) {
        while (!base_.empty() && base_.back() == '/')
            base_.pop_back();
    }
    std::string Name() const override { return "Telegram"; }
    SendResult Send(const Notice& n) override {
        // The title travels as the first line of the text, with the body below it.
        const std::string body = "{\"chat_id\":" + JsonString(chatId_) +
                                 ",\"text\":" + JsonString(TitleText(n) + "\n" + BodyText(n)) +
                                 ",\"disable_web_page_preview\":true}";
        // The URL holds the token: never let it into an error text.
        return PostJson(base_ + "/bot" + token_ + "/sendMessage", body, timeouts_, {token_},
                        stopping);
    }

private:
    std::string base_;
    std::string token_;
    std::string chatId_;
    Timeouts timeouts_;
};

std::string MailDate(std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S +0000", &tm);
    return text;
}

// Builds the whole message in memory, headers first, then lets Feed hand it to libcurl in pieces.
// The addresses in the headers are what a reader sees; the envelope given through MAIL_FROM and
// Recipient is what the server delivers by.
class Mail final : public Channel {
public:
    Mail(MailSettings settings, Timeouts timeouts)
        : settings_(std::move(settings)), timeouts_(timeouts) {}
    std::string Name() const override { return "e-mail"; }
    SendResult Send(const Notice& n) override {
        Transfer t("smtp,smtps", timeouts_, stopping);
        Upload message;
        message.data = "Date: " + MailDate(n.when) + "\r\nFrom: " + OneLine(settings_.from) +
                       "\r\nTo: " + OneLine(settings_.to) +
                       "\r\nSubject: " + OneLine(TitleText(n)) +
                       "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n";
        std::string body = BodyText(n);
        // Lines as SMTP wants them. libcurl doubles a leading "." itself, so that a lone "."
        // cannot end the message early; doubling it here too would show as "..".
        for (size_t at = 0; at <= body.size();) {
            size_t end = body.find('\n', at);
            if (end == std::string::npos) end = body.size();
            message.data += body.substr(at, end - at) + "\r\n";
            at = end + 1;
        }
        if (t.handle()) {
            CURL* c = t.handle();
            curl_easy_setopt(c, CURLOPT_URL, settings_.url.c_str());
            // Plain smtp:// must be upgraded with STARTTLS, or nothing is sent.
            curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
            // With no user no login is attempted.
            if (!settings_.user.empty()) {
                curl_easy_setopt(c, CURLOPT_USERNAME, settings_.user.c_str());
                curl_easy_setopt(c, CURLOPT_PASSWORD, settings_.password.c_str());
            }
            if (!settings_.caFile.empty())
                curl_easy_setopt(c, CURLOPT_CAINFO, settings_.caFile.c_str());
            const std::string from = "<" + settings_.from + ">";
            curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.c_str());
            t.Recipient("<" + settings_.to + ">");
            curl_easy_setopt(c, CURLOPT_READFUNCTION, Feed);
            // Feed reads from message during Run, so message has to stay alive until then, as it
            // does in this scope.
            curl_easy_setopt(c, CURLOPT_READDATA, &message);
            curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
            return t.Run({settings_.password});
        }
        return t.Run({settings_.password});
    }

private:
    MailSettings settings_;
    Timeouts timeouts_;
};

} // namespace

std::string Scrub(std::string text, const std::vector<std::string>& secrets) {
    for (const std::string& secret : secrets) {
        // An empty string is found at every position, so replacing it would insert stars without
        // end.
        if (secret.empty()) continue;
        for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
            text.replace(at, secret.size(), "***");
    }
    return text;
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    // Read as unsigned, bytes from 0x80 up are not negative and so miss the control character test
    // below; UTF-8 text passes through unchanged.
    for (const unsigned char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

std::unique_ptr<Channel> MakeWebhook(const std::string& url, Timeouts timeouts) {
    GlobalInit();
    return std::make_unique<Webhook>(url, timeouts);
}
std::unique_ptr<Channel> MakeNtfy(const std::string& topicUrl, const std::string& token,
                                  Timeouts timeouts) {
    GlobalInit();
    return std::make_unique<Ntfy>(topicUrl, token, timeouts);
}
std::unique_ptr<Channel> MakeTelegram(const std::string& apiBase, const std::string& token,
                                      const std::string& chatId, Timeouts timeouts) {
    GlobalInit();
    return std::make_unique<Telegram>(apiBase, token, chatId, timeouts);
}
std::unique_ptr<Channel> MakeMail(const MailSettings& settings, Timeouts timeouts) {
    GlobalInit();
    return std::make_unique<Mail>(settings, timeouts);
}

} // namespace notices
