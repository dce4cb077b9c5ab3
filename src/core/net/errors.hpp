#pragma once

#include <string>

#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

// The core's own error kinds, apart from the system's I/O errors, so that a
// caller tells a peer that broke the protocol from a connection that failed.
namespace core {

enum class Errc {
  protocol = 1,  // the peer sent what the protocol does not allow
  badTarget,     // the destination cannot be written in the protocol
};

const boost::system::error_category& coreCategory();

inline boost::system::error_code make_error_code(Errc e) { return {static_cast<int>(e), coreCategory()}; }

inline bool isProtocolError(const boost::system::error_code& ec) { return ec == make_error_code(Errc::protocol); }

// Throws the protocol error with the text that says what was wrong.
[[noreturn]] inline void throwProtocolError(const std::string& text) {
  throw boost::system::system_error(make_error_code(Errc::protocol), text);
}

}  // namespace core

template <>
struct boost::system::is_error_code_enum<core::Errc> : std::true_type {};
