// The process list from a Toolhelp snapshot: each process's executable file name as the system
// reports it ("claude.exe"), in UTF-8.
#include "platform/process_list.h"

#include "platform/windows/win_util.h"

#include <tlhelp32.h>

namespace kestrum::platform {
namespace {

class SnapshotNames final : public ProcessNames {
 public:
  void refresh() override {
    names_.clear();
    win::Handle snap(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snap.valid()) return;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snap.get(), &entry); more; more = ::Process32NextW(snap.get(), &entry)) {
      if (entry.th32ProcessID == 0) continue;  // the idle process has no executable
      names_.push_back(win::to_utf8(entry.szExeFile));
    }
  }
  const std::vector<std::string>& names() const override { return names_; }

 private:
  std::vector<std::string> names_;
};

}  // namespace

std::unique_ptr<ProcessNames> system_process_names() { return std::make_unique<SnapshotNames>(); }

}  // namespace kestrum::platform
