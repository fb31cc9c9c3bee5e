// The page server's rules, over plain HTTP against a server in this
// process: who gets in, what a request that changes state needs, what the
// folder browser lets through, and the caps on bodies and event streams.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "gui/request_rules.h"
#include "gui/server.h"
#include "tests/cli/command_runner.h"
#include "tests/support/test_support.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// GoogleTest builds a new fixture for each test, so the server, its port, the folder tree and
// state such as a quit request or published events don't carry over from one test to the next.
// SetUp leaves a running server and a valid cookie behind. A test then starts from a request that
// passes and alters what it wants refused.
class PageServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The calls create root_ itself on the way, since it doesn't exist before this. An empty
        // VIDEO_TS is enough for the browser to list "concert" as a disc, while "music" with its
        // subfolder stays a plain folder.
        fs::create_directories(root_ / "music" / "live");
        fs::create_directories(root_ / "concert" / "VIDEO_TS");
        // Listed as an image although its content is no disc, which gives the folder browser test
        // something that is shown but answers 422 when opened.
        std::ofstream(root_ / "film.iso") << "not really";
        std::ofstream(root_ / "notes.txt") << "secret";
        std::ofstream(root_ / "music" / "cover.jpg") << "x";
        gui::ServerOptions options;
        options.roots = {root_.string()};
        // The limits are small so that the tests can reach them quickly. With two streams a third
        // gets 503, a 200 KiB body exceeds the 64 KiB cap, and a ping every 100 ms lets closed
        // streams be noticed within the 600 ms the stream test waits.
        options.maxStreams = 2;
        options.maxBody = 64 * 1024;
        options.pingMs = 100;
        server_ = std::make_unique<gui::PageServer>(options, jobs_);
        std::string error;
        ASSERT_TRUE(server_->Start(&error)) << error;
        // Read after Start, because no port is chosen in the options. The Origin header and the
        // cookie name both depend on this number.
        host_ = "127.0.0.1:" + std::to_string(server_->Port());
        // The first URL's token for the cookie.
        httplib::Client client("127.0.0.1", server_->Port());
        // The client doesn't follow redirects by default, so the 303 itself is seen here along
        // with the cookie it sets.
        auto first = client.Get(("/?token=" + server_->Token()).c_str());
        ASSERT_TRUE(first);
        ASSERT_EQ(first->status, 303);
        const std::string setCookie = first->get_header_value("Set-Cookie");
        EXPECT_NE(setCookie.find("HttpOnly"), std::string::npos);
        EXPECT_NE(setCookie.find("SameSite=Strict"), std::string::npos);
        // Keeps the name=value pair and drops the attributes, as a browser does when it sends a
        // cookie back. "kestrin_8080=abc; HttpOnly" becomes "kestrin_8080=abc".
        cookie_ = setCookie.substr(0, setCookie.find(';'));
    }
    void TearDown() override { server_->Stop(); }

    httplib::Headers Session() const { return {{"Cookie", cookie_}}; }
    // What a state-changing request needs besides its JSON content type: the cookie, an Origin
    // equal to the server's own address, and the custom header. The refusal cases take this set
    // and remove or replace one entry.
    httplib::Headers Changing() const {
        return {{"Cookie", cookie_}, {"Origin", "http://" + host_}, {"X-Kestrin", "1"}};
    }
    httplib::Result Post(const std::string& path, const std::string& body) {
        httplib::Client client("127.0.0.1", server_->Port());
        return client.Post(path.c_str(), Changing(), body, "application/json");
    }
    // Uses EXPECT and an early return, because ASSERT macros can't be used in a function that
    // returns a value. Without a response the result is a null json. A body that doesn't parse
    // gives a discarded value instead of an exception.
    json PostJson(const std::string& path, const json& body, int expected) {
        auto res = Post(path, body.dump());
        EXPECT_TRUE(res);
        if (!res) return {};
        EXPECT_EQ(res->status, expected) << path << " " << body.dump() << " -> " << res->body;
        return json::parse(res->body, nullptr, false);
    }

    // The order of these members matters. root_ is computed from folder_, so folder_ must come
    // first. Members are destroyed in reverse, so the server goes before the jobs object it was
    // given and before the folder it browses.
    test_support::TempFolder folder_;
    fs::path root_ = fs::path(folder_.path()) / "shelf";
    gui::UnavailableJobs jobs_;
    std::unique_ptr<gui::PageServer> server_;
    std::string host_;
    std::string cookie_;
};

