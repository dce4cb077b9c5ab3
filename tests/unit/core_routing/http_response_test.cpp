/*
 * Checks how a server's response head settles where its body ends, what head the client gets in
 * its place, and how a scanner finds the body's end in a stream. readResponseFraming turns a
 * complete head into framing facts, which clientResponseHead then takes together with the state of
 * the client's own connection. A BodyFraming, the type of the body part of those facts, is what a
 * BodyScanner is built from. The tests share no state.
 */
#include "core/inbound/http_response.hpp"

#include <gtest/gtest.h>

namespace core::http {
namespace {

TEST(ResponseFraming, BodyKindsFromHead) {
  struct Case {
    const char* head;
    // A reply to a HEAD request has no body whatever its fields say: Content-Length: 10 with this
    // flag set gives kind none and length 0. The 304 head gives the same without the flag.
    bool headRequest;
    BodyFraming::Kind kind;
    std::uint64_t length;
    // untilClose marks a body that can end only with the connection, as in the 1.1 reply with
    // neither a length nor chunked coding, so closes is set too. closes alone follows from
    // HTTP/1.0 without keep-alive or from Connection: Close in any letter case.
    bool untilClose, closes, interim;
  };
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", false, BodyFraming::Kind::length, 5, false, false, false},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", false, BodyFraming::Kind::chunked, 0, false,
       false, false},
      {"HTTP/1.1 200 OK\r\n\r\n", false, BodyFraming::Kind::none, 0, true, true, false},
      {"HTTP/1.1 204 No Content\r\n\r\n", false, BodyFraming::Kind::none, 0, false, false, false},
      {"HTTP/1.1 304 Not Modified\r\nContent-Length: 10\r\n\r\n", false, BodyFraming::Kind::none, 0, false, false,
       false},
      {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", true, BodyFraming::Kind::none, 0, false, false, false},
      {"HTTP/1.1 100 Continue\r\n\r\n", false, BodyFraming::Kind::none, 0, false, false, true},
      {"HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\n", false, BodyFraming::Kind::length, 3, false, true, false},
      {"HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 3\r\n\r\n", false, BodyFraming::Kind::length, 3,
       false, false, false},
      {"HTTP/1.1 200 OK\r\nConnection: Close\r\nContent-Length: 3\r\n\r\n", false, BodyFraming::Kind::length, 3, false,
       true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    auto f = readResponseFraming(c.head, c.headRequest);
    ASSERT_TRUE(f.ok()) << f.error().text();
    EXPECT_EQ(f->body.kind, c.kind);
    EXPECT_EQ(f->body.length, c.length);
    EXPECT_EQ(f->untilClose, c.untilClose);
    EXPECT_EQ(f->closes, c.closes);
    EXPECT_EQ(f->interim, c.interim);
  }
}

TEST(ResponseFraming, RefusesBrokenHeads) {
  for (const char* head : {"HTTP/2 200 OK\r\n\r\n", "HTTP/1.1 2x0 OK\r\n\r\n", "garbage\r\n\r\n",
                           "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n",
                           "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n"}) {
    SCOPED_TRACE(head);
    EXPECT_FALSE(readResponseFraming(head, false).ok());
  }
}

TEST(ResponseHead, ClientGetsNoHopByHopFieldsAndHearsAboutItsOwnConnection) {
  struct Case {
    const char* head;
    // stays says whether the client's connection is kept open. The final heads announce it only
    // where it departs from the version's default: close for 1.1, keep-alive for a 1.0 client.
    bool stays, http10Client;
    const char* want;
  };
  // A field named in Connection is dropped, so X-A takes x-a with it, but Content-Length named
  // there survives because it marks the body's end. The 100 and 101 heads get no Connection: close
  // although stays is false.
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nKeep-Alive: timeout=5\r\nConnection: keep-alive, X-A\r\nx-a: 1\r\nTrailer: T\r\n"
       "Proxy-Connection: close\r\nContent-Length: 0\r\n\r\n",
       true, false, "HTTP/1.1 200 OK\r\nTrailer: T\r\nContent-Length: 0\r\n\r\n"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false, false,
       "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
      {"HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 0\r\n\r\n", true, true,
       "HTTP/1.0 200 OK\r\nContent-Length: 0\r\nConnection: keep-alive\r\n\r\n"},
      {"HTTP/1.1 200 OK\r\nConnection: Content-Length\r\nContent-Length: 0\r\n\r\n", true, false,
       "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"},
      {"HTTP/1.1 100 Continue\r\nKeep-Alive: 1\r\n\r\n", false, false, "HTTP/1.1 100 Continue\r\n\r\n"},
      {"HTTP/1.1 204 No\r\nConnection\r\nKeep-Alive\r\n\r\n", true, false,
       "HTTP/1.1 204 No\r\nConnection\r\nKeep-Alive\r\n\r\n"},
      {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n", false, false,
       "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    auto f = readResponseFraming(c.head, false);
    ASSERT_TRUE(f.ok());
    EXPECT_EQ(clientResponseHead(c.head, *f, c.stays, c.http10Client), c.want);
  }
}

TEST(ResponseHead, LengthAndLimit) {
  // A head still lacking its blank line is no error: the call succeeds with an empty optional. The
  // next check counts 15 characters of status line plus two CRLF pairs, 19, and leaves the body
  // out.
  EXPECT_FALSE(responseHeadLength("HTTP/1.1 200 OK\r\n").value().has_value());
  EXPECT_EQ(responseHeadLength("HTTP/1.1 200 OK\r\n\r\nbody").value(), 19u);
  EXPECT_FALSE(responseHeadLength(std::string(kMaxHeadSize, 'a')).ok());
}

// Feeds the body in pieces of every size from 1 up and checks that the scanner
// stops exactly at the body's end, leaving what follows.
TEST(BodyScanner, FindsTheEndHoweverTheBytesAreCut) {
  struct Case {
    BodyFraming framing;
    std::string body;
  };
  // Chunk sizes are hexadecimal, so A announces the ten bytes 0123456789. The trailer line after
  // the zero chunk still belongs to the body.
  const Case cases[] = {
      {{BodyFraming::Kind::length, 5}, "hello"},
      {{BodyFraming::Kind::chunked, 0}, "5\r\nhello\r\n0\r\n\r\n"},
      {{BodyFraming::Kind::chunked, 0}, "A;ext=1\r\n0123456789\r\n1\r\nx\r\n0\r\nTrailer: v\r\n\r\n"},
      {{BodyFraming::Kind::chunked, 0}, "0\r\n\r\n"},
  };
  const std::string next = "GET / HTTP/1.1\r\n";
  for (const auto& c : cases) {
    for (std::size_t piece = 1; piece <= c.body.size() + next.size(); ++piece) {
      SCOPED_TRACE(c.body + " in pieces of " + std::to_string(piece));
      BodyScanner scanner(c.framing);
      std::string all = c.body + next;
      std::size_t taken = 0;
      // at moves on by piece and not by n, so bytes left over before the end would be lost and
      // taken would come out short. With hello in one piece of 21 bytes, take must return 5 and
      // leave the 16 of next.
      for (std::size_t at = 0; at < all.size() && !scanner.done(); at += piece) {
        auto n = scanner.take(std::string_view(all).substr(at, piece));
        ASSERT_TRUE(n.ok());
        taken += *n;
      }
      EXPECT_TRUE(scanner.done());
      EXPECT_EQ(taken, c.body.size());
    }
  }
}

TEST(BodyScanner, RefusesBrokenChunks) {
  for (const char* body :
       {"x\r\n", "5\r\nhelloXX", "5\nhello", "1234567890123456\r\n", "5\r\nhello\r\n0\r\nTrailer\n"}) {
    SCOPED_TRACE(body);
    BodyScanner scanner({BodyFraming::Kind::chunked, 0});
    EXPECT_FALSE(scanner.take(body).ok());
  }
}

}  // namespace
}  // namespace core::http
