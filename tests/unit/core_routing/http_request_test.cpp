/*
 * Checks the incremental parser of request heads. Bytes are fed in pieces while the status is
 * needMore; after complete, head() holds the parsed fields and rest() the bytes that came behind
 * the head, and after failed, error() gives the reason and tooLarge() tells a limit from bad
 * syntax. One sample request and one checking helper serve the tests that compare whole and split
 * input.
 */
#include "core/inbound/http_request.hpp"

#include <gtest/gtest.h>

namespace {

using core::http::kMaxHeadSize;
using core::http::RequestReader;
using Status = RequestReader::Status;

const std::string kRequest =
    "POST http://a.test/x HTTP/1.1\r\nHost: a.test\r\nContent-Length: 4\r\nX-Multi: 1\r\nx-multi: 2\r\n\r\nbody";

// Fields keep their order and spelling, while lookups ignore case: find gives the first of several
// equal names and count gives them all. A failed ASSERT leaves only this helper, not the calling
// test.
void expectParsed(const RequestReader& r) {
  const auto& head = r.head();
  EXPECT_EQ(head.method, "POST");
  EXPECT_EQ(head.target, "http://a.test/x");
  EXPECT_EQ(head.version, "HTTP/1.1");
  ASSERT_EQ(head.headers.all().size(), 4u);
  EXPECT_EQ(head.headers.all()[2].name, "X-Multi");
  EXPECT_EQ(head.headers.all()[3].value, "2");
  ASSERT_NE(head.headers.find("content-LENGTH"), nullptr);
  EXPECT_EQ(*head.headers.find("content-LENGTH"), "4");
  EXPECT_EQ(*head.headers.find("X-MULTI"), "1");
  EXPECT_EQ(head.headers.count("x-multi"), 2u);
  EXPECT_EQ(head.headers.find("Cookie"), nullptr);
  EXPECT_EQ(r.rest(), "body");
}

TEST(RequestReader, WholeHeadAndWhatFollows) {
  RequestReader r;
  EXPECT_EQ(r.feed(kRequest), Status::complete);
  expectParsed(r);
  // Once the head is complete, a further feed changes nothing: "more" is not added to the rest.
  EXPECT_EQ(r.feed("more"), Status::complete);
  EXPECT_EQ(r.rest(), "body");
}

TEST(RequestReader, AnySplitOfTheBytesGivesTheSameHead) {
  for (std::size_t chunk : {1, 2, 3, 5, 17}) {
    RequestReader r;
    Status s = Status::needMore;
    std::size_t at = 0;
    // The step runs after the last feed too, so `at` may pass the end of the request, which is why
    // it is clamped below. The head takes 90 of the 94 bytes: chunks of 5 complete it at 90 with
    // nothing left over, chunks of 17 on the sixth feed, with `at` at 102 and "body" as the rest.
    for (; at < kRequest.size() && s == Status::needMore; at += chunk) s = r.feed(kRequest.substr(at, chunk));
    ASSERT_EQ(s, Status::complete) << chunk;
    // The reader keeps the bytes of the feed that completed the head; what
    // came after them has not been fed.
    std::string received = kRequest.substr(0, std::min(at, kRequest.size()));
    EXPECT_EQ(r.rest(), received.substr(received.find("\r\n\r\n") + 4)) << chunk;
  }
  RequestReader r;
  // Cuts the closing blank line just before its last byte. A reader that looked for the end only
  // in the new bytes would never find it.
  ASSERT_EQ(r.feed(kRequest.substr(0, kRequest.find("\r\n\r\n") + 3)), Status::needMore);
  ASSERT_EQ(r.feed(kRequest.substr(kRequest.find("\r\n\r\n") + 3)), Status::complete);
  expectParsed(r);
}

TEST(RequestReader, EmptyLinesBeforeTheRequestAreSkipped) {
  RequestReader r;
  // The second empty line is cut between CR and LF, so the reader must wait here and not judge the
  // lone CR yet.
  EXPECT_EQ(r.feed("\r\n\r"), Status::needMore);
  EXPECT_EQ(r.feed("\n\r\nGET / HTTP/1.0\r\n\r\n"), Status::complete);
  EXPECT_EQ(r.head().method, "GET");
  EXPECT_EQ(r.head().version, "HTTP/1.0");
  EXPECT_TRUE(r.head().headers.all().empty());
}

TEST(RequestReader, HeadSizeCap) {
  std::string line = "GET / HTTP/1.1\r\nX: ";
  // The 4 is the CRLF CRLF at the end, so the head is exactly kMaxHeadSize bytes long, and one
  // more "v" below goes over.
  std::string fill(kMaxHeadSize - line.size() - 4, 'v');
  RequestReader fits;
  EXPECT_EQ(fits.feed(line + fill + "\r\n\r\n"), Status::complete);
  EXPECT_EQ(fits.head().headers.find("X")->size(), fill.size());

  RequestReader over;
  EXPECT_EQ(over.feed(line + fill + "v\r\n\r\n"), Status::failed);
  EXPECT_EQ(over.error().text(), "заголовок запроса длиннее 64 КиБ");

  EXPECT_TRUE(over.tooLarge());

  RequestReader endless;
  Status s = Status::needMore;
  // No line ever ends here, so the cap must also work on an unfinished head. The loop offers up to
  // 100,000 bytes, well over 64 KiB, and its own bound keeps a reader that never fails from
  // hanging the test.
  for (int i = 0; i < 100 && s == Status::needMore; ++i) s = endless.feed(std::string(1000, 'a'));
  EXPECT_EQ(s, Status::failed);
  EXPECT_TRUE(endless.tooLarge());
}

TEST(RequestReader, FieldCountCap) {
  auto head = [](std::size_t fields) {
    std::string h = "GET / HTTP/1.1\r\n";
    // An empty value is allowed. At four bytes a field, even 101 fields stay far below the size
    // cap, so only the count can fail.
    for (std::size_t i = 0; i < fields; ++i) h += "C:\r\n";
    return h + "\r\n";
  };
  RequestReader fits;
  EXPECT_EQ(fits.feed(head(core::http::kMaxHeaderFields)), Status::complete);
  EXPECT_EQ(fits.head().headers.all().size(), core::http::kMaxHeaderFields);

  RequestReader over;
  EXPECT_EQ(over.feed(head(core::http::kMaxHeaderFields + 1)), Status::failed);
  EXPECT_EQ(over.error().text(), "в заголовке запроса больше 100 полей");
  EXPECT_TRUE(over.tooLarge());

  RequestReader malformed;
  EXPECT_EQ(malformed.feed("GET / HTTP/1.1\r\nNoColon\r\n\r\n"), Status::failed);
  // A syntax error must not pass for an exceeded limit, since callers can answer the two
  // differently.
  EXPECT_FALSE(malformed.tooLarge());
}

TEST(RequestReader, RefusesHeadsOtherReadersWouldReadDifferently) {
  struct Case {
    std::string head;
    const char* error;
  };
  // The NUL row gives its length, 26, because a plain C string would end at the NUL. In "GET /a b
  // HTTP/1.1" the text after the second space is taken as the version, hence that message. A lone
  // CR in front is not an empty line to skip.
  const std::vector<Case> cases = {
      {"GET / HTTP/1.1\r\nX: a\nHost: b\r\n\r\n", "неверная строка заголовка"},
      {"GET / HTTP/1.1\r\nX: a\rB\r\n\r\n", "неверная строка заголовка"},
      {"GET / HTTP/1.1\r\nX: a\r\n folded\r\n\r\n", "неверная строка заголовка"},
      {"GET / HTTP/1.1\r\nHost : a.test\r\n\r\n", "неверная строка заголовка"},
      {"GET / HTTP/1.1\r\n: a\r\n\r\n", "неверная строка заголовка"},
      {"GET / HTTP/1.1\r\nNoColon\r\n\r\n", "неверная строка заголовка"},
      {std::string("GET / HTTP/1.1\r\nX: a\0b\r\n\r\n", 26), "неверная строка заголовка"},
      {"GET / HTTP/2.0\r\n\r\n", "неподдерживаемая версия HTTP"},
      {"GET / http/1.1\r\n\r\n", "неподдерживаемая версия HTTP"},
      {"GET /a b HTTP/1.1\r\n\r\n", "неподдерживаемая версия HTTP"},
      {"GET  / HTTP/1.1\r\n\r\n", "неверная строка запроса"},
      {"GET /\x01 HTTP/1.1\r\n\r\n", "неверная строка запроса"},
      {"GET\r\n\r\n", "неверная строка запроса"},
      {"G(T / HTTP/1.1\r\n\r\n", "неверная строка запроса"},
      {"\rGET / HTTP/1.1\r\n\r\n", "неверная строка запроса"},
  };
  for (const Case& c : cases) {
    RequestReader r;
    // PrintToString escapes control characters, so a failing row can be read in the log.
    ASSERT_EQ(r.feed(c.head), Status::failed) << testing::PrintToString(c.head);
    EXPECT_EQ(r.error().text(), c.error) << testing::PrintToString(c.head);
  }
}

}  // namespace