// Every answer, refusals included, carries the page's policy and no CORS.
void ExpectLockedDown(const httplib::Response& res, const std::string& what) {
    // Looks for the two directives anywhere in the policy, so other directives may be added or
    // reordered without breaking the tests.
    EXPECT_NE(res.get_header_value("Content-Security-Policy").find("default-src 'self'"), std::string::npos) << what;
    EXPECT_NE(res.get_header_value("Content-Security-Policy").find("frame-ancestors 'none'"), std::string::npos) << what;
    EXPECT_EQ(res.get_header_value("X-Content-Type-Options"), "nosniff") << what;
    EXPECT_EQ(res.get_header_value("Cache-Control"), "no-store") << what;
    // rfind with position 0 tests for a prefix: it gives 0 when the name starts with
    // "Access-Control-" and npos otherwise. The loop therefore catches any header of that family,
    // not just the origin one.
    for (const auto& [name, value] : res.headers)
        EXPECT_NE(name.rfind("Access-Control-", 0), 0u) << what << ": " << name;
}

// Runs a table of requests, most of them differing from an accepted one in a single respect, so a
// wrong status points at one rule. Accepted requests stand among them to show that the unaltered
// form gets through.
TEST_F(PageServerTest, RequestsWithoutTheirCredentialsAreRefused) {
    const std::string port = std::to_string(server_->Port());
    const httplib::Headers changing = Changing();
    // Works on a copy, so the shared header sets stay intact. The old entry has to be erased first
    // because Headers is a multimap and emplace would add a second value beside it. An empty value
    // means the header is left out altogether.
    auto with = [&](httplib::Headers headers, const std::string& name, const std::string& value) {
        headers.erase(name);
        if (!value.empty()) headers.emplace(name, value);
        return headers;
    };
    struct Case {
        const char* what;
        std::string method, path;
        httplib::Headers headers;
        std::string contentType;
        int status;
    };
    // The expected status tells which rule answered: 403 for a missing or wrong token, cookie,
    // Origin or custom header, 421 for a Host outside the server's list, 415 for a body of another
    // type. A 501 from the job routes means the request passed those checks and reached an
    // endpoint that has no jobs behind it.
    const std::vector<Case> cases = {
        {"the page, no cookie", "GET", "/", {}, "", 403},
        {"the state, no cookie", "GET", "/api/state", {}, "", 403},
        {"the favicon, no cookie", "GET", "/favicon.ico", {}, "", 403},
        {"a wrong token", "GET", "/?token=" + std::string(64, '0'), {}, "", 403},
        {"a forged cookie", "GET", "/api/state", {{"Cookie", "kestrin_" + port + "=" + std::string(64, 'a')}}, "", 403},
        {"a rebound name", "GET", "/api/state", with(Session(), "Host", "evil.example:" + port), "", 421},
        {"another port", "GET", "/api/state", with(Session(), "Host", "127.0.0.1:1"), "", 421},
        {"no port", "GET", "/api/state", with(Session(), "Host", "localhost"), "", 421},
        {"localhost", "GET", "/api/state", with(Session(), "Host", "localhost:" + port), "", 200},
        {"the page", "GET", "/", Session(), "", 200},
        {"the icon", "GET", "/favicon.svg", Session(), "", 200},
        {"a foreign Origin", "POST", "/api/quit", with(changing, "Origin", "http://evil.example"), "application/json", 403},
        {"another port's Origin", "POST", "/api/quit", with(changing, "Origin", "http://127.0.0.1:1"), "application/json", 403},
        {"no Origin", "POST", "/api/quit", with(changing, "Origin", ""), "application/json", 403},
        {"no custom header", "POST", "/api/quit", with(changing, "X-Kestrin", ""), "application/json", 403},
        {"a form post", "POST", "/api/quit", with(changing, "X-Kestrin", ""), "application/x-www-form-urlencoded", 403},
        {"a form body", "POST", "/api/quit", changing, "text/plain", 415},
        {"a CORS preflight", "OPTIONS", "/api/quit",
         {{"Origin", "http://evil.example"}, {"Access-Control-Request-Method", "POST"}}, "", 403},
        {"a job, not yet", "POST", "/api/jobs", changing, "application/json", 501},
        {"a plan, not yet", "GET", "/api/jobs/j1/plan", Session(), "", 501},
        {"a stop, not yet", "POST", "/api/jobs/j1/stop", changing, "application/json", 501},
    };
    for (const Case& c : cases) {
        httplib::Client client("127.0.0.1", server_->Port());
        httplib::Request request;
        request.method = c.method;
        request.path = c.path;
        request.headers = c.headers;
        if (!c.contentType.empty()) {
            // The body matches the declared type, so a refusal comes from the headers and not from
            // malformed JSON. Cases with an empty contentType send neither a body nor the header.
            request.body = c.contentType == "application/json" ? "{}" : "a=1";
            request.set_header("Content-Type", c.contentType);
        }
        auto res = client.send(request);
        ASSERT_TRUE(res) << c.what;
        EXPECT_EQ(res->status, c.status) << c.what << ": " << res->body;
        ExpectLockedDown(res.value(), c.what);
        // Errors must be JSON objects with an "error" field. contains gives false for a discarded
        // value, so a plain text body fails the check instead of throwing.
        if (res->status >= 400) {
            EXPECT_TRUE(json::parse(res->body, nullptr, false).contains("error")) << c.what;
        }
    }
    // None of the refused quit requests above may have had an effect. The complete request then
    // gets 202 and sets the flag, which shows that the altered headers caused the refusals and not
    // the route.
    EXPECT_FALSE(server_->QuitAsked());
    PostJson("/api/quit", json::object(), 202);
    EXPECT_TRUE(server_->QuitAsked());
}

