/*
 * Declares what is needed to drive the WebView2 runtime through raw vtables. An entry point of
 * type CreateInternal or CreateWithOptions leads to an environment, the environment to a
 * controller for one parent window, and the controller to the ICoreWebView2 that navigates, runs
 * scripts and exchanges messages. Creation is asynchronous: the result arrives at the Invoke of a
 * handler, which the Handler template builds from a std::function. Objects passed to Invoke are
 * borrowed for the call, so a handler that keeps one must add its own reference.
 */
#pragma once

// The embedded browser's COM interfaces, as far as this program calls them.
//
// There is no SDK to include, so the interfaces are declared here from the
// published interface definitions (the SDK's WebView2.idl of release
// 1.0.3415, cross-checked against the C vtable structures generated from the
// same file). A call's place in the vtable is all that binds it to the
// runtime: every interface lists each method slot in order, from slot 3
// (after IUnknown's three) up to the last one this program calls, including
// the ones it never calls. A slot out of place calls the wrong method and
// crashes; tests/win's fake runtime records the slot each call lands on.
//
// COM methods use __stdcall (STDMETHODCALLTYPE), which on x64 and arm64 is
// the platform's one convention. Strings handed out by get_ methods are the
// caller's to free with CoTaskMemFree.

#include <objbase.h>
#include <unknwn.h>
#include <windows.h>

#include <atomic>
#include <functional>
#include <utility>

