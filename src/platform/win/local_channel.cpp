#include "platform/local_channel.hpp"

#include <windows.h>

#include <sddl.h>

#include <atomic>
#include <mutex>
#include <optional>

#include "platform/accept_step.hpp"
#include "platform/channel_access.hpp"
#include "platform/win/wide.hpp"

namespace platform {
namespace {

using win::Handle;

bool peerGone(DWORD code) {
  return code == ERROR_BROKEN_PIPE || code == ERROR_PIPE_NOT_CONNECTED || code == ERROR_NO_DATA;
}

// Both ends of a pipe connection: every read and write is overlapped, so that
// a deadline or interrupt() can stop it by cancelling the pending I/O.
class PipeConn final : public Conn {
 public:
  PipeConn(Handle pipe, Handle readEvent, Handle writeEvent, Handle stopEvent)
      : pipe_(std::move(pipe)),
        readDone_(std::move(readEvent)),
        writeDone_(std::move(writeEvent)),
        stop_(std::move(stopEvent)) {}

  base::Result<std::size_t> readSome(char* buf, std::size_t size, Deadline deadline) override {
    DWORD want = size > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size);
    OVERLAPPED ov{};
    ov.hEvent = readDone_.get();
    ResetEvent(ov.hEvent);
    if (!ReadFile(pipe_.get(), buf, want, nullptr, &ov) && GetLastError() != ERROR_IO_PENDING) {
      DWORD code = GetLastError();
      if (peerGone(code)) return std::size_t{0};
      return win::codeError("чтение", code);
    }
    auto done = finish(ov, deadline);
    if (!done) {
      return done.error();
    }
    return static_cast<std::size_t>(*done);
  }

  base::MaybeError writeAll(std::string_view data, Deadline deadline) override {
    while (!data.empty()) {
      DWORD chunk = data.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(data.size());
      OVERLAPPED ov{};
      ov.hEvent = writeDone_.get();
      ResetEvent(ov.hEvent);
      if (!WriteFile(pipe_.get(), data.data(), chunk, nullptr, &ov) && GetLastError() != ERROR_IO_PENDING)
        return win::lastError("запись");
      auto done = finish(ov, deadline);
      if (!done) return done.error();
      if (*done == 0) return base::Error("запись: канал закрыт");
      data.remove_prefix(*done);
    }
    return std::nullopt;
  }

  void interrupt() override { SetEvent(stop_.get()); }

  bool peerLeft() override {
    DWORD unread = 0;
    if (PeekNamedPipe(pipe_.get(), nullptr, 0, nullptr, &unread, nullptr)) return false;
    return peerGone(GetLastError());
  }

 private:
  // Waits for the pending operation; on deadline or interrupt it is cancelled
  // and waited for, because the buffer and OVERLAPPED live on our stack.
  base::Result<DWORD> finish(OVERLAPPED& ov, Deadline deadline) {
    HANDLE events[2] = {ov.hEvent, stop_.get()};
    DWORD w = WaitForMultipleObjects(2, events, FALSE, static_cast<DWORD>(millisLeft(deadline)));
    DWORD n = 0;
    if (w != WAIT_OBJECT_0) {
      CancelIoEx(pipe_.get(), &ov);
      GetOverlappedResult(pipe_.get(), &ov, &n, TRUE);
      return base::Error(w == WAIT_TIMEOUT ? "время ожидания истекло" : "соединение закрыто");
    }
    if (!GetOverlappedResult(pipe_.get(), &ov, &n, FALSE)) {
      DWORD code = GetLastError();
      if (peerGone(code)) return DWORD{0};
      return win::codeError("канал", code);
    }
    return n;
  }

  // Reads and writes have events of their own, so one thread may read while
  // another writes.
  Handle pipe_, readDone_, writeDone_, stop_;
};

base::Result<std::unique_ptr<Conn>> wrap(Handle pipe) {
  Handle readDone(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  Handle writeDone(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  Handle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!readDone.valid() || !writeDone.valid() || !stop.valid()) return win::lastError("CreateEvent");
  return std::unique_ptr<Conn>(
      new PipeConn(std::move(pipe), std::move(readDone), std::move(writeDone), std::move(stop)));
}

class SecurityDescriptor {
 public:
  SecurityDescriptor() = default;
  SecurityDescriptor(const SecurityDescriptor&) = delete;
  SecurityDescriptor& operator=(const SecurityDescriptor&) = delete;
  ~SecurityDescriptor() {
    if (sd_ != nullptr) LocalFree(sd_);
  }
  base::MaybeError parse(const std::string& sddl) {
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(win::widen(sddl).c_str(), SDDL_REVISION_1, &sd_, nullptr))
      return win::lastError("дескриптор доступа");
    return std::nullopt;
  }
  PSECURITY_DESCRIPTOR get() const { return sd_; }

 private:
  PSECURITY_DESCRIPTOR sd_ = nullptr;
};

class PipeListener final : public Listener {
 public:
  base::MaybeError open(const std::string& name) {
    name_ = win::widen(name);
    if (auto err = sd_.parse(pipeSecurityDescriptor())) return err;
    closed_ = Handle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    io_ = Handle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!closed_.valid() || !io_.valid()) return win::lastError("CreateEvent");
    if (auto err = makeInstance(true)) return err->error;
    return std::nullopt;
  }

