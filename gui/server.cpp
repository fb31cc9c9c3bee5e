/*
 * Serves the page and its JSON API over HTTP, and streams events to the open pages. Start
 * registers the handlers, binds the port, derives the Host names and the cookie name from it and
 * only then starts the listening thread. A request passes Admit first, then its route, and Secure
 * adds headers to the response. The routes hand the work to the folder browser, the shelf and the
 * job desk; changes to the shelf are published in the event log that Stream reads.
 */
#include "gui/server.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "gui/assets.h"
#include "gui/disc_view.h"
#include "gui/events.h"
#include "gui/folders.h"
#include "gui/request_rules.h"
#include "interface/engine.h"

namespace gui {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// A page of another origin cannot add this header without a CORS preflight, and Admit refuses that
// OPTIONS request, since it lacks the session cookie.
constexpr char kCustomHeader[] = "X-Kestrin";

void Send(httplib::Response& res, const Reply& reply) {
    res.status = reply.status;
    res.set_content(reply.body.dump(), "application/json");
}

void SendError(httplib::Response& res, int status, const std::string& message) {
    Send(res, ErrorReply(status, message));
}

// A path typed into the page rather than picked in the browser: taken
// when it is absolute and spelled as the file system resolves it (no "..",
// no links, no doubled separators), so that it names what it shows.
bool IsPlainAbsolutePath(const std::string& path) {
    namespace fs = std::filesystem;
    const fs::path given(std::u8string(path.begin(), path.end()));
    if (!given.is_absolute()) return false;
    std::error_code error;
    const fs::path resolved = fs::canonical(given, error);
    // canonical fails on a path that does not exist, which refuses it too. /mnt/../etc resolves to
    // /etc, differs from what was given and is refused; so is /mnt/disc/, for its trailing
    // separator.
    return !error && resolved == given;
}

}  // namespace

// State of one server, reached by handlers on pool threads, by the listening thread and by the
// owner's calls. hosts, cookieName and port are written in Start before the thread exists and only
// read afterwards, so they need no lock.
struct PageServer::Impl {
    ServerOptions options;
    JobDesk& jobs;
    httplib::Server http;
    std::thread thread;
    // Opens the session from the printed URL; it stays valid as long as the server lives, so the
    // URL can be opened again.
    std::string token = RandomSecret();
    std::string session = RandomSecret();
    std::string cookieName;
    std::vector<std::string> hosts;
    int port = 0;
    EventLog events;
    FolderBrowser folders;
    Shelf shelf;
    std::atomic<size_t> openStreams{0};
    std::atomic<bool> quit{false};
    std::atomic<bool> stopping{false};
    std::atomic<bool> listenEnded{false};
    mutable std::mutex idleMutex;
    Clock::time_point lastActivity = Clock::now();

    // folders is built from options, not from givenOptions, which has been moved from by then;
    // options must therefore stay declared before folders.
    Impl(ServerOptions givenOptions, JobDesk& desk)
        : options(std::move(givenOptions)), jobs(desk), folders(options.roots, options.drives) {}

    void Touch() {
        std::lock_guard<std::mutex> lock(idleMutex);
        lastActivity = Clock::now();
    }

    // A refusal: JSON for the page's calls, a line of text for someone
    // who typed the address into a browser.
    static httplib::Server::HandlerResponse Refuse(const httplib::Request& req, httplib::Response& res, int status,
                                                   const std::string& message) {
        if (req.get_header_value("Accept").find("text/html") != std::string::npos) {
            res.status = status;
            res.set_content("kestrin gui: " + message + "\n", "text/plain; charset=utf-8");
        } else {
            SendError(res, status, message);
        }
        return httplib::Server::HandlerResponse::Handled;
    }

