// A stand-in for the adapter driver's library, for tests only: the same
// functions, with the adapter's two rings kept in memory. The test plays the
// system through the Stub* functions: it puts packets into the adapter,
// takes the ones the program sent, fills the send ring and reads the calls
// made.
#include <winsock2.h>

#include <ifdef.h>
#include <windows.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#define STUB_EXPORT extern "C" __declspec(dllexport)

namespace {

struct Adapter {
  std::wstring name;
  std::wstring tunnelType;
  NET_LUID luid{};
};

struct Session {
  Adapter* adapter = nullptr;
  DWORD capacity = 0;
  HANDLE readEvent = nullptr;
  std::deque<std::vector<BYTE>> toProgram;  // what the system routed into the adapter
  std::vector<BYTE> receiving;              // the packet handed out, until released
  std::vector<BYTE> sending;                // the allocated send slot
  std::deque<std::vector<BYTE>> fromProgram;
  bool sendFull = false;
  bool ended = false;
};

SRWLOCK lock = SRWLOCK_INIT;
Session* current = nullptr;
std::string calls;
// One adapter at a time, so one LUID serves.
constexpr ULONG64 kLuid = 0x0047000000001234;

struct Locked {
  Locked() { AcquireSRWLockExclusive(&lock); }
  ~Locked() { ReleaseSRWLockExclusive(&lock); }
};

std::string narrow(const wchar_t* s) {
  std::string out;
  for (; s != nullptr && *s != 0; ++s) out += *s < 0x80 ? static_cast<char>(*s) : '?';
  return out;
}

void record(const std::string& line) { calls += line + "\n"; }

}  // namespace

STUB_EXPORT void* WINAPI WintunCreateAdapter(LPCWSTR name, LPCWSTR tunnelType, const GUID*) {
  Locked l;
  record("CreateAdapter " + narrow(name) + " / " + narrow(tunnelType));
  auto* a = new Adapter{name, tunnelType, {}};
  a->luid.Value = kLuid;
  return a;
}

STUB_EXPORT void* WINAPI WintunOpenAdapter(LPCWSTR) {
  SetLastError(ERROR_FILE_NOT_FOUND);
  return nullptr;
}

STUB_EXPORT void WINAPI WintunCloseAdapter(void* adapter) {
  Locked l;
  record("CloseAdapter " + narrow(static_cast<Adapter*>(adapter)->name.c_str()));
  delete static_cast<Adapter*>(adapter);
}

STUB_EXPORT BOOL WINAPI WintunDeleteDriver() { return TRUE; }

STUB_EXPORT void WINAPI WintunGetAdapterLUID(void* adapter, NET_LUID* luid) {
  *luid = static_cast<Adapter*>(adapter)->luid;
}

STUB_EXPORT DWORD WINAPI WintunGetRunningDriverVersion() { return 0x000E0000; }

STUB_EXPORT void WINAPI WintunSetLogger(void*) {}

STUB_EXPORT void* WINAPI WintunStartSession(void* adapter, DWORD capacity) {
  Locked l;
  record("StartSession " + std::to_string(capacity));
  if (capacity < 0x20000 || capacity > 0x4000000 || (capacity & (capacity - 1)) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* s = new Session;
  s->adapter = static_cast<Adapter*>(adapter);
  s->capacity = capacity;
  // Manual reset, set while packets wait: the receiver resets it when it
  // finds the ring empty, under the same lock as the writer sets it.
  s->readEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  current = s;
  return s;
}

STUB_EXPORT void WINAPI WintunEndSession(void* session) {
  Locked l;
  auto* s = static_cast<Session*>(session);
  record("EndSession");
  CloseHandle(s->readEvent);
  if (current == s) current = nullptr;
  delete s;
}

STUB_EXPORT HANDLE WINAPI WintunGetReadWaitEvent(void* session) { return static_cast<Session*>(session)->readEvent; }

STUB_EXPORT BYTE* WINAPI WintunReceivePacket(void* session, DWORD* size) {
  Locked l;
  auto* s = static_cast<Session*>(session);
  if (s->toProgram.empty()) {
    ResetEvent(s->readEvent);
    SetLastError(ERROR_NO_MORE_ITEMS);
    return nullptr;
  }
  s->receiving = std::move(s->toProgram.front());
  s->toProgram.pop_front();
  *size = static_cast<DWORD>(s->receiving.size());
  return s->receiving.data();
}

STUB_EXPORT void WINAPI WintunReleaseReceivePacket(void* session, const BYTE*) {
  Locked l;
  static_cast<Session*>(session)->receiving.clear();
}

STUB_EXPORT BYTE* WINAPI WintunAllocateSendPacket(void* session, DWORD size) {
  Locked l;
  auto* s = static_cast<Session*>(session);
  if (s->sendFull) {
    SetLastError(ERROR_BUFFER_OVERFLOW);
    return nullptr;
  }
  if (size > 0xFFFF) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  s->sending.assign(size, 0);
  return s->sending.data();
}

STUB_EXPORT void WINAPI WintunSendPacket(void* session, const BYTE*) {
  Locked l;
  auto* s = static_cast<Session*>(session);
  s->fromProgram.push_back(std::move(s->sending));
  s->sending.clear();
}

// The test's side.

STUB_EXPORT BOOL StubInject(const BYTE* packet, DWORD size) {
  Locked l;
  if (current == nullptr) return FALSE;
  current->toProgram.emplace_back(packet, packet + size);
  SetEvent(current->readEvent);
  return TRUE;
}

// The oldest packet the program sent, copied into `into`; its size, or -1
// when there is none.
STUB_EXPORT int StubTake(BYTE* into, DWORD room) {
  Locked l;
  if (current == nullptr || current->fromProgram.empty()) return -1;
  auto packet = std::move(current->fromProgram.front());
  current->fromProgram.pop_front();
  std::memcpy(into, packet.data(), packet.size() < room ? packet.size() : room);
  return static_cast<int>(packet.size());
}

STUB_EXPORT void StubSetSendFull(BOOL full) {
  Locked l;
  if (current != nullptr) current->sendFull = full != FALSE;
}

// The calls made so far, one a line; the record starts anew.
STUB_EXPORT DWORD StubCalls(char* into, DWORD room) {
  Locked l;
  const DWORD n = static_cast<DWORD>(calls.size() < room ? calls.size() : room);
  std::memcpy(into, calls.data(), n);
  calls.clear();
  return n;
}
