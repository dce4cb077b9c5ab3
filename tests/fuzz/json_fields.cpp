// The type-strict member readers on every member of any JSON object: a
// member that is absent or null leaves the target alone and passes, one of
// the wanted type is read as it is, any other type fails.
#include "common/json_fields.hpp"
#include "common/json_parse.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"

namespace {

using jsonf::json;

// An empty array counts as a list of strings, so the reader must accept [] and replace the target
// with an empty list.
bool allStrings(const json& v) {
  if (!v.is_array()) return false;
  for (const json& item : v)
    if (!item.is_string()) return false;
  return true;
}

bool fitsInt64(const json& v) {
  // Unsigned values are tested first because is_number_integer() is true for them as well:
  // 9223372036854775807 fits, 9223372036854775808 does not. A float such as 1.0 is no integer and
  // fails both tests.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX);
  return v.is_number_integer();
}

// `v` is null for an absent member and for an explicit null, which the readers must treat alike.
// Each target starts with a recognisable value, so a reader that writes when it should not is
// caught; after a type mismatch only the returned failure is checked, not the target.
void checkMember(const json& obj, const char* key) {
  auto it = obj.find(key);
  const json* v = it == obj.end() || it->is_null() ? nullptr : &*it;

  std::string text = "untouched";
  bool ok = jsonf::read(obj, key, text);
  fuzz::check(v ? ok == v->is_string() : ok && text == "untouched", "string reader keeps its promise");
  if (v && ok) fuzz::check(text == v->get<std::string>(), "string reader reads the value");

  // Starts as true, since a wrongful reset to false would go unnoticed on a false start.
  bool flag = true;
  ok = jsonf::read(obj, key, flag);
  fuzz::check(v ? ok == v->is_boolean() : ok && flag, "bool reader keeps its promise");
  if (v && ok) fuzz::check(flag == v->get<bool>(), "bool reader reads the value");

  // Empty must stay distinct from false, so an absent member may not turn into a value.
  std::optional<bool> maybe;
  ok = jsonf::read(obj, key, maybe);
  fuzz::check(v ? ok == v->is_boolean() : ok && !maybe, "optional bool reader keeps its promise");
  if (v && ok) fuzz::check(maybe == v->get<bool>(), "optional bool reader reads the value");

  std::int64_t number = 7;
  ok = jsonf::read(obj, key, number);
  fuzz::check(v ? ok == fitsInt64(*v) : ok && number == 7, "integer reader keeps its promise");
  if (v && ok) fuzz::check(number == v->get<std::int64_t>(), "integer reader reads the value");

  std::vector<std::string> list{"untouched"};
  ok = jsonf::read(obj, key, list);
  fuzz::check(v ? ok == allStrings(*v) : ok && list == std::vector<std::string>{"untouched"},
              "list reader keeps its promise");
  if (v && ok) fuzz::check(list == v->get<std::vector<std::string>>(), "list reader reads the value");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  json obj = jsonf::parse(text, false);
  if (!obj.is_object()) return 0;
  // c_str() cuts a key at an embedded NUL, so "a\0b" is looked up as "a". checkMember does its own
  // lookup with the same cut key, so its expectation still matches what the readers see.
  for (auto it = obj.begin(); it != obj.end(); ++it) checkMember(obj, it.key().c_str());
  // Exercises the absent case for every object, even an empty one.
  checkMember(obj, "absent member");
  return 0;
}