// The paths go out with a valid session, so a refusal here is about the path and not the cookie.
// Spellings close to a real asset must fail too: another case, a trailing slash, a leading folder,
// and "/index.html" although "/" serves the page.
TEST_F(PageServerTest, AssetsAreFoundByNameOnly) {
    for (const char* path : {"/../../etc/passwd", "/..%2f..%2fetc%2fpasswd", "/%2e%2e/CMakeLists.txt", "/page/app.js",
                             "/./app.js", "/app.js/", "/gui/page/index.html", "/APP.JS", "/index.html"}) {
        httplib::Client client("127.0.0.1", server_->Port());
        auto res = client.Get(path, Session());
        ASSERT_TRUE(res) << path;
        EXPECT_GE(res->status, 400) << path;
        // Any error status will do above, so this adds that the refusal doesn't carry script text
        // in its body.
        EXPECT_EQ(res->body.find("import "), std::string::npos) << path;
    }
    httplib::Client client("127.0.0.1", server_->Port());
    // The counterpart: the exact name is served, so the refusals above don't simply mean that the
    // script is missing.
    auto script = client.Get("/app.js", Session());
    ASSERT_TRUE(script);
    EXPECT_EQ(script->status, 200);
    // Compares the start of the value, which leaves room for a charset after the type.
    EXPECT_EQ(script->get_header_value("Content-Type").rfind("text/javascript", 0), 0u);
}

