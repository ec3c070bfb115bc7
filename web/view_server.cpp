// The HTTP side of `view`: a table of routes, each turning a request into a call (what the page
// asks of the archive is answered by commands/inspect_archive) and its result into JSON; the
// checks every request passes; and the actions, which run the commands' own functions with
// their lines captured for the page.
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <limits>
#include <mutex>
#include <new>
#include <random>
#include <thread>

#include "commands/extract.hpp"
#include "commands/inspect.hpp"
#include "commands/inspect_archive.hpp"
#include "commands/list.hpp"
#include "commands/test_entries.hpp"
#include "commands/update.hpp"
#include "platform/folders.hpp"
#include "platform/platform.hpp"
#include "platform/process.hpp"
#include "run/source_archive.hpp"
#include "web/action_log.hpp"
#include "web/page_files.hpp"
#include "web/request_gate.hpp"
#include "web/view.hpp"
#include "web/view_model.hpp"

namespace mirevolt {
namespace {

constexpr const char* kTokenHeader = "X-Mirevolt-Token";
// A request body other than an upload: a list of entry numbers.
constexpr std::size_t kSmallBodyBytes = 8u << 20;

struct ViewState {
    ViewState(const std::string& archivePath, SourceArchive archive, const Options& given)
        : inspected(archivePath, std::move(archive), given.dir), options(given) {}

    // The archive and what the page's questions about it keep between requests.
    InspectedArchive inspected;
    std::string entriesJson;
    // Three secrets: the address's token, good once; the session cookie it is traded for; the
    // page's token, which the page's script sends in a header with every change.
    std::string addressToken;
    std::atomic<bool> addressUsed = false;
    std::string sessionToken;
    std::string pageToken;
    std::string cookieName;  // with the port: sessions on other ports keep their own
    // The file the browser was opened on; removed once the address has been used.
    std::mutex openerMutex;
    std::string openerFile;
    std::uint16_t port = 0;
    Options options;

    ActionLog action;
    // Searches started: one that a newer search finds running gives up (the page wants the
    // newest only).
    std::atomic<std::uint64_t> searches = 0;
    // Set by the page's Quit button; the server stops on the thread that watches for it.
    std::atomic<bool> quit = false;
    GatedServer server;
};

std::string new_token() {
    std::random_device random;
    std::string token;
    for (int i = 0; i < 8; ++i) {
        char part[9];
        std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(random()));
        token += part;
    }
    return token;
}

std::string build_entries_json(const ViewState& state) {
    std::string json = "{\"archive\":" + json_string(state.inspected.path) + ",\"entries\":";
    json += entries_json(state.inspected.archive.directory.entries, state.inspected.listed);
    json += '}';
    return json;
}

// ---- Checks every request passes ----

void refuse(httplib::Response& response, int status) {
    response.status = status;
    response.set_content("", "text/plain");
}

bool has_session(const ViewState& state, const httplib::Request& request) {
    const auto cookie = cookie_value(request.get_header_value("Cookie"), state.cookieName);
    return cookie && token_matches(*cookie, state.sessionToken);
}

void remove_opener_file(ViewState& state) {
    std::lock_guard lock(state.openerMutex);
    if (!state.openerFile.empty()) remove_file(state.openerFile);
    state.openerFile.clear();
}

// The address's token, traded once for the session cookie; any later use is refused.
void trade_address_token(ViewState& state, const httplib::Request& request,
                         httplib::Response& response) {
    if (!token_matches(request.get_param_value("token"), state.addressToken) ||
        state.addressUsed.exchange(true))
        return refuse(response, 403);
    remove_opener_file(state);
    response.set_header("Set-Cookie", state.cookieName + "=" + state.sessionToken +
                                          "; Path=/; HttpOnly; SameSite=Strict");
    response.set_redirect("/", 303);
}

// A refused request gets its status and nothing else. The page's first load brings the
// address's token in its query and trades it for a session cookie; every change needs the
// page's token in a header too, which no other site's page can set on a request to this one.
httplib::Server::HandlerResponse check_request(ViewState& state, const httplib::Request& request,
                                               httplib::Response& response) {
    using Handled = httplib::Server::HandlerResponse;
    if (!host_is_allowed(request.get_header_value("Host"), state.port)) {
        refuse(response, 403);
        return Handled::Handled;
    }
    if (request.method == "GET" && request.path == "/" && request.has_param("token")) {
        trade_address_token(state, request, response);
        return Handled::Handled;
    }
    if (!has_session(state, request)) {
        refuse(response, 403);
        return Handled::Handled;
    }
    if (request.method != "GET" &&
        !token_matches(request.get_header_value(kTokenHeader), state.pageToken)) {
        refuse(response, 403);
        return Handled::Handled;
    }
    return Handled::Unhandled;
}

// The entry named by the request's "i", or nothing (and 404) when there is no such entry.
std::optional<std::size_t> entry_index(const ViewState& state, const httplib::Request& request,
                                       httplib::Response& response) {
    const std::string text = request.get_param_value("i");
    std::size_t index = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), index);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
        index >= state.inspected.archive.directory.entries.size()) {
        refuse(response, 404);
        return std::nullopt;
    }
    return index;
}