namespace webhost::wv2 {

// Handler::QueryInterface compares against this. COM expects an object to answer it with the same
// pointer each time, which holds there because Handler has a single interface base.
inline constexpr IID kIUnknown = {0x00000000, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Written by an add_ method and given back by value to the matching remove_ method. Whoever
// registers a handler must keep the token for as long as the handler may have to be unhooked.
struct EventRegistrationToken {
  INT64 value;
};

// Passed by value; the byte order is the definition's.
struct Color {
  // Alpha comes first, so {255, 0x20, 0x20, 0x20} is an opaque dark grey. Reordering the members
  // would still compile, but would hand the runtime another colour or transparency.
  BYTE A;
  BYTE R;
  BYTE G;
  BYTE B;
};

// The fixed underlying type keeps the argument four bytes wide, as the runtime expects when it is
// passed by value to MoveFocus.
enum MoveFocusReason : int { kMoveFocusProgrammatic = 0, kMoveFocusNext = 1, kMoveFocusPrevious = 2 };

// The handler interfaces below name these types before they are defined. Only pointers are used
// there, so incomplete types are enough.
struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct ICoreWebView2Settings;
struct ICoreWebView2WebMessageReceivedEventArgs;

// Handlers: the runtime calls Invoke (slot 3) when the operation completes
// or the event fires.
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown {
  // A static member takes no vtable slot and no room in the object, so it leaves the layout alone.
  // Handler reads it as Interface::kIid, so an interface used with Handler needs a member of
  // exactly this name.
  static constexpr IID kIid = {0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
  // The status comes first and decides whether the object is usable. The pointer may be null and
  // belongs to the caller, so it must be retained before Invoke returns if it is needed later.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, ICoreWebView2Environment* environment) = 0;  // 3
};

struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown {
  static constexpr IID kIid = {0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
  // Has the same shape as the environment's handler, which lets the host treat both steps alike:
  // check the code, retain the object, mark the result as ready.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, ICoreWebView2Controller* controller) = 0;  // 3
};

struct ICoreWebView2WebMessageReceivedEventHandler : IUnknown {
  static constexpr IID kIid = {0x57213f19, 0x00e6, 0x49fa, {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}};
  // An event, not a completion: it carries no status and can fire many times for one registration.
  // The Handler alias for it therefore lists only these two pointers as its arguments.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2WebMessageReceivedEventArgs* args) = 0;  // 3
};

struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler : IUnknown {
  static constexpr IID kIid = {0xb99369f3, 0x9b11, 0x47b5, {0xbc, 0x6f, 0x8e, 0x78, 0x95, 0xfc, 0xea, 0x17}};
  // The id is what RemoveScriptToExecuteOnDocumentCreated takes. It is an input string owned by
  // the caller, so it must be copied to be kept and must not be freed here.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, LPCWSTR id) = 0;  // 3
};

struct ICoreWebView2ExecuteScriptCompletedHandler : IUnknown {
  static constexpr IID kIid = {0x49511172, 0xcc67, 0x4bca, {0x99, 0x23, 0x13, 0x71, 0x12, 0xf4, 0xc4, 0xcc}};
  // The script's value arrives as JSON text, so a script that yields the string ok gives "ok" with
  // its quotes.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, LPCWSTR resultAsJson) = 0;  // 3
};

// Slots beyond those the program calls are left out; the runtime's objects
// have them, the program never reaches them.
struct ICoreWebView2Environment : IUnknown {
  static constexpr IID kIid = {0xb96d755e, 0x0319, 0x4e92, {0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1, 0xfc}};
  // The returned HRESULT tells only whether the request was taken. The controller, or the reason
  // there is none, comes later through the handler, so both results have to be checked.
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parentWindow, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;  // 3
};

// The window side of the browser: visibility, bounds, focus and shutdown. The list must stay
// complete to its last slot, because ICoreWebView2Controller2 derives from it and its own slots
// start where this one ends.
struct ICoreWebView2Controller : IUnknown {
  static constexpr IID kIid = {0x4d00c0d1, 0x9434, 0x4eb6, {0x80, 0x78, 0x86, 0x97, 0xa5, 0x60, 0x33, 0x4f}};
  // Slots 0 to 2 are inherited from IUnknown. With 8-byte pointers slot n lies at byte 8 * n of
  // the vtable, so put_IsVisible, slot 4, is read at byte 32. Inserting, removing or swapping a
  // line moves the ones after it.
  virtual HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* isVisible) = 0;                                            // 3
  virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL isVisible) = 0;                                             // 4
  virtual HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) = 0;                                                  // 5
  // The rectangle is passed by value and is relative to the parent window's client area.
  virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;                                                   // 6
  virtual HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* zoomFactor) = 0;                                        // 7
  virtual HRESULT STDMETHODCALLTYPE put_ZoomFactor(double zoomFactor) = 0;                                         // 8
  // The handler is typed as plain IUnknown because this program does not register for the event,
  // and a pointer's type does not affect the slot. Before calling such a method, declare its real
  // handler interface: the runtime will call slot 3 of whatever it is given.
  virtual HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(IUnknown* handler, EventRegistrationToken* token) = 0;   // 9
  virtual HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken token) = 0;                    // 10
  virtual HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT bounds, double zoomFactor) = 0;                    // 11
  virtual HRESULT STDMETHODCALLTYPE MoveFocus(MoveFocusReason reason) = 0;                                         // 12
  virtual HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(IUnknown* handler, EventRegistrationToken* token) = 0;  // 13
  virtual HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken token) = 0;                   // 14
  virtual HRESULT STDMETHODCALLTYPE add_GotFocus(IUnknown* handler, EventRegistrationToken* token) = 0;            // 15
  virtual HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken token) = 0;                             // 16
  virtual HRESULT STDMETHODCALLTYPE add_LostFocus(IUnknown* handler, EventRegistrationToken* token) = 0;           // 17
  virtual HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken token) = 0;                            // 18
  virtual HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(IUnknown* handler,
                                                              EventRegistrationToken* token) = 0;    // 19
  virtual HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken token) = 0;  // 20
  virtual HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parentWindow) = 0;                        // 21
  virtual HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parentWindow) = 0;                         // 22
  virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;                         // 23
  // Shuts the browser down. The host calls it after unhooking its message handler and before
  // dropping its references.
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;                                                     // 24
  // The pointer handed out carries a reference of its own, which the caller has to release;
  // ComPtr::put() takes it over.
  virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** coreWebView2) = 0;              // 25
};

// A later addition to the controller that older runtimes lack. It must be obtained by
// QueryInterface, which can refuse; a plain cast would read past the end of an older vtable. The
// base ends at slot 25, so the first method here is 26.
struct ICoreWebView2Controller2 : ICoreWebView2Controller {
  static constexpr IID kIid = {0xc979903e, 0xd4ca, 0x4228, {0x92, 0xeb, 0x47, 0xee, 0x3f, 0xa9, 0x6e, 0xab}};
  virtual HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(Color* color) = 0;  // 26
  virtual HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(Color color) = 0;   // 27
};

