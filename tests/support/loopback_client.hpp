#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace testing_support {

struct HttpResponse {
  int status = 0;
  std::string head;  // status line and headers, up to and with the empty line
  std::string body;
};

// A blocking TCP connection to 127.0.0.1 for tests that talk to a program as
// its clients would. Every read and write gives up after the time limit, so a
// program that stops answering fails the test instead of hanging it. Counts
// the bytes that went each way, to compare with the program's own counters.
class LoopbackClient {
 public:
  explicit LoopbackClient(std::uint16_t port, std::chrono::milliseconds limit = std::chrono::seconds(20));
  ~LoopbackClient();
  LoopbackClient(const LoopbackClient&) = delete;
  LoopbackClient& operator=(const LoopbackClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  bool send(std::string_view data);
  // Ends the sending side; the peer reads the end of the stream.
  void finishSending();

  // One response: the head, then a body of Content-Length bytes, none for
  // 1xx, 204 and 304 or when `headOnly` (the answer to CONNECT), else
  // everything up to the end of the stream. nullopt when the connection ends
  // or stalls first, or the head is no HTTP/1.x status line.
  std::optional<HttpResponse> readResponse(bool headOnly = false);
  // Everything up to the end of the stream; nullopt when it stalls instead.
  std::optional<std::string> readToEnd();

  std::uint64_t sent() const { return sent_; }
  std::uint64_t received() const { return received_; }

 private:
  enum class Fill { Read, Ended, Failed };
  // Reads more into the buffer; Failed on an error or when the time limit passes.
  Fill fill();

  int fd_ = -1;
  std::string buffer_;
  std::uint64_t sent_ = 0;
  std::uint64_t received_ = 0;
};

}  // namespace testing_support
