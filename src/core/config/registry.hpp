#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "core/config/config.hpp"

// The protocols of the core, each in one row: its name in the document and
// the reader of its settings. The loader picks the reader by name; the
// instance makes the entry point or outbound by the settings alternative the
// reader gave (core/protocols.cpp), so a new protocol is a row here, an
// alternative in config.hpp and a maker there, and the compiler refuses a
// settings alternative without a maker.
namespace core::config {

struct InboundProtocol {
  std::string_view name;
  // The inbound object, the place errors name ("вход TAG"), and its tag.
  base::Result<InboundSettings> (*read)(const nlohmann::json& in, const std::string& where, const std::string& tag);
};

struct OutboundProtocol {
  std::string_view name;
  base::Result<OutboundSettings> (*read)(const nlohmann::json& out, const std::string& where);
};

// The row of a name; nullptr for a protocol the core does not speak.
const InboundProtocol* findInbound(std::string_view name);
const OutboundProtocol* findOutbound(std::string_view name);

}  // namespace core::config