// Changes take effect at the next navigation, so the host makes them before a page is loaded.
struct ICoreWebView2Settings : IUnknown {
  static constexpr IID kIid = {0xe562e4f0, 0xd7fa, 0x43ac, {0x8d, 0x71, 0xc0, 0x51, 0x50, 0x49, 0x9f, 0x00}};
  // Getters and setters come in pairs, so each getter sits at an odd slot and its setter right
  // after it: the sixth pair, the context menus, is at 3 + 2 * 5 = 13 and 14. BOOL is a four-byte
  // integer, so the get_ methods need a BOOL variable, not a bool.
  virtual HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL* enabled) = 0;                 // 3
  virtual HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL enabled) = 0;                  // 4
  virtual HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL* enabled) = 0;             // 5
  // Has to be on for the page's posted messages to raise WebMessageReceived.
  virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL enabled) = 0;              // 6
  virtual HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL* enabled) = 0;  // 7
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL enabled) = 0;   // 8
  virtual HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL* enabled) = 0;              // 9
  virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL enabled) = 0;               // 10
  virtual HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* enabled) = 0;              // 11
  virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL enabled) = 0;               // 12
  virtual HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL* enabled) = 0;   // 13
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL enabled) = 0;    // 14
};

// What one posted message brings along. The host reads it inside Invoke and copies out both
// strings instead of keeping the object.
struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
  static constexpr IID kIid = {0x0f99a40c, 0xe962, 0x4207, {0x9e, 0x92, 0xe3, 0xd5, 0x42, 0xef, 0xf8, 0x49}};
  // The address of the document that posted the message, which need not be the page the host
  // navigated to. The host checks its origin before it accepts the call.
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) = 0;                // 3
  // Works for any posted value: an object arrives as its JSON, a string as a quoted JSON string.
  virtual HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* webMessage) = 0;  // 4
};

// The page side of the browser. Most of its add_ methods are here only to hold their places; those
// with a typed handler, or a LPCWSTR argument, are the ones worth reading first.
struct ICoreWebView2 : IUnknown {
  static constexpr IID kIid = {0x76eceacb, 0x0462, 0x4d94, {0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e}};
  virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;                            // 3
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;                                                   // 4
  virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;                                                     // 5
  virtual HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR htmlContent) = 0;                                     // 6
  virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(IUnknown* handler, EventRegistrationToken* token) = 0;  // 7
  virtual HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) = 0;                   // 8
  virtual HRESULT STDMETHODCALLTYPE add_ContentLoading(IUnknown* handler, EventRegistrationToken* token) = 0;      // 9
  virtual HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken token) = 0;                       // 10
  virtual HRESULT STDMETHODCALLTYPE add_SourceChanged(IUnknown* handler, EventRegistrationToken* token) = 0;       // 11
  virtual HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventRegistrationToken token) = 0;                        // 12
  virtual HRESULT STDMETHODCALLTYPE add_HistoryChanged(IUnknown* handler, EventRegistrationToken* token) = 0;      // 13
  virtual HRESULT STDMETHODCALLTYPE remove_HistoryChanged(EventRegistrationToken token) = 0;                       // 14
  virtual HRESULT STDMETHODCALLTYPE add_NavigationCompleted(IUnknown* handler,
                                                            EventRegistrationToken* token) = 0;    // 15
  virtual HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken token) = 0;  // 16
  virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(IUnknown* handler,
                                                                EventRegistrationToken* token) = 0;    // 17
  virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken token) = 0;  // 18
  virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(IUnknown* handler,
                                                                 EventRegistrationToken* token) = 0;    // 19
  virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(EventRegistrationToken token) = 0;  // 20
  virtual HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(IUnknown* handler,
                                                            EventRegistrationToken* token) = 0;    // 21
  virtual HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(EventRegistrationToken token) = 0;  // 22
  virtual HRESULT STDMETHODCALLTYPE add_PermissionRequested(IUnknown* handler,
                                                            EventRegistrationToken* token) = 0;               // 23
  virtual HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken token) = 0;             // 24
  virtual HRESULT STDMETHODCALLTYPE add_ProcessFailed(IUnknown* handler, EventRegistrationToken* token) = 0;  // 25
  virtual HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken token) = 0;                   // 26
  // The script runs in documents created afterwards, before their own scripts, and leaves the
  // current one untouched. It therefore has to be registered before the navigation that needs it.
  virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR javaScript, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) = 0;  // 27
  virtual HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) = 0;                // 28
  // Runs once, in the document that is loaded now, unlike the registered scripts above.
  virtual HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR javaScript,
                                                  ICoreWebView2ExecuteScriptCompletedHandler* handler) = 0;        // 29
  // The format is an enumeration in the interface definition; int has the same width, so the call
  // matches without declaring it.
  virtual HRESULT STDMETHODCALLTYPE CapturePreview(int imageFormat, IStream* imageStream, IUnknown* handler) = 0;  // 30
  virtual HRESULT STDMETHODCALLTYPE Reload() = 0;                                                                  // 31
  // The page receives the parsed value, not text, so the argument must be valid JSON. The string
  // variant below delivers its argument unparsed.
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR webMessageAsJson) = 0;                            // 32
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR webMessageAsString) = 0;                        // 33
  // The one event this program registers for, hence the typed handler. The token written here is
  // what unhooks it again.
  virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                           EventRegistrationToken* token) = 0;    // 34
  virtual HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) = 0;  // 35
};

