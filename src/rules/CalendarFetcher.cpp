/*
 * Fetches a calendar over HTTP on a background thread and hands the result to its owner without
 * making the owner wait. Run loops on that thread: Fetch transfers the body, Keep writes it to the
 * cache file, ReadCalendar parses it, and the outcome is published under the State's mutex, where
 * Take picks it up. State is shared between the owner and the thread, so the thread can go on
 * using it after the fetcher is destroyed. The destructor only raises the stop flag and passes the
 * thread to Finishing, which joins it later.
 */
#include "rules/CalendarFetcher.h"

#include <curl/curl.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace rules {

namespace {

struct UrlParts {
    std::string scheme, host, port; // port "" when the URL names none
};

// Both UrlRefusal and Origin judge a URL through this one parse. The strings libcurl gives out are
// copied into UrlParts before they are freed.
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
        // Without a port in the URL this call fails and leaves the pointer null, which becomes ""
        // below; a std::string must not be built from a null pointer.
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

// libcurl calls this for each piece of the body. Returning fewer bytes than were given makes it
// abort the transfer, and tooLarge lets Fetch tell that abort from other write errors. A body of
// exactly `largest` bytes still passes.
std::size_t Collect(char* data, std::size_t size, std::size_t count, void* out) {
    auto& c = *static_cast<Collected*>(out);
    if (c.body.size() + size * count > c.largest) {
        c.tooLarge = true;
        return 0;
    }
    c.body.append(data, size * count);
    return size * count;
}

// A nonzero return makes libcurl abort the transfer, which is how a stop reaches a transfer under
// way.
int Stopped(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<std::atomic<bool>*>(stop)->load() ? 1 : 0;
}

// Through a new file renamed over the old one: a start finds the whole body or the last one.
void Keep(const std::string& file, const std::string& body) {
    if (file.empty()) return;
    const std::string fresh = file + ".new";
    {
        // The inner block closes the stream before the rename.
        std::ofstream out(fresh, std::ios::binary | std::ios::trunc);
        out << body;
        // After a failed write, on a full disk for instance, the rename is skipped and the last
        // whole body stays in place.
        if (!out.flush()) return;
    }
    std::rename(fresh.c_str(), file.c_str());
}

} // namespace

// The const members are read by both threads without a lock. fetchNow, calendar and failure are
// guarded by the mutex; stop, done and attempts are atomic because they are also read outside it.
struct CalendarFetcher::State {
    State(std::string url, std::string cacheFile, Limits limits)
        : url(std::move(url)), cacheFile(std::move(cacheFile)), limits(limits) {}
    void Run();
    // The body, or why there is none.
    bool Fetch(std::string& body, std::string& failure);

    const std::string url;
    const std::string cacheFile;
    const Limits limits;
    std::atomic<bool> stop{false};
    // Set as the thread's last step, so Finishing can join it with next to no wait.
    std::atomic<bool> done{false};
    std::atomic<int> attempts{0};
    std::mutex mutex;
    std::condition_variable wake;
    bool fetchNow = false;
    std::optional<CalendarRead> calendar;
    std::string failure;
};

namespace {

// Holds the threads of fetchers let go of until they end, so that none is waited for where it
// is let go of and none outlives the program unjoined.
class Finishing {
public:
    static Finishing& Instance() {
        static Finishing finishing;
        return finishing;
    }
    // The state is kept beside its thread because `done` has to be readable after the fetcher
    // itself is gone.
    void Adopt(std::thread thread, std::shared_ptr<const CalendarFetcher::State> state) {
        std::lock_guard lock(mutex_);
        // Those that have ended are joined now, without waiting.
        for (auto it = threads_.begin(); it != threads_.end();) {
            if (!it->second->done) {
                ++it;
                continue;
            }
            it->first.join();
            it = threads_.erase(it);
        }
        threads_.emplace_back(std::move(thread), std::move(state));
    }
    // Each thread here was told to stop before it was adopted, so these joins last only until a
    // transfer under way notices the flag.
    ~Finishing() {
        for (auto& [thread, state] : threads_)
            thread.join();
    }

private:
    std::mutex mutex_;
    std::list<std::pair<std::thread, std::shared_ptr<const CalendarFetcher::State>>> threads_;
};

} // namespace

// Besides guarding settings, this is asked again by Fetch before each transfer. Plain http passes
// for a loopback host alone, and schemes other than these two are refused.
std::optional<std::string> CalendarFetcher::UrlRefusal(const std::string& url) {
    const std::optional<UrlParts> parts = Parts(url);
    if (!parts) return std::string("The calendar's URL cannot be read as a URL.");
    if (parts->scheme == "https") return std::nullopt;
    if (parts->scheme == "http" && Loopback(parts->host)) return std::nullopt;
    return std::string("The calendar's URL must begin with https:// (http:// only to this "
                       "machine).");
}

