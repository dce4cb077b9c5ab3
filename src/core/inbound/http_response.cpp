#include "core/inbound/http_response.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

#include "base/text.hpp"
#include "core/inbound/http_request.hpp"

namespace core::http {

namespace {

bool hasToken(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    auto comma = list.find(',');
    if (text::equalsIgnoreCase(text::trimBlanks(list.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

std::string_view lastToken(std::string_view list) {
  auto comma = list.rfind(',');
  return text::trimBlanks(comma == std::string_view::npos ? list : list.substr(comma + 1));
}

}  // namespace

base::Result<std::optional<std::size_t>> responseHeadLength(std::string_view bytes) {
  auto end = bytes.find("\r\n\r\n");
  if (end != std::string_view::npos && end + 4 <= kMaxHeadSize) return std::optional<std::size_t>(end + 4);
  if (end != std::string_view::npos || bytes.size() >= kMaxHeadSize)
    return base::Error("заголовок ответа слишком длинный");
  return std::optional<std::size_t>();
}

base::Result<ResponseFraming> readResponseFraming(std::string_view head, bool headRequest) {
  auto lineEnd = head.find("\r\n");
  std::string_view status = head.substr(0, lineEnd);
  if (status.size() < 12 || status.substr(0, 7) != "HTTP/1." || status[8] != ' ')
    return base::Error("строка статуса ответа не разобрана");
  ResponseFraming f;
  auto code = status.substr(9, 3);
  if (std::from_chars(code.data(), code.data() + 3, f.status).ptr != code.data() + 3 || f.status < 100)
    return base::Error("код ответа не разобран");
  bool http10 = status[7] == '0';
  bool keepAlive = false;
  std::optional<std::uint64_t> length;
  bool chunked = false;
  std::string_view rest = head.substr(lineEnd + 2);
  while (!rest.empty()) {
    auto e = rest.find("\r\n");
    std::string_view line = rest.substr(0, e);
    rest.remove_prefix(e == std::string_view::npos ? rest.size() : e + 2);
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = line.substr(0, colon), value = text::trimBlanks(line.substr(colon + 1));
    if (text::equalsIgnoreCase(name, "Content-Length")) {
      std::uint64_t v = 0;
      auto r = std::from_chars(value.data(), value.data() + value.size(), v);
      if (r.ec != std::errc() || r.ptr != value.data() + value.size() || (length && *length != v))
        return base::Error("длина тела ответа не разобрана");
      length = v;
    } else if (text::equalsIgnoreCase(name, "Transfer-Encoding")) {
      chunked = text::equalsIgnoreCase(lastToken(value), "chunked");
    } else if (text::equalsIgnoreCase(name, "Connection")) {
      if (hasToken(value, "close")) f.closes = true;
      if (hasToken(value, "keep-alive")) keepAlive = true;
    }
  }
  if (http10 && !keepAlive) f.closes = true;
  if (f.status < 200) {
    f.interim = f.status != 101;
    f.untilClose = f.status == 101;
    return f;
  }
  if (headRequest || f.status == 204 || f.status == 304) return f;
  if (chunked) {
    f.body.kind = BodyFraming::Kind::chunked;
  } else if (length) {
    f.body.kind = BodyFraming::Kind::length;
    f.body.length = *length;
  } else {
    f.untilClose = true;
    f.closes = true;
  }
  return f;
}

std::string clientResponseHead(std::string_view head, const ResponseFraming& framing, bool clientStays,
                               bool http10Client) {
  if (framing.status == 101) return std::string(head);
  auto lines = [&](auto&& each) {
    std::string_view rest = head.substr(head.find("\r\n") + 2);
    while (!rest.empty()) {
      auto e = rest.find("\r\n");
      std::string_view line = rest.substr(0, e);
      rest.remove_prefix(e == std::string_view::npos ? rest.size() : e + 2);
      // A line without a colon names no field; it passes as it came.
      auto colon = line.find(':');
      if (!line.empty()) each(line, colon == std::string_view::npos ? std::string_view() : line.substr(0, colon));
    }
  };
  std::vector<std::string_view> named;
  lines([&](std::string_view line, std::string_view name) {
    if (!text::equalsIgnoreCase(name, "Connection")) return;
    std::string_view list = line.substr(name.size() + 1);
    while (!list.empty()) {
      auto comma = list.find(',');
      if (auto item = text::trimBlanks(list.substr(0, comma)); !item.empty()) named.push_back(item);
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
  });
  auto drop = hopByHopNames(named);
  std::string out(head.substr(0, head.find("\r\n") + 2));
  lines([&](std::string_view line, std::string_view name) {
    if (drop.count(text::asciiLower(name)) != 0) return;
    out += line;
    out += "\r\n";
  });
  if (!framing.interim) {
    if (!clientStays) {
      out += "Connection: close\r\n";
    } else if (http10Client) {
      out += "Connection: keep-alive\r\n";
    }
  }
  out += "\r\n";
  return out;
}

BodyScanner::BodyScanner(BodyFraming framing) {
  switch (framing.kind) {
    case BodyFraming::Kind::none:
      stage_ = Stage::done;
      break;
    case BodyFraming::Kind::length:
      left_ = framing.length;
      stage_ = left_ == 0 ? Stage::done : Stage::length;
      break;
    case BodyFraming::Kind::chunked:
      stage_ = Stage::size;
      break;
  }
}

base::Result<std::size_t> BodyScanner::take(std::string_view bytes, std::string* content) {
  std::size_t i = 0;
  auto bad = [] { return base::Error("кодирование chunked нарушено"); };
  while (i < bytes.size() && stage_ != Stage::done) {
    char c = bytes[i];
    switch (stage_) {
      case Stage::length:
      case Stage::data: {
        auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left_, bytes.size() - i));
        if (content) content->append(bytes.substr(i, n));
        i += n;
        left_ -= n;
        if (left_ == 0) stage_ = stage_ == Stage::length ? Stage::done : Stage::dataCR;
        continue;
      }
      case Stage::size:
        if (int d = text::hexValue(c); d >= 0) {
          if (++sizeDigits_ > 15) return bad();
          left_ = left_ * 16 + static_cast<std::uint64_t>(d);
        } else if (sizeDigits_ == 0) {
          return bad();
        } else if (c == '\r') {
          stage_ = Stage::sizeLF;
        } else if (c == ';' || c == ' ' || c == '\t') {
          stage_ = Stage::sizeExt;
        } else {
          return bad();
        }
        break;
      case Stage::sizeExt:
        if (c == '\r')
          stage_ = Stage::sizeLF;
        else if (c == '\n')
          return bad();
        break;
      case Stage::sizeLF:
        if (c != '\n') return bad();
        sizeDigits_ = 0;
        stage_ = left_ == 0 ? Stage::trailerStart : Stage::data;
        break;
      case Stage::dataCR:
        if (c != '\r') return bad();
        stage_ = Stage::dataLF;
        break;
      case Stage::dataLF:
        if (c != '\n') return bad();
        stage_ = Stage::size;
        break;
      case Stage::trailerStart:
        stage_ = c == '\r' ? Stage::lastLF : Stage::trailerLine;
        break;
      case Stage::trailerLine:
        if (c == '\r')
          stage_ = Stage::trailerLF;
        else if (c == '\n')
          return bad();
        break;
      case Stage::trailerLF:
        if (c != '\n') return bad();
        stage_ = Stage::trailerStart;
        break;
      case Stage::lastLF:
        if (c != '\n') return bad();
        stage_ = Stage::done;
        break;
      case Stage::done:
        break;
    }
    ++i;
  }
  return i;
}

}  // namespace core::http
