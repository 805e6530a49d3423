// Child processes on Windows: CreateProcess with the output in temporary files, the environment
// block built from ours, and Ctrl-Break as the stop request (the child runs in a process group of
// its own on our console).
#ifdef _WIN32
#include "support/subprocess.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <map>
#include <stdexcept>

#include "core/utf8.h"
#include "support/temp_home.h"

namespace kestrum::test {
namespace {

std::wstring wide(const std::string& utf8) { return core::path_from_utf8(utf8).native(); }

// One argument quoted the way the C runtime splits a command line.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  if (!line.empty()) line += L' ';
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

std::wstring environment_block(const EnvChanges& changes) {
  // Windows compares variable names without regard to case.
  struct Less {
    bool operator()(const std::wstring& a, const std::wstring& b) const {
      return ::CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_LESS_THAN;
    }
  };
  std::map<std::wstring, std::wstring, Less> vars;
  wchar_t* block = ::GetEnvironmentStringsW();
  for (const wchar_t* e = block; e != nullptr && *e != L'\0'; e += std::wcslen(e) + 1) {
    const std::wstring entry(e);
    const std::size_t eq = entry.find(L'=', 1);  // names like "=C:" begin with '='
    if (eq == std::wstring::npos) continue;
    vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  if (block != nullptr) ::FreeEnvironmentStringsW(block);
  for (const auto& [name, value] : changes) {
    if (value) vars[wide(name)] = wide(*value);
    else vars.erase(wide(name));
  }
  std::wstring out;
  for (const auto& [name, value] : vars) out += name + L"=" + value + L'\0';
  out += L'\0';
  return out;
}

std::filesystem::path unique_temp_path(const wchar_t* prefix) {
  static long counter = 0;
  return std::filesystem::temp_directory_path() /
         (std::wstring(prefix) + std::to_wstring(::GetCurrentProcessId()) + L"-" +
          std::to_wstring(::InterlockedIncrement(&counter)) + L".txt");
}

}  // namespace

// The output file of one stream: the child writes through an inherited handle, we read it by name.
struct RunningProgram::Capture {
  std::filesystem::path path = unique_temp_path(L"kestrum-out-");
  HANDLE handle = INVALID_HANDLE_VALUE;
  Capture() {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    handle = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
    if (handle == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot create an output file");
  }
  ~Capture() {
    ::CloseHandle(handle);
    ::DeleteFileW(path.c_str());
  }
};

namespace {
std::map<int, HANDLE>& process_handles() {
  static std::map<int, HANDLE> handles;
  return handles;
}
}  // namespace

RunningProgram::RunningProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                               const EnvChanges& env)
    : out_(std::make_unique<Capture>()), err_(std::make_unique<Capture>()) {
  // Children share our console, so that a Ctrl-Break can reach them; a test run without one
  // makes one.
  static const bool console = ::GetConsoleWindow() != nullptr || ::AllocConsole() || true;
  (void)console;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE null_in = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                                 0, nullptr);
  std::wstring line;
  append_quoted(line, program.native());
  for (const std::string& a : args) append_quoted(line, wide(a));
  std::wstring block = environment_block(env);

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = null_in;
  si.hStdOutput = out_->handle;
  si.hStdError = err_->handle;
  PROCESS_INFORMATION pi{};
  const BOOL ok = ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                                   CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP, block.data(), nullptr,
                                   &si, &pi);
  const DWORD err = ::GetLastError();
  if (null_in != INVALID_HANDLE_VALUE) ::CloseHandle(null_in);
  if (!ok) throw std::runtime_error("CreateProcess failed: error " + std::to_string(err));
  ::CloseHandle(pi.hThread);
  pid_ = static_cast<int>(pi.dwProcessId);
  process_handles()[pid_] = pi.hProcess;
}

RunningProgram::~RunningProgram() {
  auto it = process_handles().find(pid_);
  if (it == process_handles().end()) return;
  if (!reaped_) {
    ::TerminateProcess(it->second, 128 + 9);
    ::WaitForSingleObject(it->second, INFINITE);
  }
  ::CloseHandle(it->second);
  process_handles().erase(it);
}

// The console's stop request; the group id is the child's process id.
void RunningProgram::terminate() {
  if (pid_ > 0 && !reaped_) (void)::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, static_cast<DWORD>(pid_));
}

std::string RunningProgram::err_so_far() const { return read_file(err_->path); }

ProgramResult RunningProgram::wait(std::chrono::milliseconds timeout) {
  if (reaped_) throw std::runtime_error("the program was waited for already");
  HANDLE process = process_handles().at(pid_);
  const auto ms = timeout.count() < 0 ? 0 : timeout.count();
  if (::WaitForSingleObject(process, static_cast<DWORD>(ms > 0x7ffffffe ? 0x7ffffffe : ms)) != WAIT_OBJECT_0) {
    ::TerminateProcess(process, 128 + 9);
    ::WaitForSingleObject(process, INFINITE);
  }
  reaped_ = true;
  DWORD code = 0;
  ::GetExitCodeProcess(process, &code);
  ProgramResult result;
  result.exit_code = static_cast<int>(code);
  result.out = read_file(out_->path);
  result.err = read_file(err_->path);
  return result;
}

}  // namespace kestrum::test
#endif
