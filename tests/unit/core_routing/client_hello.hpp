#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// TLS ClientHello bytes for the sniffer tests, built field by field the way a
// browser lays them out.
namespace test_tls {

inline void put16(std::string& out, std::size_t v) {
  out += static_cast<char>((v >> 8) & 0xFF);
  out += static_cast<char>(v & 0xFF);
}

inline void put24(std::string& out, std::size_t v) {
  out += static_cast<char>((v >> 16) & 0xFF);
  put16(out, v);
}

inline std::string extension(std::uint16_t type, std::string_view data) {
  std::string out;
  put16(out, type);
  put16(out, data.size());
  out += data;
  return out;
}

// server_name with one entry per (type, name) pair.
inline std::string serverNameExtension(const std::vector<std::pair<std::uint8_t, std::string>>& names) {
  std::string list;
  for (const auto& [type, name] : names) {
    list += static_cast<char>(type);
    put16(list, name.size());
    list += name;
  }
  std::string data;
  put16(data, list.size());
  data += list;
  return extension(0, data);
}

// The handshake message: ClientHello with the given extension block.
inline std::string clientHelloMessage(const std::string& extensions) {
  std::string body;
  put16(body, 0x0303);
  body += std::string(32, '\x5a');  // random
  body += static_cast<char>(32);    // session id
  body += std::string(32, '\x11');
  put16(body, 6);  // cipher suites
  body += std::string("\x0a\x0a\x13\x01\x13\x02", 6);
  body += std::string("\x01\x00", 2);  // compression: null
  put16(body, extensions.size());
  body += extensions;
  std::string message;
  message += '\x01';
  put24(message, body.size());
  message += body;
  return message;
}

// The message cut into records of at most `recordSize` payload bytes.
inline std::string records(std::string_view message, std::size_t recordSize = 16384) {
  std::string out;
  for (std::size_t at = 0; at < message.size(); at += recordSize) {
    std::string_view part = message.substr(at, recordSize);
    out += std::string("\x16\x03\x01", 3);
    put16(out, part.size());
    out += part;
  }
  return out;
}

// A greeting shaped like a browser's: GREASE first, SNI among the others.
inline std::string browserHello(const std::string& name) {
  std::string ext = extension(0x0a0a, "") + extension(0x0017, "") + serverNameExtension({{0, name}}) +
                    extension(0x0010, std::string("\x00\x0c\x02h2\x08http/1.1", 14)) + extension(0x1a1a, "\x00");
  return records(clientHelloMessage(ext));
}

// An outer greeting with an encrypted client hello: only the public name of
// the server that decrypts it is in the clear.
inline std::string encryptedHello(const std::string& publicName) {
  std::string ech("\x00\x00\x01\x00\x01\x2a\x00\x20",
                  8);  // outer, HKDF-SHA256/AES-128-GCM, config 42, enc
  ech += std::string(32, '\x7e');
  put16(ech, 48);
  ech += std::string(48, '\x3c');  // the sealed inner hello
  std::string ext = extension(0x0a0a, "") + serverNameExtension({{0, publicName}}) + extension(0x0017, "") +
                    extension(0xfe0d, ech) + extension(0x1a1a, "\x00");
  return records(clientHelloMessage(ext));
}

}  // namespace test_tls