// The calls build on each other: the server remembers which paths it has shown, and a path becomes
// open to browsing once a listing has contained it. The empty request shows the root, the root's
// listing shows "music", and only then is "music" asked for.
TEST_F(PageServerTest, FolderBrowserListsFoldersAndImagesAndOnlyWhatItShowed) {
    const json roots = PostJson("/api/browse", json::object(), 200);
    ASSERT_EQ(roots["entries"].size(), 1u);
    EXPECT_EQ(roots["entries"][0]["path"], root_.string());

    const json listing = PostJson("/api/browse", {{"path", root_.string()}}, 200);
    std::vector<std::string> seen;
    for (const json& entry : listing["entries"]) seen.push_back(entry["name"].get<std::string>() + ":" + entry["kind"].get<std::string>());
    // Comparing whole vectors fixes the order by name as well as the contents. notes.txt is absent
    // because it is neither a folder nor an image.
    EXPECT_EQ(seen, (std::vector<std::string>{"concert:disc", "film.iso:image", "music:folder"}));
    // "music" holds the folder "live" and cover.jpg, and a count of one means the picture was left
    // out.
    EXPECT_EQ(PostJson("/api/browse", {{"path", (root_ / "music").string()}}, 200)["entries"].size(), 1u);

    // Paths the browser never showed, however they are spelled.
    for (const std::string& path : {(root_ / "music" / ".." / ".." ).string(), root_.parent_path().string(), std::string("/"),
                                    std::string("/etc"), (root_ / "music" / "..").string(), root_.string() + "/",
                                    (root_ / "notes.txt").string(), (root_ / "concert" / "VIDEO_TS").string()})
        EXPECT_EQ(PostJson("/api/browse", {{"path", path}}, 403)["error"].get<std::string>().find("not a folder the browser showed"), 0u)
            << path;
    // A disc may be opened only where the browser showed it or by a plain
    // absolute path, never through "..".
    PostJson("/api/discs", {{"path", (root_ / "music" / ".." / "concert").string()}}, 403);
    // The browser did show this disc, but under its absolute path. The bare name is relative and
    // doesn't match it.
    PostJson("/api/discs", {{"path", "concert"}}, 403);
    // Shown, but no disc: a clear refusal, not a crash.
    EXPECT_NE(PostJson("/api/discs", {{"path", (root_ / "film.iso").string()}}, 422)["error"].get<std::string>().find("no readable"),
              std::string::npos);
}

// Requests go through Post with the full set of headers, so the credential checks pass and the 400
// comes from reading the body.
TEST_F(PageServerTest, BadBodiesGetClearErrors) {
    struct Case {
        const char* what;
        std::string path, body;
        std::string error;  // the start of the message
    };
    const std::vector<Case> cases = {
        {"malformed", "/api/browse", "{\"path\": ", "malformed JSON: "},
        {"not an object", "/api/browse", "[1, 2]", "the body must be a JSON object"},
        {"unknown field", "/api/browse", R"({"path": null, "recursive": true})", "unknown field 'recursive'"},
        {"wrong type", "/api/discs", R"({"path": 5})", "'path' must be a string"},
        {"a job's malformed request", "/api/jobs", "{", "malformed JSON: "},
        {"fields where none are taken", "/api/quit", R"({"now": true})", "unknown field 'now'"},
    };
    for (const Case& c : cases) {
        auto res = Post(c.path, c.body);
        ASSERT_TRUE(res) << c.what;
        EXPECT_EQ(res->status, 400) << c.what;
        const json answer = json::parse(res->body, nullptr, false);
        // Only the start of the message is compared, because what follows "malformed JSON: " is
        // the parser's own wording.
        EXPECT_EQ(answer.value("error", std::string()).rfind(c.error, 0), 0u) << c.what << ": " << res->body;
    }
    // About 200 KiB against the 64 KiB cap set in SetUp. The refusal must carry the same headers
    // as any other answer.
    auto huge = Post("/api/browse", "{\"path\": \"" + std::string(200 * 1024, 'a') + "\"}");
    ASSERT_TRUE(huge);
    EXPECT_EQ(huge->status, 413);
    ExpectLockedDown(huge.value(), "huge body");
    // The quit request with the unknown field 'now' was refused as a whole, not carried out with
    // the field ignored.
    EXPECT_FALSE(server_->QuitAsked());
}

// An event stream on a thread of its own until stop is set.
struct StreamReader {
    // Set by the test's thread and read by the reading thread between chunks, hence atomic.
    std::atomic<bool> stop{false};
    std::atomic<bool> started{false};
    // Guards text, which the reading thread appends to while the test searches it. Take it for any
    // access while the stream is open.
    std::mutex mutex;
    std::string text;
    // Not guarded, so read it after End, when the join has made the reading thread's write
    // visible.
    int status = 0;
    std::thread thread;

