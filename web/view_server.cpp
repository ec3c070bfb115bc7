// The HTTP side of `view`: the routes, the checks every request passes, and the actions, which
// run the commands' own functions with their lines captured for the page.
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <new>
#include <random>
#include <thread>

#include "codec/entry_file.hpp"
#include "codec/png.hpp"
#include "codec/texture.hpp"
#include "codec/texture_pixels.hpp"
#include "commands/extract.hpp"
#include "commands/inspect.hpp"
#include "commands/list.hpp"
#include "commands/test_entries.hpp"
#include "commands/update.hpp"
#include "names/ascii_case.hpp"
#include "names/entry_paths.hpp"
#include "names/entry_select.hpp"
#include "platform/folders.hpp"
#include "platform/platform.hpp"
#include "platform/process.hpp"
#include "rebuild/file_tree.hpp"
#include "rebuild/tree_writer.hpp"
#include "run/decode_run.hpp"
#include "run/memory_budget.hpp"
#include "run/run_limits.hpp"
#include "run/source_archive.hpp"
#include "run/thread_pool.hpp"
#include "web/action_log.hpp"
#include "web/page_files.hpp"
#include "web/request_gate.hpp"
#include "web/view.hpp"
#include "web/view_model.hpp"

namespace mirevolt {
namespace {

constexpr const char* kTokenHeader = "X-Mirevolt-Token";
// The most of an entry's file that the preview shows as text, and as hex.
constexpr std::size_t kTextPreviewBytes = 64 * 1024;
constexpr std::size_t kHexPreviewBytes = 512;
// Pictures kept for the page; past this the cache starts again.
constexpr std::size_t kImageCacheBytes = 64u << 20;
// A request body other than an upload: a list of entry numbers.
constexpr std::size_t kSmallBodyBytes = 8u << 20;

struct ViewState {
    std::string archivePath;
    SourceArchive archive;
    std::vector<ListedEntry> listed;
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

    std::mutex changedMutex;
    std::vector<std::uint8_t> changed;  // replaced through the page in this run