// Parts extracts neither path, query nor user name and password, so none of them can reach this
// text. The port appears only when the URL names one.
std::string CalendarFetcher::Origin(const std::string& url) {
    const std::optional<UrlParts> parts = Parts(url);
    if (!parts) return "the calendar's URL";
    return parts->scheme + "://" + parts->host + (parts->port.empty() ? "" : ":" + parts->port);
}

std::string CalendarFetcher::Whole(const std::string& url) {
    return url.find("://") == std::string::npos ? "https://" + url : url;
}

CalendarFetcher::CalendarFetcher(std::string url, std::string cacheFile, Limits limits)
    : state_(std::make_shared<State>(std::move(url), std::move(cacheFile), limits)) {
    // libcurl's global setup must be finished before a thread uses the library, and is done once
    // however many fetchers are made.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    // The program's end joins the thread: the list of those let go of must outlive it.
    Finishing::Instance();
    // The lambda holds its own shared_ptr to the state, not `this`, because the thread may outlive
    // the fetcher.
    thread_ = std::thread([state = state_] {
        state->Run();
        state->done = true;
    });
}

CalendarFetcher::~CalendarFetcher() {
    {
        // The flag is atomic, yet it is set under the mutex: otherwise it could change between
        // Run's test of the condition and its going to sleep, and the wake-up would be lost for a
        // whole period.
        std::lock_guard lock(state_->mutex);
        state_->stop = true;
    }
    state_->wake.notify_all();
    Finishing::Instance().Adopt(std::move(thread_), state_);
}

const std::string& CalendarFetcher::Url() const {
    return state_->url;
}

int CalendarFetcher::Attempts() const {
    return state_->attempts;
}

CalendarFetcher::Taken CalendarFetcher::Take() {
    State& s = *state_;
    std::lock_guard lock(s.mutex);
    // The calendar is moved out, so each one is handed over once, while the failure stays and is
    // reported again at every take until a later fetch changes it.
    Taken taken{std::exchange(s.calendar, std::nullopt), s.failure, s.attempts > 0};
    return taken;
}

void CalendarFetcher::FetchNow() {
    {
        std::lock_guard lock(state_->mutex);
        state_->fetchNow = true;
    }
    state_->wake.notify_all();
}

void CalendarFetcher::State::Run() {
    while (!stop) {
        std::string body, why;
        const bool fetched = Fetch(body, why);
        std::optional<CalendarRead> read;
        if (fetched) {
            // The body is stored as it came, before parsing, and both steps run without the mutex
            // so that Take is not held up by them.
            Keep(cacheFile, body);
            read = ReadCalendar(body);
        }
        std::unique_lock lock(mutex);
        // A failed fetch leaves alone a calendar that has not been taken yet.
        if (read) calendar = std::move(read);
        failure = fetched ? std::string() : why;
        ++attempts;
        // The wait releases the mutex. A FetchNow made during a transfer is still set here, so the
        // wait ends at once and another fetch follows; several such calls give one fetch.
        wake.wait_for(lock, limits.period, [this] { return stop || fetchNow; });
        fetchNow = false;
    }
}

bool CalendarFetcher::State::Fetch(std::string& body, std::string& failure) {
    if (const auto refused = UrlRefusal(url)) {
        failure = *refused;
        return false;
    }
    if (limits.beforeTransfer) limits.beforeTransfer();
    const std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) {
        failure = "libcurl could not start a transfer";
        return false;
    }
    Collected collected;
    collected.largest = limits.largestBody;
    char error[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    const std::string whole = Whole(url);
    curl_easy_setopt(c, CURLOPT_URL, whole.c_str());
    // Keeps libcurl from using signals for timeouts, which is unsuitable in a program with several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // The progress callback, and with it the stop check, runs only when progress is not switched
    // off.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, Stopped);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &stop);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    // The URL was judged above; a redirect may only go to https.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 3L);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    // Turns an HTTP status of 400 or above into a failure, so that an error page is not cached and
    // read as a calendar.
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, limits.connectSeconds);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, limits.totalSeconds);
    // Refuses a body whose size is announced as too large; Collect enforces the same limit on the
    // bytes that arrive. With the default of 1048576 bytes the message says 1024 KiB.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.largestBody));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &collected);
    const CURLcode code = curl_easy_perform(c);
    if (collected.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
        failure =
            "the calendar is larger than " + std::to_string(limits.largestBody / 1024) + " KiB";
        return false;
    }
    if (code != CURLE_OK) {
        // The error buffer starts empty and libcurl may leave it so; the general text for the code
        // then stands in.
        failure = error[0] != '\0' ? error : curl_easy_strerror(code);
        // libcurl's words may quote the URL, whose path may hold a key.
        for (std::size_t at; (at = failure.find(whole)) != std::string::npos;)
            failure.replace(at, whole.size(), Origin(url));
        return false;
    }
    body = std::move(collected.body);
    return true;
}

} // namespace rules