    // The thread captures this, so the object must stay where it is until the thread has ended.
    // Headers and path are captured by value because the caller's may be temporaries that are gone
    // before the thread runs.
    void Start(int port, httplib::Headers headers, const std::string& path = "/api/events") {
        thread = std::thread([this, port, headers, path] {
            httplib::Client client("127.0.0.1", port);
            client.set_read_timeout(5);
            // The first callback runs once the response headers are in, the second for each piece
            // of the body. Returning false from the second ends the request, so a set stop flag
            // takes effect when the next piece arrives. The server's pings keep that wait short,
            // and the read timeout bounds it if nothing comes.
            auto res = client.Get(path.c_str(), headers,
                                  [this](const httplib::Response& response) {
                                      status = response.status;
                                      return true;
                                  },
                                  [this](const char* data, size_t size) {
                                      std::lock_guard<std::mutex> lock(mutex);
                                      text.append(data, size);
                                      started = true;
                                      return !stop.load();
                                  });
            if (res && !status) status = res->status;
            started = true;
        });
    }
    // Polls up to 100 times, 20 ms apart, so it gives up after about two seconds. It searches
    // everything received so far, so text that arrived before the call also counts. The lock is
    // released before the sleep to let the reading thread append.
    bool WaitFor(const std::string& needle) {
        for (int i = 0; i < 100; ++i) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (text.find(needle) != std::string::npos) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // May be called more than once or without a Start: the joinable check makes the later calls,
    // including the one from the destructor, do nothing more.
    void End() {
        stop = true;
        if (thread.joinable()) thread.join();
    }
    // Needed when a failed ASSERT leaves the test early, since destroying a std::thread that is
    // still joinable terminates the process.
    ~StreamReader() { End(); }
};

TEST_F(PageServerTest, EventStreamsAreCappedAndResumeAfterAReconnect) {
    // Published before any reader connects, so the events with ids 1 to 3 can reach the later
    // reader only by being replayed.
    for (int i = 1; i <= 3; ++i) server_->Events().Publish("note", {{"n", i}});
    {
        // The inner scope ends both readers through their destructors before the wait below
        // begins.
        StreamReader first, second;
        first.Start(server_->Port(), Session());
        second.Start(server_->Port(), Session());
        // Seeing "retry:" on both proves that the two places are taken before the third request is
        // made. Without the waits the third could win a place.
        ASSERT_TRUE(first.WaitFor("retry:"));
        ASSERT_TRUE(second.WaitFor("retry:"));
        httplib::Client client("127.0.0.1", server_->Port());
        auto third = client.Get("/api/events", Session());
        ASSERT_TRUE(third);
        EXPECT_EQ(third->status, 503);
        // Other requests still get an answer while the streams hold their threads.
        auto state = client.Get("/api/state", Session());
        ASSERT_TRUE(state);
        EXPECT_EQ(state->status, 200);
    }
    // The closed streams give their places back once a ping finds them
    // gone (the first write after a close may still succeed); a reconnect
    // gets what came after its last id, and a stale id a reset.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    httplib::Headers resumed = Session();
    // The client claims to have seen event 1, so 2 and 3 are due. Waiting for 3 means the replay
    // is complete before event 4 is published live.
    resumed.emplace("Last-Event-ID", "1");
    StreamReader again;
    again.Start(server_->Port(), resumed);
    ASSERT_TRUE(again.WaitFor("id: 3\n"));
    server_->Events().Publish("note", {{"n", 4}});
    // Matches one whole frame, with its id, name, data and closing blank line, so the wire format
    // is fixed here as well.
    ASSERT_TRUE(again.WaitFor("id: 4\nevent: note\ndata: {\"n\":4}\n\n"));
    {
        // The stream is still open and the reading thread may be appending a ping.
        std::lock_guard<std::mutex> lock(again.mutex);
        EXPECT_EQ(again.text.find("id: 1\n"), std::string::npos);
        EXPECT_NE(again.text.find("id: 2\n"), std::string::npos);
    }
    again.End();
    httplib::Headers stale = Session();
    // Higher than the last id given out, which is 4, as when a page remembers ids from an earlier
    // run of the server.
    stale.emplace("Last-Event-ID", "999");
    StreamReader reset;
    reset.Start(server_->Port(), stale);
    EXPECT_TRUE(reset.WaitFor("event: reset\n"));
    reset.End();
    StreamReader refused;
    refused.Start(server_->Port(), {});
    // Ending at once is fine here: the status is recorded when the headers arrive, before the stop
    // flag is looked at, and End waits for the thread.
    refused.End();
    EXPECT_EQ(refused.status, 403);
}

// A loopback address also answers to "localhost", and an IPv6 one is put in brackets before its
// port. A LAN address stands alone. Listening is refused for both wildcards, an empty string and a
// host name.
TEST(RequestRules, HostNamesAndListenAddresses) {
    EXPECT_EQ(gui::HostNames("127.0.0.1", 8080), (std::vector<std::string>{"127.0.0.1:8080", "localhost:8080"}));
    EXPECT_EQ(gui::HostNames("::1", 80), (std::vector<std::string>{"[::1]:80", "localhost:80"}));
    EXPECT_EQ(gui::HostNames("192.168.1.5", 80), (std::vector<std::string>{"192.168.1.5:80"}));
    std::string error;
    for (const char* refused : {"0.0.0.0", "::", "", "example.org"}) EXPECT_FALSE(gui::ListenAddressAccepted(refused, &error)) << refused;
    EXPECT_TRUE(gui::ListenAddressAccepted("192.168.1.5", &error));
    EXPECT_EQ(gui::CookieValue("a=1; kestrin_80=xyz; b=2", "kestrin_80"), "xyz");
    // The cookie's name must match in full. "xkestrin_80" merely ends with the wanted name, so the
    // result is empty.
    EXPECT_EQ(gui::CookieValue("xkestrin_80=no", "kestrin_80"), "");
}

// The disc endpoint against the command's own listing of the same disc.
json InfoOf(const std::string& disc) {
    // If the command fails or prints something else, the parse gives a discarded value, which the
    // caller's is_object check turns into a test failure.
    const cli_test::CommandResult result = cli_test::RunCommand({KESTRIN_CLI_BINARY, "info", "--json", disc});
    return json::parse(result.out, nullptr, false);
}

TEST_F(PageServerTest, DiscEndpointDescribesWhatTheCommandLists) {
    KESTRIN_REQUIRE_DISC("pal169");
    const std::string disc = test_support::DiscFolder("pal169");
    // Copied under the browsed folder, found and opened through the browser.
    test_support::CopyDiscLinkingVobs("pal169", (root_ / "pal169").string());
    const json listing = PostJson("/api/browse", {{"path", root_.string()}}, 200);
    // The three entries of the fixture plus the copy. Sorted by name, "pal169" comes after "music"
    // and so stands at index 3.
    ASSERT_EQ(listing["entries"].size(), 4u);
    EXPECT_EQ(listing["entries"][3], json({{"name", "pal169"}, {"path", (root_ / "pal169").string()}, {"kind", "disc"}}));
    const json opened = PostJson("/api/discs", {{"path", (root_ / "pal169").string()}}, 200);
    // The command reads the original folder while the server opened the copy, so the comparison
    // also shows that the description doesn't depend on where the disc lies.
    const json info = InfoOf(disc);
    ASSERT_TRUE(info.is_object());
    ASSERT_EQ(opened["titles"].size(), info["titles"].size());
    EXPECT_EQ(opened["kind"], "folder");
    for (size_t t = 0; t < info["titles"].size(); ++t) {
        const json& mine = opened["titles"][t];
        const json& theirs = info["titles"][t];
        ASSERT_EQ(mine["usable"], theirs["usable"]);
        // A title that can't be used is compared by its reason alone, and the chapter and stream
        // checks are skipped for it.
        if (!theirs["usable"]) {
            EXPECT_EQ(mine["discarded"]["reason"], theirs["discarded"]["reason"]);
            continue;
        }
        ASSERT_EQ(mine["chapters"].size(), theirs["chapters"].size());
        for (size_t c = 0; c < theirs["chapters"].size(); ++c) {
            EXPECT_EQ(mine["chapters"][c]["start_ms"], theirs["chapters"][c]["start_ms"]);
            EXPECT_EQ(mine["chapters"][c]["length_ms"], theirs["chapters"][c]["length_ms"]);
        }
        // The server's "streams" correspond one to one, and in the same order, to what the command
        // calls "audio".
        ASSERT_EQ(mine["streams"].size(), theirs["audio"].size());
        for (size_t s = 0; s < theirs["audio"].size(); ++s) {
            EXPECT_EQ(mine["streams"][s]["codec"], theirs["audio"][s]["codec"]);
            EXPECT_EQ(mine["streams"][s]["channels"], theirs["audio"][s]["channels"]);
            EXPECT_EQ(mine["streams"][s]["sample_rate"], theirs["audio"][s]["sample_rate"]);
            EXPECT_EQ(mine["streams"][s]["iso639_2"], theirs["audio"][s]["iso639_2"]);
            // The command may leave the bitrate out where the server sends null, so a missing
            // field is read as null before comparing.
            EXPECT_EQ(mine["streams"][s]["bitrate_kbps"], theirs["audio"][s].value("bitrate_kbps", json(nullptr)));
        }
    }
    // The copy and the original are one pressing; another disc is not.
    const json original = PostJson("/api/discs", {{"path", disc}}, 200);
    const json other = PostJson("/api/discs", {{"path", test_support::DiscFolder("ntsc43")}}, 200);
    EXPECT_EQ(opened["fingerprint"].get<std::string>().size(), 32u);
    EXPECT_EQ(original["fingerprint"], opened["fingerprint"]);
    EXPECT_NE(other["fingerprint"], opened["fingerprint"]);
    // A generic label can be renamed; the shelf keeps the new name.
    const json renamed = PostJson("/api/discs/" + opened["id"].get<std::string>() + "/label", {{"label", "Live in Oslo"}}, 200);
    EXPECT_EQ(renamed["name"], "Live in Oslo");
    // Renaming changes "name" and leaves the disc's own "label" as it was.
    EXPECT_EQ(renamed["label"], opened["label"]);
}

}  // namespace