  base::Result<std::unique_ptr<Conn>> accept() override {
    std::lock_guard lock(acceptMu_);
    for (;;) {
      if (WaitForSingleObject(closed_.get(), 0) == WAIT_OBJECT_0) return base::Error("канал закрыт");
      if (!next_.valid()) {
        if (auto err = makeInstance(false)) {
          if (!shortOfResources(err->code)) return err->error;
          pause();
          continue;
        }
      }
      auto code = connectClient();
      if (!code) return code.error();
      switch (pipeConnectStep(*code)) {
        case AcceptStep::Serve: {
          auto conn = wrap(std::move(next_));
          // The next instance is there before this client is served, so that
          // the name always has a listener and clients never find it missing.
          makeInstance(false);
          if (conn) return conn;
          pause();
          break;
        }
        case AcceptStep::Again: replaceInstance(); break;
        case AcceptStep::Pause:
          replaceInstance();
          pause();
          break;
        case AcceptStep::Wait:
        case AcceptStep::Fail: return win::codeError("ConnectNamedPipe", *code);
      }
    }
  }

  void close() override { SetEvent(closed_.get()); }

 private:
  struct InstanceError {
    DWORD code;
    base::Error error;
  };

  static bool shortOfResources(DWORD code) { return pipeConnectStep(code) == AcceptStep::Pause; }

  // Waits for a client on the current instance; the error code of the
  // connection (0 when a client is there), or an error once the listener is closed.
  base::Result<DWORD> connectClient() {
    OVERLAPPED ov{};
    ov.hEvent = io_.get();
    ResetEvent(io_.get());
    DWORD code = ConnectNamedPipe(next_.get(), &ov) ? ERROR_SUCCESS : GetLastError();
    if (pipeConnectStep(code) != AcceptStep::Wait) return code;
    HANDLE events[2] = {io_.get(), closed_.get()};
    DWORD w = WaitForMultipleObjects(2, events, FALSE, INFINITE);
    DWORD n = 0;
    if (w != WAIT_OBJECT_0) {
      CancelIoEx(next_.get(), &ov);
      GetOverlappedResult(next_.get(), &ov, &n, TRUE);
      return base::Error("канал закрыт");
    }
    return GetOverlappedResult(next_.get(), &ov, &n, FALSE) ? ERROR_SUCCESS : GetLastError();
  }

  // A client that left takes its instance with it. The new instance is made
  // before the old one goes, so the name is never free for another process to
  // take; should that fail, the old one is reset and used again.
  void replaceInstance() {
    Handle old = std::move(next_);
    if (!makeInstance(false)) return;
    DisconnectNamedPipe(old.get());
    next_ = std::move(old);
  }

  void pause() { WaitForSingleObject(closed_.get(), 100); }

  // The first instance claims the name: if another process already serves it,
  // creation fails instead of silently sharing the name.
  std::optional<InstanceError> makeInstance(bool first) {
    SECURITY_ATTRIBUTES sa{sizeof sa, sd_.get(), FALSE};
    DWORD open = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
    DWORD mode = PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;
    next_ = Handle(CreateNamedPipeW(name_.c_str(), open, mode, PIPE_UNLIMITED_INSTANCES, 0, 0, 0, &sa));
    if (!next_.valid()) {
      DWORD code = GetLastError();
      return InstanceError{code, win::codeError("CreateNamedPipe", code)};
    }
    return std::nullopt;
  }

  std::wstring name_;
  SecurityDescriptor sd_;
  Handle closed_, io_, next_;
  std::mutex acceptMu_;
};

}  // namespace

std::string controlChannelName() { return R"(\\.\pipe\veltovpn)"; }

base::Result<std::unique_ptr<Listener>> listenLocal(const std::string& name) {
  auto listener = std::make_unique<PipeListener>();
  if (auto err = listener->open(name)) return *err;
  return std::unique_ptr<Listener>(std::move(listener));
}

base::Result<std::unique_ptr<Conn>> dialLocal(const std::string& name, std::chrono::milliseconds timeout) {
  std::wstring wname = win::widen(name);
  Deadline deadline = deadlineAfter(timeout);
  for (;;) {
    // Identification level only: the service may learn who we are, never act as us.
    Handle pipe(CreateFileW(wname.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (pipe.valid()) return wrap(std::move(pipe));
    DWORD code = GetLastError();
    DWORD left = static_cast<DWORD>(millisLeft(deadline));
    if (code != ERROR_PIPE_BUSY || left == 0) return win::codeError("подключение к " + name, code);
    WaitNamedPipeW(wname.c_str(), left);
  }
}

}  // namespace platform