    // What the page's reads of entries hold at once, under the commands' limit: a read waits
    // while others hold it, and one larger than the limit runs alone.
    MemoryBudget budget{run_limits().byteBudget};
    std::mutex imageMutex;
    std::map<std::pair<std::size_t, std::size_t>, std::string> images;
    std::size_t imageBytes = 0;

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
    std::string json = "{\"archive\":" + json_string(state.archivePath) + ",\"entries\":";
    json += entries_json(state.archive.directory.entries, state.listed);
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
        if (error != std::errc() || index >= state.archive.directory.entries.size())
            return refuse(response, 400);
        indices.push_back(index);
        pos = static_cast<std::size_t>(end - body.data());
        while (pos < body.size() && (body[pos] == ',' || body[pos] == '\n' || body[pos] == ' '))
            ++pos;
    }
    if (indices.empty()) return refuse(response, 400);
    reply_started(response, start_action(state, "extract", [&state, indices](Console& console) {
                      return extract_entries(state.archivePath, indices, state.options, console);
                  }));
}

std::string new_archive_path(const ViewState& state) {
    return state.archivePath + ".new";
}

void post_pack(ViewState& state, httplib::Response& response) {
    reply_started(response, start_action(state, "pack", [&state](Console& console) {
                      Options options = state.options;
                      options.present = true;
                      return update_pak(state.archivePath, {}, options, console);
                  }));
}

void post_test(ViewState& state, httplib::Response& response) {
    reply_started(response, start_action(state, "test", [&state](Console& console) {
                      return test_entries(new_archive_path(state), {}, console);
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
    std::string outcomes;
    if (!log.running) {
        json["ms"] = log.took.count();
        if (log.name == "pack" && !log.result.failed) {
            json["wrote"] = text_of(new_archive_path(state));
            json["archive"] = text_of(state.archivePath);
            json["tree"] = text_of(state.options.dir.empty() ? "." : state.options.dir);
        }
        outcomes = outcomes_json(log.result.handled);
    }
    lock.unlock();
    response.set_header("Cache-Control", "no-store");
    std::string reply = json.dump();
    // One letter for each of up to 100,000 entries, written by hand (outcomes_json).
    if (!outcomes.empty()) {
        reply.back() = ',';
        reply += outcomes;
        reply += '}';
    }
    json_reply(response, reply);
}

// ---- Upload: the entry's file in the tree, written as x writes files ----

struct UploadResult {
    int status = 200;
    std::string message;
};

// The upload goes to x's writer: the entry's file in the tree, or its PNG picture for a
// texture when the page says it is one.
UploadResult write_upload(ViewState& state, std::size_t index, bool png,
                          const httplib::ContentReader& reader) {
    if (png && state.listed[index].content != ListedContent::texture)
        return {409, "a PNG picture stands only for a texture"};
    std::uint64_t total = 0;
    bool tooLarge = false;
    const TreeFileWrite written = write_tree_file(
        state.archive, index, png, state.options.dir,
        [&](const std::function<bool(ByteView)>& write) {
            return reader([&](const char* data, std::size_t length) {
                total += length;
                tooLarge = total > std::numeric_limits<std::uint32_t>::max();
                return !tooLarge &&
                       write(ByteView(reinterpret_cast<const std::uint8_t*>(data), length));
            });
        });
    if (tooLarge) return {413, "the file is larger than an entry can hold"};
    if (written.sourceFailed) return {400, "the upload was cut short"};
    if (!written.written)
        return {written.error == ErrorKind::cantWrite ? 500 : 409,
                written.path + ": " + written.reason};
    std::lock_guard lock(state.changedMutex);
    state.changed[index] = 1;
    return {200, written.path};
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
        result = write_upload(state, *index, request.get_param_value("png") == "1", reader);
    } catch (const std::bad_alloc&) {
        result = {500, "out of memory"};
    }
    {
        std::lock_guard lock(state.action.mutex);
        state.action.running = false;
    }
    // A body declared past the limit was refused by the reader with 413 already.
    response.status = response.status == 413 ? 413 : result.status;
    json_reply(response, Json{{"message", text_of(result.message)}});
}

// ---- Reading entries ----

// The mipmap levels of a decoded texture payload, as [[width, height], ...].
Json levels_of(ByteView payload) {
    Json levels = Json::array();
    if (const auto layout = texture_layout(payload))
        for (const MipLevel& level : layout->levels)
            levels.push_back({level.width, level.height});
    return levels;
}

// The bytes a read of the entry holds: its stored bytes and its payload.
std::uint64_t entry_read_bytes(const ViewState& state, std::size_t index) {
    return entry_work_bytes(state.archive.directory.entries[index]) +
           std::uint64_t{state.listed[index].payloadSize};
}

// The whole entry decoded as x decodes it, charged to the budget while it is held.
struct HeldEntry {
    std::shared_ptr<MemoryBudget::Charge> charge;
    DecodedEntry decoded;
};

std::shared_ptr<HeldEntry> hold_entry(ViewState& state, std::size_t index,
                                      TextureFiles textures = TextureFiles::ddsAndTga,
                                      const SourceArchive* from = nullptr) {
    const SourceArchive& archive = from ? *from : state.archive;
    auto held = std::make_shared<HeldEntry>();
    held->charge = state.budget.take(entry_read_bytes(state, index));
    held->decoded = decode_entry(archive, archive.directory.entries[index], textures);
    return held;
}

// The archive that Pack wrote, opened for one request (an open file would keep the next Pack
// from replacing it on Windows); nothing when it isn't there or its entries aren't the
// source's, as Pack writes them.
std::optional<SourceArchive> open_packed_archive(const ViewState& state) {
    Console quiet;
    quiet.capture = [](const CapturedLine&) {};
    auto packed = open_source_archive(new_archive_path(state), quiet);
    if (!packed) return std::nullopt;
    const auto& mine = state.archive.directory.entries;
    const auto& theirs = packed->directory.entries;
    if (theirs.size() != mine.size()) return std::nullopt;
    for (std::size_t i = 0; i < mine.size(); ++i)
        if (theirs[i].name != mine[i].name) return std::nullopt;
    return packed;
}

// Whether Pack's archive holds other stored bytes for the entry than the source.
bool packed_differs(const ViewState& state, const SourceArchive& packed, std::size_t index) {
    const auto before = read_stored_bytes(state.archive, state.archive.directory.entries[index]);
    const auto after = read_stored_bytes(packed, packed.directory.entries[index]);
    return before && after && *before != *after;
}

void reply_damaged(httplib::Response& response, Json json, std::string_view reason) {
    json["damaged"] = true;
    json["reason"] = text_of(reason);
    json_reply(response, json);
}

// A texture's preview shows every level, which takes the whole payload; any other entry's
// shows its first bytes, and only those are decoded.
void get_entry(ViewState& state, const httplib::Request& request, httplib::Response& response) {
    const auto index = entry_index(state, request, response);
    if (!index) return;
    const PakEntry& entry = state.archive.directory.entries[*index];
    const ListedEntry& listed = state.listed[*index];
    Json json = {{"i", *index}, {"name", text_of(entry.name)}, {"path", text_of(listed.diskPath)}};
    if (listed.content == ListedContent::texture) {
        {
            const auto held = hold_entry(state, *index);
            if (!held->decoded.entry) return reply_damaged(response, json, held->decoded.reason);
            const ExtractedFile& file = held->decoded.entry->file;
            Bytes head = file.header;
            head.insert(head.end(), file.body.begin(),
                        file.body.begin() + static_cast<std::ptrdiff_t>(
                                                std::min(file.body.size(), kHexPreviewBytes)));
            json["levels"] = levels_of(held->decoded.entry->payload);
            json["damaged"] = false;
            json["size"] = file.header.size() + file.body.size();
            json["preview"] = "image";
            json["hex"] = hex_dump(head, kHexPreviewBytes);
        }
        // Pack's entry is read once the archive's is let go: a read that waited for the budget
        // while holding part of it could wait for itself.
        if (const auto packed = open_packed_archive(state);
            packed && packed_differs(state, *packed, *index)) {
            const auto after = hold_entry(state, *index, TextureFiles::ddsAndTga, &*packed);
            if (after->decoded.entry)
                json["packedLevels"] = levels_of(after->decoded.entry->payload);
        }
        return json_reply(response, json);
    }
    auto charge = state.budget.take(kTextPreviewBytes * 8);
    const ListedHead read =
        read_entry_head(file_source(state.archive.file), entry, kTextPreviewBytes + 1);
    if (read.head.status != HeadStatus::complete) {
        // The reason t gives, which takes the whole entry (and the budget for it alone).
        charge.reset();
        const auto held = hold_entry(state, *index);
        return reply_damaged(response, json,
                             held->decoded.entry ? read.damage : held->decoded.reason);
    }
    const Bytes& head = read.head.head;
    const bool cut = head.size() > kTextPreviewBytes;
    const ByteView shown = ByteView(head).first(std::min(head.size(), kTextPreviewBytes));
    const PreviewKind kind = preview_kind(listed, shown);
    json["levels"] = Json::array();
    json["damaged"] = false;
    json["size"] = listed.payloadSize;
    if (kind == PreviewKind::text) {
        json["preview"] = "text";
        json["text"] = text_of(shown);
        json["cut"] = cut;
        if (const auto packed = open_packed_archive(state);
            packed && packed_differs(state, *packed, *index)) {
            const ListedHead after = read_entry_head(
                file_source(packed->file), packed->directory.entries[*index], kTextPreviewBytes);
            if (after.head.status == HeadStatus::complete)
                json["packedText"] = text_of(ByteView(after.head.head));
        }
    } else {
        json["preview"] = "hex";
        json["hex"] = hex_dump(shown, kHexPreviewBytes);
    }
    json_reply(response, json);
}

// Mipmap level `level` of a texture payload as a PNG picture, with its alpha.
std::optional<Bytes> level_png(ByteView payload, std::size_t level) {
    const auto layout = texture_layout(payload);
    if (!layout || level >= layout->levels.size()) return std::nullopt;
    return encode_png(decode_level(*layout, payload, level), true);
}

void get_image(ViewState& state, const httplib::Request& request, httplib::Response& response) {
    const auto index = entry_index(state, request, response);
    if (!index) return;
    std::size_t level = 0;
    const std::string text = request.get_param_value("level");
    std::from_chars(text.data(), text.data() + text.size(), level);
    if (request.get_param_value("side") == "packed") {
        if (state.listed[*index].content != ListedContent::texture) return refuse(response, 404);
        const auto packed = open_packed_archive(state);
        if (!packed) return refuse(response, 404);
        const auto held = hold_entry(state, *index, TextureFiles::ddsAndTga, &*packed);
        const auto png =
            held->decoded.entry ? level_png(held->decoded.entry->payload, level) : std::nullopt;
        if (!png) return refuse(response, 404);
        response.set_header("Cache-Control", "no-store");
        return response.set_content(std::string(png->begin(), png->end()), "image/png");
    }
    const auto key = std::make_pair(*index, level);
    {
        std::lock_guard lock(state.imageMutex);
        if (const auto found = state.images.find(key); found != state.images.end()) {
            response.set_header("Cache-Control", "private, max-age=3600");
            return response.set_content(found->second, "image/png");
        }
    }
    if (state.listed[*index].content != ListedContent::texture) return refuse(response, 404);
    std::optional<Bytes> png;
    {
        const auto held = hold_entry(state, *index);
        if (held->decoded.entry) png = level_png(held->decoded.entry->payload, level);
    }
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

// The file x writes for the entry (x --png's picture with png=1), sent from the decoded entry
// in pieces: nothing is copied, and the budget holds it until it is sent.
void get_file(ViewState& state, const httplib::Request& request, httplib::Response& response) {
    const auto index = entry_index(state, request, response);
    if (!index) return;
    const bool png = request.get_param_value("png") == "1";
    if (png && state.listed[*index].content != ListedContent::texture) return refuse(response, 404);
    const auto held = hold_entry(state, *index, png ? TextureFiles::png : TextureFiles::ddsAndTga);
    if (!held->decoded.entry) return refuse(response, 409);
    if (png && !held->decoded.entry->png) return refuse(response, 404);
    std::string name = download_name(state.listed[*index].diskPath);
    if (png) name += ".png";
    const ExtractedFile& file = held->decoded.entry->file;
    const std::size_t size = file.header.size() + file.body.size();
    response.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
    response.set_content_provider(
        size, "application/octet-stream",
        [held](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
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

// The entry's file in the tree, charged while it is held.
struct HeldTreeFile {
    std::shared_ptr<MemoryBudget::Charge> charge;
    TreeEntryFile file;
};

HeldTreeFile hold_tree_file(ViewState& state, std::size_t index) {
    HeldTreeFile held;
    held.charge = state.budget.take(entry_read_bytes(state, index));
    held.file = read_entry_tree_file(state.archive, state.options.dir, index);
    return held;
}

// What the tree holds for the entry: {"path": "" when nothing, "same": Pack leaves the entry,
// "png", "levels" (the tree file's mipmap levels), "text" for a text file}.
void get_tree(ViewState& state, const httplib::Request& request, httplib::Response& response) {
    const auto index = entry_index(state, request, response);
    if (!index) return;
    // The file and the archive's entry it is compared with, charged at once: a read that waited
    // for the budget while holding part of it could wait for itself.
    // A picture is decoded beside the texture's top level, and its changed blocks encoded.
    const ListedEntry& shown = state.listed[*index];
    const std::uint64_t levelBytes =
        shown.content == ListedContent::texture
            ? std::uint64_t{shown.texture.width} * shown.texture.height * 8
            : 0;
    const auto charge = state.budget.take(2 * (entry_read_bytes(state, *index) + levelBytes));
    TreeEntryFile file = read_entry_tree_file(state.archive, state.options.dir, *index);
    Json json = {{"path", text_of(file.path)}};
    if (file.path.empty() || file.read.result != ReadResult::ok) {
        json["reason"] = text_of(file.read.reason);
        return json_reply(response, json);
    }
    json["png"] = file.png;
    const ListedEntry& listed = state.listed[*index];
    if (listed.content == ListedContent::texture && !file.png) {
        const auto payload = file_to_payload(file.read.bytes, ascii_lower(file.path));
        json["levels"] = payload ? levels_of(*payload) : Json::array();
    } else if (listed.content != ListedContent::texture) {
        const ByteView shown =
            ByteView(file.read.bytes).first(std::min(file.read.bytes.size(), kTextPreviewBytes));
        if (preview_kind(listed, shown) == PreviewKind::text) json["text"] = text_of(shown);
    }
    // "same": Pack would leave the entry as it is, by u's own decision.
    json["same"] = tree_file_keeps_entry(state.archive, *index, std::move(file));
    json_reply(response, json);
}

// A mipmap level of the tree's file for a texture, as a PNG picture (a PNG picture in the tree
// is its own top level).
void get_tree_image(ViewState& state, const httplib::Request& request,
                    httplib::Response& response) {
    const auto index = entry_index(state, request, response);
    if (!index) return;
    std::size_t level = 0;
    const std::string text = request.get_param_value("level");
    std::from_chars(text.data(), text.data() + text.size(), level);
    if (state.listed[*index].content != ListedContent::texture) return refuse(response, 404);
    HeldTreeFile held = hold_tree_file(state, *index);
    TreeEntryFile& file = held.file;
    if (file.path.empty() || file.read.result != ReadResult::ok) return refuse(response, 404);
    std::optional<Bytes> png;
    if (file.png) {
        if (level == 0 && has_png_signature(file.read.bytes)) png = std::move(file.read.bytes);
    } else if (const auto payload = file_to_payload(file.read.bytes, ascii_lower(file.path))) {
        png = level_png(*payload, level);
    }
    if (!png) return refuse(response, 404);
    response.set_header("Cache-Control", "no-store");
    response.set_content(std::string(png->begin(), png->end()), "image/png");
}

// Which 4x4 blocks of each level differ between the archive's texture and the tree's file
// (side=tree) or Pack's entry (side=packed), by the rule that keeps a picture's blocks
// (changed_blocks_json). Both sides' entries and levels are charged to the budget at once.
void get_blocks(ViewState& state, const httplib::Request& request, httplib::Response& response) {
    const auto index = entry_index(state, request, response);
    if (!index) return;
    const ListedEntry& listed = state.listed[*index];
    const std::string side = request.get_param_value("side");
    if (listed.content != ListedContent::texture || (side != "tree" && side != "packed"))
        return refuse(response, 404);
    const std::uint64_t levelBytes =
        std::uint64_t{listed.texture.width} * listed.texture.height * 8;
    const auto charge = state.budget.take(2 * (entry_read_bytes(state, *index) + levelBytes));
    const std::vector<Image> before = entry_levels(state.archive, *index);
    std::vector<Image> after;
    if (side == "tree") {
        after = tree_file_levels(read_entry_tree_file(state.archive, state.options.dir, *index),
                                 listed.texture);
    } else if (const auto packed = open_packed_archive(state)) {
        after = entry_levels(*packed, *index);
    }
    if (before.empty() || after.empty()) return refuse(response, 404);
    response.set_header("Cache-Control", "no-store");
    json_reply(response, changed_blocks_json(before, after));
}

// The entries that the search text selects, by the command line's matcher: a pattern as l
// takes it, and text without "*" or "?" anywhere in the name or path. One character per entry,
// "1" or "0"; 409 when a newer search came while it ran.
void get_search(ViewState& state, const httplib::Request& request, httplib::Response& response) {
    const std::uint64_t mine = ++state.searches;
    const auto started = std::chrono::steady_clock::now();
    const Search search = compile_search(request.get_param_value("q"));
    const auto& entries = state.archive.directory.entries;
    std::string selected(entries.size(), '0');
    std::atomic<bool> outdated = false;
    const auto match = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            if (i % 1024 == 0 && state.searches != mine) {
                outdated = true;
                return;
            }
            if (search_selects(search, entries[i].name, state.listed[i].diskPath))
                selected[i] = '1';
        }
    };
    // On every core, on the run's threads: the answer is wanted while the user types.
    const std::size_t parts = std::min<std::size_t>(run_pool().threads() + 1, 8);
    const std::size_t each = std::max<std::size_t>(1, (entries.size() + parts - 1) / parts);
    run_in_parallel((entries.size() + each - 1) / each, [&](std::size_t part) {
        match(part * each, std::min(entries.size(), (part + 1) * each));
    });
    if (outdated) return refuse(response, 409);
    response.set_header("Cache-Control", "no-store");
    // The match's own time, which the page reports beside the whole search's.
    const std::chrono::duration<double, std::milli> took =
        std::chrono::steady_clock::now() - started;
    response.set_header("Server-Timing", "match;dur=" + std::to_string(took.count()));
    // Not "text/": httplib would compress it.
    response.set_content(std::move(selected), "application/octet-stream");
}

void get_changed(ViewState& state, httplib::Response& response) {
    Json changed = Json::array();
    {
        std::lock_guard lock(state.changedMutex);
        for (std::size_t i = 0; i < state.changed.size(); ++i)
            if (state.changed[i]) changed.push_back(i);
    }
    json_reply(response, changed);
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
    server.Get(R"(/(view\.css|view\.js|logic\.mjs))",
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
    server.Get("/api/search",
               [&state](const httplib::Request& request, httplib::Response& response) {
                   get_search(state, request, response);
               });
    server.Get("/api/tree", [&state](const httplib::Request& request, httplib::Response& response) {
        get_tree(state, request, response);
    });
    server.Get("/api/tree-image",
               [&state](const httplib::Request& request, httplib::Response& response) {
                   get_tree_image(state, request, response);
               });
    server.Get("/api/blocks",
               [&state](const httplib::Request& request, httplib::Response& response) {
                   get_blocks(state, request, response);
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
        json_reply(response, Json{{"quit", true}});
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
    state->listed = describe_entries(state->archive);
    state->entriesJson = build_entries_json(*state);
    state->changed.assign(state->archive.directory.entries.size(), 0);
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
