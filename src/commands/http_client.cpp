/*
 * Runs HTTP exchanges on one background thread that drives libcurl's multi interface. A request
 * passed to start becomes a heap-allocated Transfer in a queue guarded by a mutex; the thread
 * takes the queue over, configures a curl handle for each entry and adds it to the multi handle.
 * When curl reports a transfer as done, its status, content type and body, or an error text
 * without the URL's query, go to its callback. stop sets a flag under the same mutex, wakes and
 * joins the thread, then answers what was still queued. The free functions at the end build header
 * lines and examine or trim URLs.
 */
#include "commands/http_client.hpp"

#include "common/error.hpp"

#include <algorithm>
#include <curl/curl.h>
#include <deque>
#include <list>
#include <mutex>
#include <thread>

namespace plenx {
namespace {

// These deleters let unique_ptr own curl's C objects. unique_ptr skips the deleter for a null
// pointer, so a Transfer whose setup failed early can be destroyed as it is.
struct EasyCleanup {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct SlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct MultiCleanup {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

// One exchange from queue to answer. It stays at one heap address while only its unique_ptr moves,
// because curl keeps raw pointers to it, to its error buffer and to the body inside request.
struct Transfer {
    HttpRequest request;
    UniqueFunction<void(HttpResult)> done;
    std::unique_ptr<CURL, EasyCleanup> easy;
    std::unique_ptr<curl_slist, SlistFree> headers;
    std::string received;
    char error[CURL_ERROR_SIZE] = {};
};

// curl calls this for each piece of the body as it arrives. Returning fewer bytes than were handed
// over would make curl abort the transfer with a write error.
size_t collect(char* data, size_t size, size_t count, void* user) {
    static_cast<Transfer*>(user)->received.append(data, size * count);
    return size * count;
}

// Moves the callback out before calling it, so a Transfer answers at most once and a second call
// does nothing.
void finish(Transfer& t, HttpResult result) {
    if (t.done) {
        auto done = std::move(t.done);
        done(std::move(result));
    }
}

// Prepares the handle; false (with the error filled in) when curl refused an option.
bool configure(Transfer& t) {
    CURL* easy = curl_easy_init();
    if (easy == nullptr) {
        return false;
    }
    // Owned by the Transfer from here on, so the early exits and the shutdown path free it without
    // further code.
    t.easy.reset(easy);
    const HttpRequest& r = t.request;
    curl_slist* list = nullptr;
    auto add = [&](const std::string& header) {
        curl_slist* grown = curl_slist_append(list, header.c_str());
        if (grown != nullptr) {
            list = grown;
        }
    };
    for (const auto& h : r.headers) {
        add(h);
    }
    // curl would add these on its own; the exchange carries only what the caller asked for.
    add("Expect:");
    // Handed over after the last append, since the head pointer is still null until the first one
    // succeeds. curl does not copy the list, so it has to live as long as the transfer.
    t.headers.reset(list);

    // Options are passed through a variadic function, so numbers must have exactly the type curl
    // reads: hence 1L and the casts to long. The redirect protocols are set separately from those
    // of the first URL, and NOSIGNAL keeps curl's timeouts from using signals in this threaded
    // process.
    bool ok = true;
    // Remembers a failure: once ok is false it stays false, though the remaining options are still
    // applied.
    auto set = [&](CURLcode code) { ok = ok && code == CURLE_OK; };
    set(curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t.error));
    set(curl_easy_setopt(easy, CURLOPT_URL, r.url.c_str()));
    set(curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https"));
    set(curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
    set(curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L));
    set(curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L));
    set(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L));
    set(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L));
    set(curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L));
    set(curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L));
    set(curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L));
    set(curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(r.connect_timeout.count())));
    set(curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(r.total_timeout.count())));
    set(curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t.headers.get()));
    set(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect));
    set(curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t));
    set(curl_easy_setopt(easy, CURLOPT_PRIVATE, &t));

    // Setting POSTFIELDS below turns a request into a POST. PUT and DELETE therefore name their
    // verb explicitly, and so does a GET that carries a body; a plain GET is curl's default and
    // needs nothing.
    if (r.method == "POST") {
        set(curl_easy_setopt(easy, CURLOPT_POST, 1L));
    } else if (r.method != "GET") {
        set(curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, r.method.c_str()));
    } else if (r.body) {
        set(curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "GET"));
    }
    // curl keeps the pointer and does not copy the bytes, so they must come from the Transfer's
    // own request. The explicit size lets a body contain NUL bytes. A POST without a body gets an
    // empty one of size 0, as curl would otherwise try to read the data from its read callback.
    if (r.body) {
        set(curl_easy_setopt(easy, CURLOPT_POSTFIELDS, t.request.body->data()));
        set(curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(t.request.body->size())));
    } else if (r.method == "POST") {
        set(curl_easy_setopt(easy, CURLOPT_POSTFIELDS, ""));
        set(curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0)));
    }
    return ok;
}

