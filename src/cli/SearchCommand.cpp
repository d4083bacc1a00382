/*
 * Turns the command-line words into one query and asks the running application's search endpoint,
 * found through the port file. When no instance answers, it reads the index file directly with
 * SearchReader and builds a JSON body from those hits, so the same printing code serves both
 * sources. Arguments are all parsed first, and bad usage ends with exit code 2 before any request
 * is sent. The body is then printed unchanged as JSON with --json, or as a heading line and a
 * snippet line for each hit.
 */
#include "cli/SearchCommand.h"

#include "api/ApiClient.h"
#include "api/HTTPAPIRouter.h"
#include "model/DurationText.h"
#include "platform/Utf8Text.h"
#include "search/SearchReader.h"

#include <nlohmann/json.hpp>

#include <ostream>

namespace quillmere {
namespace {

using nlohmann::json;

// A request line longer than this goes as a POST body instead.
constexpr size_t kMaxQueryInTarget = 4096;

// A missing key and a value that is not a string both read as empty, so callers can print the
// result or test it for emptiness without checking types.
std::string stringMember(const json& object, const char* key) {
    auto member = object.find(key);
    if (member == object.end() || !member->is_string()) return {};
    return member->get<std::string>();
}

void usage(std::ostream& err) { err << "Usage: quillmere search QUERY [--json] [--limit N]\n"; }

// The shell has already taken the user's quotes: an argument that holds
// blanks was one quoted phrase, and is looked for as one.
std::string queryText(const std::vector<std::string>& words) {
    std::string text;
    for (const auto& word : words) {
        if (!text.empty()) text += ' ';
        // A word holding a blank but no quote is wrapped in quotes: the words budget and next
        // quarter become budget "next quarter". A word that already holds a quote is left as it
        // is, so quotes are never doubled.
        const bool phrase = word.find_first_of(" \t") != std::string::npos && word.find('"') == std::string::npos;
        text += phrase ? "\"" + word + "\"" : word;
    }
    return text;
}

void printHuman(const json& body, std::ostream& out) {
    const auto results = body.find("results");
    if (results == body.end() || !results->is_array() || results->empty()) {
        out << "No matches.\n";
        return;
    }
    for (const auto& result : *results) {
        // Keeps only the first ten characters of the date. A shorter date prints whole, and a
        // missing one prints as empty.
        out << stringMember(result, "date").substr(0, 10) << "  " << stringMember(result, "title");
        if (const std::string id = stringMember(result, "id"); !id.empty()) out << "  [" << id << "]";
        out << "\n    ";
        // A hit that carries a numeric time is shown with that time and its speaker; any other hit
        // is labelled with its field name instead.
        if (auto time = result.find("time"); time != result.end() && time->is_number()) {
            out << formattedDuration(time->get<double>(), true) << " ";
            if (const std::string speaker = stringMember(result, "speaker"); !speaker.empty()) out << speaker;
            out << ": ";
        } else {
            out << stringMember(result, "field") << ": ";
        }
        std::string snippet;
        if (auto parts = result.find("snippetParts"); parts != result.end() && parts->is_array()) {
            for (const auto& part : *parts) {
                // Matched parts are wrapped in ** so they stand out in plain terminal text.
                const bool match = part.value("match", false);
                if (match) snippet += "**";
                snippet += stringMember(part, "text");
                if (match) snippet += "**";
            }
        }
        // One line per hit, whatever line breaks the text held.
        for (char& c : snippet) {
            if (c == '\n' || c == '\r' || c == '\t') c = ' ';
        }
        out << snippet << "\n";
    }
}

}  // namespace

int runSearchCommand(const std::vector<std::string>& arguments, const CommandStreams& streams,
                     const SearchCommandPaths& paths) {
    bool rawJson = false;
    size_t limit = kDefaultSearchLimit;
    std::vector<std::string> words;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--json") {
            rawJson = true;
        } else if (argument == "--limit" || argument.rfind("--limit=", 0) == 0) {
            std::string value;
            if (argument == "--limit") {
                if (i + 1 == arguments.size()) {
                    usage(streams.err);
                    return 2;
                }
                value = arguments[++i];
            } else {
                // Drops the eight characters of "--limit=".
                value = argument.substr(8);
            }
            const auto number = parseInteger(value);
            if (!number || *number < 1) {
                streams.err << "quillmere search: --limit takes a positive whole number\n";
                return 2;
            }
            // A value above SearchReader::kMaxLimit is lowered to that limit rather than refused.
            limit = static_cast<size_t>(std::min<std::int64_t>(*number, SearchReader::kMaxLimit));
        } else if (argument == "--") {
            // "--" ends option parsing, so everything after it is a query word, even "--json".
            words.insert(words.end(), arguments.begin() + static_cast<std::ptrdiff_t>(i) + 1, arguments.end());
            break;
        } else {
            words.push_back(argument);
        }
    }
    if (words.empty()) {
        usage(streams.err);
        return 2;
    }
    // Command-line text need not be UTF-8: what cannot be read is looked for as U+FFFD.
    const std::string query = toValidUtf8(queryText(words));

    json body;
    const ApiClientOptions client = ApiClientOptions::forPortFile(paths.portFile);
    const std::string encoded = percentEncoded(query);
    // The length of the percent-encoded query picks the method. Up to 4096 bytes it goes in the
    // GET target along with the limit; a longer query goes as a JSON POST body that carries the
    // query unencoded.
    auto reply = encoded.size() <= kMaxQueryInTarget
                     ? sendApiRequest(client, "GET", "/api/v1/search?q=" + encoded + "&limit=" + std::to_string(limit))
                     : sendApiRequest(client, "POST", "/api/v1/search", json{{"q", query}, {"limit", limit}}.dump());
    if (reply) {
        // Parsing without exceptions yields a discarded value for a reply that is not JSON. That
        // value fails is_object below, so it is reported as a failed request.
        body = json::parse(reply->body, nullptr, false);
        if (reply->status != 200 || !body.is_object()) {
            const std::string message = body.is_object() ? stringMember(body, "error") : std::string();
            streams.err << "quillmere search: " << (message.empty() ? "request failed" : message) << " (HTTP "
                        << reply->status << ")\n";
            return 1;
        }
    } else if (reply.error().kind == ApiClientError::Kind::noInstance) {
        auto hits = SearchReader(paths.indexFile).search(query, limit);
        if (!hits) {
            streams.err << "quillmere search: Quillmere is not running, and " << hits.error().message << "\n";
            return 1;
        }
        // This note goes to the error stream, so with --json the standard output holds nothing but
        // the JSON body.
        streams.err << "Quillmere is not running: these results are from when it last looked at the folder.\n";
        body = searchResultsBody(query, *hits);
    } else {
        streams.err << "quillmere search: " << reply.error().description() << "\n";
        return 1;
    }
    if (rawJson) {
        // The replace handler turns invalid UTF-8 inside strings into U+FFFD instead of throwing
        // while dumping.
        streams.out << body.dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
    } else {
        printHuman(body, streams.out);
    }
    return 0;
}

}  // namespace quillmere