    // The rules of server.h, before any handler and before a body is read.
    httplib::Server::HandlerResponse Admit(const httplib::Request& req, httplib::Response& res) {
        Touch();
        const std::string host = req.get_header_value("Host");
        // The match is exact and includes the port; a request without a Host header compares as
        // empty and gets 421. This comes before the secrets, so a foreign host name is refused
        // even with the right token.
        if (std::find(hosts.begin(), hosts.end(), host) == hosts.end())
            return Refuse(req, res, 421, "this server answers only to " + hosts.front());
        if (req.path == "/" && req.has_param("token")) {
            if (!SameSecret(req.get_param_value("token"), token))
                return Refuse(req, res, 403, "wrong token: start from the address kestrin gui printed");
            // The token leaves the address bar at once; the cookie carries on.
            res.set_header("Set-Cookie", cookieName + "=" + session + "; Path=/; HttpOnly; SameSite=Strict");
            // 303 makes the browser fetch / anew with GET; that request has no token and passes by
            // the cookie set here.
            res.set_redirect("/", 303);
            return httplib::Server::HandlerResponse::Handled;
        }
        if (!SameSecret(CookieValue(req.get_header_value("Cookie"), cookieName), session))
            return Refuse(req, res, 403, "no session: open the address kestrin gui printed, with its ?token=");
        // GET and HEAD skip the checks below, so a GET route must not change anything.
        if (req.method != "GET" && req.method != "HEAD") {
            // Compared with the Host of this very request: a page loaded under localhost cannot
            // post to the numeric address, though both names are in hosts.
            if (req.get_header_value("Origin") != "http://" + host)
                return Refuse(req, res, 403, "requests that change something must come from this page (Origin)");
            if (req.get_header_value(kCustomHeader) != "1")
                return Refuse(req, res, 403, std::string("requests that change something need the header ") + kCustomHeader);
            if (!IsJsonType(req.get_header_value("Content-Type")))
                return Refuse(req, res, 415, "requests that change something take a JSON body (application/json)");
        }
        return httplib::Server::HandlerResponse::Unhandled;
    }

    // Runs on refusals and errors as well as on routed answers. With default-src 'self' the page
    // can load scripts and styles only from this server, and inline ones do not run.
    static void Secure(const httplib::Request&, httplib::Response& res) {
        res.set_header("Content-Security-Policy",
                       "default-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'");
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("Cache-Control", "no-store");
        res.set_header("X-Frame-Options", "DENY");
        res.set_header("Referrer-Policy", "no-referrer");
    }

    // On false the 400 is already in res, so the handler has only to return. object may have been
    // filled even then.
    bool ParseBody(const httplib::Request& req, httplib::Response& res, std::initializer_list<const char*> known,
                   json* object) {
        std::string error;
        if (!ParseJsonObject(req.body, known, object, &error)) {
            SendError(res, 400, error);
            return false;
        }
        return true;
    }

    json State() {
        json roots = json::array();
        for (const FolderEntry& entry : folders.Roots()) roots.push_back(EntryJson(entry));
        const Reply jobList = jobs.List();
        return {{"event_id", events.LastId()},
                {"shelf", shelf.List()},
                {"roots", roots},
                {"jobs", jobList.body},
                {"listen", hosts.front()}};
    }

