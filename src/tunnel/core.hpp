#pragma once

#include <memory>
#include <string>

#include "base/error.hpp"

// The proxy core as the tunnel manager sees it: load a document, create an
// instance, start it, close it. Nothing else of the core is used here.
namespace tunnel {

class CoreConfig {
 public:
  virtual ~CoreConfig() = default;
};

class CoreInstance {
 public:
  virtual ~CoreInstance() = default;
  // Returns once every entry point listens, or with the error.
  virtual base::MaybeError start() = 0;
  // Releases every port, route and adapter the instance took; safe twice.
  virtual void close() = 0;
};

class Core {
 public:
  virtual ~Core() = default;
  virtual base::Result<std::shared_ptr<const CoreConfig>> load(const std::string& text, const std::string& format) = 0;
  virtual base::Result<std::unique_ptr<CoreInstance>> create(const CoreConfig& config) = 0;
};

}  // namespace tunnel
