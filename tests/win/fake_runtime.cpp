// A stand-in for the browser runtime's EmbeddedBrowserWebView.dll, for tests
// only: it shows no page. Its environment, controller, web view, settings and
// message objects have vtables as long as the real interfaces, and every slot
// writes its index to a journal before it does anything, so a test sees
// exactly where each of the host's calls landed. Completions arrive later
// through the thread's message loop, as the real runtime's do, and a test
// hands the page's web messages to the registered handler. It has no
// DllCanUnloadNow, so the host never frees it and a test reads the journal
// after the host has gone.
//
// The interfaces are written out here on their own (not taken from the
// host's declarations), so a slot the host has out of place shows up as a
// call on the wrong index.

#include <objbase.h>
#include <windows.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

enum Kind { kEnvironment, kController, kWebView, kSettings, kMessage };
constexpr const char* kKindNames[] = {"environment", "controller", "webview", "settings", "message"};

// Slot counts of the interfaces the objects stand for (the controller's
// includes its second version's two, the web view's is the first version's).
constexpr int kEnvironmentSlots = 8;
constexpr int kControllerSlots = 28;
constexpr int kWebViewSlots = 61;
constexpr int kSettingsSlots = 21;
constexpr int kMessageSlots = 6;

constexpr GUID kUnknownIid = {0x00000000, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr GUID kEnvironmentIid = {0xb96d755e, 0x0319, 0x4e92, {0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1, 0xfc}};
constexpr GUID kControllerIid = {0x4d00c0d1, 0x9434, 0x4eb6, {0x80, 0x78, 0x86, 0x97, 0xa5, 0x60, 0x33, 0x4f}};
constexpr GUID kController2Iid = {0xc979903e, 0xd4ca, 0x4228, {0x92, 0xeb, 0x47, 0xee, 0x3f, 0xa9, 0x6e, 0xab}};
constexpr GUID kWebViewIid = {0x76eceacb, 0x0462, 0x4d94, {0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e}};
constexpr GUID kSettingsIid = {0xe562e4f0, 0xd7fa, 0x43ac, {0x8d, 0x71, 0xc0, 0x51, 0x50, 0x49, 0x9f, 0x00}};
constexpr GUID kMessageIid = {0x0f99a40c, 0xe962, 0x4207, {0x9e, 0x92, 0xe3, 0xd5, 0x42, 0xef, 0xf8, 0x49}};

using Slot = void (*)();

struct Object {
  const Slot* vtable;
  Kind kind;
  LONG refs;
};

std::string journal;
HRESULT environmentResult = S_OK;

std::string utf8(const wchar_t* w) {
  if (w == nullptr) return "(null)";
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
  return out;
}

// One journal line. A program under test in a process of its own also
// appends it to the file VELTOVPN_FAKE_JOURNAL names, where its test reads it.
void keep(const std::string& line) {
  journal += line;
  wchar_t path[MAX_PATH];
  const DWORD n = GetEnvironmentVariableW(L"VELTOVPN_FAKE_JOURNAL", path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return;
  HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  CloseHandle(file);
}

void note(Kind kind, int slot, const std::string& payload = {}) {
  std::string line = std::string(kKindNames[kind]) + ' ' + std::to_string(slot);
  // One call a line: line breaks in what it was given are written as \n.
  if (!payload.empty()) line += ' ';
  for (char c : payload) line += c == '\n' ? std::string("\\n") : std::string(1, c);
  keep(line + '\n');
}

// Work the real runtime does later: run from a thread timer, that is from the
// message loop of the thread that asked.
std::vector<std::function<void()>> later;

void CALLBACK runLater(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  auto batch = std::move(later);
  later.clear();
  for (auto& fn : batch) fn();
}

void defer(std::function<void()> fn) {
  later.push_back(std::move(fn));
  SetTimer(nullptr, 0, 0, runLater);
}

// A handler of the host's: IUnknown, then Invoke at slot 3.
template <class... Args>
HRESULT invoke(IUnknown* handler, Args... args) {
  using Invoke = HRESULT(STDMETHODCALLTYPE*)(IUnknown*, Args...);
  auto vtable = *reinterpret_cast<Invoke* const*>(handler);
  return vtable[3](handler, args...);
}

Object environment{nullptr, kEnvironment, 0};
Object controller{nullptr, kController, 0};
Object webview{nullptr, kWebView, 0};
Object settings{nullptr, kSettings, 0};
Object message{nullptr, kMessage, 0};

IUnknown* messageHandler = nullptr;
std::wstring messageSource;
std::wstring messageJson;
int scriptCount = 0;

IUnknown* asUnknown(Object* o) { return reinterpret_cast<IUnknown*>(o); }

HRESULT STDMETHODCALLTYPE queryInterface(Object* self, REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  bool known = IsEqualIID(iid, kUnknownIid);
  switch (self->kind) {
    case kEnvironment: known = known || IsEqualIID(iid, kEnvironmentIid); break;
    case kController: known = known || IsEqualIID(iid, kControllerIid) || IsEqualIID(iid, kController2Iid); break;
    case kWebView: known = known || IsEqualIID(iid, kWebViewIid); break;
    case kSettings: known = known || IsEqualIID(iid, kSettingsIid); break;
    case kMessage: known = known || IsEqualIID(iid, kMessageIid); break;
  }
  if (!known) {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ++self->refs;
  *out = self;
  return S_OK;
}
ULONG STDMETHODCALLTYPE addRef(Object* self) { return static_cast<ULONG>(++self->refs); }
ULONG STDMETHODCALLTYPE release(Object* self) { return static_cast<ULONG>(--self->refs); }

// Hands one of the fake's objects out through an out-parameter, with the
// reference the caller then owns.
HRESULT handOut(Object* o, Object** out) {
  if (out == nullptr) return E_POINTER;
  ++o->refs;
  *out = o;
  return S_OK;
}

// A slot the host has no business calling: recorded, and refused.
template <int K, int I>
HRESULT STDMETHODCALLTYPE unexpected(Object*) {
  note(static_cast<Kind>(K), I);
  return E_NOTIMPL;
}

template <int K, std::size_t... I>
std::array<Slot, sizeof...(I)> recordingSlots(std::index_sequence<I...>) {
  return {reinterpret_cast<Slot>(&unexpected<K, static_cast<int>(I)>)...};
}

template <int K, int N>
std::array<Slot, N> table() {
  auto slots = recordingSlots<K>(std::make_index_sequence<N>());
  slots[0] = reinterpret_cast<Slot>(&queryInterface);
  slots[1] = reinterpret_cast<Slot>(&addRef);
  slots[2] = reinterpret_cast<Slot>(&release);
  return slots;
}

// ---- environment
HRESULT STDMETHODCALLTYPE createController(Object*, HWND parent, IUnknown* handler) {
  note(kEnvironment, 3, parent != nullptr ? "parent" : "no parent");
  if (handler == nullptr) return E_POINTER;
  handler->AddRef();
  defer([handler] {
    ++controller.refs;
    invoke(handler, S_OK, asUnknown(&controller));
    --controller.refs;
    handler->Release();
  });
  return S_OK;
}

// ---- controller
HRESULT STDMETHODCALLTYPE putIsVisible(Object*, BOOL visible) {
  note(kController, 4, visible ? "1" : "0");
  return S_OK;
}
HRESULT STDMETHODCALLTYPE putBounds(Object*, RECT r) {
  note(kController, 6,
       std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom));
  return S_OK;
}
HRESULT STDMETHODCALLTYPE moveFocus(Object*, int reason) {
  note(kController, 12, std::to_string(reason));
  return S_OK;
}
HRESULT STDMETHODCALLTYPE notifyMoved(Object*) {
  note(kController, 23);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE closeController(Object*) {
  note(kController, 24);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE getCoreWebView2(Object*, Object** out) {
  note(kController, 25);
  return handOut(&webview, out);
}
struct Color {
  BYTE a, r, g, b;
};
HRESULT STDMETHODCALLTYPE putBackground(Object*, Color c) {
  note(kController, 27,
       std::to_string(c.a) + "," + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b));
  return S_OK;
}

// ---- web view
HRESULT STDMETHODCALLTYPE getSettings(Object*, Object** out) {
  note(kWebView, 3);
  return handOut(&settings, out);
}
HRESULT STDMETHODCALLTYPE navigate(Object*, LPCWSTR uri) {
  note(kWebView, 5, utf8(uri));
  return S_OK;
}
HRESULT STDMETHODCALLTYPE addScript(Object*, LPCWSTR script, IUnknown* handler) {
  note(kWebView, 27, utf8(script));
  if (handler != nullptr) {
    handler->AddRef();
    const std::wstring id = std::to_wstring(++scriptCount);
    defer([handler, id] {
      invoke(handler, S_OK, id.c_str());
      handler->Release();
    });
  }
  return S_OK;
}
HRESULT STDMETHODCALLTYPE executeScript(Object*, LPCWSTR script, IUnknown* handler) {
  note(kWebView, 29, utf8(script));
  if (handler != nullptr) {
    handler->AddRef();
    defer([handler] {
      invoke(handler, S_OK, L"null");
      handler->Release();
    });
  }
  return S_OK;
}
HRESULT STDMETHODCALLTYPE postJson(Object*, LPCWSTR json) {
  note(kWebView, 32, utf8(json));
  return S_OK;
}
HRESULT STDMETHODCALLTYPE addMessageHandler(Object*, IUnknown* handler, INT64* token) {
  note(kWebView, 34);
  if (handler == nullptr || token == nullptr) return E_POINTER;
  if (messageHandler != nullptr) messageHandler->Release();
  handler->AddRef();
  messageHandler = handler;
  *token = 1;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE removeMessageHandler(Object*, INT64 token) {
  note(kWebView, 35, std::to_string(token));
  if (token == 1 && messageHandler != nullptr) {
    messageHandler->Release();
    messageHandler = nullptr;
  }
  return S_OK;
}

// ---- settings: every put_ of a BOOL
template <int I>
HRESULT STDMETHODCALLTYPE putSetting(Object*, BOOL value) {
  note(kSettings, I, value ? "1" : "0");
  return S_OK;
}

// ---- a received web message
HRESULT copyOut(const std::wstring& text, LPWSTR* out) {
  if (out == nullptr) return E_POINTER;
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (*out == nullptr) return E_OUTOFMEMORY;
  std::memcpy(*out, text.c_str(), bytes);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE getSource(Object*, LPWSTR* out) {
  note(kMessage, 3);
  return copyOut(messageSource, out);
}
HRESULT STDMETHODCALLTYPE getJson(Object*, LPWSTR* out) {
  note(kMessage, 4);
  return copyOut(messageJson, out);
}

const auto environmentTable = [] {
  auto t = table<kEnvironment, kEnvironmentSlots>();
  t[3] = reinterpret_cast<Slot>(&createController);
  return t;
}();

const auto controllerTable = [] {
  auto t = table<kController, kControllerSlots>();
  t[4] = reinterpret_cast<Slot>(&putIsVisible);
  t[6] = reinterpret_cast<Slot>(&putBounds);
  t[12] = reinterpret_cast<Slot>(&moveFocus);
  t[23] = reinterpret_cast<Slot>(&notifyMoved);
  t[24] = reinterpret_cast<Slot>(&closeController);
  t[25] = reinterpret_cast<Slot>(&getCoreWebView2);
  t[27] = reinterpret_cast<Slot>(&putBackground);
  return t;
}();

const auto webviewTable = [] {
  auto t = table<kWebView, kWebViewSlots>();
  t[3] = reinterpret_cast<Slot>(&getSettings);
  t[5] = reinterpret_cast<Slot>(&navigate);
  t[27] = reinterpret_cast<Slot>(&addScript);
  t[29] = reinterpret_cast<Slot>(&executeScript);
  t[32] = reinterpret_cast<Slot>(&postJson);
  t[34] = reinterpret_cast<Slot>(&addMessageHandler);
  t[35] = reinterpret_cast<Slot>(&removeMessageHandler);
  return t;
}();

const auto settingsTable = [] {
  auto t = table<kSettings, kSettingsSlots>();
  t[4] = reinterpret_cast<Slot>(&putSetting<4>);
  t[6] = reinterpret_cast<Slot>(&putSetting<6>);
  t[8] = reinterpret_cast<Slot>(&putSetting<8>);
  t[10] = reinterpret_cast<Slot>(&putSetting<10>);
  t[12] = reinterpret_cast<Slot>(&putSetting<12>);
  t[14] = reinterpret_cast<Slot>(&putSetting<14>);
  t[16] = reinterpret_cast<Slot>(&putSetting<16>);
  t[18] = reinterpret_cast<Slot>(&putSetting<18>);
  t[20] = reinterpret_cast<Slot>(&putSetting<20>);
  return t;
}();

const auto messageTable = [] {
  auto t = table<kMessage, kMessageSlots>();
  t[3] = reinterpret_cast<Slot>(&getSource);
  t[4] = reinterpret_cast<Slot>(&getJson);
  return t;
}();

bool wired = [] {
  environment.vtable = environmentTable.data();
  controller.vtable = controllerTable.data();
  webview.vtable = webviewTable.data();
  settings.vtable = settingsTable.data();
  message.vtable = messageTable.data();
  return true;
}();

HRESULT startEnvironment(IUnknown* handler) {
  if (handler == nullptr) return E_POINTER;
  handler->AddRef();
  defer([handler] {
    if (SUCCEEDED(environmentResult)) ++environment.refs;
    invoke(handler, environmentResult, SUCCEEDED(environmentResult) ? asUnknown(&environment) : nullptr);
    if (SUCCEEDED(environmentResult)) --environment.refs;
    handler->Release();
  });
  return S_OK;
}

}  // namespace

extern "C" {

// The installed runtime's entry point.
__declspec(dllexport) HRESULT STDMETHODCALLTYPE
    CreateWebViewEnvironmentWithOptionsInternal(bool checkRunningInstance, int runtimeType, LPCWSTR userDataFolder,
                                                IUnknown*, IUnknown* handler) {
  keep("entry internal " + std::to_string(checkRunningInstance) + " " + std::to_string(runtimeType) + " " +
       utf8(userDataFolder) + "\n");
  return startEnvironment(handler);
}

// The loader library's entry point, for the fake placed beside a program as
// WebView2Loader.dll.
__declspec(dllexport) HRESULT STDMETHODCALLTYPE
    CreateCoreWebView2EnvironmentWithOptions(LPCWSTR browserFolder, LPCWSTR userDataFolder, IUnknown*,
                                             IUnknown* handler) {
  keep("entry loader " + utf8(browserFolder) + " " + utf8(userDataFolder) + "\n");
  return startEnvironment(handler);
}

// ---- for the tests
__declspec(dllexport) void FakeReset(HRESULT environmentAnswer) {
  journal.clear();
  environmentResult = environmentAnswer;
}

// The journal, one call a line: "<object> <slot>[ <what it was given>]".
__declspec(dllexport) int FakeJournal(char* buffer, int size) {
  const int needed = static_cast<int>(journal.size());
  if (buffer != nullptr && size > needed) std::memcpy(buffer, journal.c_str(), journal.size() + 1);
  return needed;
}

// References the host still holds on the fake's objects, and whether a
// message handler is still registered.
__declspec(dllexport) int FakeHeld() {
  return static_cast<int>(environment.refs + controller.refs + webview.refs + settings.refs + message.refs) +
         (messageHandler != nullptr ? 1 : 0);
}

// The page posts a web message: the registered handler gets it at once.
__declspec(dllexport) HRESULT FakeReceive(LPCWSTR source, LPCWSTR json) {
  if (messageHandler == nullptr) return E_FAIL;
  messageSource = source;
  messageJson = json;
  ++webview.refs;
  ++message.refs;
  HRESULT hr = invoke(messageHandler, asUnknown(&webview), asUnknown(&message));
  --message.refs;
  --webview.refs;
  return hr;
}

}  // extern "C"