// Reads a small request body; false (and 413) past kSmallBodyBytes.
bool read_small_body(const httplib::ContentReader& reader, httplib::Response& response,
                     std::string& body) {
    const bool read = reader([&](const char* data, std::size_t length) {
        if (body.size() + length > kSmallBodyBytes) return false;
        body.append(data, length);
        return true;
    });
    if (!read) refuse(response, 413);
    return read;
}

// ---- Actions: the commands' own functions, one at a time ----

using Json = nlohmann::ordered_json;

// Bytes as a JSON string: the letters the page shows them with (shown_name), which any bytes
// have.
Json text_of(std::string_view bytes) {
    return shown_name(bytes);
}

Json text_of(ByteView bytes) {
    return shown_name({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

// With the charset, httplib sends JSON as it is: compressing ten megabytes of entries on every
// load would cost far more than sending them over the loopback.
void json_reply(httplib::Response& response, const std::string& json) {
    response.set_content(json, "application/json; charset=utf-8");
}

void json_reply(httplib::Response& response, const Json& json) {
    json_reply(response, json.dump());
}

// A line's kind as the page is told it.
const char* line_kind_name(LineKind kind) {
    switch (kind) {
        case LineKind::progress:
            return "progress";
        case LineKind::error:
            return "error";
        case LineKind::people:
            return "note";
        case LineKind::other:
            break;
    }
    return "out";
}

// Starts `work` on its own thread with a console that keeps the lines for the page; false when
// an action is running already. What the page is told of the run comes from what `work`
// returns, never from its lines.
bool start_action(ViewState& state, const std::string& name,
                  std::function<RunCounts(Console&)> work) {
    ActionLog& log = state.action;
    std::lock_guard lock(log.mutex);
    if (log.running) return false;
    if (log.worker.joinable()) log.worker.join();
    begin_run(log, name);
    log.worker = std::thread([&log, name, work = std::move(work)] {
        Console console;
        console.capture = [&log](const CapturedLine& line) { add_line(log, line); };
        RunCounts result{.failed = true};
        try {
            result = work(console);
        } catch (const std::bad_alloc&) {
            print_error(console, ErrorKind::outOfMemory, name);
        } catch (const std::exception& failure) {
            print_error(console, ErrorKind::unexpected, name, failure.what());
        }
        end_run(log, std::move(result));
    });
    return true;
}

// Runs an action and answers 202, or 409 while another runs.
void reply_started(httplib::Response& response, bool started) {
    if (started)
        json_reply(response, Json{{"started", true}});
    else
        refuse(response, 409);
}

void post_extract(ViewState& state, const httplib::Request&, httplib::Response& response,
                  const httplib::ContentReader& reader) {
    std::string body;
    if (!read_small_body(reader, response, body)) return;
    // The body lists entry numbers, which go to x as they are: no name is matched again.
    std::vector<std::size_t> indices;
    std::size_t pos = 0;
    while (pos < body.size()) {
        std::size_t index = 0;
        const auto [end, error] =
            std::from_chars(body.data() + pos, body.data() + body.size(), index);
        if (error != std::errc() || index >= state.inspected.archive.directory.entries.size())
            return refuse(response, 400);
        indices.push_back(index);
        pos = static_cast<std::size_t>(end - body.data());
        while (pos < body.size() && (body[pos] == ',' || body[pos] == '\n' || body[pos] == ' '))
            ++pos;
    }
    if (indices.empty()) return refuse(response, 400);
    reply_started(response, start_action(state, "extract", [&state, indices](Console& console) {
                      return extract_entries(state.inspected.path, indices, state.options, console);
                  }));
}

void post_pack(ViewState& state, httplib::Response& response) {
    reply_started(response, start_action(state, "pack", [&state](Console& console) {
                      Options options = state.options;
                      options.present = true;
                      return update_pak(state.inspected.path, {}, options, console);
                  }));
}

void post_test(ViewState& state, httplib::Response& response) {
    reply_started(response, start_action(state, "test", [&state](Console& console) {
                      return test_entries(packed_archive_path(state.inspected), {}, console);
                  }));
}

// The action's state and its lines past "from". While it runs, the request is held until there
// is something new (wait_for_news); "held" says whether it was, so that a page not held waits a
// little before it asks again. Once the run has ended: what it did with each entry, and its time.
void get_action(ViewState& state, const httplib::Request& request, httplib::Response& response) {
    std::size_t from = 0;
    const std::string text = request.get_param_value("from");
    std::from_chars(text.data(), text.data() + text.size(), from);
    ActionLog& log = state.action;
    std::unique_lock lock(log.mutex);
    const bool held = wait_for_news(log, lock, from);
    Json json = {{"name", log.name},
                 {"running", log.running},
                 {"held", held},
                 {"errors", log.result.errors},
                 {"failed", log.result.failed},
                 {"count", log.count},
                 {"progress", nullptr}};
    if (log.progress) json["progress"] = *log.progress;
    // The page keeps the last lines only; a long run sends no more than those.
    Json& lines = json["lines"] = Json::array();
    for (const LogLine* line : lines_from(log, from))
        lines.push_back({line_kind_name(line->kind), text_of(line->text)});
    if (!log.running) {
        json["ms"] = log.took.count();
        if (log.name == "pack" && !log.result.failed) {
            json["wrote"] = text_of(packed_archive_path(state.inspected));
            json["archive"] = text_of(state.inspected.path);
            json["tree"] = text_of(state.options.dir.empty() ? "." : state.options.dir);
        }
        add_outcomes(json, log.result.handled);
    }
    lock.unlock();
    response.set_header("Cache-Control", "no-store");
    json_reply(response, json);
}

// ---- Upload: the entry's file in the tree, written as x writes files ----

int upload_status(UploadRefusal refusal) {
    switch (refusal) {
        case UploadRefusal::none:
            return 200;
        case UploadRefusal::tooLarge:
            return 413;
        case UploadRefusal::cutShort:
            return 400;
        case UploadRefusal::cantWrite:
            return 500;
        case UploadRefusal::notATexture:
        case UploadRefusal::refused:
            break;
    }
    return 409;
}

void post_upload(ViewState& state, const httplib::Request& request, httplib::Response& response,
                 const httplib::ContentReader& reader) {
    const auto index = entry_index(state, request, response);
    if (!index) return;
    if (request.is_multipart_form_data()) return refuse(response, 415);
    // A declared size past the limit is refused before anything is made in the tree.
    const std::string declared = request.get_header_value("Content-Length");
    std::uint64_t length = 0;
    const auto parsed = std::from_chars(declared.data(), declared.data() + declared.size(), length);
    if (parsed.ec == std::errc::result_out_of_range ||
        length > std::numeric_limits<std::uint32_t>::max())
        return refuse(response, 413);
    {
        std::lock_guard lock(state.action.mutex);
        if (state.action.running) return refuse(response, 409);
        // Marked as running, so that no Pack reads the tree while the file is written.
        state.action.running = true;
    }
    UploadResult result;
    try {
        result = upload_tree_file(
            state.inspected, *index, request.get_param_value("png") == "1",
            [&](const std::function<bool(ByteView)>& write) {
                return reader([&](const char* data, std::size_t size) {
                    return write(ByteView(reinterpret_cast<const std::uint8_t*>(data), size));
                });
            });
    } catch (const std::bad_alloc&) {
        result = {UploadRefusal::cantWrite, "out of memory"};
    }
    {
        std::lock_guard lock(state.action.mutex);
        state.action.running = false;
    }
    // A body declared past the limit was refused by the reader with 413 already.
    response.status = response.status == 413 ? 413 : upload_status(result.refusal);
    json_reply(response, Json{{"message", text_of(result.message)}});
}

// ---- Reading entries ----

Json levels_json(const std::vector<LevelSize>& levels) {
    Json json = Json::array();
    for (const LevelSize& level : levels)
        json.push_back({level.width, level.height});
    return json;
}

std::size_t level_param(const httplib::Request& request) {
    std::size_t level = 0;
    const std::string text = request.get_param_value("level");
    std::from_chars(text.data(), text.data() + text.size(), level);
    return level;
}

void picture_reply(httplib::Response& response, std::string picture, bool keep) {
    response.set_header("Cache-Control", keep ? "private, max-age=3600" : "no-store");
    response.set_content(std::move(picture), "image/png");
}

const char* preview_name(PreviewKind kind) {
    switch (kind) {
        case PreviewKind::image:
            return "image";
        case PreviewKind::text:
            return "text";
        case PreviewKind::hex:
            break;
    }
    return "hex";
}

void get_entry(ViewState& state, const httplib::Request& request, httplib::Response& response) {
    const auto index = entry_index(state, request, response);
    if (!index) return;
    const InspectedArchive& inspected = state.inspected;
    const EntryPreview preview = preview_entry(state.inspected, *index);
    Json json = {{"i", *index},
                 {"name", text_of(inspected.archive.directory.entries[*index].name)},
                 {"path", text_of(inspected.listed[*index].diskPath)}};
    if (preview.damaged) {
        json["damaged"] = true;
        json["reason"] = text_of(preview.reason);
        return json_reply(response, json);
    }
    json["levels"] = levels_json(preview.levels);
    json["damaged"] = false;
    json["size"] = preview.size;
    json["preview"] = preview_name(preview.kind);
    if (preview.kind == PreviewKind::text) {
        json["text"] = text_of(ByteView(preview.head));
        json["cut"] = preview.cut;
        if (preview.packedText) json["packedText"] = text_of(ByteView(*preview.packedText));
    } else {
        json["hex"] = hex_dump(preview.head, kHexPreviewBytes);
    }
    if (preview.packedLevels) json["packedLevels"] = levels_json(*preview.packedLevels);
    json_reply(response, json);
}

void get_image(ViewState& state, const httplib::Request& request, httplib::Response& response) {
    const auto index = entry_index(state, request, response);
    if (!index) return;
    const bool packed = request.get_param_value("side") == "packed";
    auto picture = entry_level_picture(state.inspected, *index, level_param(request), packed);
    if (!picture) return refuse(response, 404);
    picture_reply(response, std::move(*picture), !packed);
}

// The file x writes for the entry (x --png's picture with png=1), sent from the decoded entry
// in pieces: nothing is copied, and the budget holds it until it is sent.
void get_file(ViewState& state, const httplib::Request& request, httplib::Response& response) {
    const auto index = entry_index(state, request, response);
    if (!index) return;
    const bool png = request.get_param_value("png") == "1";
    EntryDownload download = entry_download(state.inspected, *index, png);
    if (download.refusal != FileRefusal::none)
        return refuse(response, download.refusal == FileRefusal::damaged ? 409 : 404);
    std::string name = download_name(state.inspected.listed[*index].diskPath);
    if (png) name += ".png";
    const ExtractedFile& file = download.held->decoded.entry->file;
    const std::size_t size = file.header.size() + file.body.size();
    response.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
    response.set_content_provider(
        size, "application/octet-stream",
        [held = download.held](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            const ExtractedFile& file = held->decoded.entry->file;
            const std::size_t piece = std::min<std::size_t>(length, 1u << 20);
            const auto bytes = [&](ByteView part, std::size_t from) {
                return reinterpret_cast<const char*>(part.data()) + from;
            };
            if (offset < file.header.size()) {
                const std::size_t count = std::min(piece, file.header.size() - offset);
                return sink.write(bytes(file.header, offset), count);
            }
            const std::size_t from = offset - file.header.size();
            return sink.write(bytes(file.body, from), std::min(piece, file.body.size() - from));
        });
}

// ---- The tree's file beside the archive's entry ----

// What the tree holds for the entry: {"path": "" when nothing, "same": Pack leaves the entry,
// "png", "levels" (the tree file's mipmap levels), "text" for a text file}.
void get_tree(ViewState& state, const httplib::Request& request, httplib::Response& response) {
    const auto index = entry_index(state, request, response);
    if (!index) return;
    const TreePreview preview = preview_tree_file(state.inspected, *index);
    Json json = {{"path", text_of(preview.path)}};
    if (!preview.readable) {
        json["reason"] = text_of(preview.reason);
        return json_reply(response, json);
    }
    json["png"] = preview.png;
    if (preview.levels) json["levels"] = levels_json(*preview.levels);
    if (preview.text) json["text"] = text_of(ByteView(*preview.text));
    json["same"] = preview.same;
    json_reply(response, json);
}

void get_tree_image(ViewState& state, const httplib::Request& request,
                    httplib::Response& response) {
    const auto index = entry_index(state, request, response);
    if (!index) return;
    const auto picture = tree_level_picture(state.inspected, *index, level_param(request));
    if (!picture) return refuse(response, 404);
    picture_reply(response, std::string(picture->begin(), picture->end()), false);
}

// Which 4x4 blocks of each level differ between the archive's texture and the tree's file
// (side=tree) or Pack's entry (side=packed).
void get_blocks(ViewState& state, const httplib::Request& request, httplib::Response& response) {
    const auto index = entry_index(state, request, response);
    if (!index) return;
    const std::string side = request.get_param_value("side");
    if (side != "tree" && side != "packed") return refuse(response, 404);
    const auto changes = block_changes(state.inspected, *index, side == "packed");
    if (!changes) return refuse(response, 404);
    response.set_header("Cache-Control", "no-store");
    json_reply(response, changed_blocks_json(*changes));
}

// One character per entry, "1" or "0"; 409 when a newer search came while it ran.
void get_search(ViewState& state, const httplib::Request& request, httplib::Response& response) {
    const std::uint64_t mine = ++state.searches;
    const auto started = std::chrono::steady_clock::now();
    const auto selected = search_entries(state.inspected, request.get_param_value("q"),
                                         [&] { return state.searches != mine; });
    if (!selected) return refuse(response, 409);
    std::string flags(selected->size(), '0');
    for (std::size_t i = 0; i < flags.size(); ++i)
        if ((*selected)[i]) flags[i] = '1';
    response.set_header("Cache-Control", "no-store");
    // The match's own time, which the page reports beside the whole search's.
    const std::chrono::duration<double, std::milli> took =
        std::chrono::steady_clock::now() - started;
    response.set_header("Server-Timing", "match;dur=" + std::to_string(took.count()));
    // Not "text/": httplib would compress it.
    response.set_content(std::move(flags), "application/octet-stream");
}

void get_changed(ViewState& state, const httplib::Request&, httplib::Response& response) {
    json_reply(response, Json(changed_entries(state.inspected)));
}

// The entries whose file in the tree differs from what Pack keeps; a tree without the record
// of what x wrote has every file compared, so the page asks for this after it is shown.
void get_tree_changes(ViewState& state, const httplib::Request&, httplib::Response& response) {
    response.set_header("Cache-Control", "no-store");
    json_reply(response, Json(tree_changed_entries(state.inspected)));
}

const PageFile* find_page_file(std::string_view name) {
    for (const PageFile& file : kPageFiles)
        if (name == file.name) return &file;
    return nullptr;
}

const char* content_type(std::string_view name) {
    if (name.ends_with(".html")) return "text/html; charset=utf-8";
    if (name.ends_with(".css")) return "text/css; charset=utf-8";
    // Not "text/": httplib would compress it on every load.
    return "application/javascript; charset=utf-8";
}

void get_page_file(ViewState& state, std::string_view name, httplib::Response& response) {
    const PageFile* file = find_page_file(name);
    if (file == nullptr) return refuse(response, 404);
    std::string text(reinterpret_cast<const char*>(file->bytes), file->size);
    // The page's script sends the token in a header with every change; it can't read the
    // cookie, which is HttpOnly.
    if (name == "index.html") {
        const std::size_t mark = text.find("@TOKEN@");
        if (mark != std::string::npos) text.replace(mark, 7, state.pageToken);
    }
    response.set_content(std::move(text), content_type(name));
}

void get_index(ViewState& state, const httplib::Request&, httplib::Response& response) {
    get_page_file(state, "index.html", response);
    response.set_header("Cache-Control", "no-store");
}

void get_script_or_style(ViewState& state, const httplib::Request& request,
                         httplib::Response& response) {
    get_page_file(state, request.matches[1].str(), response);
}

void get_entries(ViewState& state, const httplib::Request&, httplib::Response& response) {
    json_reply(response, state.entriesJson);
}

// The POSTs that send no more than an empty body.
void post_pack_route(ViewState& state, const httplib::Request&, httplib::Response& response,
                     const httplib::ContentReader& reader) {
    std::string body;
    if (read_small_body(reader, response, body)) post_pack(state, response);
}

void post_test_route(ViewState& state, const httplib::Request&, httplib::Response& response,
                     const httplib::ContentReader& reader) {
    std::string body;
    if (read_small_body(reader, response, body)) post_test(state, response);
}

void post_quit(ViewState& state, const httplib::Request&, httplib::Response& response,
               const httplib::ContentReader& reader) {
    std::string body;
    if (!read_small_body(reader, response, body)) return;
    json_reply(response, Json{{"quit", true}});
    state.quit = true;
}

using GetHandler = void (*)(ViewState&, const httplib::Request&, httplib::Response&);
// Every POST reads its body itself, so that no body is held in memory whole.
using PostHandler = void (*)(ViewState&, const httplib::Request&, httplib::Response&,
                             const httplib::ContentReader&);

struct GetRoute {
    const char* path;
    GetHandler handler;
};

struct PostRoute {
    const char* path;
    PostHandler handler;
};

constexpr GetRoute kGetRoutes[] = {
    {"/", get_index},
    {R"(/(view\.css|view\.js|logic\.mjs))", get_script_or_style},
    {"/api/entries", get_entries},
    {"/api/changed", get_changed},
    {"/api/tree-changes", get_tree_changes},
    {"/api/entry", get_entry},
    {"/api/image", get_image},
    {"/api/file", get_file},
    {"/api/search", get_search},
    {"/api/tree", get_tree},
    {"/api/tree-image", get_tree_image},
    {"/api/blocks", get_blocks},
    {"/api/action", get_action},
};

constexpr PostRoute kPostRoutes[] = {
    {"/api/extract", post_extract}, {"/api/upload", post_upload}, {"/api/pack", post_pack_route},
    {"/api/test", post_test_route}, {"/api/quit", post_quit},
};

void add_routes(ViewState& state) {
    httplib::Server& server = state.server;
    server.set_pre_routing_handler(
        [&state](const httplib::Request& request, httplib::Response& response) {
            return check_request(state, request, response);
        });
    server.set_default_headers({{"X-Content-Type-Options", "nosniff"},
                                {"Referrer-Policy", "no-referrer"},
                                {"X-Frame-Options", "DENY"},
                                {"Content-Security-Policy",
                                 "default-src 'self'; img-src 'self' blob: data:; "
                                 "frame-ancestors 'none'"}});
    for (const GetRoute& route : kGetRoutes)
        server.Get(route.path, [&state, handler = route.handler](const httplib::Request& request,
                                                                 httplib::Response& response) {
            handler(state, request, response);
        });
    for (const PostRoute& route : kPostRoutes)
        server.Post(route.path, [&state, handler = route.handler](
                                    const httplib::Request& request, httplib::Response& response,
                                    const httplib::ContentReader& reader) {
            handler(state, request, response, reader);
        });
    server.set_payload_max_length(std::numeric_limits<std::uint32_t>::max());
    server.set_socket_options(
        [](socket_t socket) { set_exclusive_address(static_cast<std::uintptr_t>(socket)); });
}

// Binds the port asked for, or any free one; 0 when it can't be had.
std::uint16_t bind_loopback(httplib::Server& server, const Options& options) {
    if (options.port) {
        return server.bind_to_port("127.0.0.1", *options.port) ? *options.port : 0;
    }
    const int port = server.bind_to_any_port("127.0.0.1");
    return port > 0 && port <= 65535 ? static_cast<std::uint16_t>(port) : 0;
}

// Opens the browser on a file that only the user can read and that sends the browser on to
// the address: a command line, which every local user can read, never holds the token.
bool open_browser_privately(ViewState& state, const std::string& url) {
    const std::string page =
        "<!DOCTYPE html>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"referrer\" content=\"no-referrer\">\n"
        "<meta http-equiv=\"refresh\" content=\"0; url=" +
        url + "\">\n<title>mirevolt view</title>\n<a href=\"" + url +
        "\">Open the page of mirevolt view</a>\n";
    const auto file = write_private_file("mirevolt-view", ".html", page);
    if (!file) return false;
    {
        std::lock_guard lock(state.openerMutex);
        state.openerFile = *file;
    }
    if (open_in_browser(*file)) return true;
    remove_opener_file(state);
    return false;
}

}  // namespace

void view_archive(const std::string& archivePath, const Options& options, Console& console) {
    auto opened = open_source_archive(archivePath, console);
    if (!opened) return;
    if (!options.dir.empty()) {
        const std::string failure = check_tree_root(options.dir, true);
        if (!failure.empty())
            return print_error(console, ErrorKind::cantCreate, options.dir, failure);
    }
    auto state = std::make_unique<ViewState>(archivePath, std::move(*opened), options);
    state->entriesJson = build_entries_json(*state);
    state->addressToken = new_token();
    state->sessionToken = new_token();
    state->pageToken = new_token();
    add_routes(*state);
    state->port = bind_loopback(state->server, options);
    if (state->port == 0)
        return print_error(console, ErrorKind::unexpected, archivePath,
                           "no port on 127.0.0.1 could be had for the page");
    state->cookieName = "mirevolt_" + std::to_string(state->port);
    catch_interrupts();
    const std::string page = "http://127.0.0.1:" + std::to_string(state->port) + "/";
    const std::string url = page + "?token=" + state->addressToken;
    if (options.noBrowser || !open_browser_privately(*state, url)) {
        print_line(console, "view: " + url);
        if (!options.noBrowser)
            print_note(console, archivePath, "no browser could be started: open the address above");
    } else {
        print_line(console, "view: " + page);
    }
    std::fflush(console.out);
    print_note(console, archivePath, "Ctrl-C or the page's Quit button ends the server");
    std::atomic<bool> served = false;
    std::thread watcher([&] {
        while (!served) {
            if (interrupted() || state->quit) {
                close_log(state->action);
                state->server.stop();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    state->server.listen_after_bind();
    state->server.stop_gate();
    served = true;
    watcher.join();
    remove_opener_file(*state);
    // An action still running finishes its files before the process ends.
    if (state->action.worker.joinable()) state->action.worker.join();
}

}  // namespace mirevolt
