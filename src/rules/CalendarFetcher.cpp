#include "rules/CalendarFetcher.h"

#include <curl/curl.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <utility>

namespace rules {

namespace {

struct UrlParts {
    std::string scheme, host, port; // port "" when the URL names none
};

std::optional<UrlParts> Parts(const std::string& url) {
    CURLU* handle = curl_url();
    if (handle == nullptr) return std::nullopt;
    std::optional<UrlParts> parts;
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    // A URL without its scheme is https.
    if (curl_url_set(handle, CURLUPART_URL, url.c_str(), CURLU_DEFAULT_SCHEME) == CURLUE_OK &&
        curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK) {
        // A file: URL has no host.
        curl_url_get(handle, CURLUPART_HOST, &host, 0);
        curl_url_get(handle, CURLUPART_PORT, &port, 0);
        parts = UrlParts{scheme, host ? host : "", port ? port : ""};
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
    curl_url_cleanup(handle);
    return parts;
}

// Only an address: "127.0.0.1.example.com" is a name like any other.
bool Loopback(const std::string& host) {
    in_addr address{};
    return host == "localhost" || host == "[::1]" ||
           (inet_pton(AF_INET, host.c_str(), &address) == 1 &&
            (ntohl(address.s_addr) >> 24) == 127);
}

struct Collected {
    std::string body;
    std::size_t largest = 0;
    bool tooLarge = false;
};

std::size_t Collect(char* data, std::size_t size, std::size_t count, void* out) {
    auto& c = *static_cast<Collected*>(out);
    if (c.body.size() + size * count > c.largest) {
        c.tooLarge = true;
        return 0;
    }
    c.body.append(data, size * count);
    return size * count;
}

int Stopped(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<std::atomic<bool>*>(stop)->load() ? 1 : 0;
}

// Through a new file renamed over the old one: a start finds the whole body or the last one.
void Keep(const std::string& file, const std::string& body) {
    if (file.empty()) return;
    const std::string fresh = file + ".new";
    {
        std::ofstream out(fresh, std::ios::binary | std::ios::trunc);
        out << body;
        if (!out.flush()) return;
    }
    std::rename(fresh.c_str(), file.c_str());
}

} // namespace

std::optional<std::string> CalendarFetcher::UrlRefusal(const std::string& url) {
    const std::optional<UrlParts> parts = Parts(url);
    if (!parts) return std::string("The calendar's URL cannot be read as a URL.");
    if (parts->scheme == "https") return std::nullopt;
    if (parts->scheme == "http" && Loopback(parts->host)) return std::nullopt;
    return std::string("The calendar's URL must begin with https:// (http:// only to this "
                       "machine).");
}

std::string CalendarFetcher::Origin(const std::string& url) {
    const std::optional<UrlParts> parts = Parts(url);
    if (!parts) return "the calendar's URL";
    return parts->scheme + "://" + parts->host + (parts->port.empty() ? "" : ":" + parts->port);
}

std::string CalendarFetcher::Whole(const std::string& url) {
    return url.find("://") == std::string::npos ? "https://" + url : url;
}

CalendarFetcher::CalendarFetcher(std::string url, std::string cacheFile, Limits limits)
    : url_(std::move(url)), cacheFile_(std::move(cacheFile)), limits_(limits) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    thread_ = std::thread([this] { Run(); });
}

CalendarFetcher::~CalendarFetcher() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

CalendarFetcher::Taken CalendarFetcher::Take() {
    std::lock_guard lock(mutex_);
    Taken taken{std::exchange(calendar_, std::nullopt), failure_, attempts_ > 0};
    return taken;
}

void CalendarFetcher::FetchNow() {
    {
        std::lock_guard lock(mutex_);
        fetchNow_ = true;
    }
    wake_.notify_all();
}

void CalendarFetcher::Run() {
    while (!stop_) {
        std::string body, failure;
        const bool fetched = Fetch(body, failure);
        std::optional<CalendarRead> calendar;
        if (fetched) {
            Keep(cacheFile_, body);
            calendar = ReadCalendar(body);
        }
        std::unique_lock lock(mutex_);
        if (calendar) calendar_ = std::move(calendar);
        failure_ = fetched ? std::string() : failure;
        ++attempts_;
        wake_.wait_for(lock, limits_.period, [this] { return stop_ || fetchNow_; });
        fetchNow_ = false;
    }
}

bool CalendarFetcher::Fetch(std::string& body, std::string& failure) {
    if (const auto refused = UrlRefusal(url_)) {
        failure = *refused;
        return false;
    }
    const std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) {
        failure = "libcurl could not start a transfer";
        return false;
    }
    Collected collected;
    collected.largest = limits_.largestBody;
    char error[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    const std::string whole = Whole(url_);
    curl_easy_setopt(c, CURLOPT_URL, whole.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, Stopped);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &stop_);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    // The URL was judged above; a redirect may only go to https.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 3L);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, limits_.connectSeconds);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, limits_.totalSeconds);
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits_.largestBody));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &collected);
    const CURLcode code = curl_easy_perform(c);
    if (collected.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
        failure =
            "the calendar is larger than " + std::to_string(limits_.largestBody / 1024) + " KiB";
        return false;
    }
    if (code != CURLE_OK) {
        failure = error[0] != '\0' ? error : curl_easy_strerror(code);
        // libcurl's words may quote the URL, whose path may hold a key.
        for (std::size_t at; (at = failure.find(whole)) != std::string::npos;)
            failure.replace(at, whole.size(), Origin(url_));
        return false;
    }
    body = std::move(collected.body);
    return true;
}

} // namespace rules
