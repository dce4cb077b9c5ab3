/*
 * Gathers the bytes of one request head over as many feeds as it takes, then splits them into a
 * request line and fields. feed keeps appending and searching for the closing empty line, and
 * parse fills head_ only once that line is found. Once complete or failed, the status stays and
 * later bytes are ignored. A failure caused by size also sets tooLarge_, which lets the connection
 * answer 431 instead of 400.
 */
#include "core/inbound/http_request.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace core::http {
namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kHeadEnd = "\r\n\r\n";

bool isTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// all_of is true for an empty range, so emptiness needs its own test.
bool isToken(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), isTokenChar); }

bool isControl(char c) {
  // Where char is signed, bytes from 0x80 up would be negative and pass for controls without this
  // cast.
  auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7F;
}

}  // namespace

// Gives the first match; the pointer goes into fields_, so adding or removing fields may
// invalidate it.
const std::string* Headers::find(std::string_view name) const {
  for (const Header& h : fields_)
    if (text::equalsIgnoreCase(h.name, name)) return &h.value;
  return nullptr;
}

std::size_t Headers::count(std::string_view name) const {
  return static_cast<std::size_t>(std::count_if(fields_.begin(), fields_.end(),
                                                [&](const Header& h) { return text::equalsIgnoreCase(h.name, name); }));
}

void Headers::add(std::string name, std::string value) { fields_.push_back({std::move(name), std::move(value)}); }

void Headers::remove(std::string_view name) {
  std::erase_if(fields_, [&](const Header& h) { return text::equalsIgnoreCase(h.name, name); });
}

void Headers::putFirst(std::string name, std::string value) {
  // Must come before the move below, which empties name. Every duplicate goes, leaving one field.
  remove(name);
  fields_.insert(fields_.begin(), {std::move(name), std::move(value)});
}

RequestReader::Status RequestReader::feed(std::string_view bytes) {
  if (status_ != Status::needMore) return status_;
  buffer_.append(bytes);
  // Empty lines before the request line are skipped, still counting towards kMaxHeadSize. A lone
  // CR may be half of such a line, so the next feed decides.
  if (!started_) {
    while (buffer_.size() - start_ >= kLineEnd.size() && buffer_.compare(start_, kLineEnd.size(), kLineEnd) == 0)
      start_ += kLineEnd.size();
    std::size_t left = buffer_.size() - start_;
    started_ = left > 1 || (left == 1 && buffer_[start_] != '\r');
    scanned_ = start_;
  }
  if (started_) {
    // The end may straddle the previous feed: look back by all but one of its bytes.
    std::size_t from = std::max(start_, scanned_ >= kHeadEnd.size() - 1 ? scanned_ - (kHeadEnd.size() - 1) : 0);
    // With "GET / HTTP/1.1\r\n\r" buffered, scanned_ is 17 and the search resumes at 14, so a
    // following "\n" completes the match and headEnd_ becomes 18.
    std::size_t end = buffer_.find(kHeadEnd, from);
    if (end != std::string::npos) {
      headEnd_ = end + kHeadEnd.size();
      if (headEnd_ > kMaxHeadSize) return failTooLarge("заголовок запроса длиннее 64 КиБ");
      if (auto err = parse(std::string_view(buffer_).substr(start_, end + kLineEnd.size() - start_)))
        return tooLarge_ ? failTooLarge(err->text()) : fail(err->text());
      return status_ = Status::complete;
    }
    scanned_ = buffer_.size();
  }
  // A head of exactly the limit was accepted above; without an end by now, it can only be longer.
  if (buffer_.size() >= kMaxHeadSize) return failTooLarge("заголовок запроса длиннее 64 КиБ");
  return status_;
}

RequestReader::Status RequestReader::failTooLarge(std::string text) {
  tooLarge_ = true;
  return fail(std::move(text));
}

RequestReader::Status RequestReader::fail(std::string text) {
  error_ = base::Error(std::move(text));
  headEnd_ = 0;
  return status_ = Status::failed;
}

// `head` is every line of the head, each with its CRLF.
base::MaybeError RequestReader::parse(std::string_view head) {
  bool first = true;
  while (!head.empty()) {
    // Cannot miss: feed includes the first CRLF of the closing pair in what it passes.
    std::size_t end = head.find(kLineEnd);
    std::string_view line = head.substr(0, end);
    head.remove_prefix(end + kLineEnd.size());
    if (first) {
      first = false;
      std::size_t sp1 = line.find(' ');
      std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
      if (sp2 == std::string_view::npos) return base::Error("неверная строка запроса");
      std::string_view method = line.substr(0, sp1);
      std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
      // Any third space lands in the version, which then matches neither accepted string.
      std::string_view version = line.substr(sp2 + 1);
      if (!isToken(method) || target.empty() ||
          std::any_of(target.begin(), target.end(), [](char c) { return c == ' ' || isControl(c); }))
        return base::Error("неверная строка запроса");
      if (version != "HTTP/1.1" && version != "HTTP/1.0") return base::Error("неподдерживаемая версия HTTP");
      head_.method = method;
      head_.target = target;
      head_.version = version;
      continue;
    }
    // Tested before adding, so exactly kMaxHeaderFields fields still pass.
    if (head_.headers.all().size() == kMaxHeaderFields) {
      tooLarge_ = true;
      return base::Error("в заголовке запроса больше " + std::to_string(kMaxHeaderFields) + " полей");
    }
    std::size_t colon = line.find(':');
    // A blank is no token character, so "Host : a" and indented continuation lines are refused.
    if (colon == std::string_view::npos || !isToken(line.substr(0, colon)))
      return base::Error("неверная строка заголовка");
    std::string_view value = text::trimBlanks(line.substr(colon + 1));
    if (std::any_of(value.begin(), value.end(), [](char c) { return c != '\t' && isControl(c); }))
      return base::Error("неверная строка заголовка");
    head_.headers.add(std::string(line.substr(0, colon)), std::string(value));
  }
  return std::nullopt;
}

}  // namespace core::http
