#pragma once

#include <functional>
#include <string>
#include <variant>
#include <vector>

// The component that shows the page and carries calls between the page and
// the program. Windows has the window with its embedded browser; the browser
// host serves the page to any browser on loopback. Both offer exactly these
// operations.
namespace webhost {

// What a bound function takes from the page, argument by argument.
enum class Param { Text, Boolean, Number };
using Arg = std::variant<std::string, bool, double>;

// Called on the UI thread with the page's arguments converted as declared;
// answers the text the page's promise resolves with.
using Native = std::function<std::string(const std::vector<Arg>& args)>;

class Host {
 public:
  virtual ~Host() = default;

  // A start-up script: runs in every new document before the page's own
  // scripts.
  virtual void init(const std::string& script) = 0;
  // A global page function of that name that returns a promise. Arguments
  // that do not fit `params` (count or kind) reject the promise with a text
  // and never reach `fn`. Bindings take effect from the next new document.
  virtual void bind(const std::string& name, std::vector<Param> params, Native fn) = 0;
  virtual void navigate(const std::string& url) = 0;
  // Runs the script in the page without waiting for a result; UI thread only.
  virtual void eval(const std::string& script) = 0;
  // From any thread; the functions run on the UI thread in the order given.
  virtual void dispatch(std::function<void()> fn) = 0;
  // The UI loop, on the thread that calls it; returns after terminate().
  virtual void run() = 0;
  // From any thread: run() returns.
  virtual void terminate() = 0;
  // Shows the page of a host that was started hidden.
  virtual void reveal() = 0;
  // The native window handle; nullptr where there is no window.
  virtual void* window() = 0;
};

}  // namespace webhost
