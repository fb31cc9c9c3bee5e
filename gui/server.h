// The page server: HTTP on one address (the loopback one unless the user
// widens it), serving the embedded page and its JSON API. Every request
// passes the same rules before any handler sees it:
//   - Host must name this server (421 otherwise);
//   - the first URL's token is exchanged for an HttpOnly, SameSite=Strict
//     cookie; any request without the cookie is refused (403);
//   - a request that changes state (any method but GET and HEAD) needs our
//     own Origin, the X-Kestrin header and a JSON body (403 otherwise);
//   - bodies above maxBody get 413, malformed or unknown JSON 400;
//   - at most maxStreams event streams are open (503 beyond);
//   - no CORS headers, and every answer says default-src 'self',
//     frame-ancestors 'none', nosniff and no-store.
// docs/gui.md lists the endpoints.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "gui/jobs.h"

namespace gui {

class FolderBrowser;
class Shelf;

struct ServerOptions {
    std::string address = "127.0.0.1";
    int port = 0;  // 0: the system picks one
    size_t maxStreams = 4;
    size_t maxBody = 1 << 20;
    int pingMs = 5000;  // a comment line on idle streams, which also finds closed pages
    std::vector<std::string> roots;   // where the folder browser starts
    std::vector<std::string> drives;  // the optical drives
};

class PageServer {
public:
    PageServer(ServerOptions options, JobDesk& jobs);
    ~PageServer();
    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;

    // Binds and serves on a thread of its own; false and *error when the
    // address or port cannot be had.
    bool Start(std::string* error);
    // Ends every stream and request and joins the server's threads.
    void Stop();

    int Port() const;
    // The first URL, with the token: http://127.0.0.1:PORT/?token=...
    std::string Url() const;
    const std::string& Token() const;

    // A path the page may open (a disc named on the command line): allowed
    // and put on the shelf; false and *error when it is no disc.
    bool OpenDisc(const std::string& path, std::string* error);

    // The page asked to quit.
    bool QuitAsked() const;
    // Milliseconds since the last request ended with no event stream open
    // and no job running; 0 while one is open or running.
    long long IdleMs() const;

    EventSink& Events();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace gui