namespace {

// The command: it ends on Ctrl-C and when nobody uses it, and refuses to
// listen where no Host list could hold.
TEST(GuiCommand, EndsOnCtrlCAndWhenIdleAndRefusesAWildcardAddress) {
    using namespace std::chrono_literals;
    // The port isn't known beforehand, so the text is matched up to the colon before it.
    const auto started = [](const std::string& out) { return out.find("kestrin gui: http://127.0.0.1:") != std::string::npos; };
    {
        // Runs in a terminal session because the typed byte 0x03 becomes an interrupt through the
        // terminal. Waiting for the address line first makes sure the server is up before the key
        // is pressed.
        cli_test::TerminalSession session({KESTRIN_CLI_BINARY, "gui", "--no-browser"});
        ASSERT_TRUE(session.WaitFor(started, 10s)) << session.output();
        session.Type("\x03");
        // 130 is 128 plus 2, the number of SIGINT, the shell's convention for a program ended by
        // Ctrl-C.
        EXPECT_EQ(session.WaitExit(10s), 130) << session.output();
    }
    const auto start = std::chrono::steady_clock::now();
    const cli_test::CommandResult idle =
        cli_test::RunCommand({KESTRIN_CLI_BINARY, "gui", "--no-browser", "--idle-exit", "1"}, {}, {}, 20s);
    EXPECT_EQ(idle.exitCode, 0) << idle.err;
    EXPECT_TRUE(started(idle.out)) << idle.out;
    EXPECT_NE(idle.out.find("no page open for 1 s"), std::string::npos) << idle.out;
    // With an idle limit of one second the whole run, startup included, has to stay well under
    // ten.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);

    const cli_test::CommandResult wildcard =
        cli_test::RunCommand({KESTRIN_CLI_BINARY, "gui", "--no-browser", "--listen", "0.0.0.0"}, {}, {}, 20s);
    EXPECT_EQ(wildcard.exitCode, 2);
    EXPECT_NE(wildcard.err.find("not a wildcard"), std::string::npos) << wildcard.err;
    // An address other than the default is accepted as long as it names one interface. The idle
    // limit is there to end the run.
    const cli_test::CommandResult wider =
        cli_test::RunCommand({KESTRIN_CLI_BINARY, "gui", "--no-browser", "--listen", "127.0.0.2", "--idle-exit", "1"}, {},
                             {}, 20s);
    EXPECT_EQ(wider.exitCode, 0) << wider.err;
    EXPECT_NE(wider.out.find("kestrin gui: http://127.0.0.2:"), std::string::npos) << wider.out;
}

}  // namespace
