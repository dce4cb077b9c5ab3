#include "core/dns/message.hpp"

#include <algorithm>
#include <optional>

namespace core::dns {

namespace {

constexpr std::size_t kHeader = 12;
constexpr std::size_t kMaxName = 255;  // on the wire, length bytes included
constexpr std::size_t kMaxLabel = 63;
// A name of at most 255 bytes has at most 127 labels, so a reader that
// follows more pointers than that is in a loop.
constexpr int kMaxPointers = 127;
constexpr int kMaxCnames = 8;
constexpr std::uint16_t kClassIn = 1;
constexpr std::uint16_t kTypeCname = 5;
constexpr std::uint8_t kFlagQr = 0x80;
constexpr std::uint8_t kFlagTc = 0x02;
constexpr std::uint8_t kFlagRd = 0x01;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

std::string_view withoutDot(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  return name;
}

// The name at `at` as dotted text (no trailing dot; "" for the root), and
// where the bytes after it start. A pointer must lead backwards, to bytes
// before the pointer itself, so every jump goes closer to the start.
base::Result<std::string> readName(ByteView msg, std::size_t at, std::size_t& after) {
  std::string name;
  std::size_t wire = 0;
  std::optional<std::size_t> end;
  for (int pointers = 0;;) {
    if (at >= msg.size()) return base::Error("имя обрезано");
    std::uint8_t len = msg[at];
    if ((len & 0xC0) == 0xC0) {
      if (at + 1 >= msg.size()) return base::Error("указатель имени обрезан");
      std::size_t to = (std::size_t{len & 0x3Fu} << 8) | msg[at + 1];
      if (to >= at) return base::Error("указатель имени ведёт вперёд");
      if (++pointers > kMaxPointers) return base::Error("слишком много указателей в имени");
      if (!end) end = at + 2;
      at = to;
      continue;
    }
    if ((len & 0xC0) != 0) return base::Error("неизвестный вид метки");
    wire += 1 + len;
    if (wire > kMaxName) return base::Error("имя длиннее 255 байт");
    if (len == 0) {
      after = end ? *end : at + 1;
      return name;
    }
    if (at + 1 + len > msg.size()) return base::Error("метка обрезана");
    if (!name.empty()) name += '.';
    name.append(reinterpret_cast<const char*>(msg.data() + at + 1), len);
    at += 1 + len;
  }
}

struct Record {
  std::string owner;
  std::uint16_t type = 0;
  std::uint32_t ttl = 0;
  ByteView data;
  std::size_t dataAt = 0;  // where data starts in the message, for names in it
};

}  // namespace

base::Result<Bytes> buildQuery(std::uint16_t id, std::string_view name, RecordType type) {
  name = withoutDot(name);
  if (name.empty()) return base::Error("пустое имя");
  Bytes out;
  appendU16(out, id);
  out.push_back(kFlagRd);
  out.push_back(0);
  appendU16(out, 1);  // one question
  appendU16(out, 0);
  appendU16(out, 0);
  appendU16(out, 0);
  std::size_t wire = 1;
  for (std::size_t from = 0; from <= name.size();) {
    std::size_t dot = std::min(name.find('.', from), name.size());
    std::size_t len = dot - from;
    if (len == 0) return base::Error("пустая метка в имени " + std::string(name));
    if (len > kMaxLabel) return base::Error("метка длиннее 63 байт в имени " + std::string(name));
    wire += 1 + len;
    if (wire > kMaxName) return base::Error("имя длиннее 255 байт");
    out.push_back(static_cast<std::uint8_t>(len));
    out.insert(out.end(), name.begin() + static_cast<std::ptrdiff_t>(from),
               name.begin() + static_cast<std::ptrdiff_t>(dot));
    from = dot + 1;
  }
  out.push_back(0);
  appendU16(out, static_cast<std::uint16_t>(type));
  appendU16(out, kClassIn);
  return out;
}

base::Result<Answer> parseReply(ByteView msg, std::uint16_t id, std::string_view asked, RecordType type) {
  if (msg.size() < kHeader) return base::Error("ответ DNS короче заголовка");
  if (readU16(msg, 0) != id) return base::Error("ответ DNS на другой запрос");
  if ((msg[2] & kFlagQr) == 0) return base::Error("не ответ DNS");
  if ((msg[2] & kFlagTc) != 0) return base::Error("ответ DNS обрезан");
  if (readU16(msg, 4) != 1) return base::Error("в ответе DNS не один вопрос");
  std::size_t at = kHeader;
  auto question = readName(msg, at, at);
  if (!question) return question.error();
  if (at + 4 > msg.size()) return base::Error("вопрос обрезан");
  asked = withoutDot(asked);
  if (!sameName(*question, asked) || readU16(msg, at) != static_cast<std::uint16_t>(type) ||
      readU16(msg, at + 2) != kClassIn)
    return base::Error("ответ DNS на другой вопрос");
  at += 4;

  Answer answer;
  answer.rcode = msg[3] & 0x0F;
  std::vector<Record> records;
  for (std::size_t n = readU16(msg, 6); n > 0; --n) {
    Record r;
    auto owner = readName(msg, at, at);
    if (!owner) return owner.error();
    if (at + 10 > msg.size()) return base::Error("запись обрезана");
    r.owner = std::move(*owner);
    r.type = readU16(msg, at);
    r.ttl = readU32(msg, at + 4);
    std::size_t len = readU16(msg, at + 8);
    at += 10;
    if (at + len > msg.size()) return base::Error("данные записи обрезаны");
    if (readU16(msg, at - 8) == kClassIn) {
      r.data = msg.subspan(at, len);
      r.dataAt = at;
      records.push_back(std::move(r));
    }
    at += len;
  }
  if (answer.rcode != 0) return answer;

  // From the asked name through CNAMEs to the addresses, whatever order the
  // records come in.
  std::string current(asked);
  std::optional<std::uint32_t> ttl;
  const auto take = [&ttl](std::uint32_t t) { ttl = ttl ? std::min(*ttl, t) : t; };
  for (int hops = 0; hops <= kMaxCnames; ++hops) {
    for (const auto& r : records) {
      if (r.type != static_cast<std::uint16_t>(type) || !sameName(r.owner, current)) continue;
      const std::size_t size = type == RecordType::A ? 4 : 16;
      if (r.data.size() != size) return base::Error("адрес неверной длины");
      Address a;
      a.kind = type == RecordType::A ? Address::Kind::IPv4 : Address::Kind::IPv6;
      std::copy(r.data.begin(), r.data.end(), a.ip.begin());
      answer.addresses.push_back(a);
      take(r.ttl);
    }
    if (!answer.addresses.empty()) break;
    const Record* alias = nullptr;
    for (const auto& r : records)
      if (r.type == kTypeCname && sameName(r.owner, current)) alias = &r;
    if (alias == nullptr) break;
    std::size_t end = 0;
    auto target = readName(msg, alias->dataAt, end);
    if (!target) return target.error();
    if (end != alias->dataAt + alias->data.size()) return base::Error("CNAME неверной длины");
    take(alias->ttl);
    current = std::move(*target);
  }
  if (answer.addresses.empty()) ttl.reset();
  answer.ttl = ttl.value_or(0);
  return answer;
}

}  // namespace core::dns