    void Routes() {
        http.Get("/", [](const httplib::Request&, httplib::Response& res) {
            const Asset* page = FindAsset("index.html");
            res.set_content(reinterpret_cast<const char*>(page->data), page->size, page->contentType);
        });
        // Assets by name: a name is looked up in the embedded table, never
        // joined to a folder.
        http.Get(R"(/([^/]+))", [](const httplib::Request& req, httplib::Response& res) {
            // The pattern takes a single path segment, so /api/state and the like do not land
            // here. The page itself is served at / alone.
            const Asset* asset = FindAsset(req.matches[1].str());
            if (!asset || std::string_view(asset->name) == "index.html") {
                SendError(res, 404, "no such page file");
                return;
            }
            res.set_content(reinterpret_cast<const char*>(asset->data), asset->size, asset->contentType);
        });
        http.Get("/api/state", [this](const httplib::Request&, httplib::Response& res) { Send(res, {200, State()}); });
        http.Post("/api/browse", [this](const httplib::Request& req, httplib::Response& res) {
            json body;
            std::string path, error;
            if (!ParseBody(req, res, {"path"}, &body)) return;
            if (!StringField(body, "path", &path, &error)) return SendError(res, 400, error);
            json entries = json::array();
            if (path.empty()) {
                for (const FolderEntry& entry : folders.Roots()) entries.push_back(EntryJson(entry));
                return Send(res, {200, {{"path", nullptr}, {"entries", entries}}});
            }
            std::vector<FolderEntry> listed;
            if (!folders.List(path, &listed, &error)) return SendError(res, folders.Allowed(path) ? 404 : 403, error);
            for (const FolderEntry& entry : listed) entries.push_back(EntryJson(entry));
            Send(res, {200, {{"path", path}, {"entries", entries}}});
        });
        http.Get("/api/discs", [this](const httplib::Request&, httplib::Response& res) {
            Send(res, {200, {{"discs", shelf.List()}}});
        });
        http.Post("/api/discs", [this](const httplib::Request& req, httplib::Response& res) {
            json body, disc;
            std::string path, error;
            if (!ParseBody(req, res, {"path"}, &body)) return;
            if (!StringField(body, "path", &path, &error)) return SendError(res, 400, error);
            if (path.empty()) return SendError(res, 400, "'path' names the disc folder, image or drive");
            if (!folders.Allowed(path) && !IsPlainAbsolutePath(path))
                return SendError(res, 403, "not a path the folder browser showed, nor a plain absolute path: " + path);
            if (!shelf.Open(path, &disc, &error)) return SendError(res, 422, error);
            // Only after the disc has opened does its path pass the gate that Submit and Verify
            // get, so a typed path that fails to open gains nothing.
            folders.Allow(path);
            events.Publish("shelf", {{"disc", disc["id"]}});
            Send(res, {200, disc});
        });
        http.Post(R"(/api/discs/([a-z0-9]+)/label)", [this](const httplib::Request& req, httplib::Response& res) {
            json body, disc;
            std::string label, error;
            if (!ParseBody(req, res, {"label"}, &body)) return;
            if (!StringField(body, "label", &label, &error)) return SendError(res, 400, error);
            if (label.empty() || label.size() > 200) return SendError(res, 400, "a label of 1 to 200 bytes");
            if (!shelf.Rename(req.matches[1].str(), label, &disc)) return SendError(res, 404, "no such disc");
            events.Publish("shelf", {{"disc", disc["id"]}});
            Send(res, {200, disc});
        });
        // What a typed language code stands for, from the engine's table.
        http.Get("/api/languages", [](const httplib::Request& req, httplib::Response& res) {
            json codes = json::object();
            const std::string list = req.get_param_value("codes");
            size_t at = 0;
            // Takes at most 32 different codes. For "de,,en" the pieces are "de", an empty one
            // that is skipped, and "en"; at then becomes 7, past the size of 6, and the loop ends.
            while (at <= list.size() && codes.size() < 32) {
                size_t end = list.find(',', at);
                if (end == std::string::npos) end = list.size();
                const std::string code = list.substr(at, end - at);
                if (!code.empty() && code.size() <= 8) codes[code] = kestrin::LanguageCodesFor(code);
                at = end + 1;
            }
            Send(res, {200, {{"codes", codes}}});
        });
        http.Get("/api/jobs", [this](const httplib::Request&, httplib::Response& res) { Send(res, jobs.List()); });
        http.Post("/api/jobs", [this](const httplib::Request& req, httplib::Response& res) {
            json request;
            std::string error;
            if (!ParseJsonDocument(req.body, &request, &error)) return SendError(res, 400, error);
            Send(res, jobs.Submit(request, [this](const std::string& path) { return folders.Allowed(path); }));
        });
        http.Get(R"(/api/jobs/([A-Za-z0-9_-]+)/plan)", [this](const httplib::Request& req, httplib::Response& res) {
            Send(res, jobs.Plan(req.matches[1].str()));
        });
        http.Get(R"(/api/jobs/([A-Za-z0-9_-]+))", [this](const httplib::Request& req, httplib::Response& res) {
            Send(res, jobs.Job(req.matches[1].str()));
        });
        http.Get("/api/formats", [this](const httplib::Request&, httplib::Response& res) { Send(res, jobs.Formats()); });
        http.Post("/api/verify", [this](const httplib::Request& req, httplib::Response& res) {
            json body;
            if (!ParseBody(req, res, {"log", "job"}, &body)) return;
            Send(res, jobs.Verify(body, [this](const std::string& path) { return folders.Allowed(path); }));
        });
        http.Post(R"(/api/jobs/([A-Za-z0-9_-]+)/(run|stop|pause|resume))",
                  [this](const httplib::Request& req, httplib::Response& res) {
                      json body;
                      if (!ParseBody(req, res, {}, &body)) return;
                      const std::string verb = req.matches[2].str();
                      const JobAction action = verb == "run"    ? JobAction::Run
                                               : verb == "stop" ? JobAction::Stop
                                               : verb == "pause" ? JobAction::Pause
                                                                 : JobAction::Resume;
                      Send(res, jobs.Control(req.matches[1].str(), action));
                  });
        http.Post("/api/quit", [this](const httplib::Request& req, httplib::Response& res) {
            json body;
            if (!ParseBody(req, res, {}, &body)) return;
            if (jobs.Busy()) return SendError(res, 409, "a rip is running: stop it first");
            // Published before the flag is raised, so the event is in the log before an owner
            // polling QuitAsked can call Stop.
            events.Publish("quit", json::object());
            // Only a flag: Stop called from here would wait for the listening thread, which in
            // turn waits for this handler to finish.
            quit = true;
            Send(res, {202, {{"quitting", true}}});
        });
        http.Get("/api/events", [this](const httplib::Request& req, httplib::Response& res) { Stream(req, res); });
    }

