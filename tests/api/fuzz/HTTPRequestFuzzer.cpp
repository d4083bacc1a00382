// libFuzzer target for the HTTP API's own request handling: bytes split into
// packets, the request reader, the Host/Origin checks, routing against a fake
// application, and the answer's bytes. The answer's JSON must read back as
// what was answered.

#include "api/HTTPAPIRouter.h"
#include "api/HTTPAPIServer.h"
#include "api/HTTPRequestReader.h"
#include "platform/FileSystem.h"

#include "api/HTTPAPITestSupport.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace {

using namespace quillmere;

testing::FakeAPIHost& host() {
    static testing::FakeAPIHost* fake = [] {
        auto* made = new testing::FakeAPIHost();
        const auto folder = std::filesystem::temp_directory_path() / "quillmere-http-fuzz";
        std::filesystem::create_directories(folder);
        Meeting meeting;
        meeting.title = "Weekly sync notes";
        meeting.startTime = testing::utc(1714572202);
        meeting.endTime = meeting.startTime + std::chrono::minutes(75);
        meeting.meetingApp = "Zoom";
        meeting.outputPath = folder / "Weekly sync 2024-05-01 1403.md";
        (void)writeFileAtomically(*meeting.outputPath, "---\ntitle: Weekly\n---\n\n**You** (00:01): hi / there\n");
        Meeting ongoing;
        ongoing.title = "Ongoing";
        made->listed = {meeting, ongoing};
        TranscriptSegment segment;
        segment.timestamp = 65;
        segment.text = "hello";
        made->segments = {segment};
        return made;
    }();
    return *fake;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    if (size == 0) return 0;
    auto& fake = host();
    // The first byte picks the packet size and the application's state.
    const size_t packet = 1 + data[0] % 64;
    fake.state = static_cast<RecordingState>(data[0] % 5);
    fake.notes.clear();
    fake.calls.clear();
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

    HTTPRequestReader reader(4096);
    for (size_t at = 0; at < bytes.size() && reader.state() == HTTPRequestReader::State::needMore; at += packet) {
        reader.feed(bytes.substr(at, packet));
    }
    if (reader.headComplete()) {
        const auto& request = reader.request();
        if (request.host) (void)isLoopbackHost(*request.host, 19876);
        if (request.origin) (void)isLoopbackOrigin(*request.origin);
    }
    if (reader.state() != HTTPRequestReader::State::complete) return 0;

    const auto& request = reader.request();
    std::optional<std::string> body;
    if (!request.body.empty()) body = request.body;
    const HTTPAPIResponse response = routeHTTPAPIRequest(fake, request.method, request.target, body);
    // The answer is always JSON, and says what the body holds: text that is
    // not UTF-8 (a request's own bytes echoed back) with each bad byte replaced.
    const std::string text = httpAPIJsonText(response.body);
    const auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded()) std::abort();
    const std::string replaced = response.body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (parsed != nlohmann::json::parse(replaced, nullptr, false)) std::abort();
    const std::string wire = httpAPIResponseBytes(response);
    if (wire.compare(0, 9, "HTTP/1.1 ") != 0) std::abort();
    return 0;
}