// The entry points that create an environment: the installed runtime's
// library exports the first (undocumented; checkRunningInstance true,
// runtimeType 0 for an installed runtime, options may be null), a
// WebView2Loader.dll the second.
using CreateInternal = HRESULT(STDMETHODCALLTYPE*)(bool checkRunningInstance, int runtimeType, LPCWSTR userDataFolder,
                                                   IUnknown* environmentOptions,
                                                   ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
using CreateWithOptions =
    HRESULT(STDMETHODCALLTYPE*)(LPCWSTR browserExecutableFolder, LPCWSTR userDataFolder, IUnknown* environmentOptions,
                                ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
// Export names are matched exactly, including case, and GetProcAddress takes narrow strings only,
// so these are not wide like the other text passed to Windows.
inline constexpr const char* kCreateInternalName = "CreateWebViewEnvironmentWithOptionsInternal";
inline constexpr const char* kCreateWithOptionsName = "CreateCoreWebView2EnvironmentWithOptions";

// A handler of ours: one std::function behind Invoke, reference counted,
// answering QueryInterface for IUnknown and its own interface. Made with one
// reference, which the ComPtr that `make` returns holds.
template <class Interface, class... Args>
class Handler final : public Interface {
 public:
  using Fn = std::function<HRESULT(Args...)>;

  // Returns a raw pointer whose count is already one. Wrap it with ComPtr's explicit constructor,
  // which takes that reference over; ComPtr::retain would add a second one and the handler would
  // never be freed.
  static Interface* make(Fn fn) { return new Handler(std::move(fn)); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, kIUnknown) || IsEqualIID(iid, Interface::kIid)) {
      *out = static_cast<Interface*>(this);
      // The pointer handed out is a new reference, which the asker must release. On refusal the
      // output is set to null, so a caller that ignores the code does not use stale memory.
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The result of the atomic decrement is kept, since refs_ may not be read again: another
    // thread could have dropped the last reference meanwhile. Deletion happens on the final class
    // itself, so the interfaces need no virtual destructor, which would take up vtable slots.
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  // Lands in slot 3. Args must match the interface's own Invoke exactly, or override refuses to
  // compile.
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

 private:
  // Private, so handlers exist only on the heap, where Release can delete them.
  explicit Handler(Fn fn) : fn_(std::move(fn)) {}

  // Starts at one for the creator. If the runtime adds its own it is 2; when the creator's ComPtr
  // goes it is 1, and the runtime's Release brings it to 0 and deletes the handler.
  std::atomic<ULONG> refs_{1};
  // Whatever the function captures lives until the last reference goes, which can be long after
  // the code that made the handler has returned.
  Fn fn_;
};

using EnvironmentCompleted =
    Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*>;
using ControllerCompleted =
    Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>;
using WebMessageReceived =
    Handler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*>;
using ScriptAdded = Handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>;
using ScriptExecuted = Handler<ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR>;

}  // namespace webhost::wv2