// The length 3 is given explicitly because a view built from the literal alone would end at its
// NUL, and NUL bytes would then pass unnoticed.
bool breaks_header(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

// State shared between the client's thread and its callers. The mutex guards incoming and
// stopping; the multi handle is driven by the thread alone, and other threads touch it only
// through curl_multi_wakeup while the loop runs.
struct HttpClient::State {
    std::mutex mutex;
    std::deque<std::unique_ptr<Transfer>> incoming;
    bool stopping = false;
    std::unique_ptr<CURLM, MultiCleanup> multi{curl_multi_init()};
    std::thread thread;

    void run() {
        std::list<std::unique_ptr<Transfer>> active;
        while (true) {
            std::deque<std::unique_ptr<Transfer>> fresh;
            {
                std::lock_guard lock(mutex);
                // Checked before the queue is taken, so requests still waiting at shutdown stay in
                // incoming, where stop finds and answers them.
                if (stopping) {
                    break;
                }
                // Swapping keeps the lock short: setup, network work and callbacks run without it,
                // so a callback may call start without deadlocking.
                fresh.swap(incoming);
            }
            for (auto& t : fresh) {
                if (!configure(*t)) {
                    finish(*t,
                           HttpResult{false,
                                      {},
                                      t->error[0] ? t->error : "cannot set up the HTTP request"});
                    continue;
                }
                curl_multi_add_handle(multi.get(), t->easy.get());
                active.push_back(std::move(t));
            }
            int running = 0;
            curl_multi_perform(multi.get(), &running);
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
                if (message->msg != CURLMSG_DONE) {
                    continue;
                }
                // Copied out first, because the message is no longer valid once its handle has
                // been removed from the multi handle.
                CURL* easy = message->easy_handle;
                CURLcode code = message->data.result;
                curl_multi_remove_handle(multi.get(), easy);
                auto it = std::find_if(active.begin(), active.end(),
                                       [easy](const auto& t) { return t->easy.get() == easy; });
                if (it == active.end()) {
                    continue;
                }
                std::unique_ptr<Transfer> t = std::move(*it);
                active.erase(it);
                HttpResult result;
                if (code == CURLE_OK) {
                    // ok means that the exchange completed, not that the server agreed: a 404 also
                    // arrives here, and judging the status is left to the caller.
                    result.ok = true;
                    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &result.response.status);
                    // The string belongs to the easy handle and is null when the server sent no
                    // content type, so it is copied while t still holds the handle.
                    char* type = nullptr;
                    curl_easy_getinfo(easy, CURLINFO_CONTENT_TYPE, &type);
                    result.response.content_type = type != nullptr ? type : "";
                    result.response.body = std::move(t->received);
                } else {
                    // curl does not fill the error buffer for every failure; the general text for
                    // the code stands in when it is empty.
                    std::string text = t->error[0] != '\0' ? t->error : curl_easy_strerror(code);
                    result.error = without_url_details(std::move(text), t->request.url);
                }
                finish(*t, std::move(result));
            }
            // Sleeps until a socket is ready, a curl timer is due or start or stop wakes it, for
            // at most a second. A wakeup sent before the poll begins makes it return at once, so
            // it is not lost.
            curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
        }
        // Handles leave the multi handle before the list, and with it each easy handle, is
        // destroyed at the end of run.
        for (auto& t : active) {
            curl_multi_remove_handle(multi.get(), t->easy.get());
            finish(*t, HttpResult{false, {}, "the shell is shutting down"});
        }
    }
};

