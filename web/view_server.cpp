// The HTTP side of `view`: the routes, the checks every request passes, and the actions, which
// run the commands' own functions with their lines captured for the page.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <new>
#include <random>
#include <thread>

#include "codec/texture_pixels.hpp"
#include "commands/extract.hpp"
#include "commands/list.hpp"
#include "commands/test_entries.hpp"
#include "commands/update.hpp"
#include "names/entry_paths.hpp"
#include "platform/process.hpp"
#include "run/decode_run.hpp"
#include "run/source_archive.hpp"
#include "web/page_files.hpp"
#include "web/texture_images.hpp"
#include "web/view.hpp"
#include "web/view_model.hpp"

namespace mirevolt {
namespace {

constexpr const char* kTokenCookie = "mirevolt_token";
constexpr const char* kTokenHeader = "X-Mirevolt-Token";
// The most of an entry's file that the preview shows as text, and as hex.
constexpr std::size_t kTextPreviewBytes = 64 * 1024;
constexpr std::size_t kHexPreviewBytes = 512;
// Pictures kept for the page; past this the cache starts again.
constexpr std::size_t kImageCacheBytes = 64u << 20;
// A request body other than an upload: a list of entry numbers.
constexpr std::size_t kSmallBodyBytes = 8u << 20;

// The lines of the last action, for the page to show while it runs and after.
struct ActionLog {
    std::mutex mutex;
    std::string name;
    bool running = false;
    int errors = 0;
    std::vector<std::string> lines;  // "o" or "e" (the stream), then the line
    std::thread worker;
};

struct ViewState {
    std::string archivePath;
    SourceArchive archive;
    std::vector<ListedEntry> listed;
    std::string entriesJson;
    std::string token;
    std::uint16_t port = 0;
    Options options;

    std::mutex changedMutex;
    std::vector<std::uint8_t> changed;  // replaced through the page in this run

    std::mutex imageMutex;
    std::map<std::pair<std::size_t, std::size_t>, std::string> images;
    std::size_t imageBytes = 0;