    // Server-Sent Events from the id the page last saw: Last-Event-ID after
    // a reconnect, ?after= on the first connection.
    void Stream(const httplib::Request& req, httplib::Response& res) {
        // fetch_add returns the count before the addition: with maxStreams 4 the old values 0 to 3
        // pass, and 4 gives its slot back and gets 503.
        if (openStreams.fetch_add(1) >= options.maxStreams) {
            --openStreams;
            return SendError(res, 503, "too many open pages: close one");
        }
        // The header wins, because a reconnecting browser repeats the original URL with its old
        // after.
        std::string from = req.get_header_value("Last-Event-ID");
        if (from.empty() && req.has_param("after")) from = req.get_param_value("after");
        uint64_t after = 0;
        // At most 19 digits, so stoull cannot overflow: the largest, just under 10^19, is below
        // 2^64, about 1.8 x 10^19. Other input starts from 0.
        if (!from.empty() && from.size() < 20 && from.find_first_not_of("0123456789") == std::string::npos)
            after = std::stoull(from);
        // The provider runs again and again after Stream has returned, and std::function may copy
        // it, so both values live on the heap, shared by the copies.
        auto position = std::make_shared<uint64_t>(after);
        auto first = std::make_shared<bool>(true);
        res.set_chunked_content_provider(
            "text/event-stream",
            [this, position, first](size_t, httplib::DataSink& sink) {
                std::string text;
                if (*first) {
                    text = "retry: 1000\n\n";
                    *first = false;
                }
                EventBatch batch = events.After(*position, options.pingMs);
                // done() ends the chunked body properly, and false keeps httplib from calling the
                // provider again; the pool thread is then free, which Stop waits for.
                if (batch.closed || stopping) {
                    sink.done();
                    return false;
                }
                if (batch.reset) text += "event: reset\ndata: {}\n\n";
                for (const Event& event : batch.events) {
                    text += FormatEvent(event);
                    *position = event.id;
                }
                // A line that starts with a colon is ignored by the browser, but writing it shows
                // whether the page is still there.
                if (batch.events.empty() && !batch.reset) text += ": ping\n\n";
                // A failed write (the page went) frees the thread.
                return sink.write(text.data(), text.size());
            },
            [this](bool) {
                // httplib calls this when it is done with the response, whether it succeeded or
                // not, so a page that vanishes frees its slot as well.
                --openStreams;
                Touch();
            });
    }
};

