#include "desktop/binding_table.hpp"

#include <nlohmann/json.hpp>

#include "bindings/bindings.hpp"
#include "bridge/reply.hpp"
#include "desktop/link.hpp"
#include "desktop/open_url.hpp"
#include "platform/system_lang.hpp"

namespace desktop {
namespace {

using webhost::Arg;
using webhost::Param;
using Args = std::vector<Arg>;
using Json = nlohmann::json;

// The host has converted every argument as declared, so the kinds are known.
const std::string& text(const Args& a, std::size_t i) { return std::get<std::string>(a.at(i)); }
bool flag(const Args& a, std::size_t i) { return std::get<bool>(a.at(i)); }
double number(const Args& a, std::size_t i) { return std::get<double>(a.at(i)); }

std::string ok() { return bridge::reply(Json{{"ok", true}}); }

constexpr auto Sync = Style::Sync;
constexpr auto Async = Style::Async;
const std::vector<Param> kNone{};
const std::vector<Param> kText{Param::Text};
const std::vector<Param> kTwoTexts{Param::Text, Param::Text};
const std::vector<Param> kFlag{Param::Boolean};
const std::vector<Param> kNumber{Param::Number};

std::vector<Binding> makeTable() {
  using C = BindingContext;
  return {
      // Synchronous: local state and the window only.
      {"veltoVersion", Sync, false, kNone, [](C& c, const Args&) { return c.version; }},
      {"veltoPrefs", Sync, false, kNone, [](C& c, const Args&) { return c.bridge.prefs(); }},
      {"veltoSetPrefs", Sync, false, kText, [](C& c, const Args& a) { return c.bridge.setPrefs(text(a, 0)); }},
      {"veltoSetPin", Sync, false, kTwoTexts,
       [](C& c, const Args& a) { return c.bridge.setPin(text(a, 0), text(a, 1)); }},
      {"veltoCheckPin", Sync, false, kText, [](C& c, const Args& a) { return c.bridge.checkPin(text(a, 0)); }},
      {"veltoSetTexts", Sync, false, kText, [](C& c, const Args& a) { return c.tray.setTexts(text(a, 0)); }},
      {"veltoSystemLang", Sync, false, kNone,
       [](C&, const Args&) {
         return bridge::reply(Json{{"lang", platform::systemLang()}});
       }},
      {"veltoTakeLink", Sync, false, kNone,
       [](C&, const Args&) {
         return bridge::reply(Json{{"link", takeLink()}});
       }},
      {"veltoMinimize", Sync, false, kNone,
       [](C& c, const Args&) {
         c.window.minimize();
         return ok();
       }},
      {"veltoMaximize", Sync, false, kNone,
       [](C& c, const Args&) {
         c.window.maximize();
         return ok();
       }},
      {"veltoClose", Sync, false, kNone,
       [](C& c, const Args&) {
         c.window.close();
         return ok();
       }},
      {"veltoOpenWindow", Sync, false, kNone,
       [](C& c, const Args&) {
         c.window.openWindow();
         return ok();
       }},
      {"veltoOpen", Sync, false, kText,
       [](C&, const Args& a) {
         auto err = open(text(a, 0));
         return err ? bridge::reply(*err) : bridge::reply(Json());
       }},
      {"veltoLog", Sync, false, kText,
       [](C& c, const Args& a) {
         c.log.Line(pageLogLine(text(a, 0)));
         return ok();
       }},
      {"veltoSetDark", Sync, false, kFlag,
       [](C& c, const Args& a) {
         c.window.setDark(flag(a, 0));
         return ok();
       }},

      // Asynchronous, acting for the signed-in user.
      {"veltoAccount", Async, true, kNone, [](C& c, const Args&) { return c.bridge.account(); }},
      {"veltoVerify", Async, true, kTwoTexts,
       [](C& c, const Args& a) { return c.bridge.verify(text(a, 0), text(a, 1)); }},
      {"veltoPollLink", Async, true, kTwoTexts,
       [](C& c, const Args& a) { return c.bridge.pollLink(text(a, 0), text(a, 1)); }},
      {"veltoTgPoll", Async, true, kText, [](C& c, const Args& a) { return c.bridge.tgPoll(text(a, 0)); }},
      {"veltoJoinInvite", Async, true, kText, [](C& c, const Args& a) { return c.bridge.joinInvite(text(a, 0)); }},
      {"veltoSignOut", Async, true, kNone, [](C& c, const Args&) { return c.bridge.signOut(); }},
      {"veltoConfig", Async, true, kNone, [](C& c, const Args&) { return c.bridge.config(); }},
      {"veltoSelectCountry", Async, true, kText,
       [](C& c, const Args& a) { return c.bridge.selectCountry(text(a, 0)); }},
      {"veltoConnect", Async, true, kNone, [](C& c, const Args&) { return c.bridge.connect(); }},
      {"veltoTrial", Async, true, kNone, [](C& c, const Args&) { return c.bridge.trial(); }},
      {"veltoPromo", Async, true, kText, [](C& c, const Args& a) { return c.bridge.promo(text(a, 0)); }},
      {"veltoAccesses", Async, true, kNone, [](C& c, const Args&) { return c.bridge.accesses(); }},
      {"veltoShare", Async, true, kText, [](C& c, const Args& a) { return c.bridge.share(text(a, 0)); }},
      {"veltoCancelShare", Async, true, kText, [](C& c, const Args& a) { return c.bridge.cancelShare(text(a, 0)); }},
      {"veltoLabel", Async, true, kTwoTexts,
       [](C& c, const Args& a) { return c.bridge.label(text(a, 0), text(a, 1)); }},
      {"veltoUnbind", Async, true, kText, [](C& c, const Args& a) { return c.bridge.unbind(text(a, 0)); }},
      {"veltoTake", Async, true, kText, [](C& c, const Args& a) { return c.bridge.take(text(a, 0)); }},
      {"veltoRevoke", Async, true, kNumber, [](C& c, const Args& a) { return c.bridge.revoke(number(a, 0)); }},
      {"veltoReport", Async, true, kText, [](C& c, const Args& a) { return c.bridge.report(text(a, 0)); }},

      // Asynchronous, never held up or cancelled by sign-in and sign-out.
      {"veltoRequestCode", Async, false, kText, [](C& c, const Args& a) { return c.bridge.requestCode(text(a, 0)); }},
      {"veltoRequestLink", Async, false, kText, [](C& c, const Args& a) { return c.bridge.requestLink(text(a, 0)); }},
      {"veltoTgStart", Async, false, kNone, [](C& c, const Args&) { return c.bridge.tgStart(); }},
      {"veltoDisconnect", Async, false, kNone, [](C& c, const Args&) { return c.bridge.disconnect(); }},
      {"veltoStatus", Async, false, kNone, [](C& c, const Args&) { return c.bridge.status(); }},
      {"veltoSetKillSwitch", Async, false, kFlag,
       [](C& c, const Args& a) { return c.bridge.setKillSwitch(flag(a, 0)); }},
      {"veltoJournal", Async, false, kNone, [](C& c, const Args&) { return c.bridge.journal(); }},
      {"veltoCabinet", Async, false, kNone, [](C& c, const Args&) { return c.bridge.cabinet(); }},
      {"veltoReportText", Async, false, kNone, [](C& c, const Args&) { return c.bridge.reportText(); }},
      {"veltoUpdate", Async, false, kNone, [](C& c, const Args&) { return c.bridge.update(); }},
      {"veltoInstallService", Async, false, kNone, [](C& c, const Args&) { return c.bridge.installService(); }},
      {"veltoRestartService", Async, false, kNone, [](C& c, const Args&) { return c.bridge.restartService(); }},
      {"veltoInstallLog", Async, false, kNone, [](C& c, const Args&) { return c.bridge.installLog(); }},
  };
}

}  // namespace

const std::vector<Binding>& bindingTable() {
  static const std::vector<Binding> table = makeTable();
  return table;
}

base::MaybeError bindAll(webhost::Host& host, session::Gate& gate, BindingContext& context) {
  host.init(bindings::prelude());
  for (const Binding& b : bindingTable()) {
    webhost::Native fn = [&context, call = b.call](const Args& args) { return call(context, args); };
    if (b.style == Style::Sync) {
      host.bind(std::string(b.name), b.params, std::move(fn));
      continue;
    }
    if (auto err = bindings::bindAsync(host, gate, std::string(b.name), b.params, b.gated, std::move(fn))) return err;
  }
  return std::nullopt;
}

std::string pageLogLine(std::string_view text) {
  constexpr std::size_t kMax = 500;
  std::string line(text.substr(0, kMax));
  if (text.size() > kMax) {
    // Back off to the start of a character, so that a cut never leaves half
    // of one in the log.
    std::size_t end = line.size();
    while (end > 0 && (static_cast<unsigned char>(line[end - 1]) & 0xC0) == 0x80) --end;
    if (end > 0 && (static_cast<unsigned char>(line[end - 1]) & 0x80) != 0) {
      const unsigned char lead = static_cast<unsigned char>(line[end - 1]);
      const std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
      if (line.size() - (end - 1) < need) line.resize(end - 1);
    }
  }
  for (char& ch : line) {
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) ch = ' ';
  }
  return line;
}

}  // namespace desktop