    ActionLog action;
    // Set by the page's Quit button; the server stops on the thread that watches for it.
    std::atomic<bool> quit = false;
    httplib::Server server;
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
    std::string json = "{\"archive\":" + json_string(state.archivePath) + ",\"entries\":";
    json += entries_json(state.archive.directory.entries, state.listed);
    json += '}';
    return json;
}

std::vector<ListedEntry> describe_all(const SourceArchive& archive) {
    std::vector<ListedEntry> listed;
    listed.reserve(archive.directory.entries.size());
    const InputFile& file = archive.file;
    const ArchiveSource source{file.size, [&file](std::uint64_t pos, std::span<std::uint8_t> out) {
                                   return read_at(file, pos, out);
                               }};
    for (const PakEntry& entry : archive.directory.entries) {
        ListedHead head;
        try {
            head = read_listed_head(source, entry);
        } catch (const std::bad_alloc&) {
            head = {.damage = "not enough memory to read it"};
        }
        listed.push_back(describe_entry(entry, head));
    }
    return listed;
}

// ---- Checks every request passes ----

bool has_token(const ViewState& state, const httplib::Request& request) {
    const auto cookie = cookie_value(request.get_header_value("Cookie"), kTokenCookie);
    return cookie && token_matches(*cookie, state.token);
}

void refuse(httplib::Response& response, int status) {
    response.status = status;
    response.set_content("", "text/plain");
}

// A refused request gets its status and nothing else. The page's first load brings the token
// in its query and trades it for a cookie; every change needs the token in a header too, which
// no other site's page can set on a request to this one.
httplib::Server::HandlerResponse check_request(ViewState& state, const httplib::Request& request,
                                               httplib::Response& response) {
    using Handled = httplib::Server::HandlerResponse;
    if (!host_is_allowed(request.get_header_value("Host"), state.port)) {
        refuse(response, 403);
        return Handled::Handled;
    }
    if (request.method == "GET" && request.path == "/" && request.has_param("token")) {
        if (!token_matches(request.get_param_value("token"), state.token)) {
            refuse(response, 403);
            return Handled::Handled;
        }
        response.set_header("Set-Cookie", std::string(kTokenCookie) + "=" + state.token +
                                              "; Path=/; HttpOnly; SameSite=Strict");
        response.set_redirect("/", 303);
        return Handled::Handled;
    }
    if (!has_token(state, request)) {
        refuse(response, 403);
        return Handled::Handled;
    }
    if (request.method != "GET" &&
        !token_matches(request.get_header_value(kTokenHeader), state.token)) {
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
        index >= state.archive.directory.entries.size()) {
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

// With the charset, httplib sends JSON as it is: compressing ten megabytes of entries on every
// load would cost far more than sending them over the loopback.
void json_reply(httplib::Response& response, const std::string& json) {
    response.set_content(json, "application/json; charset=utf-8");
}

// Starts `work` on its own thread with a console that keeps the lines for the page; false when
// an action is running already.
bool start_action(ViewState& state, const std::string& name, std::function<void(Console&)> work) {
    ActionLog& log = state.action;
    std::lock_guard lock(log.mutex);
    if (log.running) return false;
    if (log.worker.joinable()) log.worker.join();
    log.name = name;
    log.running = true;
    log.errors = 0;
    log.lines.clear();
    log.worker = std::thread([&log, name, work = std::move(work)] {
        Console console;
        console.capture = [&log](ConsoleStream stream, std::string_view line) {
            std::lock_guard lines(log.mutex);
            std::string kept = stream == ConsoleStream::out ? "o" : "e";
            kept.append(line);
            if (!kept.empty() && kept.back() == '\n') kept.pop_back();
            log.lines.push_back(std::move(kept));
        };
        try {
            work(console);
        } catch (const std::bad_alloc&) {
            print_error(console, ErrorKind::outOfMemory, name);
        } catch (const std::exception& failure) {
            print_error(console, ErrorKind::unexpected, name, failure.what());
        }
        std::lock_guard done(log.mutex);
        log.running = false;
        log.errors = console.errors;
    });
    return true;
}

// Runs an action and answers 202, or 409 while another runs.
void reply_started(httplib::Response& response, bool started) {
    if (started)
        json_reply(response, "{\"started\":true}");
    else
        refuse(response, 409);
}

void post_extract(ViewState& state, const httplib::Request&, httplib::Response& response,
                  const httplib::ContentReader& reader) {
    std::string body;
    if (!read_small_body(reader, response, body)) return;
    // The body lists entry numbers; the names passed on are the entries' own.
    std::vector<std::string> names;
    const auto& entries = state.archive.directory.entries;
    std::size_t pos = 0;
    while (pos < body.size()) {
        std::size_t index = 0;
        const auto [end, error] =
            std::from_chars(body.data() + pos, body.data() + body.size(), index);
        if (error != std::errc() || index >= entries.size()) return refuse(response, 400);
        names.push_back(entries[index].name);
        pos = static_cast<std::size_t>(end - body.data());
        while (pos < body.size() && (body[pos] == ',' || body[pos] == '\n' || body[pos] == ' '))
            ++pos;
    }
    if (names.empty()) return refuse(response, 400);
    reply_started(response, start_action(state, "extract", [&state, names](Console& console) {
                      extract_all(state.archivePath, names, state.options, console);
                  }));
}

std::string new_archive_path(const ViewState& state) {
    return state.archivePath + ".new";
}

void post_pack(ViewState& state, httplib::Response& response) {
    reply_started(response, start_action(state, "pack", [&state](Console& console) {
                      Options options = state.options;
                      options.present = true;
                      update_pak(state.archivePath, {}, options, console);
                  }));
}

void post_test(ViewState& state, httplib::Response& response) {
    reply_started(response, start_action(state, "test", [&state](Console& console) {
                      test_entries(new_archive_path(state), {}, console);
                  }));
}

void get_action(ViewState& state, const httplib::Request& request, httplib::Response& response) {
    std::size_t from = 0;
    const std::string text = request.get_param_value("from");
    std::from_chars(text.data(), text.data() + text.size(), from);
    ActionLog& log = state.action;
    std::lock_guard lock(log.mutex);
    std::string json = "{\"name\":" + json_string(log.name) +
                       ",\"running\":" + (log.running ? "true" : "false") +
                       ",\"errors\":" + std::to_string(log.errors) +
                       ",\"count\":" + std::to_string(log.lines.size()) + ",\"lines\":[";
    for (std::size_t i = std::min(from, log.lines.size()); i < log.lines.size(); ++i) {
        if (json.back() != '[') json += ',';
        json += json_string(log.lines[i]);
    }
    json_reply(response, json + "]}");
}

// ---- Upload: the entry's file in the tree, written as x writes files ----

struct UploadResult {
    int status = 200;
    std::string message;
};

UploadResult write_upload(ViewState& state, std::size_t index,
                          const httplib::ContentReader& reader) {
    const PakEntry& entry = state.archive.directory.entries[index];
    const DiskPath disk = entry_disk_path(entry.name);
    if (disk.refused) return {409, kRefusedNameReason};
    SystemError error;
    auto tree = open_entry_tree(state.options.dir, &error);
    if (!tree) return {500, system_error_text(error)};
    const EntryFolder place = make_entry_folder(*tree, entry.name, disk);
    if (!place.folder) return {409, place.failure};
    auto file = create_output_replacing(*place.folder, place.fileName, &error);
    if (!file) return {500, system_error_text(error)};
    std::uint64_t total = 0;
    bool tooLarge = false;
    bool written = true;
    const bool read = reader([&](const char* data, std::size_t length) {
        total += length;
        if (total > std::numeric_limits<std::uint32_t>::max()) {
            tooLarge = true;
            return false;
        }
        written = file->write(ByteView(reinterpret_cast<const std::uint8_t*>(data), length));
        return written;
    });
    if (tooLarge) return {413, "the file is larger than an entry can hold"};
    if (!read) return {400, "the upload was cut short"};
    if (!written || !file->commit()) return {500, system_error_text(file->error())};
    std::lock_guard lock(state.changedMutex);
    state.changed[index] = 1;
    return {200, disk.path};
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
        result = write_upload(state, *index, reader);
    } catch (const std::bad_alloc&) {
        result = {500, "out of memory"};
    }
    {
        std::lock_guard lock(state.action.mutex);
        state.action.running = false;
    }
    // A body declared past the limit was refused by the reader with 413 already.
    response.status = response.status == 413 ? 413 : result.status;
    json_reply(response, "{\"message\":" + json_string(result.message) + "}");
}

// ---- Reading entries ----

// The mipmap levels of a decoded texture payload, as [[width, height], ...].
std::string levels_json(ByteView payload) {
    std::string json = "[";
    if (const auto layout = texture_layout(payload)) {
        for (const MipLevel& level : layout->levels) {
            if (json.size() > 1) json += ',';
            json += '[';
            json += std::to_string(level.width);
            json += ',';
            json += std::to_string(level.height);
            json += ']';
        }
    }
    return json + "]";
}

void get_entry(ViewState& state, const httplib::Request& request, httplib::Response& response) {
    const auto index = entry_index(state, request, response);
    if (!index) return;
    const PakEntry& entry = state.archive.directory.entries[*index];
    const ListedEntry& listed = state.listed[*index];
    const DecodedEntry decoded = decode_entry(state.archive, entry);
    std::string json = "{\"i\":" + std::to_string(*index) + ",\"name\":" + json_string(entry.name) +
                       ",\"path\":" + json_string(listed.diskPath);
    if (!decoded.entry) {
        json += ",\"damaged\":true,\"reason\":" + json_string(decoded.reason) + "}";
        return json_reply(response, json);
    }
    const ExtractedFile& file = decoded.entry->file;
    Bytes whole = file.header;
    whole.insert(whole.end(), file.body.begin(),
                 file.body.begin() +
                     static_cast<std::ptrdiff_t>(std::min(file.body.size(), kTextPreviewBytes)));
    const PreviewKind kind = preview_kind(listed, whole);
    json += ",\"levels\":" + levels_json(decoded.entry->payload);
    json += ",\"damaged\":false,\"size\":" + std::to_string(file.header.size() + file.body.size());
    if (kind == PreviewKind::image) json += ",\"preview\":\"image\"";
    if (kind == PreviewKind::text) {
        const std::string_view text(reinterpret_cast<const char*>(whole.data()), whole.size());
        json += ",\"preview\":\"text\",\"text\":" + json_string(text) +
                ",\"cut\":" + (file.body.size() > kTextPreviewBytes ? "true" : "false");
    }
    if (kind != PreviewKind::text)
        json += std::string(kind == PreviewKind::hex ? ",\"preview\":\"hex\"" : "") +
                ",\"hex\":" + json_string(hex_dump(whole, kHexPreviewBytes));
    json_reply(response, json + "}");
}

void get_image(ViewState& state, const httplib::Request& request, httplib::Response& response) {
    const auto index = entry_index(state, request, response);
    if (!index) return;
    std::size_t level = 0;
    const std::string text = request.get_param_value("level");
    std::from_chars(text.data(), text.data() + text.size(), level);
    const auto key = std::make_pair(*index, level);
    {
        std::lock_guard lock(state.imageMutex);
        if (const auto found = state.images.find(key); found != state.images.end()) {
            response.set_header("Cache-Control", "private, max-age=3600");
            return response.set_content(found->second, "image/png");
        }
    }
    const DecodedEntry decoded =
        decode_entry(state.archive, state.archive.directory.entries[*index]);
    const auto png =
        decoded.entry ? texture_level_png(decoded.entry->payload, level) : std::nullopt;
    if (!png) return refuse(response, 404);
    std::string bytes(png->begin(), png->end());
    {
        std::lock_guard lock(state.imageMutex);
        if (state.imageBytes + bytes.size() > kImageCacheBytes) {
            state.images.clear();
            state.imageBytes = 0;
        }
        state.imageBytes += bytes.size();
        state.images[key] = bytes;
    }
    response.set_header("Cache-Control", "private, max-age=3600");
    response.set_content(std::move(bytes), "image/png");
}

void get_file(ViewState& state, const httplib::Request& request, httplib::Response& response) {
    const auto index = entry_index(state, request, response);
    if (!index) return;
    const DecodedEntry decoded =
        decode_entry(state.archive, state.archive.directory.entries[*index]);
    if (!decoded.entry) return refuse(response, 409);
    std::string name = download_name(state.listed[*index].diskPath);
    std::string bytes;
    if (request.get_param_value("png") == "1") {
        const auto png = payload_png_file(decoded.entry->payload);
        if (!png) return refuse(response, 404);
        bytes.assign(png->begin(), png->end());
        name += ".png";
    } else {
        const ExtractedFile& file = decoded.entry->file;
        bytes.assign(file.header.begin(), file.header.end());
        bytes.append(reinterpret_cast<const char*>(file.body.data()), file.body.size());
    }
    response.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
    response.set_content(std::move(bytes), "application/octet-stream");
}

void get_changed(ViewState& state, httplib::Response& response) {
    std::string json = "[";
    std::lock_guard lock(state.changedMutex);
    for (std::size_t i = 0; i < state.changed.size(); ++i) {
        if (!state.changed[i]) continue;
        if (json.size() > 1) json += ',';
        json += std::to_string(i);
    }
    json_reply(response, json + "]");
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
        if (mark != std::string::npos) text.replace(mark, 7, state.token);
    }
    response.set_content(std::move(text), content_type(name));
}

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
    server.Get("/", [&state](const httplib::Request&, httplib::Response& response) {
        get_page_file(state, "index.html", response);
        response.set_header("Cache-Control", "no-store");
    });
    server.Get(R"(/(view\.css|view\.js))",
               [&state](const httplib::Request& request, httplib::Response& response) {
                   get_page_file(state, request.matches[1].str(), response);
               });
    server.Get("/api/entries", [&state](const httplib::Request&, httplib::Response& response) {
        json_reply(response, state.entriesJson);
    });
    server.Get("/api/changed", [&state](const httplib::Request&, httplib::Response& response) {
        get_changed(state, response);
    });
    server.Get("/api/entry",
               [&state](const httplib::Request& request, httplib::Response& response) {
                   get_entry(state, request, response);
               });
    server.Get("/api/image",
               [&state](const httplib::Request& request, httplib::Response& response) {
                   get_image(state, request, response);
               });
    server.Get("/api/file", [&state](const httplib::Request& request, httplib::Response& response) {
        get_file(state, request, response);
    });
    server.Get("/api/action",
               [&state](const httplib::Request& request, httplib::Response& response) {
                   get_action(state, request, response);
               });
    // Every POST reads its body itself, so that no body is held in memory whole.
    using Reader = httplib::ContentReader;
    server.Post("/api/extract",
                [&state](const httplib::Request& request, httplib::Response& response,
                         const Reader& reader) { post_extract(state, request, response, reader); });
    server.Post("/api/upload",
                [&state](const httplib::Request& request, httplib::Response& response,
                         const Reader& reader) { post_upload(state, request, response, reader); });
    server.Post("/api/pack", [&state](const httplib::Request&, httplib::Response& response,
                                      const Reader& reader) {
        std::string body;
        if (read_small_body(reader, response, body)) post_pack(state, response);
    });
    server.Post("/api/test", [&state](const httplib::Request&, httplib::Response& response,
                                      const Reader& reader) {
        std::string body;
        if (read_small_body(reader, response, body)) post_test(state, response);
    });
    server.Post("/api/quit", [&state](const httplib::Request&, httplib::Response& response,
                                      const Reader& reader) {
        std::string body;
        if (!read_small_body(reader, response, body)) return;
        json_reply(response, "{\"quit\":true}");
        state.quit = true;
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

}  // namespace

void view_archive(const std::string& archivePath, const Options& options, Console& console) {
    auto state = std::make_unique<ViewState>();
    auto opened = open_source_archive(archivePath, console);
    if (!opened) return;
    if (!options.dir.empty()) {
        const std::string failure = check_tree_root(options.dir, true);
        if (!failure.empty())
            return print_error(console, ErrorKind::cantCreate, options.dir, failure);
    }
    state->archivePath = archivePath;
    state->archive = std::move(*opened);
    state->options = options;
    state->listed = describe_all(state->archive);
    state->entriesJson = build_entries_json(*state);
    state->changed.assign(state->archive.directory.entries.size(), 0);
    state->token = new_token();
    add_routes(*state);
    state->port = bind_loopback(state->server, options);
    if (state->port == 0)
        return print_error(console, ErrorKind::unexpected, archivePath,
                           "no port on 127.0.0.1 could be had for the page");
    catch_interrupts();
    const std::string url =
        "http://127.0.0.1:" + std::to_string(state->port) + "/?token=" + state->token;
    print_line(console, "view: " + url);
    std::fflush(console.out);
    if (!options.noBrowser && !open_in_browser(url))
        print_note(console, archivePath, "no browser could be started: open the address above");
    print_note(console, archivePath, "Ctrl-C or the page's Quit button ends the server");
    std::atomic<bool> served = false;
    std::thread watcher([&] {
        while (!served) {
            if (interrupted() || state->quit) state->server.stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    state->server.listen_after_bind();
    served = true;
    watcher.join();
    // An action still running finishes its files before the process ends.
    if (state->action.worker.joinable()) state->action.worker.join();
}

}  // namespace mirevolt