// The comma operator runs global_init before State is built, whose initializer already creates a
// multi handle.
HttpClient::HttpClient() : state_((global_init(), std::make_unique<State>())) {
    // The thread holds a plain pointer to State; it stays valid because the destructor joins the
    // thread before state_ is released.
    state_->thread = std::thread([state = state_.get()] { state->run(); });
}

HttpClient::~HttpClient() {
    stop();
}

// Queues an exchange and returns without waiting. A refusal, for a bad header or after stop, calls
// done on the caller's own thread before start returns.
void HttpClient::start(HttpRequest request, UniqueFunction<void(HttpResult)> done) {
    if (std::any_of(request.headers.begin(), request.headers.end(), breaks_header)) {
        done(HttpResult{false, {}, "a request header holds a line break or a NUL byte"});
        return;
    }
    auto transfer = std::make_unique<Transfer>();
    transfer->request = std::move(request);
    transfer->done = std::move(done);
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->stopping) {
            state_->incoming.push_back(std::move(transfer));
        }
    }
    // The pointer is still set only if it was not moved into the queue, which means the client is
    // stopping. Answering here, after the lock is released, keeps the callback out of the mutex.
    if (transfer) {
        finish(*transfer, HttpResult{false, {}, "the shell is shutting down"});
        return;
    }
    curl_multi_wakeup(state_->multi.get());
}

// Must be called from a thread other than the client's, as a thread cannot join itself. A repeated
// call returns at once.
void HttpClient::stop() {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopping) {
            return;
        }
        state_->stopping = true;
    }
    curl_multi_wakeup(state_->multi.get());
    if (state_->thread.joinable()) {
        state_->thread.join();
    }
    // After the join, with stopping set, nothing can be added any more, so this swap catches each
    // request the loop never took.
    std::deque<std::unique_ptr<Transfer>> left;
    {
        std::lock_guard lock(state_->mutex);
        left.swap(state_->incoming);
    }
    for (auto& t : left) {
        finish(*t, HttpResult{false, {}, "the shell is shutting down"});
    }
}

// An empty value gives "Accept:" with no space, the form that makes curl leave out its own header.
// The name is checked first because the second error text quotes it.
std::string header_line(std::string_view name, std::string_view value) {
    if (breaks_header(name)) {
        throw Error("a header name holds a line break (CR or LF) or a NUL byte");
    }
    if (breaks_header(value)) {
        throw Error("the " + std::string(name) +
                    " header holds a line break (CR or LF) or a NUL byte, which HTTP headers "
                    "cannot carry");
    }
    std::string line(name);
    line += ':';
    if (!value.empty()) {
        line += ' ';
        line += value;
    }
    return line;
}

bool is_http_url(std::string_view url) {
    auto colon = url.find("://");
    if (colon == std::string_view::npos) {
        return false;
    }
    std::string scheme(url.substr(0, colon));
    for (auto& c : scheme) {
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
    return scheme == "http" || scheme == "https";
}

// With url "h/p?id=7" the cut is at 3: "h/p?id=7" in the text becomes "h/p", then a remaining
// "id=7" on its own is erased too. A URL without "?" or "#" leaves the text unchanged.
std::string without_url_details(std::string text, std::string_view url) {
    auto cut = url.find_first_of("?#");
    if (cut == std::string_view::npos) {
        return text;
    }
    auto erase_all = [&text](std::string_view what, std::string_view with) {
        // A URL ending in "?" has an empty tail, and searching for an empty string would match at
        // the same place without end.
        if (what.empty()) {
            return;
        }
        // Continues behind the inserted text, so a replacement is not searched again.
        for (size_t at = text.find(what); at != std::string::npos;
             at = text.find(what, at + with.size())) {
            text.replace(at, what.size(), with);
        }
    };
    erase_all(url, url.substr(0, cut));
    erase_all(url.substr(cut + 1), "");
    return text;
}

} // namespace plenx
