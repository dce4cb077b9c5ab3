/*
 * Derives a readable model name and a hashed install id for this computer. Raw firmware names are
 * filtered, then joined into a model, with the host name and a fixed text as fallbacks. The id is
 * a digest of the machine's id text. The functions taking arguments depend on those alone; the
 * last two feed them platform values and keep the results for the life of the process.
 */
#include "api/device.hpp"

#include <openssl/evp.h>

#include <array>

#include "base/text.hpp"

namespace api {
namespace {

// Entries must be lower case, because they are searched for anywhere inside the lowered firmware
// text.
constexpr std::array<std::string_view, 7> kPlaceholders = {
    "to be filled", "system product name", "system manufacturer", "default string", "not applicable", "o.e.m.", "none"};

std::string sha256Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // A failed digest gives an empty text, which callers see as having no id.
  if (EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr) != 1) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    // High half first: byte 0x3f becomes "3f", and 32 bytes make 64 digits.
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xF];
  }
  return out;
}

}  // namespace

std::string firmwareText(std::string_view raw) {
  std::string_view trimmed = text::trimSpace(raw);
  std::string lower = text::toLower(trimmed);
  for (auto placeholder : kPlaceholders) {
    if (lower.find(placeholder) != std::string::npos) return {};
  }
  return std::string(trimmed);
}

std::string machineModel(const platform::FirmwareNames& names) {
  std::string maker = firmwareText(names.manufacturer);
  std::string product = firmwareText(names.product);
  if (product.empty()) return maker;
  if (maker.empty()) return product;
  // "Microsoft Corporation" and "Dell Inc." are written by their first word;
  // a text that starts with a separator has no first word to cut off.
  std::string word = maker;
  // "Dell Inc." is cut at offset 4, so product "Latitude" gives "Dell Latitude". For maker "HP"
  // the product "HP EliteBook" is returned unchanged by the comparison below, which ignores case.
  auto cut = maker.find_first_of(" ,");
  if (cut != std::string::npos && cut > 0) word = maker.substr(0, cut);
  if (text::toLower(product).starts_with(text::toLower(word))) return product;
  return word + " " + product;
}

std::string deviceModelFrom(std::string_view machineModel, std::string_view hostName) {
  if (!machineModel.empty()) return std::string(machineModel);
  if (!hostName.empty()) return std::string(hostName);
  return "Windows arm64";
}

std::string installIdFrom(std::string_view machineGuid) {
  if (machineGuid.empty()) return {};
  // Part of the hashed text: changing it would change the id of every installation.
  std::string seed = "dorlux:";
  seed += machineGuid;
  return sha256Hex(seed);
}

std::string deviceModel() {
  // A function-local static is built exactly once; other callers wait for it.
  static const std::string model = deviceModelFrom(machineModel(platform::firmwareNames()), platform::hostName());
  return model;
}

std::string installId() {
  // An empty id is kept as well; the platform is not asked again before a restart.
  static const std::string id = installIdFrom(platform::machineGuid());
  return id;
}

}  // namespace api