PageServer::PageServer(ServerOptions options, JobDesk& jobs) : impl_(std::make_unique<Impl>(std::move(options), jobs)) {}

// A std::thread destroyed while joinable ends the process, and the handlers use impl_, so the
// thread has to be joined first.
PageServer::~PageServer() { Stop(); }

bool PageServer::Start(std::string* error) {
    Impl& s = *impl_;
    // Each open event stream holds a thread: enough for all of them and the
    // page's other requests beside.
    const size_t threads = s.options.maxStreams + 6;
    s.http.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    s.http.set_payload_max_length(s.options.maxBody);
    // Stop waits for idle keep-alive connections to time out.
    s.http.set_keep_alive_timeout(2);
    s.http.set_pre_routing_handler([&s](const httplib::Request& req, httplib::Response& res) { return s.Admit(req, res); });
    s.http.set_post_routing_handler(&Impl::Secure);
    // Replies of Admit and the routes have a body already and keep it; this fills in the refusals
    // httplib makes itself, such as 413 for a body over maxBody.
    s.http.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        const char* message = res.status == 413 ? "the body is too large"
                              : res.status == 404 ? "no such page or endpoint"
                              : res.status == 405 ? "method not allowed"
                                                  : "request refused";
        SendError(res, res.status, message);
        return httplib::Server::HandlerResponse::Handled;
    }));
    s.http.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        SendError(res, 500, "internal error");
    });
    s.Routes();
    if (s.options.port == 0) {
        s.port = s.http.bind_to_any_port(s.options.address);
    } else if (s.http.bind_to_port(s.options.address, s.options.port)) {
        s.port = s.options.port;
    }
    // Covers both ways to fail: bind_to_any_port returns a negative number, and after a failed
    // bind_to_port the port is still 0.
    if (s.port <= 0) {
        *error = "cannot listen on " + s.options.address +
                 (s.options.port ? ":" + std::to_string(s.options.port) : std::string()) +
                 " (address not on this machine, or port in use)";
        return false;
    }
    s.hosts = HostNames(s.options.address, s.port);
    // Browsers do not separate cookies by port, so the port in the name keeps two servers on one
    // address from overwriting each other's session.
    s.cookieName = "kestrin_" + std::to_string(s.port);
    s.thread = std::thread([&s] {
        s.http.listen_after_bind();
        s.listenEnded = true;
    });
    // stop() does nothing until the thread has begun to listen: a Ctrl-C
    // right after the start would leave it listening for good.
    while (!s.http.is_running() && !s.listenEnded) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

void PageServer::Stop() {
    Impl& s = *impl_;
    if (!s.thread.joinable()) return;
    // The order matters: the streams have to end before the join, because each holds a pool thread
    // and listen_after_bind returns only after the pool has finished.
    s.stopping = true;
    s.events.Close();
    s.http.stop();
    s.thread.join();
}

int PageServer::Port() const { return impl_->port; }

// Only for use after Start has succeeded, which fills hosts.
std::string PageServer::Url() const { return "http://" + impl_->hosts.front() + "/?token=" + impl_->token; }

const std::string& PageServer::Token() const { return impl_->token; }

bool PageServer::OpenDisc(const std::string& path, std::string* error) {
    json disc;
    // Allowed before opening and without the plain path test of the route: the path comes from the
    // owner, and stays allowed when the disc fails to open.
    impl_->folders.Allow(path);
    if (!impl_->shelf.Open(path, &disc, error)) return false;
    impl_->events.Publish("shelf", {{"disc", disc["id"]}});
    return true;
}

bool PageServer::QuitAsked() const { return impl_->quit; }

long long PageServer::IdleMs() const {
    // An open page or a running job means not idle, however long ago the last request came.
    if (impl_->openStreams > 0 || impl_->jobs.Busy()) return 0;
    std::lock_guard<std::mutex> lock(impl_->idleMutex);
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - impl_->lastActivity).count();
}

// The log that Stream reads: what is published here reaches the open pages. It belongs to the
// server, so the reference dies with this object.
EventSink& PageServer::Events() { return impl_->events; }

}  // namespace gui
