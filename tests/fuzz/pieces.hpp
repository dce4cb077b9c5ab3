#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace fuzz {

// The input cut at one to eight places chosen from its own bytes, so a reader
// that keeps state between reads sees the same bytes arrive in many ways
// (empty reads and single bytes included), and a crash replays exactly.
inline std::vector<std::string_view> pieces(std::string_view data) {
  std::uint64_t state = 0xcbf29ce484222325u;
  for (char c : data) state = (state ^ static_cast<unsigned char>(c)) * 0x100000001b3u;
  auto draw = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  std::vector<std::size_t> cuts(1 + draw() % 8);
  for (std::size_t& cut : cuts) cut = static_cast<std::size_t>(draw() % (data.size() + 1));
  std::sort(cuts.begin(), cuts.end());
  std::vector<std::string_view> out;
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    out.push_back(data.substr(from, cut - from));
    from = cut;
  }
  out.push_back(data.substr(from));
  return out;
}

inline std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace fuzz
