/*
 * Tests the incremental HTTP request reader. However the bytes arrive, feeding them must reach the
 * complete state with the same target, decoded body and Host. The second test checks that the head
 * (method, Expect: 100-continue) can be read once the blank line after the headers has arrived,
 * while the body is still missing.
 */
#include "api/HTTPRequestReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmere {
namespace {

// One raw request and the target and decoded body the reader must produce from it; `name` labels
// failures through SCOPED_TRACE.
struct SplitCase {
    const char* name;
    std::string bytes;
    std::string target;
    std::string body;
};

// However the network cuts a request, the reader puts the same request
// together: every cut point of each request, fed in two pieces, and the whole
// request fed one byte at a time.
TEST(HTTPRequestReaderTest, EveryCutOfARequestReadsTheSame) {
    // Lengths are exact: the 25-byte body is {"title":"Second packet"}, and the 12 bytes {, CRLF
    // CRLF, "a": 1} hold a blank line the reader must not take as the end. In the chunked case,
    // 0x6 bytes `{"titl` and 0xf = 15 bytes `e":"In chunks"}` join into one body.
    const std::vector<SplitCase> cases = {
        {"content length",
         "POST /api/v1/start HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 25\r\n\r\n"
         "{\"title\":\"Second packet\"}",
         "/api/v1/start", "{\"title\":\"Second packet\"}"},
        {"blank line in the body",
         "POST /api/v1/note HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 12\r\n\r\n"
         "{\r\n\r\n\"a\": 1}",
         "/api/v1/note", "{\r\n\r\n\"a\": 1}"},
        {"chunked",
         "POST /api/v1/start HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n"
         "6\r\n{\"titl\r\nf\r\ne\":\"In chunks\"}\r\n0\r\n\r\n",
         "/api/v1/start", "{\"title\":\"In chunks\"}"},
        {"chunked, empty",
         "POST /api/v1/start HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         "/api/v1/start", ""},
        {"chunked, with a trailer",
         "POST /api/v1/start HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n"
         "0\r\nX-Checksum: 1\r\n\r\n",
         "/api/v1/start", ""},
        {"no body", "GET /api/v1/status?verbose=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "/api/v1/status?verbose=1", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cut runs from 0 (an empty first feed) up to the full size inclusive (the whole
        // request in one feed, with no second feed).
        for (size_t cut = 0; cut <= c.bytes.size(); ++cut) {
            SCOPED_TRACE(cut);
            HTTPRequestReader reader;
            reader.feed(std::string_view(c.bytes).substr(0, cut));
            // Before the last byte the reader must still ask for more, so it can never complete
            // early on a partial body or a blank line inside the body.
            if (cut < c.bytes.size()) {
                ASSERT_EQ(reader.state(), HTTPRequestReader::State::needMore);
                reader.feed(std::string_view(c.bytes).substr(cut));
            }
            ASSERT_EQ(reader.state(), HTTPRequestReader::State::complete);
            EXPECT_EQ(reader.request().target, c.target);
            EXPECT_EQ(reader.request().body, c.body);
            EXPECT_EQ(reader.request().host, "127.0.0.1");
        }
        // One-byte feeds split every CRLF and every chunk-size line in the middle.
        HTTPRequestReader byteByByte;
        for (char byte : c.bytes) byteByByte.feed(std::string_view(&byte, 1));
        ASSERT_EQ(byteByByte.state(), HTTPRequestReader::State::complete);
        EXPECT_EQ(byteByByte.request().body, c.body);
    }
}

TEST(HTTPRequestReaderTest, TheHeadIsKnownBeforeTheBodyArrives) {
    HTTPRequestReader reader;
    reader.feed(
        "POST /api/v1/start HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n"
        "Expect: 100-continue\r\n\r\n");
    // The head is known, but the two bytes announced by Content-Length have not come, so the state
    // stays needMore.
    EXPECT_EQ(reader.state(), HTTPRequestReader::State::needMore);
    ASSERT_TRUE(reader.headComplete());
    EXPECT_TRUE(reader.request().expectsContinue);
    EXPECT_EQ(reader.request().method, "POST");
    // feed returns the state reached, and the two body bytes finish the request.
    EXPECT_EQ(reader.feed("{}"), HTTPRequestReader::State::complete);
    EXPECT_EQ(reader.request().body, "{}");
}

}  // namespace
}  // namespace quillmere
