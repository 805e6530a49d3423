// Records the agent reads from its server's replies and from the browser extension's reports.
#pragma once

#include <string>
#include <type_traits>
#include <vector>

#include "core/json_record.h"

namespace kestrum {

// One project that chat matching can assign AI chats to.
struct ProjectTerms {
  std::string id;
  std::string name;
  bool personal = false;
  std::vector<std::string> keywords;
  std::vector<std::string> title_terms;  // key "titleTerms"
  friend bool operator==(const ProjectTerms&, const ProjectTerms&) = default;
};

// The reply of GET "/api/devices/projects".
struct ProjectsResponse {
  std::vector<ProjectTerms> projects;
};

const json::RecordSpec<ProjectTerms>& record_spec(std::type_identity<ProjectTerms>);
const json::RecordSpec<ProjectsResponse>& record_spec(std::type_identity<ProjectsResponse>);

// Reads the array that is the value of "projects".
bool deserialize_project_terms(json::Reader& r, std::vector<ProjectTerms>& out);

}  // namespace kestrum
